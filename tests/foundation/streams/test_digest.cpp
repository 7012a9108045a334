/*
 * Checks a 16-byte MD5 digest against known hexadecimal values for input given as 8-bit text,
 * UTF-16 text and byte arrays. Each setter digests its whole input and replaces the value, which
 * is then read as text or raw bytes, compared, assigned, or passed through a stream. The same
 * characters give different digests as 8-bit and as UTF-16 text, so the choice of setter matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/streams/wyvdigest.h"
#include "engine/foundation/streams/wyvmemstream.h"

using namespace wyv;

TEST(Digest, RFC1321Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const auto& [text, hex] : cases) {
    SCOPED_TRACE(text);
    TWYVDigest d;
    d.SetAsAnsiString(text);
    EXPECT_EQ(d.AsAnsiString(), hex);
    EXPECT_EQ(d.AsString(), std::u16string(hex, hex + 32));
    TWYVDigest b;
    // The length leaves out the terminating zero, which must not be digested.
    b.SetAsBytes(TBytes(text, text + std::char_traits<char>::length(text)));
    EXPECT_TRUE(b.Compare(d));
  }
}

TEST(Digest, BlockBoundaries) {
  // Lengths around the 56- and 64-byte padding edges, against digests of
  // the same bytes fed as one array: 55, 56, 63, 64 and 65 "a" characters.
  const std::pair<size_t, const char*> cases[] = {
      {55, "EF1772B6DFF9A122358552954AD0DF65"},
      {56, "3B0C8AC703F828B04C6C197006D17218"},
      {63, "B06521F39153D618550606BE297466D5"},
      {64, "014842D480B571495A4A0363793F7367"},
      {65, "C743A45E0D2E6A95CB859ADAE0248435"},
  };
  // MD5 appends a byte 0x80 and an 8-byte length and fills up to 64. With 55 bytes, 55 + 1 + 8 =
  // 64 fits one block; 56 bytes already need a second.
  for (const auto& [n, hex] : cases) {
    SCOPED_TRACE(n);
    TWYVDigest d;
    d.SetAsAnsiString(std::string(n, 'a'));
    EXPECT_EQ(d.AsAnsiString(), hex);
  }
}

TEST(Digest, TextIsDigestedAsUTF16LE) {
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"", "D41D8CD98F00B204E9800998ECF8427E"},
      {u"abc", "CE1473CF80C6B3FDA8E3DFC006ADC315"},
      {u"message digest", "6F9AB83227F65F9B86C380E2C9C33031"},
      {u"Wyvern", "C04AD9816CA0A53A020D5AF2327DD13C"},
  };
  for (const auto& [text, hex] : cases) {
    TWYVDigest d;
    d.SetAsString(text);
    EXPECT_EQ(d.AsAnsiString(), hex);
    TWYVDigest u;
    u.SetAsUnicodeString(text);
    EXPECT_TRUE(u.Compare(d));
  }
  TWYVDigest wide, narrow;
  wide.SetAsString(u"abc");
  narrow.SetAsAnsiString("abc");
  // Three characters are six bytes in one digest and three in the other.
  EXPECT_FALSE(wide.Compare(narrow));
}

TEST(Digest, BytesAboveSevenBitsAndSurrogates) {
  // Every byte value, once and five times over (several blocks): bytes are
  // taken unsigned whichever form carries them.
  TBytes all(256);
  for (int i = 0; i < 256; ++i) all[size_t(i)] = uint8_t(i);
  TBytes five;
  // 1,280 bytes, or 20 blocks of 64 before the padding.
  for (int k = 0; k < 5; ++k) five.insert(five.end(), all.begin(), all.end());
  const std::pair<const TBytes*, const char*> cases[] = {
      {&all, "E2C865DB4162BED963BFAA9EF6AC18F0"},
      {&five, "82829F1F3F2BB0F18B25F278E5BBA8BD"},
  };
  for (const auto& [bytes, hex] : cases) {
    TWYVDigest b, a;
    b.SetAsBytes(*bytes);
    a.SetAsAnsiString(std::string(bytes->begin(), bytes->end()));
    EXPECT_EQ(b.AsAnsiString(), hex);
    EXPECT_EQ(a.AsAnsiString(), hex);
  }
  // UTF-16LE of e-acute, the euro sign and a surrogate pair.
  TWYVDigest u;
  // Four UTF-16 units, since the last character takes two, and so eight bytes.
  u.SetAsString(u"\u00E9\u20AC\U0001F600");
  EXPECT_EQ(u.AsAnsiString(), "F8B671BF839AA1161298330A497DD11A");
}

TEST(Digest, UnsetAssignCompare) {
  TWYVDigest a, b;
  // A digest that was never set is 16 zero bytes, not the digest of empty input.
  EXPECT_EQ(a.AsString(), std::u16string(32, u'0'));
  EXPECT_TRUE(a.Compare(b));
  b.SetAsString(u"secret");
  EXPECT_FALSE(a.Compare(b));
  a.Assign(b);
  EXPECT_TRUE(a.Compare(b));
  EXPECT_EQ(a.AsBytes().size(), 16u);
}

TEST(Digest, HexTextKeepsLeadingZeros) {
  // Find an input whose digest starts with a byte below 0x10: it is still
  // written as two digits.
  for (int i = 0;; ++i) {
    TWYVDigest d;
    d.SetAsAnsiString(std::to_string(i));
    if (d.Data()[0] < 0x10) {
      const char hex[] = "0123456789ABCDEF";
      EXPECT_EQ(d.AsAnsiString()[0], '0');
      EXPECT_EQ(d.AsAnsiString()[1], hex[d.Data()[0]]);
      break;
    }
  }
}

TEST(Digest, SaveAndLoad) {
  TWYVDigest d;
  d.SetAsString(u"signature");
  TWYVMemoryStream s(csUnicode);
  // Puts the digest at offset 1, so that Save and Load are seen to work from the current position:
  // 1 + 16 = 17.
  s.WriteByte(9);
  d.Save(s);
  EXPECT_EQ(s.Size(), 17);
  s.Position(1);
  TWYVDigest e;
  e.Load(s);
  EXPECT_EQ(s.Position(), 17);
  EXPECT_TRUE(e.Compare(d));
  // Fewer than 16 bytes: only those that came are replaced.
  s.Position(12);
  TWYVDigest f;
  f.Load(s);
  // Position 12 is byte 11 of the saved digest. The five bytes 11 to 15 land in 0 to 4, and byte 5
  // keeps the zero it started with.
  EXPECT_EQ(f.Data()[0], d.Data()[11]);
  EXPECT_EQ(f.Data()[4], d.Data()[15]);
  EXPECT_EQ(f.Data()[5], 0);
}
