// Known-answer and behaviour tests of the application's cipher units.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "app/cipher/qlxbase64.h"
#include "app/cipher/qlxblowfish.h"

namespace wyv {
namespace {

// Reads two digits at a time, so "F0E1" gives the bytes F0 and E1. A last odd digit is dropped,
// because the loop runs only while a whole pair is left; std::stoi throws when a pair does not
// start with a hex digit.
std::vector<uint8_t> Hex(std::string_view Text) {
  std::vector<uint8_t> Bytes;
  for (size_t I = 0; I + 1 < Text.size(); I += 2) {
    Bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(Text.substr(I, 2)), nullptr, 16)));
  }
  return Bytes;
}

std::vector<uint8_t> Bytes(std::string_view Text) { return std::vector<uint8_t>(Text.begin(), Text.end()); }

// All three are hex texts. The length of Key also sets the key size: "F0" is a key of 8 bits, a
// text of 48 digits one of 192.
struct EcbCase {
  const char* Key;
  const char* Plain;
  const char* Cipher;
};

// Entries of the published Blowfish ECB test vectors, including keys of
// 1, 8, 16, 20 and 24 bytes from the variable-key-length set.
const EcbCase kEcbCases[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
    {"F0E1D2C3B4A59687", "FEDCBA9876543210", "E87A244E2CC85E82"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F", "FEDCBA9876543210", "93142887EE3BE15C"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F00112233", "FEDCBA9876543210", "10851C0E3858DA9F"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210", "05044B62FA52D080"},
};

TEST(QLXBlowfish, PublishedEcbVectorsBothDirections) {
  for (const EcbCase& Case : kEcbCases) {
    SCOPED_TRACE(Case.Key);
    const std::vector<uint8_t> Key = Hex(Case.Key);
    TQLX_blowfish Cipher;
    // Init takes the key size in bits, hence the factor 8. ECB uses no chaining vector, so none is
    // given.
    Cipher.Init(Key.data(), static_cast<uint32_t>(Key.size() * 8), nullptr);
    uint8_t Out[8];
    // The temporary vector from Hex lives until the end of the full expression, so its pointer
    // stays valid for the whole call.
    Cipher.EncryptECB(Hex(Case.Plain).data(), Out);
    EXPECT_EQ(std::vector<uint8_t>(Out, Out + 8), Hex(Case.Cipher));
    Cipher.DecryptECB(Hex(Case.Cipher).data(), Out);
    EXPECT_EQ(std::vector<uint8_t>(Out, Out + 8), Hex(Case.Plain));
  }
}

// Pins the values a newly made cipher reports, and those of the base class, which has no algorithm
// of its own: identifier -1 and a failing self-test.
TEST(QLXBlowfish, ClassValuesAndSelfTest) {
  TQLX_blowfish Cipher;
  EXPECT_TRUE(Cipher.SelfTest());
  EXPECT_EQ(Cipher.GetId(), 5);
  EXPECT_EQ(Cipher.GetAlgorithm(), u"Blowfish");
  // Key and block sizes are both given in bits: 56 bytes and 8 bytes.
  EXPECT_EQ(Cipher.GetMaxKeySize(), 448);
  EXPECT_EQ(Cipher.GetBlockSize(), 64);
  EXPECT_EQ(Cipher.CipherMode, cmCBC);
  // SelfTest ran on this same object above, so this also checks that it leaves no key set.
  EXPECT_FALSE(Cipher.Initialized());
  TQLX_cipher Base;
  EXPECT_EQ(Base.GetId(), -1);
  EXPECT_FALSE(Base.SelfTest());
}

// The published chaining-mode vectors: 128-bit key, vector FEDCBA9876543210,
// the 29 bytes "7654321 Now is the time for " and a zero byte.
struct ModeCase {
  TQLX_ciphermode Mode;
  // CBC is given 32 bytes, four whole blocks; the other two modes take the 29 bytes as they are
  // and end in a tail of five.
  size_t Length;
  const char* Cipher;
};

const ModeCase kModeCases[] = {
    {cmCBC, 32, "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC"},
    {cmCFBblock, 29, "E73214A2822139CAF26ECF6D2EB9E76E3DA3DE04D1517200519D57A6C3"},
    {cmOFB, 29, "E73214A2822139CA62B343CC5B65587310DD908D0C241B2263C2CF80DA"},
};

TEST(QLXBlowfish, PublishedChainingModeVectors) {
  const std::vector<uint8_t> Key = Hex("0123456789ABCDEFF0E1D2C3B4A59687");
  const std::vector<uint8_t> IV = Hex("FEDCBA9876543210");
  std::vector<uint8_t> Plain = Bytes("7654321 Now is the time for ");
  // The text has 28 characters. Padding with zeros to 32 gives the CBC case its full last block,
  // and the first 29 bytes are the text with its one zero byte.
  Plain.resize(32, 0);
  for (const ModeCase& Case : kModeCases) {
    SCOPED_TRACE(static_cast<int>(Case.Mode));
    TQLX_blowfish Cipher;
    Cipher.CipherMode = Case.Mode;
    Cipher.Init(Key.data(), 128, IV.data());
    std::vector<uint8_t> Data(Plain.begin(), Plain.begin() + static_cast<long>(Case.Length));
    // Input and output are the same buffer, so the cipher must take what it needs from a
    // ciphertext or plaintext block before overwriting it.
    Cipher.Encrypt(Data.data(), Data.data(), Data.size());
    EXPECT_EQ(Data, Hex(Case.Cipher));
    // Encrypting has moved the chaining vector on. Reset takes it back to the one given to Init;
    // without it the first block would be deciphered against the wrong vector.
    Cipher.Reset();
    Cipher.Decrypt(Data.data(), Data.data(), Data.size());
    EXPECT_EQ(Data, std::vector<uint8_t>(Plain.begin(), Plain.begin() + static_cast<long>(Case.Length)));
  }
}

// Checks a length that is no multiple of the block size: 21 bytes are two blocks of 8 and a tail
// of 5. The result is rebuilt by hand from ECB calls on a second object, so the chaining of the
// first is not used to check itself.
TEST(QLXBlowfish, CbcOf21BytesDeciphersTwoBlocksAndAFiveByteTail) {
  const std::vector<uint8_t> Key = Hex("B1D07E4A92F3C58E06A7D4B91C2E7F05A3D8C614");
  std::vector<uint8_t> Input(21);
  // The bytes run from 0x30 to 0xBC in steps of 7 and are all different, so a mixed-up position
  // shows in the result.
  for (size_t I = 0; I < Input.size(); ++I) Input[I] = static_cast<uint8_t>(0x30 + 7 * I);

  TQLX_blowfish Cipher;
  Cipher.Init(Key.data(), 160, nullptr);
  std::vector<uint8_t> Output = Input;
  Cipher.DecryptCBC(Output.data(), Output.data(), Output.size());

  // The same result built from single blocks: the vector is E(0), whole
  // blocks are D(C) XOR the previous ciphertext, the tail is XORed with
  // E(second ciphertext block).
  TQLX_blowfish Ecb;
  Ecb.Init(Key.data(), 160, nullptr);
  uint8_t Zero[8] = {}, IV[8], Block[8], Stream[8];
  // With a null vector given to Init, the starting vector is the encryption of a zero block, not
  // the zero block itself.
  Ecb.EncryptECB(Zero, IV);
  std::vector<uint8_t> Expected(21);
  Ecb.DecryptECB(&Input[0], Block);
  for (int I = 0; I < 8; ++I) Expected[I] = Block[I] ^ IV[I];
  Ecb.DecryptECB(&Input[8], Block);
  for (int I = 0; I < 8; ++I) Expected[8 + I] = Block[I] ^ Input[I];
  // The tail is not a whole block and cannot go through the block decryption. It is treated as a
  // stream instead, which is why this step encrypts although the data is being deciphered.
  Ecb.EncryptECB(&Input[8], Stream);
  for (int I = 0; I < 5; ++I) Expected[16 + I] = Input[16 + I] ^ Stream[I];
  EXPECT_EQ(Output, Expected);

  // After a tail the chaining vector is the whole encrypted block, all 8 bytes of it, though only
  // 5 were used.
  uint8_t CV[8];
  Cipher.GetIV(CV);
  EXPECT_EQ(0, std::memcmp(CV, Stream, 8));
}

// Enciphers and deciphers in place for each listed mode. The lengths include nothing at all, both
// sides of the block boundary (7, 8, 9) and 1001, which is 125 blocks and one byte.
TEST(QLXBlowfish, EveryModeRoundTripsAnyLength) {
  const std::vector<uint8_t> Key = Bytes("a key of some length");
  for (TQLX_ciphermode Mode : {cmCBC, cmCFB8bit, cmCFBblock, cmOFB, cmCTR}) {
    for (size_t Length : {0u, 1u, 7u, 8u, 9u, 21u, 64u, 1001u}) {
      SCOPED_TRACE(std::to_string(Mode) + "/" + std::to_string(Length));
      std::vector<uint8_t> Plain(Length);
      for (size_t I = 0; I < Length; ++I) Plain[I] = static_cast<uint8_t>(I * 31 + 5);
      TQLX_blowfish Cipher;
      Cipher.CipherMode = Mode;
      Cipher.Init(Key.data(), static_cast<uint32_t>(Key.size() * 8), nullptr);
      std::vector<uint8_t> Data = Plain;
      Cipher.Encrypt(Data.data(), Data.data(), Data.size());
      // Empty data cannot change, and a very short ciphertext can equal its plaintext by chance,
      // one time in 256 for a single byte. From a whole block on such a match is too unlikely to
      // matter.
      if (Length >= 8) {
        EXPECT_NE(Data, Plain);
      }
      Cipher.Reset();
      Cipher.Decrypt(Data.data(), Data.data(), Data.size());
      EXPECT_EQ(Data, Plain);
    }
  }
}

// The counter is a big-endian number. Starting at FF, the first step must carry into the next byte
// and give 0100, the second gives 0101.
TEST(QLXBlowfish, CtrCounterCarriesFromTheLastByte) {
  const std::vector<uint8_t> Key = Bytes("counter!");
  const std::vector<uint8_t> IV = Hex("00000000000000FF");
  TQLX_blowfish Cipher;
  Cipher.CipherMode = cmCTR;
  Cipher.Init(Key.data(), 64, IV.data());
  // Zeros XORed with the key stream leave the key stream itself, so the output can be compared
  // directly with encrypted counter values.
  uint8_t Data[16] = {};
  Cipher.EncryptCTR(Data, Data, 16);
  uint8_t CV[8];
  Cipher.GetIV(CV);
  // Two blocks advance the counter twice, so it already stands at the value for a third block.
  EXPECT_EQ(std::vector<uint8_t>(CV, CV + 8), Hex("0000000000000101"));
  uint8_t First[8], Second[8];
  // The first block uses the starting vector unchanged: the counter is stepped after use, not
  // before. EncryptECB ignores CipherMode, so the same object can supply the expected blocks.
  Cipher.EncryptECB(IV.data(), First);
  Cipher.EncryptECB(Hex("0000000000000100").data(), Second);
  EXPECT_EQ(0, std::memcmp(Data, First, 8));
  EXPECT_EQ(0, std::memcmp(Data + 8, Second, 8));
}

// The refused sizes lie below 8 bits or above 448. The try block is there to compare the message
// as well as the type, and ADD_FAILURE catches the case where nothing is thrown.
TEST(QLXBlowfish, KeySizesOutsideTheRangeAreRefused) {
  // 64 bytes cover even the largest size tried, 512 bits.
  uint8_t Key[64] = {1, 2, 3};
  for (uint32_t Size : {0u, 4u, 6u, 450u, 452u, 512u}) {
    SCOPED_TRACE(Size);
    TQLX_blowfish Cipher;
    try {
      Cipher.Init(Key, Size, nullptr);
      ADD_FAILURE() << "accepted";
    } catch (const EQLX_cipher& E) {
      EXPECT_STREQ(E.what(), "Invalid key size");
    }
    // A refused Init must not leave the object looking keyed.
    EXPECT_FALSE(Cipher.Initialized());
  }
  // Both limits are accepted, and so is 12, which is not a whole number of bytes.
  for (uint32_t Size : {8u, 12u, 448u}) {
    TQLX_blowfish Cipher;
    EXPECT_NO_THROW(Cipher.Init(Key, Size, nullptr)) << Size;
  }
}

// Every operation tried here needs a key, Reset included. Burn takes an initialized cipher back to
// that state, so the call that worked just before it must then throw.
TEST(QLXBlowfish, OperationsBeforeInitOrAfterBurnAreRefused) {
  uint8_t Key[8] = {1}, Data[8] = {};
  TQLX_blowfish Cipher;
  EXPECT_THROW(Cipher.DecryptCBC(Data, Data, 8), EQLX_blockcipher);
  EXPECT_THROW(Cipher.EncryptECB(Data, Data), EQLX_blockcipher);
  EXPECT_THROW(Cipher.Reset(), EQLX_blockcipher);
  Cipher.Init(Key, 64, nullptr);
  Cipher.DecryptCBC(Data, Data, 8);
  Cipher.Burn();
  try {
    Cipher.DecryptCBC(Data, Data, 8);
    ADD_FAILURE() << "accepted";
  } catch (const EQLX_blockcipher& E) {
    EXPECT_STREQ(E.what(), "Cipher not initialized");
  }
}

// CipherMode is set to OFB on purpose: the string forms must give the CFB8bit result whatever mode
// is chosen. Each step starts with Reset, so that all of them begin from the same chaining vector.
TEST(QLXBlowfish, StringFormsUseCfb8bit) {
  uint8_t Key[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  TQLX_blowfish Cipher;
  Cipher.CipherMode = cmOFB;
  Cipher.Init(Key, 64, nullptr);
  const std::string Stored = Cipher.EncryptString(std::string_view("Hello, world"));
  Cipher.Reset();
  std::string Bytes = "Hello, world";
  Cipher.EncryptCFB8bit(Bytes.data(), Bytes.data(), Bytes.size());
  // EncryptString returns Base64 text, so the raw ciphertext is encoded before the two are
  // compared.
  EXPECT_EQ(Stored, EncodeBase64Text8(Bytes));
  Cipher.Reset();
  EXPECT_EQ(Cipher.DecryptString(std::string_view(Stored)), "Hello, world");
  Cipher.Reset();
  // The UTF-16 overload is checked only as a round trip, with letters outside ASCII.
  const std::u16string Wide = Cipher.EncryptString(std::u16string_view(u"Grüße"));
  Cipher.Reset();
  EXPECT_EQ(Cipher.DecryptString(std::u16string_view(Wide)), u"Grüße");
}

// Stream and buffer calls must give the same bytes, so the chaining state has to carry over from
// one chunk to the next. 20005 bytes are 2500 blocks and a tail of 5, so the end of the data is
// covered too.
TEST(QLXBlowfish, StreamsAreProcessedInChunksLikeOneBuffer) {
  const std::vector<uint8_t> Key = Bytes("stream key");
  std::string Plain(20005, '\0');
  for (size_t I = 0; I < Plain.size(); ++I) Plain[I] = static_cast<char>(I * 7 + 3);
  TQLX_blowfish Cipher;
  Cipher.Init(Key.data(), 80, nullptr);
  std::istringstream In(Plain);
  std::ostringstream Out;
  // The return value is the number of bytes processed.
  EXPECT_EQ(Cipher.EncryptStream(In, Out, Plain.size()), Plain.size());
  Cipher.Reset();
  std::string Whole = Plain;
  Cipher.Encrypt(Whole.data(), Whole.data(), Whole.size());
  EXPECT_EQ(Out.str(), Whole);
  Cipher.Reset();
  std::istringstream Back(Whole);
  std::ostringstream Restored;
  EXPECT_EQ(Cipher.DecryptStream(Back, Restored, Whole.size()), Whole.size());
  EXPECT_EQ(Restored.str(), Plain);
}

// A stand-in digest for keying from text: the first 16 bytes seen.
class TFirstBytesHash : public TQLX_hash {
 public:
  // In bits; it must agree with the 16 bytes that Final writes.
  int32_t GetHashSize() const override { return 128; }
  void Init() override {
    FBytes.clear();
    fInitialized = true;
  }
  void Update(const uint8_t* Buffer, size_t Size) override { FBytes.insert(FBytes.end(), Buffer, Buffer + Size); }
  void Final(uint8_t* Digest) override {
    // Cuts longer input to 16 bytes and fills shorter input with zeros, so the copy below can rely
    // on 16 bytes being there.
    FBytes.resize(16, 0);
    std::memcpy(Digest, FBytes.data(), 16);
  }

 private:
  std::vector<uint8_t> FBytes;
};

// The digest keeps "0123456789abcdef" and drops the rest of the text, so both objects must end up
// with the same 128-bit key and encrypt a zero block alike.
TEST(QLXBlowfish, InitStrKeysWithTheDigestOfTheText) {
  TQLX_blowfish FromText;
  FromText.InitStr(std::string_view("0123456789abcdef-ignored"),
                   []() { return std::make_unique<TFirstBytesHash>(); });
  TQLX_blowfish FromKey;
  FromKey.Init("0123456789abcdef", 128, nullptr);
  uint8_t A[8] = {}, B[8] = {};
  FromText.EncryptECB(A, A);
  FromKey.EncryptECB(B, B);
  EXPECT_EQ(0, std::memcmp(A, B, 8));

  TQLX_blowfish NoHash;
  try {
    // An empty factory cannot supply a digest; this must be reported as a cipher error and not end
    // in a call through null.
    NoHash.InitStr(std::u16string_view(u"key"), nullptr);
    ADD_FAILURE() << "accepted";
  } catch (const EQLX_cipher& E) {
    EXPECT_STREQ(E.what(), "Unable to allocate sufficient memory for hash digest");
  }
}

struct Base64Case {
  const char* Text;
  const char* Encoded;
};

// Lengths 0 to 6 cover each remainder of a division by three, and so no, two and one padding
// characters.
const Base64Case kBase64Cases[] = {
    {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(QLXBase64, KnownEncodingsBothDirections) {
  for (const Base64Case& Case : kBase64Cases) {
    EXPECT_EQ(EncodeBase64Text8(Case.Text), Case.Encoded);
    EXPECT_EQ(DecodeBase64Text8(Case.Encoded), Case.Text);
  }
  // These 24 bits split into the six-bit values 62, 63, 62, 63, the last two characters of the
  // alphabet.
  const uint8_t All[3] = {0xFB, 0xFF, 0xBF};
  EXPECT_EQ(EncodeBase64Block(All, 3), "+/+/");
}

TEST(QLXBase64, GroupsDecodeToThreeTwoOrOneBytesAndPartialGroupsToNothing) {
  uint8_t Out[8];
  EXPECT_EQ(DecodeBase64Block("QUJD", 4, Out), 3u);
  EXPECT_EQ(DecodeBase64Block("QUI=", 4, Out), 2u);
  EXPECT_EQ(DecodeBase64Block("QQ==", 4, Out), 1u);
  // Without its padding the group is incomplete and yields nothing, though three characters hold
  // two bytes.
  EXPECT_EQ(DecodeBase64Block("QUJ", 3, Out), 0u);
  // "QUJD" gives "ABC"; the trailing "RA" would hold a "D" but is no full group and is dropped
  // without an error.
  EXPECT_EQ(DecodeBase64Text8("QUJDRA"), "ABC");
}

TEST(QLXBase64, Text16HoldsTwoBytesPerUnitAndDropsAnOddByte) {
  // 5 bytes "ABCDE" give 2 code units.
  const std::u16string Text = DecodeBase64Text16(u"QUJDREU=");
  ASSERT_EQ(Text.size(), 2u);
  // The first byte of a pair is the low half of the code unit: 0x41 and 0x42 give 0x4241.
  EXPECT_EQ(Text[0], u'A' | (u'B' << 8));
  EXPECT_EQ(Text[1], u'C' | (u'D' << 8));
  // Encoding uses the same byte order: the unit 0x0041 becomes the bytes 41 00.
  EXPECT_EQ(EncodeBase64Text16(u"A"), u"QQA=");
}

// Besides foreign characters, blanks and line breaks, this covers padding in the first or second
// place and padding followed by a letter. The byte 0x80 is negative where char is signed, so it
// must not be used as a table index unconverted.
TEST(QLXBase64, CharactersOutsideTheAlphabetAreRejected) {
  for (const char* Bad : {"QU*D", "QUJD QUJD", "QU\nD", "=QUJ", "Q=JD", "QU=D", "QUJ\x80"}) {
    SCOPED_TRACE(Bad);
    EXPECT_THROW(DecodeBase64Text8(Bad), EQLX_base64);
  }
  EXPECT_THROW(DecodeBase64Text16(u"QUJ\u00C4"), EQLX_base64);
}

}  // namespace
}  // namespace wyv
