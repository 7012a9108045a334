// TWYVValue: the stream form (Save/Load) shared by parameters, value lists,
// keys, rows and messages, and the fixed field-buffer form (SaveRaw/LoadRaw).
#include <cmath>
#include <cstring>
#include <exception>

#include "engine/foundation/values/wyvbcd.h"
#include "engine/foundation/text/wyvcodepageconv.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvmath.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/streams/wyvstreamdata.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/foundation/values/wyvvaluenullguard.h"
#include "engine/foundation/values/wyvvaluestream.h"
#include "engine/foundation/values/wyvvaluetext.h"

namespace wyv {

namespace {

constexpr char16_t SStreamShort[] = u"%s bytes are needed at position %s but only %s remain";
constexpr char16_t SNegativeCount[] = u"The count %s at position %s is negative";
constexpr char16_t SRawBufferShort[] = u"The field buffer of %s bytes cannot hold %s bytes";

// The width follows the stream's character set, not the value's, since it measures text as it is
// stored in the stream.
int32_t StreamCharSize(const TWYVMemoryStream& Stream) { return Stream.CharacterSet() == csUnicode ? 2 : 1; }

// Reads the Int32 count of a counted item and checks that Count x ItemSize
// bytes remain; answers the byte length.
int32_t ReadCheckedCount(TWYVMemoryStream& Stream, int32_t ItemSize) {
  CheckValueStreamRemaining(Stream, 4);
  // The position is taken before the count is read, so that the error names the place where the
  // count starts.
  const int32_t at = Stream.Position();
  const int32_t count = Stream.ReadInteger();
  if (count < 0) RaiseValueStreamCorrupt(FormatPlaceholders(SNegativeCount, {IntegerToString(count), IntegerToString(at)}));
  // The product is formed in 64 bits because a large count times 2 would overflow an int32_t. Once
  // this check has passed, the product is no larger than the bytes available, so the 32-bit
  // multiplication below fits.
  CheckValueStreamRemaining(Stream, int64_t(count) * ItemSize);
  return count * ItemSize;
}

// Checks the size before reading, so that a short stream raises the stream error instead of
// leaving v partly filled. T has to be a type that may be filled byte by byte.
template <typename T>
T ReadChecked(TWYVMemoryStream& Stream) {
  CheckValueStreamRemaining(Stream, int64_t(sizeof(T)));
  T v;
  Stream.Read(&v, int32_t(sizeof(T)));
  return v;
}

// Copies bytes instead of writing through a cast pointer, because a field buffer need not be
// aligned for T. GetRaw reads the same way for the same reason.
template <typename T>
void PutRaw(void* Buffer, T Value) {
  std::memcpy(Buffer, &Value, sizeof(T));
}
template <typename T>
T GetRaw(const void* Buffer) {
  T v;
  std::memcpy(&v, Buffer, sizeof(T));
  return v;
}

}  // namespace

// Callers carry on as if their check had passed, as ValueForLoad does when it dereferences the
// entry, so this must not return.
void RaiseValueStreamCorrupt(std::u16string_view Detail) { RaiseInvalidStreamData(u"value", Detail); }

// Needed is 64 bits wide so that callers can pass a count times a size without wrapping. A
// negative Available fails even when zero bytes are needed, and is reported as 0.
void CheckValueStreamRemaining(TWYVMemoryStream& Stream, int64_t Needed) {
  const int64_t available = Stream.Available();
  if (Needed > available)
    RaiseValueStreamCorrupt(FormatPlaceholders(
        SStreamShort, {LargeIntToString(Needed), IntegerToString(Stream.Position()), LargeIntToString(available < 0 ? 0 : available)}));
}

// ---- Stream form ------------------------------------------------------------------

void TWYVValue::Save(TWYVMemoryStream& Stream) {
  // Only the NULL flag and the payload are written, not the type. The value that loads them must
  // therefore already have the matching type, and a NULL takes up the flag alone.
  const bool isNull = GetNull();
  Stream.WriteBoolean(isNull);
  if (isNull) return;
  switch (FDataType) {
    case tcCharacter: {
      const int32_t streamSet = Stream.CharacterSet();
      // With matching character sets the buffer is written without conversion, as a count and then
      // the text. The count is in characters, so the UTF-16 text "ab" writes 2 and then 4 bytes. A
      // null buffer falls through to the string form below.
      if (streamSet == csUnicode && FCharacterSet == csUnicode) {
        int32_t count = 0;
        const char16_t* p = GetUnicodeStringBuffer(count);
        if (p != nullptr) {
          Stream.WriteInteger(count);
          Stream.Write(p, count * 2);
          return;
        }
      } else if (streamSet == csAnsi && FCharacterSet == csAnsi) {
        int32_t count = 0;
        const char* p = GetAnsiStringBuffer(count);
        if (p != nullptr) {
          Stream.WriteInteger(count);
          Stream.Write(p, count);
          return;
        }
      }
      // Between character sets the text is converted with this value's code page. Load converts
      // back with the code page of the value it fills, so the two must agree for the text to
      // survive.
      if (streamSet == csAnsi)
        Stream.WriteAnsiString(UnicodeToAnsi(GetStringValue(), FCodePage));
      else
        Stream.WriteUnicodeString(GetStringValue(), 0, false, FCodePage);
      return;
    }
    case tcBytes: {
      int32_t length = 0;
      const uint8_t* p = GetBytesBuffer(length);
      if (p == nullptr) length = 0;
      Stream.WriteInteger(length);
      if (length > 0) Stream.Write(p, length);
      return;
    }
    case tcLob: {
      TWYVMemoryStream* blob = GetBlobStream();
      // A missing stream is written as size 0, so that Load finds a count to read in every case.
      const int32_t size = blob == nullptr ? 0 : blob->Size();
      Stream.WriteInteger(size);
      if (size > 0) blob->SaveToStream(Stream, size);
      return;
    }
    case tcBoolean: Stream.WriteBoolean(GetBooleanValue()); return;
    case tcSmallInt: Stream.WriteSmallInt(GetSmallIntValue()); return;
    case tcInteger:
    case tcDate:
    case tcTime:
    case tcYearMonthInterval: Stream.WriteInteger(GetIntegerValue()); return;
    case tcBigInt:
    case tcTimestamp:
    case tcDayTimeInterval: Stream.WriteLargeInt(GetLargeIntValue()); return;
    case tcFloat: Stream.WriteDouble(GetDoubleValue()); return;
    case tcDecimal: Stream.WriteCurrency(GetCurrencyValue().Raw); return;
    default: return;
  }
}

void TWYVValue::Load(TWYVMemoryStream& Stream) {
  CheckValueStreamRemaining(Stream, 1);
  // The guard must come before SetNull, because it records the flag as it was. A value that was
  // NULL and then meets a short stream is thus NULL again when the error leaves this method.
  TWYVNullFlagGuard scope(*this);
  const bool isNull = Stream.ReadBoolean();
  SetNull(isNull);
  if (isNull) return;
  switch (FDataType) {
    case tcCharacter: {
      const int32_t bytes = ReadCheckedCount(Stream, StreamCharSize(Stream));
      // p points into the stream's own memory, just behind the count. Nothing is read through the
      // stream from here on, so each branch has to advance the position itself.
      const uint8_t* p = Stream.Memory() + Stream.Position();
      if (Stream.CharacterSet() == csUnicode) {
        // The text is copied out because it starts five bytes after the value does, behind the
        // flag and the count, and so may lie at an odd address. The byte length is a multiple of 2
        // here, so halving it gives back the character count.
        FString1.resize(size_t(bytes / 2));
        if (bytes > 0) std::memcpy(FString1.data(), p, size_t(bytes));
        Stream.Position(Stream.Position() + bytes);
        SetUnicodeStringValue(FString1);
      } else {
        const std::string_view text(reinterpret_cast<const char*>(p), size_t(bytes));
        Stream.Position(Stream.Position() + bytes);
        if (FCharacterSet == csAnsi)
          SetAnsiStringValue(text);
        else
          SetStringValue(AnsiToUnicode(text, FCodePage));
      }
      return;
    }
    case tcBytes: {
      const int32_t bytes = ReadCheckedCount(Stream, 1);
      const uint8_t* p = Stream.Memory() + Stream.Position();
      Stream.Position(Stream.Position() + bytes);
      SetBytesValue(std::span<const uint8_t>(p, size_t(bytes)));
      return;
    }
    case tcLob: {
      const int32_t bytes = ReadCheckedCount(Stream, 1);
      if (bytes == 0) {
        // An empty object: never "the whole source".
        SetBlobStream(nullptr, 0);
        return;
      }
      // SetBlobStream takes its bytes from this same stream. The position is then set to the end
      // of the object explicitly, so that the next value starts in the right place however far the
      // copy moved it.
      const int32_t start = Stream.Position();
      SetBlobStream(&Stream, bytes);
      Stream.Position(start + bytes);
      return;
    }
    // Read as a byte, not as a bool, because a bool holding anything but 0 or 1 is undefined; any
    // nonzero byte counts as true.
    case tcBoolean: SetBooleanValue(ReadChecked<uint8_t>(Stream) != 0); return;
    case tcSmallInt: SetSmallIntValue(ReadChecked<int16_t>(Stream)); return;
    case tcInteger:
    case tcDate:
    case tcTime:
    case tcYearMonthInterval: SetIntegerValue(ReadChecked<int32_t>(Stream)); return;
    case tcBigInt:
    case tcTimestamp:
    case tcDayTimeInterval: SetLargeIntValue(ReadChecked<int64_t>(Stream)); return;
    case tcFloat: SetDoubleValue(ReadChecked<double>(Stream)); return;
    // The amount may have been saved at a finer scale, so it is rounded to this value's scale, as
    // in Assign.
    case tcDecimal: SetCurrencyValue(RoundDecimal(FScale, Currency::FromRaw(ReadChecked<int64_t>(Stream)))); return;
    default: return;
  }
}

// ---- Field-buffer form --------------------------------------------------------------

bool TWYVValue::SaveRaw(void* Buffer, bool VCLFormat) {
  // False means NULL, with the buffer left untouched. A null Buffer only asks whether there is a
  // value. No size is passed in, so the caller must provide enough room for the type's form.
  if (GetNull()) return false;
  if (Buffer == nullptr) return true;
  uint8_t* out = static_cast<uint8_t*>(Buffer);
  switch (FDataType) {
    case tcCharacter:
      if (FCharacterSet == csUnicode) {
        int32_t count = 0;
        const char16_t* p = GetUnicodeStringBuffer(count);
        if (p == nullptr) {
          FString1 = GetUnicodeStringValue();
          p = FString1.data();
          count = int32_t(FString1.size());
        }
        if (count > 0) std::memcpy(out, p, size_t(count) * 2);
        // The terminator comes on top of the text, so "abc" needs 8 bytes in a Unicode field.
        PutRaw<char16_t>(out + size_t(count) * 2, 0);
      } else {
        int32_t count = 0;
        const char* p = GetAnsiStringBuffer(count);
        // Declared outside the branch below so that the characters p points to live until they
        // have been copied.
        std::string text;
        if (p == nullptr) {
          text = GetAnsiStringValue();
          p = text.data();
          count = int32_t(text.size());
        }
        if (count > 0) std::memcpy(out, p, size_t(count));
        out[count] = 0;
      }
      return true;
    case tcBytes: {
      int32_t length = 0;
      const uint8_t* p = GetBytesBuffer(length);
      if (p == nullptr) length = 0;
      if (FSubType == subNone) {
        // The count is written also for 0 bytes: readers take it first.
        const uint16_t count = uint16_t(std::min(length, 65535));
        PutRaw<uint16_t>(out, count);
        if (count > 0) std::memcpy(out + 2, p, count);
      } else {
        const int32_t width = GetLength();
        // A fixed-width field is always filled: 5 bytes in a width of 8 are followed by three
        // zeros, and a longer value is cut at the width.
        const int32_t n = std::min(length, width);
        if (n > 0) std::memcpy(out, p, size_t(n));
        if (width > n) std::memset(out + n, 0, size_t(width - n));
      }
      return true;
    }
    case tcBoolean:
      if (VCLFormat)
        PutRaw<int16_t>(out, GetBooleanValue() ? -1 : 0);
      else
        out[0] = GetBooleanValue() ? 1 : 0;
      return true;
    case tcSmallInt: PutRaw(out, GetSmallIntValue()); return true;
    case tcInteger:
    case tcDate:
    case tcTime:
    case tcYearMonthInterval: PutRaw(out, GetIntegerValue()); return true;
    case tcBigInt:
    case tcDayTimeInterval: PutRaw(out, GetLargeIntValue()); return true;
    case tcFloat: PutRaw(out, GetDoubleValue()); return true;
    case tcDecimal:
      if (VCLFormat) {
        // The BCD structure takes sizeof(TBcd) bytes instead of 8, so a buffer sized for one
        // format does not suit the other, and LoadRaw must be given the same VCLFormat.
        TBcd bcd;
        CurrencyToBcd(GetCurrencyValue(), bcd, 32, FScale);
        std::memcpy(out, &bcd, sizeof(bcd));
      } else {
        PutRaw(out, GetCurrencyValue().Raw);
      }
      return true;
    case tcTimestamp:
      if (VCLFormat)
        PutRaw(out, double(GetLargeIntValue()));
      else
        PutRaw(out, GetLargeIntValue());
      return true;
    default: return true;  // large objects and unknown types use no field buffer
  }
}

void TWYVValue::LoadRaw(const void* Buffer, bool VCLFormat, int32_t BufferSize) {
  if (Buffer == nullptr) {
    SetNull(true);
    return;
  }
  TWYVNullFlagGuard scope(*this);
  SetNull(false);
  const uint8_t* in = static_cast<const uint8_t*>(Buffer);
  // A negative BufferSize means that the size is unknown and switches the check off; the caller
  // then answers for the buffer being long enough.
  auto need = [&](int64_t Bytes) {
    if (BufferSize >= 0 && Bytes > BufferSize)
      RaiseValueStreamCorrupt(FormatPlaceholders(SRawBufferShort, {IntegerToString(BufferSize), LargeIntToString(Bytes)}));
  };
  switch (FDataType) {
    case tcCharacter:
      if (FCharacterSet == csUnicode) {
        // Only whole characters are read, so 7 bytes allow 3. With a known size the terminator may
        // be missing, but without one the loop depends on finding it.
        const int32_t limit = BufferSize >= 0 ? BufferSize / 2 : INT32_MAX;
        FString1.clear();
        for (int32_t i = 0; i < limit; ++i) {
          const char16_t c = GetRaw<char16_t>(in + size_t(i) * 2);
          if (c == 0) break;
          FString1.push_back(c);
        }
        SetUnicodeStringValue(FString1);
      } else {
        const char* p = reinterpret_cast<const char*>(in);
        const size_t n = BufferSize >= 0 ? strnlen(p, size_t(BufferSize)) : std::strlen(p);
        SetAnsiStringValue(std::string_view(p, n));
      }
      return;
    case tcBytes:
      if (FSubType == subNone) {
        // Two checks are needed, because the count can be read only once its own two bytes are
        // known to be there. A count of 9 in a 10-byte buffer fails the second, which asks for 11.
        need(2);
        const uint16_t count = GetRaw<uint16_t>(in);
        need(int64_t(2) + count);
        SetBytesValue(std::span<const uint8_t>(in + 2, count));
      } else {
        const int32_t width = GetLength();
        need(width);
        // The whole width is passed on, including any zeros SaveRaw added: 5 bytes saved in a
        // width of 8 come back as 8.
        SetBytesValue(std::span<const uint8_t>(in, size_t(std::max(width, 0))));
      }
      return;
    case tcBoolean:
      if (VCLFormat) {
        need(2);
        SetBooleanValue(GetRaw<int16_t>(in) != 0);
      } else {
        need(1);
        SetBooleanValue(in[0] != 0);
      }
      return;
    case tcSmallInt: need(2); SetSmallIntValue(GetRaw<int16_t>(in)); return;
    case tcInteger:
    case tcDate:
    case tcTime:
    case tcYearMonthInterval: need(4); SetIntegerValue(GetRaw<int32_t>(in)); return;
    case tcBigInt:
    case tcDayTimeInterval: need(8); SetLargeIntValue(GetRaw<int64_t>(in)); return;
    case tcFloat: need(8); SetDoubleValue(GetRaw<double>(in)); return;
    case tcDecimal:
      if (VCLFormat) {
        need(int64_t(sizeof(TBcd)));
        TBcd bcd;
        std::memcpy(&bcd, in, sizeof(bcd));
        Currency c;
        // The conversion reports failure by its result, so the error is raised here, with the
        // structure's bytes in hex to show what was in the buffer.
        if (!BcdToCurrency(bcd, c))
          FailConversion(BytesToHex(TBytes(in, in + sizeof(TBcd))), false);
        SetCurrencyValue(RoundDecimal(FScale, c));
      } else {
        need(8);
        SetCurrencyValue(RoundDecimal(FScale, Currency::FromRaw(GetRaw<int64_t>(in))));
      }
      return;
    case tcTimestamp:
      need(8);
      if (VCLFormat) {
        const double d = GetRaw<double>(in);
        // The test is written as a negation so that NaN fails it too, as both comparisons are
        // false for NaN. The limits are -2^63 and 2^63, both excluded, because casting a double
        // beyond the Int64 range is undefined. The cast then drops any fraction.
        if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0))
          FailConversion(FloatToCanonicalString(d), false);
        SetLargeIntValue(int64_t(d));
      } else {
        SetLargeIntValue(GetRaw<int64_t>(in));
      }
      return;
    default: return;
  }
}

}  // namespace wyv
