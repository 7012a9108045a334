/*
 * Exercises a growable byte stream: typed values, strings and byte arrays, positioning, growth,
 * checksums, copies between streams and edits in place. Most tests write, compare the raw bytes
 * with a literal array, rewind and read back, as reads and writes share one position. A probe
 * stream wraps a memory stream to show how large the pieces are in which data moves, and to make a
 * read fail halfway. The tests also fix what happens at the limits: typed reads past the end give
 * zero, while edits outside the stream, growth beyond the size limit and growth of foreign memory
 * throw.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "platform/wyvzlib.h"
#include "tests/support/bytes.h"

using namespace wyv;

namespace {

// A stream over another that records the largest read asked of it and uses
// the base checksum.
class TProbeStream : public TWYVStream {
 public:
  // Keeps a reference, so Inner must outlive the probe. The two share one position and one size:
  // moving either moves both.
  explicit TProbeStream(TWYVMemoryStream& Inner) : FInner(Inner) {}
  int64_t GetPosition() override { return FInner.GetPosition(); }
  void SetPosition(int64_t Value) override { FInner.SetPosition(Value); }
  int64_t GetSize() override { return FInner.GetSize(); }
  void SetSize(int64_t Value) override { FInner.SetSize(Value); }
  int64_t Seek(int64_t Offset, TWYVStreamOrigin Origin) override { return FInner.Seek(Offset, Origin); }
  int32_t Read(TWYVBytes& Buffer, int32_t Offset, int32_t Count) override { return FInner.Read(Buffer, Offset, Count); }
  int32_t Read(void* Buffer, int32_t Count) override {
    MaxRead = std::max(MaxRead, Count);
    // FailAfter lets that many reads through and fails the next. Reads is counted only while
    // FailAfter is set, because a negative value ends the condition before the increment.
    if (FailAfter >= 0 && Reads++ >= FailAfter) throw EWYVGeneralException(u"read failed");
    return FInner.Read(Buffer, Count);
  }
  int32_t Write(const TWYVBytes& Buffer, int32_t Offset, int32_t Count) override {
    return FInner.Write(Buffer, Offset, Count);
  }
  int32_t Write(const void* Buffer, int32_t Count) override {
    MaxWrite = std::max(MaxWrite, Count);
    return FInner.Write(Buffer, Count);
  }
  int32_t MaxRead = 0, MaxWrite = 0, Reads = 0, FailAfter = -1;

 private:
  TWYVMemoryStream& FInner;
};

TBytes RandomBytes(size_t N, uint32_t Seed) {
  std::mt19937 g(Seed);
  TBytes b(N);
  for (auto& x : b) x = uint8_t(g());
  return b;
}

}  // namespace

TEST(MemoryStream, TypedWritesStoreLittleEndianForms) {
  TWYVMemoryStream s(csUnicode);
  s.WriteInteger(1);
  // The value is already scaled by 10,000; 22,600 is 0x5848 and is stored as eight bytes.
  s.WriteCurrency(22600);  // 2.26
  s.WriteBoolean(true);
  s.WriteBoolean(false);
  s.WriteSmallInt(-2);
  s.WriteWord(0xBEEF);
  s.WriteLongWord(0xDEADBEEFu);
  s.WriteLargeInt(-1);
  s.WriteDouble(1.0);
  s.WriteByte(0xAB);
  const TBytes expected = {0x01, 0x00, 0x00, 0x00,                          // Integer 1
                           0x48, 0x58, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 22,600
                           0x01, 0x00,                                      // Booleans
                           0xFE, 0xFF, 0xEF, 0xBE,                          // SmallInt, Word
                           0xEF, 0xBE, 0xAD, 0xDE,                          // LongWord
                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // LargeInt -1
                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F,  // Double 1.0
                           0xAB};
  EXPECT_EQ(StreamBytes(s), expected);

  // Values carry no type mark in the stream, so they must be read back in the order they were
  // written.
  s.Position(0);
  EXPECT_EQ(s.ReadInteger(), 1);
  EXPECT_EQ(s.ReadCurrency(), 22600);
  EXPECT_TRUE(s.ReadBoolean());
  EXPECT_FALSE(s.ReadBoolean());
  EXPECT_EQ(s.ReadSmallInt(), -2);
  EXPECT_EQ(s.ReadWord(), 0xBEEF);
  EXPECT_EQ(s.ReadLongWord(), 0xDEADBEEFu);
  EXPECT_EQ(s.ReadLargeInt(), -1);
  EXPECT_EQ(s.ReadDouble(), 1.0);
  EXPECT_EQ(s.ReadByte(), 0xAB);
  EXPECT_EQ(s.Available(), 0);
}

TEST(MemoryStream, AnyNonZeroByteReadsAsTrue) {
  TStreamOf s({0x02, 0x80, 0x00});
  EXPECT_TRUE(s.ReadBoolean());
  EXPECT_TRUE(s.ReadBoolean());
  EXPECT_FALSE(s.ReadBoolean());
}

TEST(MemoryStream, ShortReadsGiveZeroAndDoNotMove) {
  TStreamOf s({0x11, 0x22, 0x33});
  EXPECT_EQ(s.ReadInteger(), 0);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.ReadLargeInt(), 0);
  EXPECT_EQ(s.ReadDouble(), 0.0);
  EXPECT_EQ(s.Position(), 0);
  // Two of the three bytes are enough for a Word. The single byte left over is not, so the next
  // read gives 0 and stays at 2.
  EXPECT_EQ(s.ReadWord(), 0x2211);
  EXPECT_EQ(s.ReadWord(), 0);
  EXPECT_EQ(s.Position(), 2);
  s.Position(50);  // beyond the end: nothing to read, no fault
  EXPECT_EQ(s.ReadByte(), 0);
  EXPECT_FALSE(s.ReadBoolean());
  EXPECT_EQ(s.Position(), 50);
}

TEST(MemoryStream, StreamFormOfFourByteReadsConsumesWhatIsThere) {
  TStreamOf s({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07});
  // Through the base class the calls reach the forms that fill a variable and return the number of
  // bytes moved.
  TWYVStream& base = s;
  int32_t v = -1;
  EXPECT_EQ(base.ReadInteger(v), 4);
  EXPECT_EQ(v, 0x04030201);
  uint32_t w = 7;
  // Three bytes are left: they are consumed and counted, but the variable becomes 0 instead of a
  // partial value.
  EXPECT_EQ(base.ReadLongWord(w), 3);
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(s.Position(), 7);
  EXPECT_EQ(base.WriteInteger(-2), 4);
  EXPECT_EQ(s.Size(), 11);
}

TEST(MemoryStream, ReadsFromAnEmptyStreamBeyondItsEnd) {
  TWYVMemoryStream s(csAnsi);
  // Position may be placed beyond the end, where SetPosition would cut it to the size.
  s.Position(5);
  TBytes b = {1};
  s.ReadBytes(b);
  EXPECT_TRUE(b.empty());
  std::string a = "x";
  s.ReadFixedAnsiString(a, 3);
  EXPECT_EQ(a, "");
  EXPECT_EQ(s.ReadFixedString(3), u"");
  EXPECT_EQ(s.CopyToStream(s), 0);
  // Clear moves the position on by its count, 5 + 4 = 9, but does not make the stream longer.
  s.Clear(4);
  EXPECT_EQ(s.Position(), 9);
  EXPECT_EQ(s.Size(), 0);
}

TEST(MemoryStream, PositionAndSeek) {
  TWYVMemoryStream s(csUnicode);
  s.SetSize(10);
  // SetPosition keeps to the range from 0 to the size, while Seek below goes past the end and the
  // next write fills the gap.
  s.SetPosition(100);
  EXPECT_EQ(s.Position(), 10);
  s.SetPosition(-5);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.Seek(100, orBeginning), 100);
  s.WriteByte(0x7F);
  EXPECT_EQ(s.Size(), 101);
  // 101 bytes rounded up to the next multiple of the default block size of 8.
  EXPECT_EQ(s.Capacity(), 104);
  // The gap between the old end and the write reads as zeros.
  EXPECT_TRUE(std::all_of(s.Memory() + 10, s.Memory() + 100, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(s.Seek(-1, orEnd), 100);
  EXPECT_EQ(s.Seek(-50, orCurrent), 50);
}

TEST(MemoryStream, NegativePositionsAreRefused) {
  TWYVMemoryStream s(csUnicode);
  s.SetSize(10);
  s.Position(4);
  EXPECT_THROW(s.Position(-1), EWYVGeneralException);
  EXPECT_THROW(s.Seek(-1, orBeginning), EWYVGeneralException);
  EXPECT_THROW(s.Seek(-11, orEnd), EWYVGeneralException);
  EXPECT_THROW(s.Seek(-5, orCurrent), EWYVGeneralException);
  // The low 32 bits of this offset and of INT64_MIN are all zero, so an offset cut to 32 bits
  // before the check would pass for a harmless move by 0.
  EXPECT_THROW(s.Seek(int64_t(1) << 40, orBeginning), EWYVGeneralException);
  EXPECT_THROW(s.Seek(INT64_MIN, orEnd), EWYVGeneralException);
  EXPECT_EQ(s.Position(), 4);
  // Nothing was written anywhere.
  EXPECT_EQ(s.Size(), 10);
  EXPECT_THROW(s.SetSize(-1), EWYVGeneralException);
}

TEST(MemoryStream, CapacityRule) {
  TWYVMemoryStream s(csUnicode);
  s.SetCapacity(13);
  EXPECT_EQ(s.Capacity(), 16);
  EXPECT_EQ(s.Size(), 0);
  // Fills the memory with a non-zero value, so that stale bytes would show in the zero checks that
  // follow.
  s.WriteFixedBytes(TBytes(16, 0xEE), 16);
  s.SetSize(4);
  EXPECT_EQ(s.Capacity(), 16);  // no shrinking unless allowed
  EXPECT_EQ(s.Position(), 4);   // lowered to the size
  s.SetSize(16);                // bytes that come back into use are zero
  EXPECT_TRUE(std::all_of(s.Memory() + 4, s.Memory() + 16, [](uint8_t b) { return b == 0; }));
  s.SetShrinkAllowed(true);
  s.SetCapacity(5);
  EXPECT_EQ(s.Capacity(), 8);
  // With shrinking allowed, a capacity below the size lowers the size to the value asked for, 5,
  // and not to the rounded 8.
  EXPECT_EQ(s.Size(), 5);
  s.SetCapacity(40);  // gained bytes are zero
  EXPECT_EQ(s.Capacity(), 40);
  EXPECT_TRUE(std::all_of(s.Memory() + 8, s.Memory() + 40, [](uint8_t b) { return b == 0; }));
  // Capacity 0 gives up the memory altogether, which is why the pointer becomes null.
  s.SetCapacity(0);
  EXPECT_EQ(s.Capacity(), 0);
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Memory(), nullptr);
  s.SetBlockSize(1000);
  s.WriteByte(1);
  // The first byte brings in a whole block of the new size.
  EXPECT_EQ(s.Capacity(), 1000);
}

TEST(MemoryStream, ManySmallWritesGrowInBlockSizeSteps) {
  TWYVMemoryStream s(csAnsi);
  for (int i = 0; i < 100000; ++i) s.WriteByte(uint8_t(i));
  EXPECT_EQ(s.Size(), 100000);
  // 100,000 is a multiple of 8, so rounding adds nothing; growth by doubling would have left spare
  // room.
  EXPECT_EQ(s.Capacity(), 100000);
  EXPECT_EQ(s.Memory()[99999], uint8_t(99999));
}

TEST(MemoryStream, CountedStrings) {
  struct Case {
    int32_t CharacterSet;
    bool WordSized;
    TBytes Expected;
  };
  // The length in front counts characters, not bytes: it is 3 in both character sets, although the
  // Unicode text takes six bytes. A character set of -1 stores nothing at all.
  const Case cases[] = {
      {csUnicode, true, {0x03, 0x00, 0x61, 0x00, 0x62, 0x00, 0x63, 0x00}},
      {csAnsi, true, {0x03, 0x00, 0x61, 0x62, 0x63}},
      {csUnicode, false, {0x03, 0x00, 0x00, 0x00, 0x61, 0x00, 0x62, 0x00, 0x63, 0x00}},
      {csAnsi, false, {0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63}},
      {-1, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.CharacterSet * 10 + c.WordSized);
    TWYVMemoryStream s(c.CharacterSet);
    // A count of 0 stands for the whole text.
    s.WriteString(u"abc", 0, c.WordSized);
    EXPECT_EQ(StreamBytes(s), c.Expected);
    s.Position(0);
    std::u16string v = u"unchanged";
    s.ReadString(v, c.WordSized);
    // With character set -1 the read leaves the caller's variable as it was.
    EXPECT_EQ(v, c.CharacterSet == -1 ? u"unchanged" : u"abc");
    EXPECT_EQ(s.Available(), 0);
    // The 8-bit forms share the stored form.
    TWYVMemoryStream a(c.CharacterSet);
    a.WriteAnsiString("abc", 0, c.WordSized);
    EXPECT_EQ(StreamBytes(a), c.Expected);
    a.Position(0);
    std::string v8;
    a.ReadAnsiString(v8, c.WordSized);
    EXPECT_EQ(v8, c.CharacterSet == -1 ? "" : "abc");
  }
}

TEST(MemoryStream, AnsiStreamsConvertThroughTheCodePage) {
  TWYVMemoryStream s(csAnsi);
  s.WriteString(u"\u00E9\u20AC", 0, true);  // e-acute and the euro sign in 1252
  EXPECT_EQ(StreamBytes(s), (TBytes{0x02, 0x00, 0xE9, 0x80}));
  s.Position(0);
  EXPECT_EQ(s.ReadString(true), u"\u00E9\u20AC");

  TWYVMemoryStream u(csUnicode);
  // The bytes are taken as code page 1252 and widened: 0x80 becomes U+20AC, stored as AC 20.
  u.WriteAnsiString("\xE9\x80", 0, true);
  EXPECT_EQ(StreamBytes(u), (TBytes{0x02, 0x00, 0xE9, 0x00, 0xAC, 0x20}));
  u.Position(0);
  std::string back;
  u.ReadAnsiString(back, true);
  EXPECT_EQ(back, "\xE9\x80");
}

TEST(MemoryStream, CountIsCutToTheText) {
  TWYVMemoryStream s(csUnicode);
  s.WriteString(u"abcdef", 2, true);
  s.WriteString(u"ab", 50, true);
  EXPECT_EQ(StreamBytes(s), (TBytes{0x02, 0x00, 0x61, 0x00, 0x62, 0x00, 0x02, 0x00, 0x61, 0x00, 0x62, 0x00}));
  // A Word-sized length cannot say more than 65,535: the text is cut so the
  // stream stays readable.
  TWYVMemoryStream w(csUnicode);
  // Cutting drops 4,465 characters. Had the length wrapped around instead, it would say 4,464, and
  // the Word read afterwards would come from the middle of the text.
  w.WriteString(std::u16string(70000, u'x'), 0, true);
  w.WriteWord(0x4242);
  w.Position(0);
  EXPECT_EQ(w.ReadString(true).size(), 65535u);
  EXPECT_EQ(w.ReadWord(), 0x4242);
}

TEST(MemoryStream, TruncatedStringsAreShortened) {
  // Length 10, six bytes of text left in a Unicode stream: three characters.
  TStreamOf s({0x0A, 0x00, 0x00, 0x00, 0x61, 0x00, 0x62, 0x00, 0x63, 0x00});
  EXPECT_EQ(s.ReadString(), u"abc");
  EXPECT_EQ(s.Available(), 0);
  // An odd final byte is consumed and dropped.
  TStreamOf odd({0x05, 0x00, 0x61, 0x00, 0x62});
  // Length 5 asks for ten bytes and three are there: one whole character and half of another.
  EXPECT_EQ(odd.ReadString(true), u"a");
  EXPECT_EQ(odd.Available(), 0);
}

TEST(MemoryStream, HostileLengthsAllocateOnlyWhatRemains) {
  // Lengths read from a stream are never trusted: 2^31 - 1, negative, and
  // lengths beyond the data all yield at most the bytes that remain.
  const TBytes lengths[] = {{0xFF, 0xFF, 0xFF, 0x7F}, {0x00, 0x00, 0x00, 0x80}, {0xFF, 0xFF, 0xFF, 0xFF}};
  for (const auto& len : lengths) {
    TBytes data = len;
    // Four bytes follow each length: two Unicode characters, four bytes, or four 8-bit characters,
    // depending on the read used.
    data.insert(data.end(), {0x41, 0x00, 0x42, 0x00});
    TStreamOf s(data);
    // The length is little-endian, so the sign is in its last byte.
    const bool negative = len[3] & 0x80;
    EXPECT_EQ(s.ReadString(), negative ? u"" : u"AB");
    s.Position(0);
    TBytes b;
    s.ReadBytes(b);
    EXPECT_EQ(b.size(), negative ? 0u : 4u);
    TStreamOf a(data, csAnsi);
    std::string v8;
    a.ReadAnsiString(v8);
    EXPECT_EQ(v8.size(), negative ? 0u : 4u);
  }
}

TEST(MemoryStream, FixedStrings) {
  TWYVMemoryStream s(csUnicode);
  s.WriteFixedString(u"ab", 4);
  EXPECT_EQ(StreamBytes(s), (TBytes{0x61, 0x00, 0x62, 0x00, 0x20, 0x00, 0x20, 0x00}));
  // Longer text is cut to the fixed count, here one character of two bytes. A count of 0 writes
  // nothing, unlike in WriteString, where it means the whole text.
  s.WriteFixedString(u"ab", 1);
  s.WriteFixedString(u"ab", 0);
  EXPECT_EQ(s.Size(), 10);
  s.Position(0);
  // Fixed strings have no length in front, so the reader must know the count that was written.
  EXPECT_EQ(s.ReadFixedString(4), u"ab  ");  // the padding spaces are read too
  EXPECT_EQ(s.ReadFixedString(4), u"a");     // what remains

  TWYVMemoryStream a(csAnsi);
  a.WriteFixedString(u"ab", 4);
  a.WriteFixedAnsiString("xyz", 2);
  EXPECT_EQ(StreamBytes(a), (TBytes{0x61, 0x62, 0x20, 0x20, 0x78, 0x79}));
  a.Position(0);
  std::string v8;
  a.ReadFixedAnsiString(v8, 4);
  EXPECT_EQ(v8, "ab  ");

  TWYVMemoryStream none(-1);
  none.WriteFixedString(u"ab", 4);
  EXPECT_EQ(none.Size(), 0);
}

TEST(MemoryStream, ByteArrays) {
  TWYVMemoryStream s(csUnicode);
  // Count 0 means the whole array, and true selects the two-byte length.
  s.WriteBytes(TBytes{1, 2, 3}, 0, true);
  s.WriteBytes(TBytes{4, 5, 6}, 2);
  // The fixed form writes no length and fills up with zeros: three bytes become five.
  s.WriteFixedBytes(TBytes{7, 8, 9}, 5);
  s.WriteFixedBytes(TBytes{7, 8, 9}, 2);
  EXPECT_EQ(StreamBytes(s), (TBytes{3, 0, 1, 2, 3, 2, 0, 0, 0, 4, 5, 7, 8, 9, 0, 0, 7, 8}));
  s.Position(0);
  TBytes b;
  s.ReadBytes(b, true);
  EXPECT_EQ(b, (TBytes{1, 2, 3}));
  s.ReadBytes(b);
  EXPECT_EQ(b, (TBytes{4, 5}));
  s.ReadFixedBytes(b, 5);
  EXPECT_EQ(b, (TBytes{7, 8, 9, 0, 0}));
  // Ten bytes are asked for, two remain, and the array takes the size of what was read.
  s.ReadFixedBytes(b, 10);
  EXPECT_EQ(b, (TBytes{7, 8}));
}

TEST(MemoryStream, WritingFromItsOwnBufferSurvivesGrowth) {
  TStreamOf s({1, 2, 3, 4, 5, 6, 7, 8});
  s.Position(8);
  // The source is the stream's own array, which growing may move. The bytes must therefore be
  // taken from wherever they are after the move. Six rounds turn 8 bytes into 8 * 64 = 512.
  for (int i = 0; i < 6; ++i) s.Write(s.Memory(), s.Size());  // doubles each time
  EXPECT_EQ(s.Size(), 8 * 64);
  EXPECT_EQ(s.Memory()[8 * 63 + 7], 8);
  s.Position(1);
  // Bytes 0 to 3 go to 1 to 4. A plain forward copy would read bytes it had just overwritten and
  // leave 1 in byte 4, where the old byte 3, a 4, belongs.
  s.Write(s.Memory(), 4);  // overlapping ranges
  EXPECT_EQ(StreamBytes(s)[4], 4);
  EXPECT_EQ(StreamBytes(s)[1], 1);
}

TEST(MemoryStream, RawReadsAndWritesStayInsideTheArray) {
  TWYVMemoryStream s(csUnicode);
  const TBytes src = {1, 2, 3, 4};
  EXPECT_EQ(s.Write(src, 2, 4), 4);  // two bytes exist, two more are zeros
  EXPECT_EQ(StreamBytes(s), (TBytes{3, 4, 0, 0}));
  s.Position(0);
  TBytes dst(3, 0xFF);
  // Two bytes fit behind offset 1 of the three-byte array, so that is all that is read, although
  // ten are asked for.
  EXPECT_EQ(s.Read(dst, 1, 10), 2);
  EXPECT_EQ(dst, (TBytes{0xFF, 3, 4}));
  // Two bytes are still unread here, so the 0 comes from the array: offset 3 is its end and leaves
  // no room.
  EXPECT_EQ(s.Read(dst, 3, 1), 0);
  EXPECT_EQ(s.Read(dst, -1, 1), 0);
}

TEST(MemoryStream, CalculateCRC32) {
  TStreamOf s({'1', '2', '3', '4', '5', '6', '7', '8', '9'});
  s.Position(5);
  // Count 0 covers the whole stream from its start, whatever the position, and the position stays.
  EXPECT_EQ(s.CalculateCRC32(0), 0x340BC6D9u);
  EXPECT_EQ(s.Position(), 5);
  EXPECT_EQ(s.CalculateCRC32(9), 0x340BC6D9u);
  EXPECT_EQ(s.CalculateCRC32(1000), 0x340BC6D9u);  // at most the stream
  EXPECT_EQ(UpdateCRC32(WYV_CRC32_PRESET, "123456789", 9), 0x340BC6D9u);
  TWYVMemoryStream empty(csUnicode);
  // With no bytes the register keeps its starting value, as no final inversion is applied.
  EXPECT_EQ(empty.CalculateCRC32(0), 0xFFFFFFFFu);
}

// The CRC-32 register by its definition, one bit at a time.
static uint32_t BitwiseCRC32(uint32_t Crc, const uint8_t* P, size_t Length) {
  while (Length-- > 0) {
    Crc ^= *P++;
    // One step per bit, lowest first: when the bit shifted out is 1, the reversed polynomial is
    // XORed in.
    for (int k = 0; k < 8; ++k) Crc = (Crc & 1) ? (Crc >> 1) ^ 0xEDB88320u : Crc >> 1;
  }
  return Crc;
}

TEST(MemoryStream, CRC32AgreesWithItsDefinitionAtEveryLengthAndAlignment) {
  std::mt19937 random(20261215);
  std::vector<uint8_t> data(70000 + 16);
  for (uint8_t& b : data) b = uint8_t(random());
  // Below, at and past the lengths the table loop hands over (16-byte
  // blocks folded, tails of every length), from every alignment.
  for (size_t offset = 0; offset < 16; ++offset)
    for (size_t length = 0; length <= 700; length += (length < 140 || length > 490 ? 1 : 7)) {
      // Lengths go up by one below 140 and above 490 and by seven in between, which keeps the slow
      // bitwise reference affordable.
      const uint8_t* p = data.data() + offset;
      ASSERT_EQ(UpdateCRC32(WYV_CRC32_PRESET, p, length), BitwiseCRC32(WYV_CRC32_PRESET, p, length))
          << offset << " " << length;
      // ZCRC32 takes and returns the inverted register, as zlib does, so the reference is inverted
      // on the way in and again on the way out.
      ASSERT_EQ(platform::ZCRC32(0x12345678u, p, length), ~BitwiseCRC32(~0x12345678u, p, length))
          << offset << " " << length;
    }
  // A long run, whole and continued a chunk at a time.
  const uint32_t whole = BitwiseCRC32(WYV_CRC32_PRESET, data.data(), 70000);
  EXPECT_EQ(UpdateCRC32(WYV_CRC32_PRESET, data.data(), 70000), whole);
  uint32_t pieces = WYV_CRC32_PRESET;
  // The odd piece size makes every piece start at another alignment than the one before. Seventeen
  // pieces cover 69,649 bytes and the last one takes the remaining 351.
  for (size_t at = 0; at < 70000; at += 4097) pieces = UpdateCRC32(pieces, data.data() + at, std::min<size_t>(4097, 70000 - at));
  EXPECT_EQ(pieces, whole);
  // Known answers: zlib's check value of "123456789", and of 4 KiB of
  // zeros (a page as the journal holds it).
  const char* digits = "123456789123456789123456789123456789123456789123456789123456789123456789";
  EXPECT_EQ(platform::ZCRC32(0, digits, 9), 0xCBF43926u);
  EXPECT_EQ(platform::ZCRC32(0, digits, 72), uint32_t(crc32(0, reinterpret_cast<const Bytef*>(digits), 72)));
  const std::vector<uint8_t> zeros(4096, 0);
  EXPECT_EQ(platform::ZCRC32(0, zeros.data(), zeros.size()), 0xC71C0011u);
}

TEST(MemoryStream, CRC32IsTheComplementOfZlibsOverEveryLengthAndAlignment) {
  // zlib's crc32 is the common CRC-32 (final inversion); ours omits the
  // inversion. Lengths 0..80 at offsets 0..7 run every byte value through the
  // eight-byte and the single-byte paths.
  const TBytes data = RandomBytes(96, 11);
  for (size_t offset = 0; offset < 8; ++offset)
    for (size_t n = 0; n + offset <= 88 && n <= 80; ++n) {
      const uint32_t zlibCrc = uint32_t(crc32(0L, data.data() + offset, uInt(n)));
      EXPECT_EQ(UpdateCRC32(WYV_CRC32_PRESET, data.data() + offset, n), ~zlibCrc) << offset << "+" << n;
    }
  // Continuing a checksum over a second piece equals one pass over both.
  EXPECT_EQ(UpdateCRC32(UpdateCRC32(WYV_CRC32_PRESET, data.data(), 13), data.data() + 13, 70),
            UpdateCRC32(WYV_CRC32_PRESET, data.data(), 83));
}

// Long pieces take another loop than short ones: both must give the
// checksum a bit-by-bit division gives, on either side of the length where
// they part, at every alignment, and continued from any register.
TEST(MemoryStream, CRC32OfLongPiecesIsTheBitwiseDivision) {
  const auto bitwise = [](uint32_t Crc, const uint8_t* Data, size_t Length) {
    for (size_t i = 0; i < Length; ++i) {
      Crc ^= Data[i];
      for (int k = 0; k < 8; ++k) Crc = (Crc & 1) ? (Crc >> 1) ^ 0xEDB88320u : Crc >> 1;
    }
    return Crc;
  };
  // Enough for the longest case, 8,191 bytes from offset 7.
  const TBytes data = RandomBytes(9000, 5);
  for (size_t n : {size_t(255), size_t(511), size_t(512), size_t(513), size_t(1024), size_t(4096), size_t(8191)})
    for (size_t offset : {size_t(0), size_t(1), size_t(3), size_t(7)}) {
      EXPECT_EQ(UpdateCRC32(WYV_CRC32_PRESET, data.data() + offset, n),
                bitwise(WYV_CRC32_PRESET, data.data() + offset, n))
          << offset << "+" << n;
      // An arbitrary register shows that the long loop takes up a running checksum and does not
      // rely on the preset.
      EXPECT_EQ(UpdateCRC32(0x12345678u, data.data() + offset, n), bitwise(0x12345678u, data.data() + offset, n))
          << offset << "+" << n;
    }
}

TEST(MemoryStream, BaseChecksumReadsInChunksAndRestoresPosition) {
  auto data = RandomBytes(200000, 7);
  TStreamOf inner(data);
  TProbeStream probe(inner);
  probe.SetPosition(1234);
  // The memory stream's own checksum serves as the reference for the base class version, which the
  // probe inherits.
  const uint32_t expected = inner.CalculateCRC32(0);
  EXPECT_EQ(probe.CalculateCRC32(0), expected);
  EXPECT_EQ(probe.MaxRead, 65536);
  EXPECT_EQ(probe.GetPosition(), 1234);
  // The count is no multiple of the chunk: 65,536 bytes and then a short read of 34,465.
  EXPECT_EQ(probe.CalculateCRC32(100001), inner.CalculateCRC32(100001));
  // A failing read still restores the position.
  probe.FailAfter = 1;
  // Reads still stands at 0, so the first chunk gets through and the second throws, in the middle
  // of the checksum.
  EXPECT_THROW(probe.CalculateCRC32(0), EWYVGeneralException);
  EXPECT_EQ(probe.GetPosition(), 1234);
}

TEST(MemoryStream, CopyFromCopiesInRounds) {
  auto data = RandomBytes(150000, 3);
  TStreamOf src(data);
  // A position other than 0 shows that a count of 0 starts over from the beginning of the source.
  src.Position(777);
  TProbeStream probe(src);
  TWYVMemoryStream dst(csUnicode);
  EXPECT_EQ(dst.CopyFrom(probe, 0), 150000);  // 0: the whole source from its start
  EXPECT_EQ(StreamBytes(dst), data);
  EXPECT_EQ(probe.MaxRead, 65536);
  probe.SetPosition(149000);
  EXPECT_EQ(dst.CopyFrom(probe, 5000), 1000);  // stops when the source runs dry
}

TEST(MemoryStream, CopyToSaveToLoadFrom) {
  TStreamOf src({1, 2, 3, 4, 5, 6});
  src.Position(2);
  TWYVMemoryStream dst(csUnicode);
  // Copying starts at the position, so count 0 means the rest: 6 - 2 = 4 bytes.
  EXPECT_EQ(src.CopyToStream(dst, 0), 4);
  EXPECT_EQ(src.Position(), 6);
  EXPECT_EQ(StreamBytes(dst), (TBytes{3, 4, 5, 6}));
  src.Position(4);
  EXPECT_EQ(src.CopyToStream(dst, 100), 2);  // at most Available
  // Saving starts at the beginning of the source and leaves its position alone, unlike
  // CopyToStream.
  EXPECT_EQ(src.SaveToStream(dst, 3), 3);
  EXPECT_EQ(src.Position(), 6);
  EXPECT_EQ(StreamBytes(dst), (TBytes{3, 4, 5, 6, 5, 6, 1, 2, 3}));

  TWYVMemoryStream load(csUnicode);
  load.Position(1);
  // dst stands at its end, yet all nine bytes arrive: loading with count 0 takes the source from
  // its start. The position of the loading stream is kept.
  EXPECT_EQ(load.LoadFromStream(dst, 0), 9);
  EXPECT_EQ(load.Position(), 1);
  EXPECT_EQ(StreamBytes(load), StreamBytes(dst));
}

TEST(MemoryStream, CopiesToOtherStreamsGoInRounds) {
  const TBytes data = RandomBytes(200000, 5);
  TStreamOf src(data);
  TWYVMemoryStream sink(csUnicode);
  TProbeStream probe(sink);
  EXPECT_EQ(src.SaveToStream(probe, 0), 200000);
  // SaveToStream left the source at 0, so this copy takes the whole of it once more and the sink
  // holds the data twice.
  EXPECT_EQ(src.CopyToStream(probe, 0), 200000);
  EXPECT_EQ(probe.MaxWrite, 65536);
  EXPECT_EQ(sink.Size(), 400000);
  sink.Position(0);
  TWYVMemoryStream back(csUnicode);
  EXPECT_EQ(back.LoadFromStream(probe, 0), 400000);
  EXPECT_EQ(probe.MaxRead, 65536);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), back.Memory() + 200000));
}

TEST(MemoryStream, CopyFromStreamNeverGrows) {
  TStreamOf src({1, 2, 3, 4, 5, 6, 7, 8});
  TWYVMemoryStream dst(csUnicode);
  dst.SetSize(5);
  dst.Position(2);
  // The source has eight bytes left and this stream has room for 5 - 2 = 3.
  EXPECT_EQ(dst.CopyFromStream(src, 0), 3);  // the smaller of both remainders
  EXPECT_EQ(StreamBytes(dst), (TBytes{0, 0, 1, 2, 3}));
  dst.Position(1);
  // The source goes on at 3 and gives 4, 5, 6 and 7, as there is room for four bytes behind
  // position 1.
  EXPECT_EQ(dst.CopyFromStream(src, 100), 4);  // cut to this stream's room
  EXPECT_EQ(dst.Size(), 5);
  EXPECT_EQ(StreamBytes(dst), (TBytes{0, 4, 5, 6, 7}));
  EXPECT_EQ(src.Position(), 7);
}

TEST(MemoryStream, MoveToChecksBothRanges) {
  TStreamOf src({1, 2, 3, 4, 5});
  TWYVMemoryStream dst(csUnicode);
  dst.SetSize(4);
  src.Position(1);
  dst.Position(1);
  // Three bytes go from one position to the other, and neither position moves.
  src.MoveTo(dst, 3);
  EXPECT_EQ(StreamBytes(dst), (TBytes{0, 2, 3, 4}));
  EXPECT_EQ(src.Position(), 1);
  EXPECT_EQ(dst.Position(), 1);
  dst.Position(2);
  // 2 + 3 = 5 is more than the four bytes of the destination. The source case below fails with 4 +
  // 2 = 6 over 5, and neither attempt may change a byte.
  EXPECT_THROW(src.MoveTo(dst, 3), EWYVGeneralException);  // no room in the destination
  src.Position(4);
  EXPECT_THROW(src.MoveTo(dst, 2), EWYVGeneralException);  // beyond the source
  EXPECT_EQ(StreamBytes(dst), (TBytes{0, 2, 3, 4}));
}

TEST(MemoryStream, EditingInPlace) {
  TStreamOf s({1, 2, 3, 4, 5, 0, 0, 0});
  s.Position(1);
  // The arguments are the width of the gap and the used size. Bytes 1 to 4 move up by two; the gap
  // is not cleared, so the old 2 and 3 are still in it.
  s.InsertSpace(2, 5);
  EXPECT_EQ(StreamBytes(s), (TBytes{1, 2, 3, 2, 3, 4, 5, 0}));
  // The reverse: bytes 3 to 6 move down over the gap, and the two places freed at the end of the
  // used part become zero.
  s.DeleteSpace(2, 7);
  EXPECT_EQ(StreamBytes(s), (TBytes{1, 2, 3, 4, 5, 0, 0, 0}));
  // Copies three bytes from the position, 1, to the absolute place 2. The ranges overlap, so the
  // bytes must be moved as if through a buffer.
  s.MoveSpace(3, 2);
  EXPECT_EQ(StreamBytes(s), (TBytes{1, 2, 2, 3, 4, 0, 0, 0}));
  s.Position(3);
  s.Clear(2);
  EXPECT_EQ(StreamBytes(s), (TBytes{1, 2, 2, 0, 0, 0, 0, 0}));
  EXPECT_EQ(s.Position(), 5);
}

TEST(MemoryStream, EditingOutsideTheStreamIsRefused) {
  const TBytes start = {1, 2, 3, 4, 5, 6, 7, 8};
  TStreamOf s(start);
  s.Position(2);
  EXPECT_THROW(s.InsertSpace(4, 6), EWYVGeneralException);  // 6 + 4 > 8
  EXPECT_THROW(s.InsertSpace(1, 1), EWYVGeneralException);  // used size before the position
  EXPECT_THROW(s.DeleteSpace(5, 6), EWYVGeneralException);  // deletes beyond the used size
  EXPECT_THROW(s.DeleteSpace(1, 9), EWYVGeneralException);
  // The target range would end at 7 + 2 = 9, past the eight bytes. From position 7 below, the
  // source range does the same.
  EXPECT_THROW(s.MoveSpace(2, 7), EWYVGeneralException);
  EXPECT_THROW(s.MoveSpace(2, -1), EWYVGeneralException);
  s.Position(7);
  EXPECT_THROW(s.MoveSpace(2, 0), EWYVGeneralException);
  EXPECT_EQ(StreamBytes(s), start);
  s.Position(6);
  s.Clear(100);  // zero-fills inside the stream only
  EXPECT_EQ(s.Size(), 8);
  // The position advances by the full count, 6 + 100, although only two bytes were cleared.
  EXPECT_EQ(s.Position(), 106);
  EXPECT_EQ(s.Memory()[5], 6);
  EXPECT_EQ(s.Memory()[6], 0);
}

TEST(MemoryStream, StreamOverForeignMemory) {
  uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  TWYVMemoryStream s(csUnicode);
  s.WriteInteger(5);
  // Replaces the stream's own content and goes back to position 0, as the next read shows.
  s.SetMemory(buffer, 8);
  EXPECT_FALSE(s.OwnsMemory());
  EXPECT_EQ(s.Size(), 8);
  EXPECT_EQ(s.ReadInteger(), 0x04030201);
  s.Position(0);
  s.WriteInteger(-1);  // inside the buffer: allowed
  EXPECT_EQ(buffer[3], 0xFF);
  s.Position(6);
  try {
    // Bytes 6 to 9 would need a larger array. The check comes before any byte is copied, so the
    // two that would still fit are not written either.
    s.WriteInteger(1);
    FAIL() << "a write beyond foreign memory must raise";
  } catch (const EWYVGeneralException& e) {
    EXPECT_EQ(e.Message(), u"Cannot reallocate memory stream when stream does not own memory");
  }
  EXPECT_EQ(buffer[6], 7);
  // Making the stream smaller is refused as well while the memory is not its own.
  EXPECT_THROW(s.SetSize(4), EWYVGeneralException);

  TWYVMemoryStream none(csUnicode);
  // Without a size the stream is taken to be empty, so even one byte would need growth.
  none.SetMemory(buffer);
  EXPECT_EQ(none.Size(), 0);
  EXPECT_THROW(none.WriteByte(1), EWYVGeneralException);
}

TEST(MemoryStream, SizeLimitIsRefused) {
  TWYVMemoryStream s(csUnicode);
  // Moving the position allocates nothing, so this is cheap. The four-byte write would end two
  // bytes past the limit and is refused before the stream grows.
  s.Position(WYV_MAX_STREAM_SIZE - 2);
  EXPECT_THROW(s.WriteInteger(1), EWYVGeneralException);
  EXPECT_EQ(s.Size(), 0);
  EXPECT_THROW(s.SetSize(int64_t(WYV_MAX_STREAM_SIZE) + 1), EWYVGeneralException);
}
