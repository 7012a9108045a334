/*
 * Computes MD5 over a memory range in one call and wraps the result in a value that is set from
 * text or bytes, read back as hexadecimal digits, and saved to or loaded from a stream.
 * CalculateMD5 keeps its context on the stack and feeds the input through Update, which passes
 * full 64-byte blocks to Transform and keeps the rest; the padding and the length then go through
 * the same Update. The setters hash what they are given, so passing the text from AsString back to
 * SetAsString yields a new digest, while Load takes stored digest bytes unhashed.
 */
#include "engine/foundation/streams/wyvdigest.h"
#include "engine/foundation/wyvcommon.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/foundation/streams/wyvstream.h"

namespace wyv {

namespace {

// The MD5 working state: chaining words, bit count and the partial block.
struct TMD5Context {
  uint32_t State[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
  // Its byte remainder also tells how full Buffer is, so there is no separate fill counter to keep
  // in step.
  uint64_t BitCount = 0;
  uint8_t Buffer[64] = {};

  ~TMD5Context() {
    // Leave nothing of the input behind.
    volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(this);
    // The stores go through a volatile pointer because the object is about to die, and plain
    // stores here could be dropped as dead.
    for (size_t i = 0; i < sizeof(*this); ++i) p[i] = 0;
  }
};

constexpr uint32_t K[64] = {
    0xD76AA478u, 0xE8C7B756u, 0x242070DBu, 0xC1BDCEEEu, 0xF57C0FAFu, 0x4787C62Au, 0xA8304613u, 0xFD469501u,
    0x698098D8u, 0x8B44F7AFu, 0xFFFF5BB1u, 0x895CD7BEu, 0x6B901122u, 0xFD987193u, 0xA679438Eu, 0x49B40821u,
    0xF61E2562u, 0xC040B340u, 0x265E5A51u, 0xE9B6C7AAu, 0xD62F105Du, 0x02441453u, 0xD8A1E681u, 0xE7D3FBC8u,
    0x21E1CDE6u, 0xC33707D6u, 0xF4D50D87u, 0x455A14EDu, 0xA9E3E905u, 0xFCEFA3F8u, 0x676F02D9u, 0x8D2A4C8Au,
    0xFFFA3942u, 0x8771F681u, 0x6D9D6122u, 0xFDE5380Cu, 0xA4BEEA44u, 0x4BDECFA9u, 0xF6BB4B60u, 0xBEBFBC70u,
    0x289B7EC6u, 0xEAA127FAu, 0xD4EF3085u, 0x04881D05u, 0xD9D4D039u, 0xE6DB99E5u, 0x1FA27CF8u, 0xC4AC5665u,
    0xF4292244u, 0x432AFF97u, 0xAB9423A7u, 0xFC93A039u, 0x655B59C3u, 0x8F0CCC92u, 0xFFEFF47Du, 0x85845DD1u,
    0x6FA87E4Fu, 0xFE2CE6E0u, 0xA3014314u, 0x4E0811A1u, 0xF7537E82u, 0xBD3AF235u, 0x2AD7D2BBu, 0xEB86D391u};

// n must lie between 1 and 31, since a shift by 32 is undefined; the steps below use 4 to 23.
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The block's 16 little-endian words, loaded whole (memcpy compiles to one
// load each on the little-endian hosts we build for).
inline uint32_t LoadWord(const uint8_t* P) {
  // On a big-endian host the copied words would come out byte-swapped, so the build stops there.
  static_assert(std::endian::native == std::endian::little);
  uint32_t w;
  // Block may point anywhere into the caller's data, so the word is copied rather than read
  // through a cast, which would need alignment.
  std::memcpy(&w, P, 4);
  return w;
}

// The four rounds' functions, in the forms that need the fewest operations.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

template <uint32_t (*Fn)(uint32_t, uint32_t, uint32_t), int S>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t k) {
  a = b + Rol(a + Fn(b, c, d) + x + k, S);
}

// One 64-byte block, every step written out (RFC 1321, section 3.4).
void Transform(uint32_t State[4], const uint8_t* Block) {
  uint32_t X[16];
  for (int i = 0; i < 16; ++i) X[i] = LoadWord(Block + i * 4);
  // The block is worked on in copies, because the incoming State must still be there to be added
  // at the end.
  uint32_t a = State[0], b = State[1], c = State[2], d = State[3];
// The variables trade roles from step to step instead of having their values shifted along. After
// four steps each has been updated once and the order is back to a, b, c, d, so the lines below
// can simply follow one another. i0 to i3 pick the message words and k is the first of four
// constants.
#define WYV_MD5_ROUND(Fn, s0, s1, s2, s3, i0, i1, i2, i3, k)  \
  Step<Fn, s0>(a, b, c, d, X[i0], K[k]);                      \
  Step<Fn, s1>(d, a, b, c, X[i1], K[k + 1]);                  \
  Step<Fn, s2>(c, d, a, b, X[i2], K[k + 2]);                  \
  Step<Fn, s3>(b, c, d, a, X[i3], K[k + 3]);
  WYV_MD5_ROUND(F, 7, 12, 17, 22, 0, 1, 2, 3, 0)
  WYV_MD5_ROUND(F, 7, 12, 17, 22, 4, 5, 6, 7, 4)
  WYV_MD5_ROUND(F, 7, 12, 17, 22, 8, 9, 10, 11, 8)
  WYV_MD5_ROUND(F, 7, 12, 17, 22, 12, 13, 14, 15, 12)
  WYV_MD5_ROUND(G, 5, 9, 14, 20, 1, 6, 11, 0, 16)
  WYV_MD5_ROUND(G, 5, 9, 14, 20, 5, 10, 15, 4, 20)
  WYV_MD5_ROUND(G, 5, 9, 14, 20, 9, 14, 3, 8, 24)
  WYV_MD5_ROUND(G, 5, 9, 14, 20, 13, 2, 7, 12, 28)
  WYV_MD5_ROUND(H, 4, 11, 16, 23, 5, 8, 11, 14, 32)
  WYV_MD5_ROUND(H, 4, 11, 16, 23, 1, 4, 7, 10, 36)
  WYV_MD5_ROUND(H, 4, 11, 16, 23, 13, 0, 3, 6, 40)
  WYV_MD5_ROUND(H, 4, 11, 16, 23, 9, 12, 15, 2, 44)
  WYV_MD5_ROUND(I, 6, 10, 15, 21, 0, 7, 14, 5, 48)
  WYV_MD5_ROUND(I, 6, 10, 15, 21, 12, 3, 10, 1, 52)
  WYV_MD5_ROUND(I, 6, 10, 15, 21, 8, 15, 6, 13, 56)
  WYV_MD5_ROUND(I, 6, 10, 15, 21, 4, 11, 2, 9, 60)
#undef WYV_MD5_ROUND
  State[0] += a;
  State[1] += b;
  State[2] += c;
  State[3] += d;
}

void Update(TMD5Context& Ctx, const uint8_t* Data, size_t Length) {
  // The fill level must be taken before BitCount is raised. After 70 bytes BitCount is 560, which
  // gives 70 % 64 = 6 bytes waiting.
  size_t have = size_t(Ctx.BitCount / 8 % 64);
  Ctx.BitCount += uint64_t(Length) * 8;
  if (have) {
    const size_t take = std::min<size_t>(64 - have, Length);
    std::memcpy(Ctx.Buffer + have, Data, take);
    have += take;
    Data += take;
    Length -= take;
    // The block is still incomplete, so the bytes stay in Buffer until a later call fills it.
    if (have < 64) return;
    Transform(Ctx.State, Ctx.Buffer);
  }
  // Whole blocks are hashed straight from the caller's memory without passing through Buffer.
  for (; Length >= 64; Data += 64, Length -= 64) Transform(Ctx.State, Data);
  // Buffer is empty or already used up at this point, so the tail starts at its first byte.
  if (Length) std::memcpy(Ctx.Buffer, Data, Length);
}

template <typename TChar>
std::basic_string<TChar> HexText(const TWYVDigestBytes& Data) {
  std::basic_string<TChar> s(32, TChar('0'));
  for (size_t i = 0; i < Data.size(); ++i) {
    // The high half goes first: byte 0x3A becomes '3' and then 'A'.
    s[i * 2] = TChar(HexDigitChars[Data[i] >> 4]);
    s[i * 2 + 1] = TChar(HexDigitChars[Data[i] & 0x0F]);
  }
  return s;
}

}  // namespace

TWYVDigestBytes CalculateMD5(const void* Data, size_t Length) noexcept {
  TMD5Context ctx;
  Update(ctx, static_cast<const uint8_t*>(Data), Length);
  uint8_t padding[72] = {0x80};
  // Taken before the padding goes in, because Update counts padding bits too and MD5 wants the
  // length of the input alone.
  const uint64_t bits = ctx.BitCount;
  const size_t have = size_t(bits / 8 % 64);
  // Pads to 56 bytes within a block, leaving 8 for the length, and adds at least the 0x80 byte.
  // With 3 bytes waiting it is 53; with 56 the length no longer fits, so it is 64 and runs into
  // another block.
  const size_t padLength = have < 56 ? 56 - have : 120 - have;
  uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = uint8_t(bits >> (8 * i));
  Update(ctx, padding, padLength);
  // This fills the last block exactly, so Update transforms it and ctx.State is final.
  Update(ctx, length, 8);
  TWYVDigestBytes out;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out[size_t(i * 4 + j)] = uint8_t(ctx.State[i] >> (8 * j));
  return out;
}

std::u16string TWYVDigest::AsString() const { return HexText<char16_t>(FData); }
std::string TWYVDigest::AsAnsiString() const { return HexText<char>(FData); }

void TWYVDigest::SetAsString(std::u16string_view Value) {
  // UTF-16LE: the code units as they stand in memory on a little-endian host.
  static_assert(std::endian::native == std::endian::little);
  // Value.size() counts code units, so five characters hash as ten bytes and give another digest
  // than the same text through SetAsAnsiString.
  FData = CalculateMD5(Value.data(), Value.size() * 2);
}

void TWYVDigest::SetAsAnsiString(std::string_view Value) { FData = CalculateMD5(Value.data(), Value.size()); }

void TWYVDigest::SetAsBytes(std::span<const uint8_t> Value) { FData = CalculateMD5(Value.data(), Value.size()); }

void TWYVDigest::Save(TWYVStream& Stream) const { Stream.Write(FData.data(), WYV_DIGEST_SIZE); }

void TWYVDigest::Load(TWYVStream& Stream) {
  // The read goes into a copy, so FData stays whole if Read throws.
  TWYVDigestBytes in = FData;
  Stream.Read(in.data(), WYV_DIGEST_SIZE);
  FData = in;
}

}  // namespace wyv
