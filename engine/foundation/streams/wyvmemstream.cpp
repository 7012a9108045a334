/*
 * Keeps a stream in one block of memory and moves raw values, strings, byte arrays and other
 * streams' content through it at a current position, with a cipher that works in place. For an
 * owned buffer FSize, the used length, is at most FCapacity, the block-rounded length, which is at
 * most FAllocated, the length obtained from realloc. Writes past FSize go through GrowForWrite,
 * which may move the buffer, so pointers into it must be taken afterwards. SetMemory puts the
 * stream on the caller's memory, whose size is then fixed. InitEncryption must come before Encrypt
 * or Decrypt.
 */
#include "engine/foundation/streams/wyvmemstream.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <new>
#include <utility>
#include <vector>

#include "engine/foundation/streams/wyvblowfish.h"
#include "engine/foundation/text/wyvcodepageconv.h"
#include "engine/foundation/streams/wyvdigest.h"
#include "engine/foundation/threads/wyvsync.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"

namespace wyv {

namespace {

constexpr char16_t SNotOwned[] = u"Cannot reallocate memory stream when stream does not own memory";
constexpr char16_t SInvalidPosition[] = u"Invalid memory stream position (%s)";
constexpr char16_t SMemoryStreamSizeLimit[] = u"Memory stream size limit exceeded (%s)";
constexpr char16_t SOutOfBounds[] = u"Memory stream range out of bounds (offset %s, count %s, size %s)";
constexpr char16_t SNoCipher[] = u"The memory stream's cipher has not been initialized";

[[noreturn]] void RaiseSizeLimit(int64_t Value) {
  throw EWYVGeneralException(FormatPlaceholders(SMemoryStreamSizeLimit, {LargeIntToString(Value)}));
}

// Clamps a count of characters or bytes to what a Word-sized or Int32 length
// can carry.
inline int32_t LimitLength(size_t Length, int32_t Count, bool WordSized) {
  size_t l = Length;
  // A Count of 0 or less sets no limit. A length of 10 with Count 4 gives 4, and 70000 with a
  // Word-sized prefix gives 65535, the most the prefix can express.
  if (Count > 0 && size_t(Count) < l) l = size_t(Count);
  const size_t limit = WordSized ? 0xFFFFu : size_t(WYV_MAX_STREAM_SIZE);
  return int32_t(std::min(l, limit));
}

}  // namespace

TWYVMemoryStream::TWYVMemoryStream(int32_t CharacterSetToUse) : FCharacterSet(CharacterSetToUse) {}

TWYVMemoryStream::~TWYVMemoryStream() { ReleaseMemory(); }

void TWYVMemoryStream::RaiseInvalidPosition(int64_t Value) {
  throw EWYVGeneralException(FormatPlaceholders(SInvalidPosition, {LargeIntToString(Value)}));
}

void TWYVMemoryStream::RaiseNotOwned() { throw EWYVGeneralException(SNotOwned); }

// Frees the block only when the stream owns it. FSize and FCapacity are left as they are, so the
// caller has to set them to match.
void TWYVMemoryStream::ReleaseMemory() noexcept {
  if (FOwnsMemory) std::free(FMemory);
  FMemory = nullptr;
  FAllocated = 0;
}

void TWYVMemoryStream::Reallocate(int64_t NewAllocation) {
  if (NewAllocation > WYV_MAX_STREAM_SIZE) RaiseSizeLimit(NewAllocation);
  if (NewAllocation <= 0) {
    ReleaseMemory();
    return;
  }
  void* p = std::realloc(FMemory, size_t(NewAllocation));
  // A failed realloc leaves the old block valid and FMemory still points to it, so the content
  // survives the exception.
  if (!p) throw std::bad_alloc();
  FMemory = static_cast<uint8_t*>(p);
  // realloc leaves added bytes undefined; SetCapacity counts on spare bytes being zero when it
  // later takes them into use.
  if (NewAllocation > FAllocated)
    std::memset(FMemory + FAllocated, 0, size_t(NewAllocation - FAllocated));
  FAllocated = int32_t(NewAllocation);
}

// Values below 1 become 1, with which capacities are not rounded at all.
void TWYVMemoryStream::SetBlockSize(int32_t Value) { FBlockSize = Value < 1 ? 1 : Value; }

void TWYVMemoryStream::SetCapacity(int32_t Value) {
  const int64_t rounded = RoundUpToMultiple(Value, FBlockSize);
  if (!FOwnsMemory) {
    // Memory of the caller cannot be resized, but asking for the capacity it already has is
    // accepted.
    if (rounded != FCapacity) RaiseNotOwned();
    return;
  }
  if (rounded <= 0) {
    ReleaseMemory();
    FCapacity = 0;
    FSize = 0;
    return;
  }
  if (rounded > WYV_MAX_STREAM_SIZE) RaiseSizeLimit(rounded);
  if (rounded > FCapacity) {
    // Bytes between FCapacity and FAllocated are zero already.
    if (rounded > FAllocated) Reallocate(rounded);
    FCapacity = int32_t(rounded);
  } else if (rounded < FCapacity && FShrinkAllowed) {
    // Zero what leaves the capacity but stays allocated, then really shrink.
    Reallocate(rounded);
    FCapacity = int32_t(rounded);
    // Compared with the requested value, not the rounded one. With blocks of 64, capacity 256 and
    // size 200, a request for 100 leaves capacity 128 and size 100.
    if (Value < FSize) FSize = Value;
  }
}

// Extends the used size to NewEnd, which callers pass only when it lies beyond FSize. FPosition
// stays where it is; the writer advances it after storing its bytes.
void TWYVMemoryStream::GrowForWrite(int64_t NewEnd) {
  if (NewEnd > WYV_MAX_STREAM_SIZE) RaiseSizeLimit(NewEnd);
  if (!FOwnsMemory) RaiseNotOwned();
  if (NewEnd > FCapacity) {
    // Rounding up may step over the limit even though NewEnd itself fits, so the result is capped.
    const int64_t rounded = std::min<int64_t>(RoundUpToMultiple(NewEnd, FBlockSize), WYV_MAX_STREAM_SIZE);
    if (rounded > FAllocated) {
      // A hidden geometric reserve keeps a run of small writes linear.
      int64_t reserve = std::max<int64_t>(rounded, int64_t(FAllocated) + FAllocated / 2);
      // With 1000 bytes allocated and 1001 needed, 1500 are reserved; tiny streams start at 64.
      // FCapacity below still gets the rounded need, not the reserve.
      reserve = std::min<int64_t>(std::max<int64_t>(reserve, 64), WYV_MAX_STREAM_SIZE);
      Reallocate(reserve);
    }
    FCapacity = int32_t(rounded);
  }
  // A Seek may have left the position past the end. With size 10 and position 20, bytes 10 to 19
  // are zeroed, as they may hold old content from before the size was reduced.
  if (FPosition > FSize) std::memset(FMemory + FSize, 0, size_t(FPosition - FSize));
  FSize = int32_t(NewEnd);
}

// Makes room for Count bytes at the position and returns where they go, without moving the
// position. The caller fills all of them and then adds Count itself; the pointer holds until the
// buffer is next reallocated.
uint8_t* TWYVMemoryStream::WriteReserve(int32_t Count) {
  if (Count < 0) Count = 0;
  const int64_t end = int64_t(FPosition) + Count;
  if (end > FSize) GrowForWrite(end);
  return FMemory ? FMemory + FPosition : nullptr;
}

void TWYVMemoryStream::SetPosition(int64_t Value) {
  // Clamps to the used size instead of raising; Seek, by contrast, accepts positions past the end.
  FPosition = Value < 0 ? 0 : Value > FSize ? FSize : int32_t(Value);
}

void TWYVMemoryStream::SetSize(int64_t Value) {
  if (Value < 0 || Value > WYV_MAX_STREAM_SIZE) RaiseSizeLimit(Value);
  const int32_t v = int32_t(Value);
  if (v != FSize) {
    if (!FOwnsMemory) RaiseNotOwned();
    // Remembered first, because SetCapacity may lower FSize on its own when it shrinks.
    const int32_t old = FSize;
    SetCapacity(v);
    if (v > FCapacity) RaiseSizeLimit(Value);  // cannot happen: the rule grew it
    // Bytes that come into use are zero, whatever the buffer held before.
    if (v > old && FMemory) std::memset(FMemory + old, 0, size_t(v - old));
    FSize = v;
  }
  if (FPosition > FSize) FPosition = FSize;
}

void TWYVMemoryStream::SetMemory(void* Value, int32_t Length) {
  // Has to run while FOwnsMemory still describes the old block; with the flag cleared first, an
  // owned block would not be freed.
  ReleaseMemory();
  FOwnsMemory = false;
  FMemory = static_cast<uint8_t*>(Value);
  // A null pointer or a length of 0 or less gives an empty stream. The block stays the caller's
  // and must outlive its use here.
  FSize = FCapacity = (Value && Length > 0) ? Length : 0;
  FPosition = 0;
}

uint32_t TWYVMemoryStream::CalculateCRC32(int32_t Count) {
  // Counts from the start of the stream, not from the position, which is neither used nor moved. A
  // Count of 0 or less, or one beyond the size, covers everything.
  int32_t n = Count > 0 ? std::min(Count, FSize) : FSize;
  if (n <= 0) return WYV_CRC32_PRESET;
  return UpdateCRC32(WYV_CRC32_PRESET, FMemory, size_t(n));
}

int64_t TWYVMemoryStream::Seek(int64_t Offset, TWYVStreamOrigin Origin) {
  int64_t base = Origin == orCurrent ? FPosition : Origin == orEnd ? FSize : 0;
  // Offsets far outside any stream cannot overflow the sum below.
  if (Offset < -int64_t(WYV_MAX_STREAM_SIZE) * 2 || Offset > int64_t(WYV_MAX_STREAM_SIZE) * 2)
    RaiseInvalidPosition(Offset);
  int64_t p = base + Offset;
  // Positions between FSize and the limit are allowed; the gap is filled with zeros when something
  // is written there. FPosition is untouched when this raises.
  if (p < 0 || p > WYV_MAX_STREAM_SIZE) RaiseInvalidPosition(p);
  FPosition = int32_t(p);
  return p;
}

int32_t TWYVMemoryStream::Read(void* Buffer, int32_t Count) {
  const int32_t avail = Available();
  // After a Seek past the end there is nothing to read, which gives 0 and not an error.
  if (Count <= 0 || avail <= 0) return 0;
  const int32_t n = std::min(Count, avail);
  std::memcpy(Buffer, FMemory + FPosition, size_t(n));
  FPosition += n;
  return n;
}

int32_t TWYVMemoryStream::Read(TWYVBytes& Buffer, int32_t Offset, int32_t Count) {
  if (Offset < 0 || size_t(Offset) >= Buffer.size()) return 0;
  // Cut to the room in the array: 10 elements, Offset 8 and Count 5 read at most 2 bytes.
  Count = int32_t(std::min<int64_t>(Count, int64_t(Buffer.size()) - Offset));
  return Read(Buffer.data() + Offset, Count);
}

int32_t TWYVMemoryStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  const int64_t end = int64_t(FPosition) + Count;
  if (end > FSize) {
    // A source inside this very buffer moves with it when the buffer grows.
    const uint8_t* src = static_cast<const uint8_t*>(Buffer);
    const uint8_t* base = FMemory;
    // std::less orders unrelated pointers reliably, which the plain operators do not promise. What
    // matters is the source's offset in the block, since that still holds after the block has
    // moved.
    const bool inside = base && std::less_equal<>()(base, src) && std::less<>()(src, base + FAllocated);
    GrowForWrite(end);
    if (inside) Buffer = FMemory + (src - base);
  }
  // Source and target may overlap when both lie in this buffer, hence memmove.
  std::memmove(FMemory + FPosition, Buffer, size_t(Count));
  FPosition += Count;
  return Count;
}

// Stores the full Count, unlike the array Read, which shortens it. An array of 10 with Offset 8
// and Count 5 gives 2 copied bytes and 3 zeros.
int32_t TWYVMemoryStream::Write(const TWYVBytes& Buffer, int32_t Offset, int32_t Count) {
  if (Count <= 0) return 0;
  const int64_t end = int64_t(FPosition) + Count;
  if (end > FSize) GrowForWrite(end);
  // Bytes the array does not have are written as zeros.
  int64_t have = (Offset >= 0 && size_t(Offset) < Buffer.size()) ? int64_t(Buffer.size()) - Offset : 0;
  int32_t n = int32_t(std::min<int64_t>(have, Count));
  if (n > 0) std::memcpy(FMemory + FPosition, Buffer.data() + Offset, size_t(n));
  if (n < Count) std::memset(FMemory + FPosition + n, 0, size_t(Count - n));
  FPosition += Count;
  return Count;
}

int32_t TWYVMemoryStream::ReadInteger(int32_t& Value) {
  if (Available() < 4) {
    // The stream form: what is there is consumed, the value is 0.
    int32_t n = std::max(Available(), 0);
    FPosition += n;
    Value = 0;
    // A result below 4 is how the caller tells a cut-off value from a real 0: with 2 bytes left,
    // both are consumed and 2 is returned.
    return n;
  }
  Value = ReadRaw<int32_t>();
  return 4;
}

int32_t TWYVMemoryStream::ReadLongWord(uint32_t& Value) {
  int32_t v = 0;
  int32_t n = ReadInteger(v);
  Value = uint32_t(v);
  return n;
}

// --- Strings ----------------------------------------------------------------

void TWYVMemoryStream::WriteUnicodeString(std::u16string_view Value, int32_t Count, bool WordSized,
                                          int32_t CodePage) {
  // FCharacterSet decides the stored form. Text in the other form is converted and handed to the
  // sibling method, whose first branch then applies, so the two call each other once at most. With
  // any other character set nothing is written, not even a length.
  if (FCharacterSet == csUnicode) {
    // The prefix counts code units, not bytes: "abc" is stored as the length 3 followed by 6
    // bytes.
    const int32_t l = LimitLength(Value.size(), Count, WordSized);
    if (WordSized) WriteWord(uint16_t(l)); else WriteRaw(l);
    Write(Value.data(), l * 2);
  } else if (FCharacterSet == csAnsi) {
    // Converted before the limit is applied, so Count then limits the 8-bit characters and not the
    // original code units.
    WriteAnsiString(UnicodeToAnsi(Value, CodePage), Count, WordSized, CodePage);
  }
}

void TWYVMemoryStream::WriteAnsiString(std::string_view Value, int32_t Count, bool WordSized, int32_t CodePage) {
  if (FCharacterSet == csAnsi) {
    const int32_t l = LimitLength(Value.size(), Count, WordSized);
    if (WordSized) WriteWord(uint16_t(l)); else WriteRaw(l);
    Write(Value.data(), l);
  } else if (FCharacterSet == csUnicode) {
    WriteUnicodeString(AnsiToUnicode(Value, CodePage), Count, WordSized, CodePage);
  }
}

// Writes a field of exactly Count characters without a length prefix: longer text is cut, shorter
// text is filled with spaces. "abc" with Count 5 takes 10 bytes, the last 4 being two spaces.
void TWYVMemoryStream::WriteFixedUnicodeString(std::u16string_view Value, int32_t Count, int32_t CodePage) {
  if (Count <= 0) return;
  if (FCharacterSet == csUnicode) {
    const size_t n = std::min(Value.size(), size_t(Count));
    // Checked in 64 bits before Count * 2 is computed in 32 bits below, where a large Count would
    // overflow.
    if (int64_t(Count) * 2 > WYV_MAX_STREAM_SIZE) RaiseSizeLimit(int64_t(Count) * 2);
    uint8_t* p = WriteReserve(Count * 2);
    std::memcpy(p, Value.data(), n * 2);
    for (size_t i = n; i < size_t(Count); ++i) {
      // A space in UTF-16LE, low byte first.
      p[i * 2] = 0x20;
      p[i * 2 + 1] = 0;
    }
    FPosition += Count * 2;
  } else if (FCharacterSet == csAnsi) {
    WriteFixedAnsiString(UnicodeToAnsi(Value, CodePage), Count, CodePage);
  }
}

void TWYVMemoryStream::WriteFixedAnsiString(std::string_view Value, int32_t Count, int32_t CodePage) {
  if (Count <= 0) return;
  if (FCharacterSet == csAnsi) {
    const size_t n = std::min(Value.size(), size_t(Count));
    uint8_t* p = WriteReserve(Count);
    std::memcpy(p, Value.data(), n);
    std::memset(p + n, 0x20, size_t(Count) - n);
    FPosition += Count;
  } else if (FCharacterSet == csUnicode) {
    WriteFixedUnicodeString(AnsiToUnicode(Value, CodePage), Count, CodePage);
  }
}

namespace {
// Bytes to take for Length items of Width bytes: what the length asks for,
// never more than remains, never negative.
inline int32_t BytesToTake(int64_t Length, int32_t Width, int32_t Available) {
  // The product is formed in 64 bits, so a huge length read from the data cannot wrap before it is
  // cut to what remains.
  return int32_t(std::max<int64_t>(0, std::min<int64_t>(Available, Length * Width)));
}
}  // namespace

void TWYVMemoryStream::ReadUnicodeString(std::u16string& Value, bool WordSized, int32_t CodePage) {
  // Tested before the prefix is read, so that with an unknown character set neither the position
  // nor Value changes.
  if (FCharacterSet != csUnicode && FCharacterSet != csAnsi) return;
  const int64_t l = WordSized ? int64_t(ReadWord()) : int64_t(ReadInteger());
  // A 32-bit prefix can be negative in damaged data; the clamp turns it into an empty string.
  ReadFixedUnicodeString(Value, int32_t(std::clamp<int64_t>(l, 0, WYV_MAX_STREAM_SIZE)), CodePage);
}

void TWYVMemoryStream::ReadAnsiString(std::string& Value, bool WordSized, int32_t CodePage) {
  if (FCharacterSet != csUnicode && FCharacterSet != csAnsi) return;
  const int64_t l = WordSized ? int64_t(ReadWord()) : int64_t(ReadInteger());
  ReadFixedAnsiString(Value, int32_t(std::clamp<int64_t>(l, 0, WYV_MAX_STREAM_SIZE)), CodePage);
}

void TWYVMemoryStream::ReadFixedUnicodeString(std::u16string& Value, int32_t Count, int32_t CodePage) {
  if (FCharacterSet == csUnicode) {
    const int32_t take = BytesToTake(Count, 2, Available());
    // Half a code unit is dropped but still consumed: with 5 bytes left and Count 4, Value gets 2
    // units and the position moves by 5.
    Value.resize(size_t(take / 2));
    if (take >= 2) std::memcpy(Value.data(), FMemory + FPosition, size_t(take / 2) * 2);
    FPosition += take;
  } else if (FCharacterSet == csAnsi) {
    const int32_t take = BytesToTake(Count, 1, Available());
    // On an empty stream FMemory may be null, so no view is built on it when there is nothing to
    // take.
    Value = take == 0 ? std::u16string()
                      : AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(FMemory) + FPosition, size_t(take)),
                                      CodePage);
    FPosition += take;
  }
}

void TWYVMemoryStream::ReadFixedAnsiString(std::string& Value, int32_t Count, int32_t CodePage) {
  if (FCharacterSet == csAnsi) {
    const int32_t take = BytesToTake(Count, 1, Available());
    if (take == 0)
      Value.clear();
    else
      Value.assign(reinterpret_cast<const char*>(FMemory) + FPosition, size_t(take));
    FPosition += take;
  } else if (FCharacterSet == csUnicode) {
    // The stored text is UTF-16 here, so Count stands for code units and two bytes are taken for
    // each.
    const int32_t take = BytesToTake(Count, 2, Available());
    std::u16string u(size_t(take / 2), u'\0');
    if (take >= 2) std::memcpy(u.data(), FMemory + FPosition, size_t(take / 2) * 2);
    FPosition += take;
    Value = UnicodeToAnsi(u, CodePage);
  }
}

// --- Byte arrays ------------------------------------------------------------

void TWYVMemoryStream::WriteBytes(std::span<const uint8_t> Value, int32_t Count, bool WordSized) {
  const int32_t l = LimitLength(Value.size(), Count, WordSized);
  if (WordSized) WriteWord(uint16_t(l)); else WriteRaw(l);
  Write(Value.data(), l);
}

void TWYVMemoryStream::WriteFixedBytes(std::span<const uint8_t> Value, int32_t Count) {
  if (Count <= 0) return;
  const size_t n = std::min(Value.size(), size_t(Count));
  uint8_t* p = WriteReserve(Count);
  // An empty span may carry a null pointer, which memcpy must not be given.
  if (n) std::memcpy(p, Value.data(), n);
  // Byte fields are filled with zeros, where the fixed strings use spaces.
  std::memset(p + n, 0, size_t(Count) - n);
  FPosition += Count;
}

void TWYVMemoryStream::ReadBytes(TWYVBytes& Value, bool WordSized) {
  const int64_t l = WordSized ? int64_t(ReadWord()) : int64_t(ReadInteger());
  ReadFixedBytes(Value, int32_t(std::clamp<int64_t>(l, 0, WYV_MAX_STREAM_SIZE)));
}

void TWYVMemoryStream::ReadFixedBytes(TWYVBytes& Value, int32_t Count) {
  // A Count larger than what remains yields a shorter array and no error.
  const int32_t take = BytesToTake(Count, 1, Available());
  if (take == 0) {
    Value.clear();
    return;
  }
  Value.assign(FMemory + FPosition, FMemory + FPosition + take);
  FPosition += take;
}

// --- Copying ----------------------------------------------------------------

// Copies between streams move at most WYV_STREAM_COPY_CHUNK bytes per round
// and stop at a short transfer. Offsets are taken afresh for every round: a
// write into this very stream may move its buffer.
int32_t TWYVMemoryStream::WriteRounds(TWYVStream& Stream, int32_t Offset, int32_t Count) {
  int32_t done = 0;
  while (done < Count) {
    const int32_t want = std::min(Count - done, WYV_STREAM_COPY_CHUNK);
    // The position of this stream plays no part here; callers that use it advance it by the
    // returned total, which counts what the target really took.
    const int32_t put = Stream.Write(FMemory + Offset + done, want);
    if (put <= 0) break;
    done += put;
    if (put < want) break;
  }
  return done;
}

int32_t TWYVMemoryStream::ReadRounds(TWYVStream& Stream, int32_t Offset, int32_t Count) {
  int32_t done = 0;
  while (done < Count) {
    const int32_t want = std::min(Count - done, WYV_STREAM_COPY_CHUNK);
    // Reads directly into the buffer, so the whole range must already lie within it.
    // CopyFromStream ensures this by limiting its count, LoadFromStream by growing first.
    const int32_t got = Stream.Read(FMemory + Offset + done, want);
    if (got <= 0) break;
    done += got;
    if (got < want) break;
  }
  return done;
}

int32_t TWYVMemoryStream::CopyToStream(TWYVStream& Stream, int32_t Count) {
  const int32_t avail = std::max(Available(), 0);
  // A Count of 0 stands for all that is left, while a negative one copies nothing.
  const int32_t n = Count == 0 ? avail : std::clamp(Count, 0, avail);
  if (n == 0) return 0;
  const int32_t written = WriteRounds(Stream, FPosition, n);
  FPosition += written;
  return written;
}

int32_t TWYVMemoryStream::SaveToStream(TWYVStream& Stream, int32_t Count) {
  // Starts at the beginning whatever the position is, and leaves the position alone.
  const int32_t n = Count == 0 ? FSize : std::clamp(Count, 0, FSize);
  if (n == 0) return 0;
  return WriteRounds(Stream, 0, n);
}

// Fills existing space from the position on and does not grow the stream, so the size has to be
// set beforehand.
int32_t TWYVMemoryStream::CopyFromStream(TWYVStream& Stream, int32_t Count) {
  const int32_t avail = std::max(Available(), 0);
  int32_t n;
  if (Count == 0) {
    // With Count 0 the source's remaining bytes set the amount, up to the room left here.
    const int64_t rest = Stream.GetSize() - Stream.GetPosition();
    n = int32_t(std::clamp<int64_t>(rest, 0, avail));
  } else {
    n = std::clamp(Count, 0, avail);
  }
  if (n == 0) return 0;
  const int32_t got = ReadRounds(Stream, FPosition, n);
  FPosition += got;
  return got;
}

int32_t TWYVMemoryStream::LoadFromStream(TWYVStream& Stream, int32_t Count) {
  int64_t n = Count;
  if (Count == 0) {
    // With Count 0 the source is rewound and taken whole; otherwise reading goes on from where the
    // source stands.
    Stream.SetPosition(0);
    n = Stream.GetSize();
  }
  if (n <= 0) return 0;
  if (n > WYV_MAX_STREAM_SIZE) RaiseSizeLimit(n);
  // Grows but does not shrink: when 100 bytes are loaded into a stream of 300, the last 200 keep
  // their content and the size stays 300.
  if (FSize < n) SetSize(n);
  return ReadRounds(Stream, 0, int32_t(n));
}

void TWYVMemoryStream::CheckRange(int64_t Start, int64_t Count) const {
  // A negative Count fails at any Start, which InsertSpace and DeleteSpace use to raise this
  // error.
  if (Start < 0 || Count < 0 || Start + Count > FSize)
    throw EWYVGeneralException(FormatPlaceholders(
        SOutOfBounds, {LargeIntToString(Start), LargeIntToString(Count), IntegerToString(FSize)}));
}

void TWYVMemoryStream::MoveTo(TWYVMemoryStream& Destination, int32_t Count) {
  const int32_t n = Count == 0 ? Available() : Count;
  if (n <= 0) return;
  CheckRange(FPosition, n);
  // The destination must already be large enough, as nothing grows here, and neither position
  // moves.
  Destination.CheckRange(Destination.FPosition, n);
  std::memmove(Destination.FMemory + Destination.FPosition, FMemory + FPosition, size_t(n));
}

// --- Editing in place ---------------------------------------------------------

void TWYVMemoryStream::InsertSpace(int32_t Count, int32_t UsedSize) {
  if (Count <= 0) return;
  if (UsedSize < FPosition) CheckRange(FPosition, -1);
  // Amounts to requiring UsedSize + Count within FSize, so the bytes pushed back still fit.
  CheckRange(FPosition, int64_t(UsedSize) - FPosition + Count);
  // With position 2, UsedSize 6 and Count 3, bytes 2 to 5 move to 5 to 8. The opened bytes keep
  // their old content until the caller overwrites them.
  std::memmove(FMemory + FPosition + Count, FMemory + FPosition, size_t(UsedSize - FPosition));
}

void TWYVMemoryStream::DeleteSpace(int32_t Count, int32_t UsedSize) {
  if (Count <= 0) return;
  if (int64_t(UsedSize) - FPosition < Count) CheckRange(FPosition, -1);
  CheckRange(FPosition, int64_t(UsedSize) - FPosition);
  // With position 2, UsedSize 10 and Count 3, bytes 5 to 9 move to 2 to 6 and then 7 to 9 are
  // zeroed. FSize does not change, so the caller has to track the new used length.
  std::memmove(FMemory + FPosition, FMemory + FPosition + Count, size_t(UsedSize - FPosition - Count));
  std::memset(FMemory + UsedSize - Count, 0, size_t(Count));
}

void TWYVMemoryStream::MoveSpace(int32_t Count, int32_t MovePos) {
  if (Count <= 0) return;
  CheckRange(FPosition, Count);
  CheckRange(MovePos, Count);
  // Copies rather than moves: source bytes outside the target range stay as they were.
  std::memmove(FMemory + MovePos, FMemory + FPosition, size_t(Count));
}

void TWYVMemoryStream::Clear(int32_t Count) {
  const int32_t n = Count == 0 ? Available() : Count;
  if (n <= 0) return;
  // Zeroing ends at the used size, but the position still moves by the full amount. With size 10,
  // position 6 and Count 8, bytes 6 to 9 are cleared and the position becomes 14.
  const int64_t end = std::min<int64_t>(int64_t(FPosition) + n, FSize);
  if (FMemory && end > FPosition) std::memset(FMemory + FPosition, 0, size_t(end - FPosition));
  const int64_t p = int64_t(FPosition) + n;
  if (p > WYV_MAX_STREAM_SIZE) RaiseInvalidPosition(p);
  FPosition = int32_t(p);
}

// --- Encipherment -------------------------------------------------------------

namespace {

// The key schedules in use, shared read-only by every stream of the
// process: the streams of all sessions are keyed with the same few digests,
// and a schedule costs 4 KiB and 521 encipherments to make. The newest few
// are kept; a stream keeps its own reference to the one it uses.
constexpr size_t CachedSchedules = 8;

struct TCipherScheduleCache {
  TWYVMutex Lock;
  std::vector<std::pair<std::array<uint8_t, WYV_DIGEST_SIZE>, std::shared_ptr<const TWYVBlowfish>>> Schedules
      WYV_GUARDED_BY(Lock);
};

TCipherScheduleCache& CipherScheduleCache() {
  // Built on first use; the language makes this initialization safe when several threads arrive
  // together.
  static TCipherScheduleCache cache;
  return cache;
}

std::shared_ptr<const TWYVBlowfish> SharedSchedule(const std::array<uint8_t, WYV_DIGEST_SIZE>& Key) {
  TCipherScheduleCache& cache = CipherScheduleCache();
  {
    TWYVLockGuard<TWYVMutex> guard(cache.Lock);
    for (const auto& [key, schedule] : cache.Schedules)
      if (key == Key) return schedule;
  }
  // Made outside the lock, so other threads can look up their keys meanwhile. Two threads that
  // miss the same key together each make and add an equal schedule.
  auto made = std::make_shared<TWYVBlowfish>();
  made->Init(Key, WYV_DIGEST_SIZE);
  TWYVLockGuard<TWYVMutex> guard(cache.Lock);
  // New entries go to the back, so the front is the oldest. Streams still using it are unaffected,
  // since their shared pointer keeps it alive.
  if (cache.Schedules.size() >= CachedSchedules) cache.Schedules.erase(cache.Schedules.begin());
  cache.Schedules.emplace_back(Key, made);
  return made;
}

}  // namespace

void TWYVMemoryStream::InitEncryption(const TWYVDigest& PasswordDigest) {
  static_assert(sizeof(FCipherKey) == WYV_DIGEST_SIZE);
  // The same key again keeps the schedule: each cipher run starts its own
  // chain from the zero vector.
  if (!FCipherKeyPending && FBlowfish && FBlowfish->Initialized() && FCipherKey == PasswordDigest.Data()) return;
  FCipherKey = PasswordDigest.Data();
  // The schedule is fetched by the first cipher call, so a stream that is keyed but does no
  // enciphering costs just the key copy.
  FCipherKeyPending = true;
}

void TWYVMemoryStream::ApplyCipher(int32_t Count, bool Encipher) {
  if (FCipherKeyPending) {
    FBlowfish = SharedSchedule(FCipherKey);
    FCipherKeyPending = false;
  }
  // Comes before the length is looked at, so a stream without a key raises even when it has
  // nothing to process.
  if (!FBlowfish || !FBlowfish->Initialized()) throw EWYVGeneralException(SNoCipher);
  const int32_t avail = std::max(Available(), 0);
  const int32_t n = Count == 0 ? avail : std::clamp(Count, 0, avail);
  // Whole 8-byte blocks are processed and a shorter tail stays as it is: for 20 bytes, 16 are
  // ciphered, the position advances by 16 and 4 remain plain.
  const size_t blocks = size_t(n / 8);
  if (blocks) {
    // Every call begins the chain anew, so data enciphered in one call has to be deciphered from
    // the same starting position, and split calls must split at the same places.
    std::array<uint8_t, 8> chain = FBlowfish->InitBlock();
    if (Encipher)
      FBlowfish->EncryptBlocks(FMemory + FPosition, blocks, chain);
    else
      FBlowfish->DecryptBlocks(FMemory + FPosition, blocks, chain);
    FPosition += int32_t(blocks * 8);
  }
}

void TWYVMemoryStream::Encrypt(int32_t Count) { ApplyCipher(Count, true); }
void TWYVMemoryStream::Decrypt(int32_t Count) { ApplyCipher(Count, false); }

}  // namespace wyv
