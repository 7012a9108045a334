/*
 * Keeps one value as raw bytes in a memory stream that the object owns, and reads or writes those
 * bytes as text, binary data or numbers according to the current type attributes. Text and bytes
 * of subtype subNone start with a 4-byte count; with any other subtype they start at offset 0 and
 * FLength gives the width. A lob is bare data as long as the stream, and numbers sit at offset 0.
 * The attribute setters update the fields and then fit the stream to them, without rearranging
 * stored bytes, so attributes have to be set before the value is written. Readers and writers
 * share TextUnits, StoredCount and WriteTextUnits, which have to agree on this layout.
 */
#include "engine/foundation/values/wyvcontainedvalue.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/text/wyvcodepageconv.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvaluetext.h"

namespace wyv {

namespace {
// The address handed out for an empty text, so that in-place readers never
// need a fallback for "no memory yet".
const uint8_t kEmptyText[4] = {0, 0, 0, 0};

// Lets SetAnsiStringValue skip a conversion: in text of 7-bit characters the trimmed length can be
// measured on the bytes themselves.
bool HasHighBytes(std::string_view Text) {
  return std::any_of(Text.begin(), Text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; });
}
}  // namespace

// Without a defined length, variable-length text is neither cut to FLength nor checked against it.
TWYVContainedValue::TWYVContainedValue(int32_t CharacterSetToUse) : TWYVContainedValue(CharacterSetToUse, false) {}

// The stream is created here and kept for the object's life; the other methods use FRawStream
// without a null check.
TWYVContainedValue::TWYVContainedValue(int32_t CharacterSetToUse, bool UseDefinedLength)
    : TWYVValue(CharacterSetToUse),
      FUseDefinedLength(UseDefinedLength),
      FRawStream(std::make_unique<TWYVMemoryStream>(CharacterSetToUse)) {}

TWYVContainedValue::~TWYVContainedValue() = default;

// ---- Type attributes -----------------------------------------------------------------

void TWYVContainedValue::ResizeForType() {
  // The size follows from the fields, so they must be up to date before this runs. For 10
  // characters of 2 bytes, subNone needs 10 * 2 + 4 = 24 bytes and a fixed-length subtype 20.
  const int32_t cs = CharSize();
  int32_t needed;
  switch (FDataType) {
    case tcCharacter: needed = FLength * cs + (FSubType == subNone ? 4 : 0); break;
    case tcBytes: needed = FLength + (FSubType == subNone ? 4 : 0); break;
    // A lob has no declared room: its stream size is its length, so it starts empty.
    case tcLob: needed = 0; break;
    case tcBoolean:
    case tcSmallInt:
    case tcInteger:
    case tcBigInt:
    case tcFloat:
    case tcDecimal:
    case tcDate:
    case tcTime:
    case tcTimestamp:
    case tcYearMonthInterval:
    case tcDayTimeInterval: needed = GetDataTypeBinarySize(FCharacterSet, FDataType, 0); break;
    default: return;
  }
  if (needed < 0) needed = 0;
  // While FSizeOnData is set, growth is left to the writer that brings the data; shrinking still
  // takes place.
  if (FSizeOnData && needed > FRawStream->Size()) return;
  if (FRawStream->Size() != needed) FRawStream->SetSize(needed);
}

// Sets all attributes without reserving room for the declared length: a 2-byte VarChar of 4000
// would otherwise take 8004 bytes before any data arrives. Type and subtype go first because the
// later setters work from them. Afterwards the stream may be smaller than the declared length,
// which the readers allow for.
void TWYVContainedValue::ApplyStreamTypeAttributes(int32_t DataType, int32_t SubType, int32_t Length, int32_t Scale,
                                                   int32_t Collation) {
  // The destructor clears the flag even when a setter throws. It sets false rather than the
  // earlier value, so these calls must not be nested.
  struct Restore {
    bool& Flag;
    ~Restore() { Flag = false; }
  } restore{FSizeOnData};
  FSizeOnData = true;
  SetDataType(DataType);
  SetSubType(SubType);
  SetLength(Length);
  SetScale(Scale);
  SetCollation(Collation);
}

void TWYVContainedValue::SetDataType(int32_t Value) {
  if (Value == FDataType) return;
  // This local is just an argument for ApplyDataType; the stream's new size is worked out by
  // ResizeForType from the updated fields.
  int32_t size = FRawStream->Size();
  ApplyDataType(FCharacterSet, Value, FDataType, FSubType, FLength, size, FScale, FCollation);
  ResizeForType();
}

// The subtype decides whether a count precedes the data, so the same bytes read differently after
// a change.
void TWYVContainedValue::SetSubType(int32_t Value) {
  if (Value == FSubType) return;
  int32_t size = FRawStream->Size();
  ApplySubType(FCharacterSet, FDataType, Value, FSubType, FLength, size, FScale, FCollation);
  ResizeForType();
}

// Changes the attribute alone; a number already in the stream is not rescaled.
void TWYVContainedValue::SetScale(int32_t Value) {
  if (Value == FScale) return;
  ApplyScale(FDataType, FSubType, Value, FScale);
}

void TWYVContainedValue::SetCollation(int32_t Value) {
  if (Value == FCollation) return;
  ApplyCollation(FDataType, FSubType, Value, FCollation);
}

int32_t TWYVContainedValue::GetSize() { return FRawStream->Size(); }
void TWYVContainedValue::SetSize(int32_t Value) { FRawStream->SetSize(std::max(Value, 0)); }

// Has no early exit for an unchanged length, so setting the same length again can still bring the
// stream back to the size ApplyLength gives.
void TWYVContainedValue::SetLength(int32_t Value) {
  int32_t size = FRawStream->Size();
  ApplyLength(FCharacterSet, FDataType, FSubType, std::max(Value, 0), false, FLength, size);
  if (FSizeOnData && size > FRawStream->Size()) return;
  if ((FDataType == tcCharacter || FDataType == tcBytes || FDataType == tcLob) && FRawStream->Size() != size)
    FRawStream->SetSize(size);
}

int32_t TWYVContainedValue::StoredCount() {
  const int32_t size = FRawStream->Size();
  if (size < 4) return 0;
  int32_t count;
  std::memcpy(&count, FRawStream->Memory(), 4);
  const int32_t unit = FDataType == tcCharacter ? CharSize() : 1;
  // The count is limited to what the stream can hold, so readers never run past its end: in 24
  // bytes with 2-byte characters, a count of 50 is read as (24 - 4) / 2 = 10, and a negative one
  // as 0.
  return std::clamp(count, 0, (size - 4) / unit);
}

// Variable-length values answer the stored count, fixed-length ones the defined length, whatever
// was written. A Unicode clob counts characters, other lobs bytes.
int32_t TWYVContainedValue::GetLength() {
  switch (FDataType) {
    case tcCharacter:
    case tcBytes:
      if (FSubType == subNone) return StoredCount();
      return FLength;
    case tcLob:
      if (FSubType == subClob && FCharacterSet == csUnicodeValue) return FRawStream->Size() / 2;
      return FRawStream->Size();
    default: return 0;
  }
}

// ---- Readers ---------------------------------------------------------------------------

const uint8_t* TWYVContainedValue::TextUnits(int32_t& Count) {
  // Finds the text in place, with Count in characters. nullptr means that the type holds no text,
  // whereas an empty text gives kEmptyText and a Count of 0. Other pointers lead into the stream,
  // so a write or resize may invalidate them.
  Count = 0;
  const int32_t cs = CharSize();
  const int32_t size = FRawStream->Size();
  const uint8_t* memory = FRawStream->Memory();
  if (FDataType == tcCharacter) {
    if (FSubType == subNone) {
      Count = StoredCount();
      return Count == 0 ? kEmptyText : memory + 4;
    }
    // The stream can be shorter than the defined length after ApplyStreamTypeAttributes, hence the
    // smaller of the two.
    Count = std::min(FLength, size / cs);
  } else if (FDataType == tcLob) {
    Count = size / cs;
  } else {
    return nullptr;
  }
  return Count == 0 ? kEmptyText : memory;
}

// Never converts: nullptr also means that the text is stored in the other form, and GetStringValue
// is then the way to read it. Count must be used, as no terminator is written after the text.
const char16_t* TWYVContainedValue::GetUnicodeStringBuffer(int32_t& Count) {
  Count = 0;
  if (FCharacterSet != csUnicodeValue) return nullptr;
  const uint8_t* p = TextUnits(Count);
  return reinterpret_cast<const char16_t*>(p);
}

const char* TWYVContainedValue::GetAnsiStringBuffer(int32_t& Count) {
  Count = 0;
  if (FCharacterSet == csUnicodeValue) return nullptr;
  const uint8_t* p = TextUnits(Count);
  return reinterpret_cast<const char*>(p);
}

std::u16string TWYVContainedValue::GetStringValue() {
  int32_t count = 0;
  const uint8_t* p = TextUnits(count);
  if (p == nullptr || count == 0) return {};
  if (FCharacterSet == csUnicodeValue) {
    std::u16string r(size_t(count), u'\0');
    std::memcpy(r.data(), p, size_t(count) * 2);
    return r;
  }
  return AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(p), size_t(count)), FCodePage);
}

std::string TWYVContainedValue::GetAnsiStringValue() {
  int32_t count = 0;
  const uint8_t* p = TextUnits(count);
  if (p == nullptr || count == 0) return {};
  if (FCharacterSet != csUnicodeValue) return std::string(reinterpret_cast<const char*>(p), size_t(count));
  // Unicode text is first copied out as UTF-16 and then narrowed with the value's code page.
  return UnicodeToAnsi(GetStringValue(), FCodePage);
}

// Length is in bytes and leaves out the 4-byte count: five 2-byte characters give 10. Numeric
// types answer nullptr, which GetBytesValue turns into an empty result.
const uint8_t* TWYVContainedValue::GetBytesBuffer(int32_t& Length) {
  Length = 0;
  const uint8_t* memory = FRawStream->Memory();
  const int32_t size = FRawStream->Size();
  switch (FDataType) {
    case tcCharacter: {
      int32_t count = 0;
      const uint8_t* p = TextUnits(count);
      Length = count * CharSize();
      return p;
    }
    case tcBytes:
      if (FSubType == subNone) {
        Length = StoredCount();
        return Length == 0 ? kEmptyText : memory + 4;
      }
      Length = std::min(FLength, size);
      return Length == 0 ? kEmptyText : memory;
    case tcLob:
      Length = size;
      return Length == 0 ? kEmptyText : memory;
    default: return nullptr;
  }
}

TWYVBytes TWYVContainedValue::GetBytesValue() {
  int32_t length = 0;
  const uint8_t* p = GetBytesBuffer(length);
  if (p == nullptr || length == 0) return {};
  return TWYVBytes(p, p + length);
}

// Copies raw bytes without looking at FDataType or converting, so the caller must pick the getter
// that matches the stored type. A stream shorter than T reads as zero: 4 bytes read as int64_t
// give 0.
template <typename T>
T TWYVContainedValue::ReadNumber() {
  T v{};
  if (FRawStream->Size() >= int32_t(sizeof(T))) std::memcpy(&v, FRawStream->Memory(), sizeof(T));
  return v;
}

bool TWYVContainedValue::GetBooleanValue() { return ReadNumber<uint8_t>() != 0; }
int16_t TWYVContainedValue::GetSmallIntValue() { return ReadNumber<int16_t>(); }
int32_t TWYVContainedValue::GetIntegerValue() { return ReadNumber<int32_t>(); }
int64_t TWYVContainedValue::GetLargeIntValue() { return ReadNumber<int64_t>(); }
// The raw integer is the amount times 10,000, so 12.5 is stored as 125000.
Currency TWYVContainedValue::GetCurrencyValue() { return Currency::FromRaw(ReadNumber<int64_t>()); }
double TWYVContainedValue::GetDoubleValue() { return ReadNumber<double>(); }

// ---- Writers ---------------------------------------------------------------------------

void TWYVContainedValue::EnsureRawSize(int32_t Size) {
  // Grows but never shrinks, so a short value after a long one reuses the room. Old bytes may
  // remain behind it, which is why readers go by the count or FLength.
  if (FRawStream->Size() < Size) FRawStream->SetSize(Size);
}

// Writes at offset 0 in the machine's own byte order, the form ReadNumber expects.
template <typename T>
void TWYVContainedValue::WriteNumber(T Value) {
  EnsureRawSize(int32_t(sizeof(T)));
  std::memcpy(FRawStream->Memory(), &Value, sizeof(T));
}

void TWYVContainedValue::SetBooleanValue(bool Value) { WriteNumber<uint8_t>(Value ? 1 : 0); }
void TWYVContainedValue::SetSmallIntValue(int16_t Value) { WriteNumber(Value); }
void TWYVContainedValue::SetIntegerValue(int32_t Value) { WriteNumber(Value); }
void TWYVContainedValue::SetLargeIntValue(int64_t Value) { WriteNumber(Value); }
void TWYVContainedValue::SetCurrencyValue(Currency Value) { WriteNumber(Value.Raw); }
void TWYVContainedValue::SetDoubleValue(double Value) { WriteNumber(Value); }

// Data must already be in the value's character set, with Units counting its characters. Trimmed
// is the length without trailing blanks, and Wide builds the text for the error message, so that
// copy is made just when an error is raised.
template <typename WideText>
void TWYVContainedValue::WriteTextUnits(const void* Data, int32_t Units, int32_t Trimmed, WideText Wide) {
  const int32_t cs = CharSize();
  switch (FDataType) {
    case tcCharacter:
      if (FSubType != subNone) {
        // Char and GUID: exactly the defined length, cut or blank-padded.
        const int32_t n = std::max(FLength, 0);
        EnsureRawSize(n * cs);
        uint8_t* memory = FRawStream->Memory();
        // For a length of 5, "abc" is copied and two blanks follow; a text of 7 characters loses
        // its last two.
        const int32_t copy = std::min(Units, n);
        if (copy > 0) std::memcpy(memory, Data, size_t(copy) * size_t(cs));
        for (int32_t i = copy; i < n; ++i) {
          if (cs == 2) {
            // A UTF-16 blank, low byte first.
            memory[i * 2] = 0x20;
            memory[i * 2 + 1] = 0;
          } else {
            memory[i] = 0x20;
          }
        }
        return;
      } else {
        int32_t count = Units;
        if (FUseDefinedLength) {
          // Blanks beyond the length are no error: with length 3, "abc" plus two blanks has
          // Trimmed 3 and is cut quietly, while "abcd" raises. FLength 0 means no limit. The check
          // precedes the first write, so an exception leaves the old value in place.
          if (FRaiseTruncationErrors && FLength != 0 && Trimmed > FLength) RaiseTruncationError(Wide(), true);
          if (FLength != 0) count = std::min(FLength, Units);
        }
        EnsureRawSize(4 + count * cs);
        uint8_t* memory = FRawStream->Memory();
        std::memcpy(memory, &count, 4);
        if (count > 0) std::memcpy(memory + 4, Data, size_t(count) * size_t(cs));
        return;
      }
    case tcLob:
      // Sets the exact size instead of calling EnsureRawSize, because leftover bytes would count
      // as part of the lob.
      FRawStream->SetSize(Units * cs);
      if (Units > 0) std::memcpy(FRawStream->Memory(), Data, size_t(Units) * size_t(cs));
      return;
    default: return;  // other types store nothing
  }
}

void TWYVContainedValue::SetUnicodeStringValue(std::u16string_view Value) {
  if (FDataType != tcCharacter && FDataType != tcLob) return;
  // Skips measuring the trimmed length, which matters just for a defined length. A change to the
  // VarChar layout in WriteTextUnits has to be made here too.
  if (FCharacterSet == csUnicodeValue && FDataType == tcCharacter && FSubType == subNone && !FUseDefinedLength) {
    // A VarChar without a defined length (what rows load most): the count
    // and the characters as they stand, as WriteTextUnits stores them.
    const int32_t count = int32_t(Value.size());
    EnsureRawSize(4 + count * 2);
    uint8_t* memory = FRawStream->Memory();
    std::memcpy(memory, &count, 4);
    if (count > 0) std::memcpy(memory + 4, Value.data(), size_t(count) * 2);
    return;
  }
  if (FCharacterSet == csUnicodeValue) {
    WriteTextUnits(Value.data(), int32_t(Value.size()), GetTrimmedTextLength(Value),
                   [&] { return std::u16string(Value); });
  } else {
    const std::string narrow = UnicodeToAnsi(Value, FCodePage);
    WriteTextUnits(narrow.data(), int32_t(narrow.size()), GetTrimmedTextLength(Value),
                   [&] { return std::u16string(Value); });
  }
}

void TWYVContainedValue::SetAnsiStringValue(std::string_view Value) {
  if (FDataType != tcCharacter && FDataType != tcLob) return;
  if (FCharacterSet == csUnicodeValue) {
    const std::u16string wide = AnsiToUnicode(Value, FCodePage);
    WriteTextUnits(wide.data(), int32_t(wide.size()), GetTrimmedTextLength(wide), [&] { return wide; });
  } else {
    // The blank-trimmed length is measured in characters of the widened text.
    const int32_t trimmed = HasHighBytes(Value) ? GetTrimmedTextLength(AnsiToUnicode(Value, FCodePage))
                                                : GetTrimmedAnsiLength(Value.data(), int32_t(Value.size()));
    WriteTextUnits(Value.data(), int32_t(Value.size()), trimmed, [&] { return AnsiToUnicode(Value, FCodePage); });
  }
}

void TWYVContainedValue::SetBytesValue(std::span<const uint8_t> Value) {
  const int32_t n = int32_t(Value.size());
  const int32_t cs = CharSize();
  // Measures the full count: unlike text, nothing is trimmed before the comparison.
  auto tooLong = [&](int32_t Count) {
    return FUseDefinedLength && FRaiseTruncationErrors && FLength != 0 && FLength < Count;
  };
  switch (FDataType) {
    case tcCharacter:
      if (FSubType != subNone) {
        // An incomplete last character is dropped: 7 bytes at 2 bytes each make 3 characters.
        const int32_t chars = n / cs;
        // The empty text is never shown, since the fixed-length branch cuts or pads without
        // raising an error.
        WriteTextUnits(Value.data(), chars, chars, [] { return std::u16string(); });
      } else {
        const int32_t chars = n / cs;
        if (tooLong(chars)) RaiseTruncationError(BytesToHex(TBytes(Value.begin(), Value.end())), true);
        EnsureRawSize(4 + chars * cs);
        uint8_t* memory = FRawStream->Memory();
        std::memcpy(memory, &chars, 4);
        if (chars > 0) std::memcpy(memory + 4, Value.data(), size_t(chars) * size_t(cs));
      }
      return;
    case tcBytes:
      if (FSubType != subNone) {
        const int32_t width = std::max(FLength, 0);
        EnsureRawSize(width);
        uint8_t* memory = FRawStream->Memory();
        const int32_t copy = std::min(n, width);
        if (copy > 0) std::memcpy(memory, Value.data(), size_t(copy));
        // Binary data is padded with zero bytes, not blanks: 3 bytes in a width of 8 are followed
        // by five zeros. This also clears what a longer earlier value left there.
        if (width > copy) std::memset(memory + copy, 0, size_t(width - copy));
      } else {
        if (tooLong(n)) RaiseTruncationError(BytesToHex(TBytes(Value.begin(), Value.end())), true);
        EnsureRawSize(4 + n);
        uint8_t* memory = FRawStream->Memory();
        std::memcpy(memory, &n, 4);
        if (n > 0) std::memcpy(memory + 4, Value.data(), size_t(n));
      }
      return;
    case tcLob:
      FRawStream->SetSize(n);
      if (n > 0) std::memcpy(FRawStream->Memory(), Value.data(), size_t(n));
      return;
    default: return;
  }
}

void TWYVContainedValue::SetBlobStream(TWYVStream* Source, int32_t Size) {
  // Resizing the stream before copying from it would destroy the data, so the value's own stream
  // is left as it is.
  if (Source == FRawStream.get()) return;
  if (Size < 0) Size = 0;
  // Without a source this just sets the size, so a Size of 0 empties the value.
  if (Source == nullptr) {
    FRawStream->SetSize(Size);
    return;
  }
  if (Size == 0) {
    // The whole of Source, from its start.
    FRawStream->SetSize(0);
    FRawStream->LoadFromStream(*Source, 0);
    return;
  }
  FRawStream->SetSize(Size);
  FRawStream->Position(0);
  // Reads from where Source currently stands, unlike the whole-stream case above.
  const int32_t got = FRawStream->CopyFromStream(*Source, Size);
  if (got < Size) FRawStream->SetSize(got);  // Source ended early: keep what came
  FRawStream->Position(0);
}

bool TWYVContainedValue::GetDirectAccess(TWYVDirectAccess& Access) {
  // Hands out pointers to the object's own null flag and stream. Ownership stays here, so they
  // must not outlive the value, and whoever writes through them has to keep the layout and the
  // null flag right.
  Access.Null = &FNull;
  Access.Stream = FRawStream.get();
  return true;
}

// Counts the bytes the stream has allocated, which can exceed the size of the value.
int64_t TWYVContainedValue::GetMemorySize() { return TWYVValue::GetMemorySize() + FRawStream->AllocatedBytes(); }

}  // namespace wyv
