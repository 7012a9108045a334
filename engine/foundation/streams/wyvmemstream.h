// The growable memory stream: the engine's binary serializer. Every record,
// header, message body, row buffer, value and parameter list is built and
// parsed in one.
//
// Stored forms: fixed-width little-endian integers, Boolean as one byte (1/0,
// any non-zero byte reads as true), Double as IEEE binary64, Currency as the
// Int64 amount x 10,000, counted strings and bytes (a Word or Int32 count
// followed by the data), fixed strings and bytes (exactly Count items, padded
// with spaces or zero bytes). Text is stored in the stream's character set:
// csAnsi (0) stores 8-bit text in the caller's code page (0 = the system ANSI
// code page) and counts bytes; csUnicode (1) stores UTF-16LE and counts code
// units; any other value turns every string operation into a no-op.
//
// Reading past the end is never an error: numbers read as 0, strings and byte
// arrays come back shortened. Counts read from the stream are never trusted:
// what is allocated is bounded by the bytes that remain.
//
// Positions: SetPosition (the virtual of every stream) clamps to [0, Size];
// Position(Value) sets the offset directly and may lie beyond Size, in which
// case the next write grows the stream and zero-fills the gap. A negative
// offset is refused (EWYVGeneralException), as is any size or offset beyond
// the 2,147,483,647-byte limit of the stream.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "engine/foundation/streams/wyvstream.h"

namespace wyv {

class TWYVBlowfish;
class TWYVDigest;

static_assert(std::endian::native == std::endian::little,
              "the stream stores numbers little-endian by copying them as they stand");

// Character sets of a stream.
inline constexpr int32_t csAnsi = 0;
inline constexpr int32_t csUnicode = 1;

// The largest size a memory stream can have.
inline constexpr int32_t WYV_MAX_STREAM_SIZE = 2147483647;

class TWYVMemoryStream : public TWYVStream {
 public:
  explicit TWYVMemoryStream(int32_t CharacterSetToUse);
  ~TWYVMemoryStream() override;

  // --- Properties -------------------------------------------------------
  int32_t CharacterSet() const noexcept { return FCharacterSet; }
  int32_t Position() const noexcept { return FPosition; }
  // Sets the offset directly, without clamping to Size. Negative: refused.
  void Position(int32_t Value) {
    if (Value < 0) RaiseInvalidPosition(Value);
    FPosition = Value;
  }
  int32_t Size() const noexcept { return FSize; }
  // Size - Position (negative when Position lies beyond Size).
  int32_t Available() const noexcept { return FSize - FPosition; }
  int32_t Capacity() const noexcept { return FCapacity; }
  // The bytes really held for the stream (the capacity plus any hidden
  // reserve of geometric growth).
  int32_t AllocatedBytes() const noexcept { return FAllocated; }
  // The capacity rule: Value rounded up to BlockSize; 0 or less frees the
  // buffer (Size becomes 0); more grows and zero-fills; less shrinks only
  // when ShrinkAllowed (and then cuts Size to Value). Position is untouched.
  void SetCapacity(int32_t Value);
  int32_t BlockSize() const noexcept { return FBlockSize; }
  void SetBlockSize(int32_t Value);  // values below 1 count as 1
  bool ShrinkAllowed() const noexcept { return FShrinkAllowed; }
  void SetShrinkAllowed(bool Value) noexcept { FShrinkAllowed = Value; }
  bool OwnsMemory() const noexcept { return FOwnsMemory; }
  uint8_t* Memory() noexcept { return FMemory; }
  const uint8_t* Memory() const noexcept { return FMemory; }

  // --- TWYVStream ---------------------------------------------------------
  int64_t GetPosition() override { return FPosition; }
  // Clamps: a negative value gives 0, a value above Size gives Size.
  void SetPosition(int64_t Value) override;
  int64_t GetSize() override { return FSize; }
  // Raises EWYVGeneralException on a stream that does not own its memory
  // (when the size would change); grows zero-filled; Position is lowered to
  // the new Size if it lay beyond it.
  void SetSize(int64_t Value) override;
  // Covers the first Count bytes (all when 0) whatever Position is; an
  // empty range gives WYV_CRC32_PRESET.
  uint32_t CalculateCRC32(int32_t Count) override;
  // No clamping to Size; a result below 0 or beyond the size limit is refused.
  int64_t Seek(int64_t Offset, TWYVStreamOrigin Origin) override;
  int32_t Read(TWYVBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const TWYVBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  // Direct forms of the four-byte reads and writes of every stream.
  int32_t ReadInteger(int32_t& Value) override final;
  int32_t ReadLongWord(uint32_t& Value) override final;
  int32_t WriteInteger(int32_t Value) override final { WriteRaw(Value); return 4; }
  int32_t WriteLongWord(uint32_t Value) override final { WriteRaw(Value); return 4; }
  using TWYVStream::CopyFrom;

  // Size := 0.
  void Truncate() { SetSize(0); }
  // Gives up the owned buffer and addresses the caller's Value without owning
  // it: Size and Capacity become Length (0 by default). The stream can then
  // read and edit those bytes in place, but never change its size.
  void SetMemory(void* Value, int32_t Length = 0);
  // Exchanges the two streams' bytes (buffer, ownership, size, position,
  // capacity, growth rules) without copying them; each keeps its character
  // set and cipher key.
  void SwapBytes(TWYVMemoryStream& Other) noexcept {
    std::swap(FMemory, Other.FMemory);
    std::swap(FOwnsMemory, Other.FOwnsMemory);
    std::swap(FBlockSize, Other.FBlockSize);
    std::swap(FSize, Other.FSize);
    std::swap(FPosition, Other.FPosition);
    std::swap(FCapacity, Other.FCapacity);
    std::swap(FShrinkAllowed, Other.FShrinkAllowed);
    std::swap(FAllocated, Other.FAllocated);
  }

  // --- Typed reads: 0 (false) and no move when too few bytes remain -------
  uint8_t ReadByte() noexcept { return ReadRaw<uint8_t>(); }
  bool ReadBoolean() noexcept { return ReadRaw<uint8_t>() != 0; }
  int16_t ReadSmallInt() noexcept { return ReadRaw<int16_t>(); }
  uint16_t ReadWord() noexcept { return ReadRaw<uint16_t>(); }
  int32_t ReadInteger() noexcept { return ReadRaw<int32_t>(); }
  uint32_t ReadLongWord() noexcept { return ReadRaw<uint32_t>(); }
  int64_t ReadLargeInt() noexcept { return ReadRaw<int64_t>(); }
  double ReadDouble() noexcept { return ReadRaw<double>(); }
  // The amount x 10,000 (2.26 reads as 22,600).
  int64_t ReadCurrency() noexcept { return ReadRaw<int64_t>(); }

  // --- Typed writes: grow the stream as Write does -------------------------
  void WriteByte(uint8_t Value) { WriteRaw(Value); }
  void WriteBoolean(bool Value) { WriteRaw(uint8_t(Value ? 1 : 0)); }
  void WriteSmallInt(int16_t Value) { WriteRaw(Value); }
  void WriteWord(uint16_t Value) { WriteRaw(Value); }
  void WriteLargeInt(int64_t Value) { WriteRaw(Value); }
  void WriteDouble(double Value) { WriteRaw(Value); }
  // Value is the amount x 10,000 (2.26 is passed and stored as 22,600).
  void WriteCurrency(int64_t Value) { WriteRaw(Value); }

  // --- Strings -------------------------------------------------------------
  // Counted: the length (a Word when WordSized, else an Int32), then the
  // text. Count 0 writes the whole value; a Count above the length of the
  // text is cut to it, and a WordSized length to 65,535.
  void WriteString(std::u16string_view Value, int32_t Count = 0, bool WordSized = false, int32_t CodePage = 0) {
    WriteUnicodeString(Value, Count, WordSized, CodePage);
  }
  void ReadString(std::u16string& Value, bool WordSized = false, int32_t CodePage = 0) {
    ReadUnicodeString(Value, WordSized, CodePage);
  }
  std::u16string ReadString(bool WordSized = false, int32_t CodePage = 0) {
    std::u16string v;
    ReadUnicodeString(v, WordSized, CodePage);
    return v;
  }
  // Fixed: exactly Count characters of the stream's character set, cut or
  // padded with spaces; nothing when Count <= 0.
  void WriteFixedString(std::u16string_view Value, int32_t Count, int32_t CodePage = 0) {
    WriteFixedUnicodeString(Value, Count, CodePage);
  }
  void ReadFixedString(std::u16string& Value, int32_t Count, int32_t CodePage = 0) {
    ReadFixedUnicodeString(Value, Count, CodePage);
  }
  std::u16string ReadFixedString(int32_t Count, int32_t CodePage = 0) {
    std::u16string v;
    ReadFixedUnicodeString(v, Count, CodePage);
    return v;
  }

  void WriteUnicodeString(std::u16string_view Value, int32_t Count = 0, bool WordSized = false, int32_t CodePage = 0);
  void WriteAnsiString(std::string_view Value, int32_t Count = 0, bool WordSized = false, int32_t CodePage = 0);
  void WriteFixedUnicodeString(std::u16string_view Value, int32_t Count, int32_t CodePage = 0);
  void WriteFixedAnsiString(std::string_view Value, int32_t Count, int32_t CodePage = 0);
  // Take what the length asks for, at most what remains (an odd final byte
  // of a Unicode stream is consumed and dropped). Value is left alone in a
  // stream whose character set is neither csAnsi nor csUnicode.
  void ReadUnicodeString(std::u16string& Value, bool WordSized = false, int32_t CodePage = 0);
  void ReadAnsiString(std::string& Value, bool WordSized = false, int32_t CodePage = 0);
  void ReadFixedUnicodeString(std::u16string& Value, int32_t Count, int32_t CodePage = 0);
  void ReadFixedAnsiString(std::string& Value, int32_t Count, int32_t CodePage = 0);

  // --- Byte arrays -----------------------------------------------------------
  // Count 0: the whole array; a Count above its length is cut to it (and a
  // WordSized count to 65,535).
  void WriteBytes(std::span<const uint8_t> Value, int32_t Count = 0, bool WordSized = false);
  // Exactly Count bytes, zero-padded; nothing when Count <= 0.
  void WriteFixedBytes(std::span<const uint8_t> Value, int32_t Count);
  // Value becomes a new array of the bytes taken (at most what remains).
  void ReadBytes(TWYVBytes& Value, bool WordSized = false);
  void ReadFixedBytes(TWYVBytes& Value, int32_t Count);

  // --- Copying between streams (in rounds of at most 65,536 bytes) ----------
  // Writes Count bytes from Position (0: Available; at most Available) to
  // Stream and advances Position by the bytes written, which it returns.
  int32_t CopyToStream(TWYVStream& Stream, int32_t Count = 0);
  // Writes the first Count bytes (0: Size; at most Size); Position stays.
  int32_t SaveToStream(TWYVStream& Stream, int32_t Count = 0);
  // Reads Count bytes from Stream into the buffer at Position and advances
  // Position by the bytes read. Never grows the stream: Count 0 means the
  // smaller of Stream's remainder and Available, and a larger Count is cut
  // to Available.
  int32_t CopyFromStream(TWYVStream& Stream, int32_t Count = 0);
  // Reads Count bytes (0: the whole of Stream, from its start) into the start
  // of the buffer, raising Size to Count when smaller; Position stays.
  int32_t LoadFromStream(TWYVStream& Stream, int32_t Count = 0);
  // Copies Count bytes (0: Available) from Position into Destination's
  // buffer at its Position; no position or size changes. Both ranges must lie
  // inside the streams' sizes (else EWYVGeneralException).
  void MoveTo(TWYVMemoryStream& Destination, int32_t Count = 0);

  // --- Editing in place (index pages) ----------------------------------------
  // Each range must lie inside Size (else EWYVGeneralException, no change).
  // Moves [Position, UsedSize) up by Count, opening a gap at Position.
  void InsertSpace(int32_t Count, int32_t UsedSize);
  // Moves [Position + Count, UsedSize) down to Position and zero-fills the
  // last Count bytes before UsedSize.
  void DeleteSpace(int32_t Count, int32_t UsedSize);
  // Moves Count bytes from Position to MovePos (ranges may overlap).
  void MoveSpace(int32_t Count, int32_t MovePos);
  // Zero-fills Count bytes (0: Available) at Position, inside Size, and
  // advances Position by Count.
  void Clear(int32_t Count = 0);

  // --- Encipherment in place ---------------------------------------------------
  // Keys the stream's cipher with the 16 digest bytes and a zero vector.
  void InitEncryption(const TWYVDigest& PasswordDigest);
  // CBC over the Count div 8 whole blocks at Position (Count 0: Available; at
  // most Available), advancing Position by 8 per block; the tail stays plain.
  // Each call is a chain of its own from the zero vector. Raises
  // EWYVGeneralException when InitEncryption was never called.
  void Encrypt(int32_t Count = 0);
  void Decrypt(int32_t Count = 0);

  // --- Direct access for producers (compression, socket reads) ------------
  // Grows Size to Position + Count as Write does and returns the address at
  // Position, without copying or moving Position. The caller fills the bytes,
  // then moves Position and, if it used fewer, lowers Size.
  uint8_t* WriteReserve(int32_t Count);

 protected:
  template <typename T>
  T ReadRaw() noexcept {
    if (FSize - FPosition < int32_t(sizeof(T))) return T{};
    T v;
    std::memcpy(&v, FMemory + FPosition, sizeof(T));
    FPosition += int32_t(sizeof(T));
    return v;
  }
  template <typename T>
  void WriteRaw(T Value) {
    if (int64_t(FPosition) + int64_t(sizeof(T)) > FSize) GrowForWrite(int64_t(FPosition) + int64_t(sizeof(T)));
    std::memcpy(FMemory + FPosition, &Value, sizeof(T));
    FPosition += int32_t(sizeof(T));
  }
  // Makes Size at least NewEnd for a write at Position: grows the capacity
  // (with a hidden geometric reserve) and zero-fills a gap between the old
  // Size and Position.
  void GrowForWrite(int64_t NewEnd);
  [[noreturn]] static void RaiseInvalidPosition(int64_t Value);
  [[noreturn]] static void RaiseNotOwned();

  int32_t FCharacterSet;
  uint8_t* FMemory = nullptr;
  bool FOwnsMemory = true;
  int32_t FBlockSize = 8;
  int32_t FSize = 0;
  int32_t FPosition = 0;
  int32_t FCapacity = 0;
  bool FShrinkAllowed = false;
  // Keyed at the first Encrypt or Decrypt after InitEncryption: a stream
  // that is given a key and never enciphers (a session's configuration
  // streams, the comms streams of a plain connection) keeps no 4 KiB key
  // schedule and never computes one. The schedule is shared, read-only, by
  // every stream of the process keyed with the same digest (each cipher run
  // keeps its chaining value to itself).
  std::shared_ptr<const TWYVBlowfish> FBlowfish;
  std::array<uint8_t, 16> FCipherKey{};  // the digest's bytes
  bool FCipherKeyPending = false;

 private:
  // Reallocates the owned buffer to exactly NewAllocation bytes, keeping
  // min(old, new) bytes and zero-filling the rest.
  void Reallocate(int64_t NewAllocation);
  void ReleaseMemory() noexcept;
  void CheckRange(int64_t Start, int64_t Count) const;
  int32_t WriteRounds(TWYVStream& Stream, int32_t Offset, int32_t Count);
  int32_t ReadRounds(TWYVStream& Stream, int32_t Offset, int32_t Count);
  void ApplyCipher(int32_t Count, bool Encipher);

  // Bytes really allocated (>= FCapacity); bytes between FCapacity and it are
  // always zero, so raising FCapacity inside it needs no fill.
  int32_t FAllocated = 0;
};

}  // namespace wyv
