/*
 * Runs the compression manager in both directions and holds its output against zlib itself, fixed
 * byte sequences and exact error texts. Input is read from the stream's current position and
 * output appended at the other stream's position, which the round trips use by placing foreign
 * bytes around the data. One helper compresses and checks that both streams end up at their ends;
 * another decompresses with a fresh manager and hands back the inner error message, the partial
 * output and the input position.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "engine/foundation/streams/wyvcompressmgr.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "tests/support/bytes.h"
#include "tests/support/errors.h"

using namespace wyv;

namespace {

// Text-like data with repeats and some noise: compresses, but not trivially.
TBytes SampleData(size_t N, uint32_t Seed) {
  // The seed fixes the data, so a failure shows again on the next run.
  std::mt19937 g(Seed);
  const std::string words[] = {"select ", "from ", "where ", "Notewell ", "table ", "row ", "\x01\x02\x03"};
  TBytes b;
  while (b.size() < N) {
    if (g() % 8 == 0)
      b.push_back(uint8_t(g()));
    else
      for (char c : words[g() % 7]) b.push_back(uint8_t(c));
  }
  // The last word can run past N, so the surplus is cut off.
  b.resize(N);
  return b;
}

TBytes CompressWith(TWYVCompressionManager& M, const TBytes& Input) {
  TStreamOf in(Input);
  TWYVMemoryStream out(csUnicode);
  M.Compress(in, out);
  EXPECT_EQ(in.Position(), in.Size());
  EXPECT_EQ(out.Position(), out.Size());
  return StreamBytes(out);
}

TBytes ZlibUncompress(const TBytes& Compressed, size_t Expected) {
  // The spare byte lets a result that is one byte too long come out at its real length and fail
  // the caller's comparison. It also keeps the buffer from being empty when nothing is expected.
  TBytes out(Expected + 1);
  // An in-out value: the room in the buffer before the call, the bytes produced after it.
  uLongf len = uLongf(out.size());
  const int rc = uncompress(out.data(), &len, Compressed.data(), uLong(Compressed.size()));
  EXPECT_EQ(rc, Z_OK);
  out.resize(len);
  return out;
}

// Runs Decompress and returns the inner message of its error, or "" on success.
std::u16string DecompressError(const TBytes& Input, TBytes* Output = nullptr, int32_t* InPos = nullptr,
                               int64_t Max = -1) {
  TWYVCompressionManager m;
  // A negative Max keeps the manager's default limit.
  if (Max >= 0) m.SetMaxDecompressedSize(Max);
  TStreamOf in(Input);
  TWYVMemoryStream out(csUnicode);
  auto [code, err] = ErrorOf([&] { m.Decompress(in, out); });
  if (code != 0) {
    EXPECT_EQ(code, 1201);
    // The template around the inner message; the inner message is returned.
    const std::u16string prefix = u"An error occurred while uncompressing data (";
    EXPECT_EQ(err.substr(0, prefix.size()), prefix);
    EXPECT_EQ(err.back(), u')');
    // Takes off the prefix in front and the one closing parenthesis at the back.
    err = err.substr(prefix.size(), err.size() - prefix.size() - 1);
  }
  // Filled after a failure too, so that callers can look at what was written before the error.
  if (Output) *Output = StreamBytes(out);
  if (InPos) *InPos = in.Position();
  return err;
}

std::u16string Uncompressing(const char16_t* Inner) {
  return std::u16string(u"An error occurred while uncompressing data (") + Inner + u")";
}

}  // namespace

TEST(Compression, HeaderBytesAndEmptyFormPerLevel) {
  // The second header byte for each level. A zlib header read as a big-endian number must divide
  // by 31: 0x789C is 30,876 = 996 * 31. Level 0 shares 0xDA with levels 7 to 9.
  const uint8_t second[10] = {0xDA, 0x01, 0x01, 0x5E, 0x5E, 0x9C, 0x9C, 0xDA, 0xDA, 0xDA};
  const TBytes sample = SampleData(3000, 1);
  for (int32_t level = 0; level <= 9; ++level) {
    SCOPED_TRACE(level);
    TWYVCompressionManager m;
    m.SetCompressionLevel(level);
    EXPECT_EQ(CompressionHeaderByte(level), second[level]);
    // Empty input gives just the header and the Adler-32 of no data, which is 1, with no deflate
    // block between them.
    EXPECT_EQ(CompressWith(m, {}), (TBytes{0x78, second[level], 0x00, 0x00, 0x00, 0x01}));
    const TBytes z = CompressWith(m, sample);
    // Stops the test here if the output is too short for the two index accesses that follow.
    ASSERT_GE(z.size(), 6u);
    EXPECT_EQ(z[0], 0x78);
    EXPECT_EQ(z[1], second[level]);
    // A plain zlib reader accepts every non-empty output.
    EXPECT_EQ(ZlibUncompress(z, sample.size()), sample);
  }
}

TEST(Compression, RoundTripAtEveryLevelAndPosition) {
  // 70,000 bytes are more than a single stored deflate block can hold, which is 65,535.
  const TBytes sizes[] = {SampleData(1, 2), SampleData(100, 3), SampleData(70000, 4)};
  TWYVCompressionManager m;  // reused: every call is a fresh run
  for (int32_t level = 0; level <= 9; ++level) {
    m.SetCompressionLevel(level);
    for (const auto& data : sizes) {
      SCOPED_TRACE(std::to_string(level) + "/" + std::to_string(data.size()));
      // Input after a prefix that stays untouched; output after a prefix too.
      TBytes withPrefix = {9, 9, 9};
      withPrefix.insert(withPrefix.end(), data.begin(), data.end());
      TStreamOf in(withPrefix);
      in.Position(3);
      TWYVMemoryStream z(csUnicode);
      z.WriteInteger(0x11223344);
      m.Compress(in, z);
      EXPECT_EQ(in.Position(), in.Size());
      EXPECT_EQ(z.Position(), z.Size());
      z.WriteByte(0xEE);  // something after the compressed data
      // Steps over the four bytes of the integer, to where the compressed data begins.
      z.Position(4);
      TWYVMemoryStream out(csUnicode);
      out.WriteByte(7);
      m.Decompress(z, out);
      EXPECT_EQ(z.Position(), z.Size() - 1);  // stops behind the check value
      EXPECT_EQ(out.Position(), out.Size());
      TBytes expected = {7};
      expected.insert(expected.end(), data.begin(), data.end());
      EXPECT_EQ(StreamBytes(out), expected);
    }
  }
}

TEST(Compression, ReadsStandardZlibStreams) {
  const TBytes data = SampleData(50000, 5);
  for (int level : {0, 1, 2, 5, 9}) {
    // compressBound gives the worst-case size, so compress2 cannot fail for lack of room even at
    // level 0; the buffer is cut to the real length afterwards.
    TBytes z(compressBound(uLong(data.size())));
    uLongf len = uLongf(z.size());
    ASSERT_EQ(compress2(z.data(), &len, data.data(), uLong(data.size()), level), Z_OK);
    z.resize(len);
    TBytes out;
    EXPECT_EQ(DecompressError(z, &out), u"");
    EXPECT_EQ(out, data);
  }
}

TEST(Compression, BothEmptyFormsDecompressToNothing) {
  // Starts non-empty so that the check below proves it was replaced.
  TBytes out = {1};
  int32_t pos = 0;
  EXPECT_EQ(DecompressError({0x78, 0x9C, 0x00, 0x00, 0x00, 0x01}, &out, &pos), u"");
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(pos, 6);
  // zlib's own empty stream: an empty final block before the check value.
  EXPECT_EQ(DecompressError({0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, &out, &pos), u"");
  EXPECT_TRUE(out.empty());
  // Two header bytes, two for the empty block, which takes ten bits, and four for the check value.
  EXPECT_EQ(pos, 8);
}

TEST(Compression, CorruptStreamsAreError1201) {
  TWYVCompressionManager m;
  const TBytes data = SampleData(5000, 6);
  TBytes good = CompressWith(m, data);
  TBytes badCheck = good;
  // The compressed data stays intact, so nothing but the comparison of the check value at the very
  // end can notice this.
  badCheck.back() ^= 0x01;
  // The headers in order: 0x79 names method 9 instead of 8; 0x88 asks for a 64 KiB window where 32
  // KiB is the most; 0x789D does not divide by 31; 0x20 is the preset dictionary flag. Then 0x07
  // is a final block of the reserved type 3, and the stored block repeats its length 5 where the
  // complement 0xFFFA belongs. The first header does not divide by 31 either, so the method has to
  // be examined before the header check.
  const std::pair<TBytes, const char16_t*> cases[] = {
      {{0x79, 0x9C, 0x00, 0x00, 0x00, 0x01}, u"Unknown compression method"},
      {{0x88, 0x98, 0x00, 0x00, 0x00, 0x01}, u"Invalid window size"},
      {{0x78, 0x9D, 0x00, 0x00, 0x00, 0x01}, u"Incorrect header check"},
      {{0x78, 0x20, 0x00, 0x00, 0x00, 0x01}, u"Missing dictionary"},
      {{0x78, 0x9C, 0x07, 0x00, 0x00, 0x00, 0x00, 0x01}, u"Invalid block type"},
      {{0x78, 0x9C, 0x00, 0x05, 0x00, 0x05, 0x00}, u"Invalid stored block lengths"},
      {badCheck, u"Incorrect data check"},
  };
  for (const auto& [input, message] : cases) {
    SCOPED_TRACE(std::string(message, message + std::char_traits<char16_t>::length(message)));
    EXPECT_EQ(DecompressError(input), message);
  }
  // The displayed text carries the code and the template.
  TStreamOf in(cases[0].first);
  TWYVMemoryStream out(csUnicode);
  try {
    m.Decompress(in, out);
    // Reached only when the call above did not throw.
    FAIL();
  } catch (const EWYVException& e) {
    EXPECT_EQ(e.ErrorCode(), 1201);
    EXPECT_EQ(e.ErrorMsg(), Uncompressing(u"Unknown compression method"));
    EXPECT_EQ(e.Message(), u"Wyvern Error #1201 " + Uncompressing(u"Unknown compression method"));
  }
}

TEST(Compression, EveryTruncationIsError1201) {
  TWYVCompressionManager m;
  const TBytes data = SampleData(3000, 7);
  const TBytes good = CompressWith(m, data);
  // Cuts at every length from nothing up to one byte short of the whole.
  for (size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    TBytes cut(good.begin(), good.begin() + n);
    TBytes out;
    const std::u16string err = DecompressError(cut, &out);
    EXPECT_FALSE(err.empty());
    // What was decompressed before the end stays, and nothing else.
    EXPECT_LE(out.size(), data.size());
    // Reads as many bytes of data as out holds, which stays in range only while the size check
    // above holds.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
  }
  // The truncated empty form too.
  EXPECT_EQ(DecompressError({0x78, 0x9C, 0x00, 0x00, 0x00}), u"Buffer error");
  EXPECT_EQ(DecompressError({0x78, 0x9C}), u"Buffer error");
  EXPECT_EQ(DecompressError({}), u"Buffer error");
}

TEST(Compression, DamagedStreamsNeverCrash) {
  TWYVCompressionManager m;
  const TBytes data = SampleData(2000, 8);
  const TBytes good = CompressWith(m, data);
  std::mt19937 g(9);
  for (int i = 0; i < 300; ++i) {
    TBytes bad = good;
    // Skips the two header bytes and flips one bit three times. An odd number of flips cannot
    // cancel out, so the input always differs from the good one.
    for (int k = 0; k < 3; ++k) bad[2 + g() % (bad.size() - 2)] ^= uint8_t(1u << (g() % 8));
    TStreamOf in(bad);
    TWYVMemoryStream out(csUnicode);
    try {
      m.Decompress(in, out);
      EXPECT_EQ(StreamBytes(out), data);  // only an intact stream may pass the check
    } catch (const EWYVException& e) {
      EXPECT_EQ(e.ErrorCode(), 1201);
      EXPECT_LE(in.Position(), in.Size());
    }
  }
}

TEST(Compression, DecompressionBombIsRefused) {
  TWYVCompressionManager m;
  m.SetCompressionLevel(9);
  const TBytes zeros(4 * 1024 * 1024, 0);
  const TBytes z = CompressWith(m, zeros);
  // Shows that the input is tiny compared with the 4 MiB it expands to, so a limit on the input
  // size could not catch it.
  ASSERT_LT(z.size(), 10000u);
  TBytes out;
  EXPECT_EQ(DecompressError(z, &out, nullptr, 1024 * 1024), u"The uncompressed data exceeds the allowed size");
  // The limit holds for what reaches the output stream, not just for the reported error.
  EXPECT_LE(out.size(), 1024u * 1024u);
  // A limit of exactly the size passes; one byte less does not.
  EXPECT_EQ(DecompressError(z, &out, nullptr, int64_t(zeros.size())), u"");
  EXPECT_EQ(out.size(), zeros.size());
  EXPECT_FALSE(DecompressError(z, nullptr, nullptr, int64_t(zeros.size()) - 1).empty());
  // The limits above were set on the helper's own managers; this one still has its default.
  EXPECT_EQ(m.MaxDecompressedSize(), WYV_DEFAULT_MAX_DECOMPRESSED_SIZE);
}

TEST(Compression, InvalidLevelIsError1200AndKeepsTheLevel) {
  TWYVCompressionManager m;
  EXPECT_EQ(m.CompressionLevel(), 6);
  m.SetCompressionLevel(2);
  for (int32_t bad : {10, -1}) {
    ASSERT_EQ(ErrorOf([&] { m.SetCompressionLevel(bad); }),
              CodeAndMessage(1200, u"An error occurred while compressing data (Invalid compression level)"));
    // The level is checked before it is stored, so the earlier 2 survives both attempts.
    EXPECT_EQ(m.CompressionLevel(), 2);
  }
}

TEST(Compression, LogEvent) {
  TWYVCompressionManager m;
  std::u16string seen;
  m.DoLog(u"ignored without a handler");
  // The handler gets a view, so the text is copied into a string that outlives the call.
  m.OnLog = [&](std::u16string_view Msg) { seen = Msg; };
  m.DoLog(u"hello");
  EXPECT_EQ(seen, u"hello");
}
