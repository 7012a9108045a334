#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/streams/wyvblowfish.h"
#include "engine/foundation/streams/wyvdigest.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "tests/support/bytes.h"

using namespace wyv;

namespace {

TBytes HexBytes(const char* Text) {
  TBytes b;
  for (const char* p = Text; p[0] && p[1]; p += 2) b.push_back(uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
  return b;
}

}  // namespace

TEST(Blowfish, PublishedVectors) {
  // Electronic-codebook vectors of the cipher's published test set: the
  // first block of a chain from the zero vector enciphers the same way.
  struct Case {
    const char *Key, *Plain, *Cipher;
  };
  const Case cases[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
      // 16 zero bytes: the same key schedule as the 8-byte zero key.
      {"00000000000000000000000000000000", "0000000000000000", "4EF997456198DD78"},
      // A key repeated twice schedules like the key itself.
      {"0123456789ABCDEF0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      // The published variable-length-key vector for 16 distinct key bytes:
      // the length the engine always keys with.
      {"F0E1D2C3B4A5968778695A4B3C2D1E0F", "FEDCBA9876543210", "93142887EE3BE15C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Key);
    TWYVBlowfish bf;
    const TBytes key = HexBytes(c.Key);
    bf.Init(key, int32_t(key.size()));
    TBytes block = HexBytes(c.Plain);
    bf.Encrypt(block, 0);
    EXPECT_EQ(block, HexBytes(c.Cipher));
    bf.Reset();
    bf.Decrypt(block, 0);
    EXPECT_EQ(block, HexBytes(c.Plain));
  }
}

TEST(Blowfish, ChainingAndReset) {
  TWYVBlowfish bf;
  bf.Init(TBytes(16, 0), 16);
  TBytes data(16, 0);
  bf.Encrypt(data, 0);
  bf.Encrypt(data, 8);
  EXPECT_EQ(TBytes(data.begin(), data.begin() + 8), HexBytes("4EF997456198DD78"));
  EXPECT_NE(TBytes(data.begin(), data.begin() + 8), TBytes(data.begin() + 8, data.end()));
  bf.Reset();
  TBytes again(8, 0);
  bf.Encrypt(again, 0);
  EXPECT_EQ(again, HexBytes("4EF997456198DD78"));
  bf.Reset();
  bf.Decrypt(data, 0);
  bf.Decrypt(data, 8);
  EXPECT_EQ(data, TBytes(16, 0));
  EXPECT_THROW(bf.Encrypt(data, 9), EWYVGeneralException);  // block outside the array
}

TEST(Blowfish, GivenVectorStartsTheChain) {
  const TBytes key = HexBytes("0123456789ABCDEF");
  const TBytes iv = HexBytes("FEDCBA9876543210");
  TWYVBlowfish withIV, plain;
  withIV.Init(key, 8, iv);
  plain.Init(key, 8);
  TBytes a = HexBytes("0011223344556677");
  TBytes b = a;
  for (size_t i = 0; i < 8; ++i) b[i] ^= iv[i];  // CBC: the vector is XORed in first
  withIV.Encrypt(a, 0);
  plain.Encrypt(b, 0);
  EXPECT_EQ(a, b);
  EXPECT_THROW(plain.Init(key, 0), EWYVGeneralException);
  EXPECT_THROW(plain.Init(key, 8, HexBytes("0102")), EWYVGeneralException);
}

TEST(StreamEncryption, WholeBlocksOnlyAndOneChainPerCall) {
  TWYVDigest password;  // 16 zero bytes: the published zero-key vector applies
  TWYVMemoryStream s(csUnicode);
  s.WriteFixedBytes(TBytes{}, 20);
  s.InitEncryption(password);
  s.Position(0);
  s.Encrypt(20);
  EXPECT_EQ(s.Position(), 16);
  const TBytes c = StreamBytes(s);
  EXPECT_EQ(TBytes(c.begin(), c.begin() + 8), HexBytes("4EF997456198DD78"));
  EXPECT_NE(TBytes(c.begin(), c.begin() + 8), TBytes(c.begin() + 8, c.begin() + 16));
  EXPECT_EQ(TBytes(c.begin() + 16, c.end()), TBytes(4, 0));  // the tail stays plain

  // Two calls of 8 bytes: two chains from the zero vector, equal blocks.
  TWYVMemoryStream t(csUnicode);
  t.WriteFixedBytes(TBytes{}, 16);
  t.InitEncryption(password);
  t.Position(0);
  t.Encrypt(8);
  t.Encrypt(8);
  EXPECT_EQ(TBytes(t.Memory(), t.Memory() + 8), TBytes(t.Memory() + 8, t.Memory() + 16));

  // Fewer than 8 bytes change nothing.
  t.Position(9);
  t.Encrypt(0);
  EXPECT_EQ(t.Position(), 9);

  s.Position(0);
  s.Decrypt(0);  // 0: Available, 20 bytes -> two blocks
  EXPECT_EQ(s.Position(), 16);
  EXPECT_EQ(StreamBytes(s), TBytes(20, 0));
}

TEST(StreamEncryption, RoundTripWithAPasswordDigest) {
  std::mt19937 g(11);
  TBytes plain(4096 + 5);
  for (auto& b : plain) b = uint8_t(g());
  TWYVDigest key;
  key.SetAsString(u"encryption password");
  TWYVMemoryStream s(csUnicode);
  s.Write(plain.data(), int32_t(plain.size()));
  s.InitEncryption(key);
  s.Position(3);
  s.Encrypt(1000);  // 125 blocks from offset 3
  EXPECT_EQ(s.Position(), 1003);
  EXPECT_NE(StreamBytes(s), plain);
  EXPECT_EQ(TBytes(s.Memory(), s.Memory() + 3), TBytes(plain.begin(), plain.begin() + 3));
  // Another stream keyed with an equal digest deciphers it.
  TWYVMemoryStream r(csUnicode);
  s.SaveToStream(r);
  TWYVDigest same;
  same.SetAsString(u"encryption password");
  r.InitEncryption(same);
  r.Position(3);
  r.Decrypt(1000);
  EXPECT_EQ(StreamBytes(r), plain);
  // Never runs beyond the stream, whatever Count says.
  r.Position(4090);
  r.Encrypt(1000);
  EXPECT_EQ(r.Position(), 4098);
}

TEST(StreamEncryption, KnownChainUnderAPasswordDigest) {
  // Three CBC blocks from the zero vector under the MD5 of the UTF-16LE
  // password (DE2FED2CCF3340D8A2AD9B3C9CCBCBA9), as a reference Blowfish-CBC
  // computes them.
  const std::string text = "Wyvern stream encryption";
  const TBytes plain(text.begin(), text.end());
  TWYVDigest key;
  key.SetAsString(u"encryption password");
  ASSERT_EQ(key.AsAnsiString(), "DE2FED2CCF3340D8A2AD9B3C9CCBCBA9");
  TWYVMemoryStream s(csUnicode);
  s.Write(plain.data(), int32_t(plain.size()));
  s.InitEncryption(key);
  s.Position(0);
  s.Encrypt(0);
  EXPECT_EQ(StreamBytes(s), HexBytes("34A280B4E6341EDB7265D0B66133D0A6E4FC7419ECEBECB9"));
  s.Position(0);
  s.Decrypt(0);
  EXPECT_EQ(StreamBytes(s), plain);
}

TEST(StreamEncryption, ARekeyedStreamAndStreamsSharingAKeyEncipherUnderTheirCurrentKey) {
  // Known first blocks under two keys: the zero digest on 8 zero bytes, the
  // digest of "encryption password" on "Wyvern s". Streams are keyed again
  // with the other key, with the same key, and fresh streams are keyed after
  // others (schedules made once are reused), in an order that covers each.
  TWYVDigest zeroKey;
  TWYVDigest passwordKey;
  passwordKey.SetAsString(u"encryption password");
  const std::string text = "Wyvern s";
  struct Step {
    int Stream;
    const TWYVDigest* Key;
    bool Password;
  };
  const std::vector<Step> steps = {
      {0, &zeroKey, false},     {0, &passwordKey, true}, {0, &passwordKey, true}, {1, &zeroKey, false},
      {2, &passwordKey, true},  {0, &zeroKey, false},    {1, &passwordKey, true}, {3, &zeroKey, false},
      {3, &zeroKey, false},     {2, &zeroKey, false},
  };
  std::vector<std::unique_ptr<TWYVMemoryStream>> streams;
  for (int i = 0; i < 4; ++i) streams.push_back(std::make_unique<TWYVMemoryStream>(csUnicode));
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    TWYVMemoryStream& s = *streams[size_t(steps[i].Stream)];
    s.SetSize(0);
    s.Position(0);
    if (steps[i].Password)
      s.Write(text.data(), 8);
    else
      s.WriteFixedBytes(TBytes{}, 8);
    s.InitEncryption(*steps[i].Key);
    s.Position(0);
    s.Encrypt(0);
    EXPECT_EQ(StreamBytes(s), HexBytes(steps[i].Password ? "34A280B4E6341EDB" : "4EF997456198DD78"));
  }
}

TEST(StreamEncryption, UnkeyedStreamRefuses) {
  TWYVMemoryStream s(csUnicode);
  s.WriteFixedBytes(TBytes{}, 16);
  s.Position(0);
  EXPECT_THROW(s.Encrypt(16), EWYVGeneralException);
  EXPECT_EQ(s.Position(), 0);
}
