// The frame's bytes: header, padding, compression word, encipherment, and
// the receiver's checks. Known-answer bytes where the format is fixed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/loopback.h"
#include "engine/comms/wyvcommsmgr.h"
#include "engine/foundation/streams/wyvblowfish.h"
#include "engine/foundation/text/wyvutf8.h"
#include "tests/support/errors.h"

using namespace wyv;
using namespace wyv::commstest;

namespace {

// Two lowercase digits a byte in memory order, high nibble first, so a little-endian int32 of 32
// reads "20000000" in the expectations below.
std::string Hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}


// Copies Size() bytes from the start of the buffer, whatever the stream's position is, so the
// header comes along with the body.
std::vector<uint8_t> Bytes(TWYVCommsMemoryStream& s) { return {s.Memory(), s.Memory() + s.Size()}; }

// Writes a frame with Code, the body bytes and configured level L.
std::vector<uint8_t> WriteFrame(TWYVCommsManager& M, int32_t Code, const std::vector<uint8_t>& Body, int32_t L = 0) {
  auto r = M.GetNewRequest();
  r->SetCompression(L);
  r->StartWriting(Code);
  // An empty body skips the write, because data() of an empty vector may be null; the frame is
  // then the header alone.
  if (!Body.empty()) r->Stream().Write(Body.data(), int32_t(Body.size()));
  r->FinishWriting();
  // The bytes are copied out before PutRequest, since the move gives the request and its stream
  // away.
  std::vector<uint8_t> out = Bytes(r->WriteStream());
  M.PutRequest(std::move(r));
  return out;
}

// Puts received bytes into a request as Receive does and reads them.
void Deliver(TWYVCommsRequest& R, const std::vector<uint8_t>& Frame) {
  TWYVCommsMemoryStream& s = R.ReadStream();
  s.Reset();
  // The size comes before the copy so that the buffer has room for the whole frame. LoadHeader
  // then parses the 32 bytes just copied, so Frame must hold at least a header; a bad signature or
  // size throws here, before StartReading looks at the body.
  s.SetSize(int32_t(Frame.size()));
  std::memcpy(s.Memory(), Frame.data(), Frame.size());
  s.LoadHeader();
  // The position goes to the end of the frame, as after receiving its last byte. StartReading
  // turns the body back into plain data and leaves the position at 32, where the body starts.
  s.Position(int32_t(Frame.size()));
  R.StartReading();
}

// Shared by the tests that need no signature or password of their own. Its SignatureDigest also
// goes into the headers built by hand, so that they pass the signature check and fail for the
// reason under test.
const TWYVCommsSettings kDefault = TWYVCommsSettings::Make(WYV_DEFAULT_SIGNATURE, u"");

}  // namespace

// The rows stand on both sides of two limits. Up to 16 body bytes nothing is deflated, from 17 to
// 1024 level 1 is used, and from 1025 the configured level is used. Level 0 stays 0 at any size
// tried here.
TEST(FrameRules, CompressionWordFollowsTheBodySize) {
  struct Case {
    // The word is the used level alone when it equals the configured one, otherwise configured
    // times ten plus used. Level 6 with 17 bytes uses 1 and gives 61; with 16 bytes it uses 0 and
    // gives 60; with 1025 bytes it gives plain 6.
    int32_t L;
    int64_t body;
    int32_t used, word;
  } cases[] = {{0, 5000, 0, 0}, {6, 0, 0, 60},  {6, 16, 0, 60},   {6, 17, 1, 61},   {6, 1024, 1, 61},
               {6, 1025, 6, 6}, {1, 20, 1, 1},  {1, 16, 0, 10},   {9, 2000, 9, 9},  {9, 100, 1, 91}};
  for (const Case& c : cases) {
    TWYVCompressionChoice got = ChooseCompression(c.L, c.body);
    EXPECT_EQ(got.Used, c.used) << c.L << "/" << c.body;
    EXPECT_EQ(got.Word, c.word) << c.L << "/" << c.body;
    // Both levels must come back out of the word: 91 splits into used 1 and configured 9, while a
    // single digit such as 6 stands for both.
    EXPECT_EQ(CompressionWordUsedLevel(got.Word), c.used);
    EXPECT_EQ(CompressionWordConfiguredLevel(got.Word), c.L);
  }
}

TEST(FrameRules, EnciphersLoginAndCallbacksAlwaysAndHandshakesNever) {
  // The initializing flag is the strongest: with it set even code 3 stays plain. Without it, 3,
  // 9000 and 9998 are enciphered on an unencrypted connection, and codes such as 33 follow the
  // connection's flag. 9999 lies just outside the callback range.
  struct Case {
    bool init, enc;
    int32_t code;
    bool expected;
  } cases[] = {{false, false, 3, true},    {false, false, 9000, true}, {false, false, 9998, true},
               {false, false, 33, false},  {false, false, 0, false},   {false, true, 33, true},
               {false, true, 2, true},     {true, true, 2, false},     {true, true, 5, false},
               {true, false, 3, false},    {false, false, 9999, false}};
  for (const Case& c : cases) EXPECT_EQ(FrameBodyEnciphered(c.init, c.enc, c.code), c.expected) << c.code;
}

// The first size is the aligned one, a multiple of 8 and at least the 32 bytes of the header. The
// second is the size without padding, which may be at most 7 smaller, as 65 is to 72, and may not
// itself fall below 32.
TEST(FrameRules, SizeChecks) {
  const int32_t max = WYV_DEFAULT_MAX_FRAME_SIZE;
  EXPECT_TRUE(FrameSizesValid(32, 32, max));
  EXPECT_TRUE(FrameSizesValid(72, 65, max));
  // The limit here is the largest int32, and still not every multiple of 8 below it passes.
  // 2147483608 plus a header's 32 bytes is 2147483640 and fits an int32; 2147483616 plus 32 is
  // 2147483648 and does not.
  EXPECT_TRUE(FrameSizesValid(2147483608, 2147483608, 2147483647));
  EXPECT_FALSE(FrameSizesValid(2147483616, 2147483616, 2147483647));
  EXPECT_FALSE(FrameSizesValid(24, 24, max));
  EXPECT_FALSE(FrameSizesValid(36, 36, max));   // not a multiple of 8
  EXPECT_FALSE(FrameSizesValid(72, 73, max));   // unaligned beyond aligned
  EXPECT_FALSE(FrameSizesValid(72, 64, max));   // 8 bytes of padding
  EXPECT_FALSE(FrameSizesValid(40, 31, max));   // shorter than a header
  EXPECT_FALSE(FrameSizesValid(max + 8, max + 8, max));
  EXPECT_FALSE(FrameSizesValid(-8, 32, max));
}

// This fixes the header layout that other tests index into: the digest at 0, aligned size at 16,
// unaligned size at 20, compression word at 24 and code at 28, integers little-endian. 32 is
// already a multiple of 8, so no padding follows.
TEST(FrameBytes, EmptyBodyIsA32ByteFrame) {
  TestCommsManager m(kDefault);
  std::vector<uint8_t> f = WriteFrame(m, 33, {});
  ASSERT_EQ(f.size(), 32u);
  // MD5 of "qrn_hollowpin" as UTF-16LE, sizes 32/32, word 0, code 33.
  EXPECT_EQ(Hex(f.data(), f.size()),
            "c2e14065ba74982b9220c9551d32aedb"
            "20000000"
            "20000000"
            "00000000"
            "21000000");
}

// The signature text is the one of the test above, but csAnsi digests one byte a character instead
// of UTF-16LE, so the first 16 bytes differ.
TEST(FrameBytes, AnAnsiEngineDigestsTheEightBitSignature) {
  TestCommsManager m(TWYVCommsSettings::Make(WYV_DEFAULT_SIGNATURE, u"", csAnsi));
  std::vector<uint8_t> f = WriteFrame(m, 1, {});
  EXPECT_EQ(Hex(f.data(), 16), "e86889aaee67df24d188673563b86fc8");
}

TEST(FrameBytes, A33ByteBodyGivesSizes65And72WithZeroPadding) {
  TestCommsManager m(kDefault);
  std::vector<uint8_t> body(33);
  // The body runs from A0 to C0 and holds no zero, so the zeros expected from offset 65 can only
  // be padding. 32 + 33 is 65, rounded up to 72.
  for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(0xA0 + i);
  std::vector<uint8_t> f = WriteFrame(m, 250, body);
  ASSERT_EQ(f.size(), 72u);
  EXPECT_EQ(Hex(f.data() + 16, 16), "48000000" "41000000" "00000000" "fa000000");
  EXPECT_EQ(0, std::memcmp(f.data() + 32, body.data(), 33));
  for (size_t i = 65; i < 72; ++i) EXPECT_EQ(f[i], 0) << i;

  // The receiver keeps 65 bytes: the body without the padding.
  auto r = m.GetNewRequest();
  Deliver(*r, f);
  EXPECT_EQ(r->Stream().Size(), 65);
  // Reading starts at 32, past the header, while Size() still counts it.
  EXPECT_EQ(r->Stream().Position(), 32);
  EXPECT_EQ(r->Stream().Code(), 250);
  EXPECT_EQ(0, std::memcmp(r->Stream().Memory() + 32, body.data(), 33));
}

TEST(FrameBytes, SmallBodiesStayPlainWithWord60AndDeflateAtLevel1WithWord61) {
  TestCommsManager m(kDefault);
  std::vector<uint8_t> b16(16), b20(20);
  for (size_t i = 0; i < 20; ++i) b20[i] = uint8_t(i);
  for (size_t i = 0; i < 16; ++i) b16[i] = uint8_t(i);
  std::vector<uint8_t> f16 = WriteFrame(m, 33, b16, 6);
  ASSERT_EQ(f16.size(), 48u);
  // 0x3c at offset 24 is the word 60: level 6 configured, nothing deflated.
  EXPECT_EQ(Hex(f16.data() + 16, 16), "30000000" "30000000" "3c000000" "21000000");
  EXPECT_EQ(0, std::memcmp(f16.data() + 32, b16.data(), 16));

  std::vector<uint8_t> f20 = WriteFrame(m, 33, b20, 6);
  // zlib stream at level 1 of bytes 0..19: 28 bytes, so 60 unaligned, 64 aligned.
  ASSERT_EQ(f20.size(), 64u);
  // Here 0x3c is the unaligned size, 32 + 28 = 60, and the word is 0x3d, 61. Deflating made the 20
  // bytes longer and the result is sent all the same: the body's size picks the level, not what is
  // gained.
  EXPECT_EQ(Hex(f20.data() + 16, 16), "40000000" "3c000000" "3d000000" "21000000");
  EXPECT_EQ(Hex(f20.data() + 32, 28), "78016360646266616563e7e0e4e2e6e1e5e3171014120600054600bf");

  // A server with adaptive compression takes the sender's configured level.
  TestCommsManager server(kDefault);
  server.SetAdaptiveCompression(true);
  auto r = server.GetNewRequest();
  Deliver(*r, f16);
  EXPECT_EQ(r->Compression(), 6);
  EXPECT_EQ(r->Stream().Size(), 48);
  Deliver(*r, f20);
  // After inflating, the size is the header plus the plain body, 32 + 20, and no longer the 60
  // that travelled.
  EXPECT_EQ(r->Stream().Size(), 52);
  EXPECT_EQ(0, std::memcmp(r->Stream().Memory() + 32, b20.data(), 20));
}

TEST(FrameBytes, LevelZeroNeverDeflates) {
  TestCommsManager m(kDefault);
  std::vector<uint8_t> big(5000, 'a');
  std::vector<uint8_t> f = WriteFrame(m, 33, big, 0);
  // 32 + 5000 is a multiple of 8, so the frame has no padding to account for.
  EXPECT_EQ(f.size(), 5032u);
  EXPECT_EQ(ReadInt32LE(f.data() + 24), 0);
  std::vector<uint8_t> g = WriteFrame(m, 33, big, 6);
  EXPECT_EQ(ReadInt32LE(g.data() + 24), 6);
  EXPECT_LT(g.size(), 100u);
}

TEST(FrameBytes, LoginIsEncipheredOnAnUnencryptedConnectionAndConnectNeverIs) {
  const TWYVCommsSettings settings = TWYVCommsSettings::Make(u"my signature", u"comms secret");
  TestCommsManager m(settings);
  // 40 bytes are five whole cipher blocks, so no padding takes part and the expected bytes can be
  // computed from the body alone.
  std::vector<uint8_t> body(40);
  for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(i * 7);

  // Expected: Blowfish-CBC from the zero vector, keyed with the password's digest.
  std::vector<uint8_t> expected = body;
  TWYVBlowfish bf;
  const auto& key = settings.CommsEncryptionPasswordDigest.Data();
  bf.Init(std::span<const uint8_t>(key.data(), key.size()), 16);
  // The count is in blocks of 8 bytes, not in bytes.
  bf.EncryptBlocks(expected.data(), expected.size() / 8);

  std::vector<uint8_t> login = WriteFrame(m, 3, body);
  ASSERT_EQ(login.size(), 72u);
  EXPECT_EQ(Hex(login.data() + 32, 40), Hex(expected.data(), 40));
  EXPECT_EQ(Hex(login.data(), 16), Hex(settings.SignatureDigest.Data().data(), 16));

  // The same manager leaves code 33 plain: on an unencrypted connection the code decides.
  std::vector<uint8_t> other = WriteFrame(m, 33, body);
  EXPECT_EQ(0, std::memcmp(other.data() + 32, body.data(), 40));

  m.SetEncrypted(true);
  // Initializing wins over the encrypted flag set just before, so the connect frame must show the
  // plain body.
  m.SetInitializingConnection(true);
  std::vector<uint8_t> connect = WriteFrame(m, 2, body);
  EXPECT_EQ(0, std::memcmp(connect.data() + 32, body.data(), 40));
  m.SetInitializingConnection(false);
  std::vector<uint8_t> enc = WriteFrame(m, 33, body);
  // These are the bytes expected of the login too: the chain starts again from the zero vector in
  // each frame, and the code has no part in it.
  EXPECT_EQ(Hex(enc.data() + 32, 40), Hex(expected.data(), 40));

  // The receiver deciphers by the same rule, padding included.
  TestCommsManager rx(settings);
  auto r = rx.GetNewRequest();
  Deliver(*r, login);
  EXPECT_EQ(r->Stream().Size(), 72);
  EXPECT_EQ(0, std::memcmp(r->Stream().Memory() + 32, body.data(), 40));
}

TEST(FrameBytes, APaddedEncipheredBodyRoundTrips) {
  TestCommsManager m(TWYVCommsSettings::Make(u"s", u"pw"));
  m.SetEncrypted(true);
  auto w = m.GetNewRequest();
  w->StartWriting(0);
  w->Stream().WriteString(u"Notewell 5");
  w->Stream().WriteInteger(-7);
  w->FinishWriting();
  // The string takes a 4-byte length and ten UTF-16 units, 20 bytes, and the integer 4. That makes
  // 60, padded to 64, so the cipher gets 32 body bytes, four whole blocks.
  EXPECT_EQ(w->WriteStream().UnalignedSize(), 32 + 4 + 20 + 4);
  EXPECT_EQ(w->WriteStream().AlignedSize(), 64);
  auto r = m.GetNewRequest();
  Deliver(*r, Bytes(w->WriteStream()));
  EXPECT_EQ(r->Stream().ReadString(), u"Notewell 5");
  EXPECT_EQ(r->Stream().ReadInteger(), -7);
}

TEST(FrameHeader, AcceptsTheOwnAndTheDefaultSignatureOnly) {
  TestCommsManager withDefault(kDefault);
  TestCommsManager withOther(TWYVCommsSettings::Make(u"other", u""));
  TestCommsManager withThird(TWYVCommsSettings::Make(u"third", u""));
  auto r = withOther.GetNewRequest();
  Deliver(*r, WriteFrame(withDefault, 1, {}));  // default digest: accepted
  Deliver(*r, WriteFrame(withOther, 1, {}));    // own digest: accepted
  try {
    Deliver(*r, WriteFrame(withThird, 1, {}));
    // FAIL returns from the test and does not throw, so the handler below sees just what Deliver
    // raised.
    FAIL();
  } catch (const EWYVFrameException& e) {
    EXPECT_EQ(e.Message(), u"The stream signature received is invalid");
  }
}

TEST(FrameHeader, RefusesBadSizesWithTheirText) {
  TestCommsManager m(kDefault);
  const TWYVDigest d = kDefault.SignatureDigest;
  struct Case {
    int32_t aligned, unaligned;
  } bad[] = {{24, 24}, {36, 36}, {72, 73}, {72, 64}, {40, 20}, {2147483616, 2147483616},
             {2147483608, 2147483608}, {-32, 32}, {int32_t(0x80000000), 32}};
  for (const Case& c : bad) {
    auto r = m.GetNewRequest();
    TWYVCommsMemoryStream& s = r->ReadStream();
    std::vector<uint8_t> h = RawHeader(d, c.aligned, c.unaligned, 0, 0);
    // The header goes straight into a fresh request's buffer, without SetSize, so LoadHeader is
    // tried on its own with nothing yet grown for the frame.
    std::memcpy(s.Memory(), h.data(), 32);
    try {
      s.LoadHeader();
      FAIL() << c.aligned << "/" << c.unaligned;
    } catch (const EWYVFrameException& e) {
      EXPECT_EQ(e.Message(), u"The stream size received is invalid");
    }
    // A refused size must not have enlarged the buffer: the check has to come before any
    // allocation, or a header announcing 2 GB would cost that memory.
    EXPECT_LE(s.Capacity(), 8192);
  }
}

TEST(FrameHeader, ABodyThatInflatesBeyondTheLimitIsRefusedWith1201) {
  TestCommsManager tx(kDefault);
  // One MiB of zeros deflates to under 8192 bytes, so the frame itself is far below the 64 KiB
  // limit set below, and only the inflated size exceeds it.
  std::vector<uint8_t> big(1 << 20, 0);
  std::vector<uint8_t> f = WriteFrame(tx, 33, big, 9);
  ASSERT_LT(f.size(), 8192u);
  TestCommsManager rx(kDefault);
  rx.SetMaxFrameSize(64 * 1024);
  auto r = rx.GetNewRequest();
  ASSERT_EQ(ErrorCodeOf([&] { Deliver(*r, f); }), 1201);
  // With room for it the same frame reads back whole.
  rx.SetMaxFrameSize(2 << 20);
  // The request that just failed is used again, so a refused frame must leave it fit to read the
  // next one.
  Deliver(*r, f);
  EXPECT_EQ(r->Stream().BodySize(), 1 << 20);
}

TEST(FrameHeader, BadDeflateDataIs1201) {
  TestCommsManager m(kDefault);
  std::vector<uint8_t> f = RawHeader(kDefault.SignatureDigest, 48, 48, 6, 0);
  // Signature and sizes are valid, so LoadHeader passes. The 16 filler bytes are no zlib stream,
  // and word 6 makes StartReading try to inflate them.
  f.resize(48, 0x55);
  auto r = m.GetNewRequest();
  ASSERT_EQ(ErrorCodeOf([&] { Deliver(*r, f); }), 1201);
}

TEST(CommsTrace, SavesAndLoadsEveryField) {
  TestCommsManager m(kDefault);
  auto r = m.GetNewRequest();
  r->StartWriting(33);
  r->Stream().WriteInteger(1);
  r->FinishWriting();
  m.TraceRequest(*r, u"Notewell 5");
  ASSERT_EQ(m.Traces.size(), 1u);
  const TWYVCommsTrace& t = m.Traces[0];
  EXPECT_EQ(t.FunctionCode(), 33);
  EXPECT_EQ(t.FunctionName(), u"Open Database");
  EXPECT_EQ(t.ResultCode(), -1);
  EXPECT_GT(t.DateTime(), 0);
  // 32 + 4 is 36; the trace reports the padded size.
  EXPECT_EQ(t.Size(), 40);
  EXPECT_EQ(t.Info(), u"Notewell 5");
  TWYVMemoryStream s(csUnicode);
  t.Save(s);
  EXPECT_EQ(s.Size(), 8 + 4 * 5 + 4 + 20);
  // Save leaves the position at the end, so Load needs the stream rewound.
  s.Position(0);
  TWYVCommsTrace back;
  back.Load(s);
  EXPECT_TRUE(back.Compare(t));
  EXPECT_EQ(back.Info(), u"Notewell 5");

  // A reply keeps the request's function code and reports its own code.
  Deliver(*r, Bytes(r->WriteStream()));
  m.TraceReply(*r, u"");
  // The request's own frame is delivered back as its reply, so both codes are 33 here.
  EXPECT_EQ(m.Traces[1].FunctionCode(), 33);
  EXPECT_EQ(m.Traces[1].ResultCode(), 33);
}
