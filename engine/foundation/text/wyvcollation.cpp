/*
 * Compares 16-bit and 8-bit text under a collation ID and answers questions about such IDs. A
 * comparison strips the flag bits to get a locale; locale 0, or a locale for which the platform
 * gives no collator, goes to one shared code-unit loop, and the others go to a platform collator.
 * 8-bit text bound for a collator is first decoded to UTF-16 through the locale's code page. The
 * decoding tables are shared between threads under a lock, and each thread remembers the last one
 * it used.
 */
#include "engine/foundation/text/wyvcollation.h"

#include "engine/foundation/text/wyvchartables.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/threads/wyvsync.h"
#include "platform/wyvcodepage.h"
#include "platform/wyvcollator.h"
#include "platform/wyvlocales.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>

namespace wyv {

namespace {


// Merges the caller's IgnoreCase with the collation's flags. Either one is enough to ignore case,
// whereas accents, kana and width follow the flags alone.
uint32_t OptionsOf(int32_t Collation, bool IgnoreCase) {
  uint32_t o = 0;
  if (IgnoreCase || IsBitSet(Collation, clCaseInsensitive)) o |= platform::coIgnoreCase;
  if (IsBitSet(Collation, clAccentInsensitive)) o |= platform::coIgnoreAccents;
  if (IsBitSet(Collation, clKanaInsensitive)) o |= platform::coIgnoreKana;
  if (IsBitSet(Collation, clWidthInsensitive)) o |= platform::coIgnoreWidth;
  return o;
}

// Only code unit 32 counts as a trailing blank, so a tab or a no-break space stays. A text of
// nothing but blanks shrinks to 0 and so equals an empty text.
template <typename Unit>
int32_t TrimmedLength(const Unit* Buffer, int32_t Length) {
  while (Length > 0 && Buffer[Length - 1] == Unit(32)) --Length;
  return Length;
}

// The code-unit comparison shared by the 16-bit and 8-bit shapes.
template <typename Unit, typename Upper>
int32_t CompareUnits(const Unit* S1, int32_t L1, const Unit* S2, int32_t L2, int32_t P, bool IgnoreCase,
                     Upper UpperOf) {
  // A null buffer or a negative length counts as empty text, which keeps the code below from
  // reading through the pointer.
  if (S1 == nullptr || L1 < 0) L1 = 0;
  if (S2 == nullptr || L2 < 0) L2 = 0;
  int32_t n;
  if (P > 0) {
    n = std::min({L1, L2, P});
  } else {
    // Trimming has to come before n and the final length test: "ab  " and "ab" then both have
    // length 2 and compare equal.
    L1 = TrimmedLength(S1, L1);
    L2 = TrimmedLength(S2, L2);
    n = std::min(L1, L2);
  }
  if (IgnoreCase) {
    for (int32_t i = 0; i < n; ++i) {
      auto a = UpperOf(S1[i]), b = UpperOf(S2[i]);
      if (a != b) return a > b ? 1 : -1;
    }
  } else {
    for (int32_t i = 0; i < n; ++i) {
      auto a = S1[i], b = S2[i];
      if (a != b) return a > b ? 1 : -1;
    }
  }
  // Once P equal units have been seen, the rest does not matter: "abcd" and "abcx" with P = 3 give
  // 0. If a text ends before P, the lengths decide: "ab" against "ab " with P = 3 gives n = 2 and
  // then -1, as blanks are not trimmed in a partial comparison.
  if (P > 0 && n >= P) return 0;
  if (L1 > L2) return 1;
  if (L1 < L2) return -1;
  return 0;
}

int32_t WideUnits(const char16_t* B1, int32_t L1, const char16_t* B2, int32_t L2, int32_t P, bool IgnoreCase) {
  return CompareUnits(B1, L1, B2, L2, P, IgnoreCase, [](char16_t c) { return UpperCaseMap[c]; });
}

int32_t AnsiUnits(const char* B1, int32_t L1, const char* B2, int32_t L2, int32_t P, bool IgnoreCase) {
  // The bytes are read as unsigned, so codes 128..255 sort above ASCII and index the case map
  // correctly even where char is signed.
  return CompareUnits(reinterpret_cast<const uint8_t*>(B1), L1, reinterpret_cast<const uint8_t*>(B2), L2, P,
                      IgnoreCase, [](uint8_t c) { return AnsiUpperCaseMap[c]; });
}

// The lengths a real locale compares: the first PartialLength units, or the
// text without its trailing blanks.
template <typename Unit>
int32_t EffectiveLength(const Unit* Buffer, int32_t Length, int32_t PartialLength) {
  // Follows the length rules of CompareUnits, so a null buffer is empty text for a collator as
  // well.
  if (Buffer == nullptr || Length < 0) return 0;
  if (PartialLength > 0) return std::min(Length, PartialLength);
  return TrimmedLength(Buffer, Length);
}

// The byte-to-UTF-16 table of a single-byte code page, built once per code
// page; nullptr for a code page with multi-byte characters or no converter.
struct SingleByteDecoder {
  std::array<char16_t, 256> Map;
};

const SingleByteDecoder* SingleByteDecoderOf(int32_t CodePage) {
  // Remembering the last lookup per thread spares the lock while a run of comparisons stays with
  // one code page. A remembered nullptr is an answer too: that code page has no table.
  thread_local int32_t lastCodePage = -1;
  thread_local const SingleByteDecoder* last = nullptr;
  if (CodePage == lastCodePage) return last;
  struct TDecoders {
    TWYVMutex Lock;
    // A null entry records a code page that failed the test below, so its bytes are not tried
    // again. Entries are never erased, and each table has its own heap block, so a pointer handed
    // out stays valid after the lock is released.
    std::map<int32_t, std::unique_ptr<SingleByteDecoder>> Items WYV_GUARDED_BY(Lock);
  };
  // Never destroyed: comparisons may still run while statics are torn down.
  static auto* decoders = new TDecoders;
  TWYVLockGuard<TWYVMutex> guard(decoders->Lock);
  auto it = decoders->Items.find(CodePage);
  if (it == decoders->Items.end()) {
    auto d = std::make_unique<SingleByteDecoder>();
    // Each byte followed by "A" must give two characters, the second "A": in
    // a multi-byte code page a lead byte joins the "A" into one character.
    for (int b = 0; b < 256 && d; ++b) {
      const char bytes[2] = {char(b), 'A'};
      auto u = platform::MultiByteToUtf16(std::string_view(bytes, 2), CodePage);
      // One failing byte drops the whole table, which also ends the loop through its condition.
      if (u && u->size() == 2 && (*u)[1] == u'A') d->Map[size_t(b)] = (*u)[0];
      else d.reset();
    }
    it = decoders->Items.emplace(CodePage, std::move(d)).first;
  }
  lastCodePage = CodePage;
  last = it->second.get();
  return last;
}

// 8-bit text of a code page as UTF-16, into Out (reused between calls).
bool DecodeAnsi(const char* Buffer, int32_t Length, int32_t CodePage, std::u16string& Out) {
  // Empty text needs no converter. This also covers a null buffer, whose effective length is 0.
  if (Length <= 0) {
    Out.clear();
    return true;
  }
  // With a table each byte gives exactly one code unit, so Out can be sized before the loop.
  if (const SingleByteDecoder* d = SingleByteDecoderOf(CodePage)) {
    Out.resize(size_t(Length));
    for (int32_t i = 0; i < Length; ++i) Out[size_t(i)] = d->Map[uint8_t(Buffer[i])];
    return true;
  }
  // Multi-byte code pages are converted by the platform in one piece. A false result tells the
  // caller to fall back to comparing bytes.
  auto u = platform::MultiByteToUtf16(std::string_view(Buffer, size_t(Length)), CodePage);
  if (!u) return false;
  Out = std::move(*u);
  return true;
}

}  // namespace

std::u16string GetCharacterSetName(int32_t Code) {
  static const char16_t* const kNames[3] = {u"Unknown", u"ANSI", u"Unicode"};
  // csAnsi is 0 and csUnicode is 1, so Code + 1 picks the matching name and every other code lands
  // on index 0.
  return kNames[(Code == csAnsi || Code == csUnicode) ? Code + 1 : 0];
}

int32_t GetCharSize(int32_t Code) {
  if (Code == csAnsi) return 1;
  if (Code == csUnicode) return 2;
  return 0;
}

bool IsBitSet(int32_t Value, int32_t Bit) {
  if (Bit < 0 || Bit > 31) return false;
  // Shifting as unsigned makes the sign bit an ordinary bit: Value = -1 with Bit = 31 gives 1.
  return (uint32_t(Value) >> Bit) & 1u;
}

void IncludeBit(int32_t& Value, int32_t Bit) {
  if (Bit < 0 || Bit > 31) return;
  // The mask for bit 31 is 0x80000000, which does not fit an int32_t, so the work is done
  // unsigned.
  Value = int32_t(uint32_t(Value) | (1u << Bit));
}

void ExcludeBit(int32_t& Value, int32_t Bit) {
  if (Bit < 0 || Bit > 31) return;
  Value = int32_t(uint32_t(Value) & ~(1u << Bit));
}

// Bits 24..31 survive along with the locale ID, because the locale mask is the complement of the
// four flag bits.
void RemoveCollationFlags(int32_t& Collation) { Collation &= CollationLocaleMask; }

void CopyCollationFlags(int32_t Source, int32_t& Dest) { Dest |= (Source & CollationFlagsMask); }

void ParseCollationName(std::u16string_view Name, std::u16string& BaseName, bool& CaseInsensitive,
                        bool& AccentInsensitive, bool& KanaInsensitive, bool& WidthInsensitive) {
  static constexpr std::u16string_view kSuffixes[4] = {u"_CI", u"_AI", u"_KI", u"_WI"};
  bool* flags[4] = {&CaseInsensitive, &AccentInsensitive, &KanaInsensitive, &WidthInsensitive};
  BaseName.assign(Name);
  // Each pass works on what the former passes left and no pass is repeated. "X_C_AII" loses "_AI"
  // in the second pass and becomes "X_CI", but the search for "_CI" is over by then, so that text
  // stays and its flag is false.
  for (int k = 0; k < 4; ++k) {
    // MapUpperCase keeps the length, so a position found in upper is valid in BaseName, from which
    // the text is copied in its own case.
    const std::u16string upper = MapUpperCase(BaseName);
    const std::u16string_view suffix = kSuffixes[k];
    if (upper.find(suffix) == std::u16string::npos) {
      *flags[k] = false;
      continue;
    }
    // Remove every occurrence in one left-to-right pass over the text as it
    // stood (what is left after a removal is not searched again).
    std::u16string rest;
    rest.reserve(BaseName.size());
    size_t pos = 0;
    while (pos < upper.size()) {
      size_t hit = upper.find(suffix, pos);
      if (hit == std::u16string::npos) hit = upper.size();
      rest.append(BaseName, pos, hit - pos);
      // For "DEU_ai_CI" the first pass finds "_CI" at 6 and leaves "DEU_ai"; the second finds
      // "_AI" at 3 and leaves "DEU".
      pos = hit == upper.size() ? hit : hit + suffix.size();
    }
    BaseName = std::move(rest);
    *flags[k] = true;
  }
}

int32_t CompareCodeUnits(std::u16string_view S1, std::u16string_view S2, int32_t PartialLength, bool IgnoreCase) {
  return WideUnits(S1.data(), int32_t(S1.size()), S2.data(), int32_t(S2.size()), PartialLength, IgnoreCase);
}

int32_t CompareWideCodeUnits(const char16_t* Buffer1, int32_t Length1, const char16_t* Buffer2, bool IgnoreCase,
                             int32_t PartialLength, int32_t Length2) {
  return WideUnits(Buffer1, Length1, Buffer2, Length2, PartialLength, IgnoreCase);
}

int32_t CompareAnsiCodeUnits(const char* Buffer1, int32_t Length1, const char* Buffer2, bool IgnoreCase,
                             int32_t PartialLength, int32_t Length2) {
  return AnsiUnits(Buffer1, Length1, Buffer2, Length2, PartialLength, IgnoreCase);
}

int32_t CompareWithCollation(int32_t Collation, std::u16string_view S1, std::u16string_view S2, bool IgnoreCase,
                             int32_t PartialLength) {
  return CompareBufferWithCollation(Collation, S1.data(), int32_t(S1.size()), IgnoreCase, PartialLength,
                                    int32_t(S2.size()), S2.data());
}

int32_t CompareBufferWithCollation(int32_t Collation, const char16_t* Buffer1, int32_t Length1, bool IgnoreCase,
                                   int32_t PartialLength, int32_t Length2, const char16_t* Buffer2) {
  // The code-unit path knows only IgnoreCase, so the flag must be folded in here; OptionsOf would
  // find it by itself.
  if (IsBitSet(Collation, clCaseInsensitive)) IgnoreCase = true;
  const int32_t locale = Collation & CollationLocaleMask;
  if (locale != 0) {
    // Without a collator control falls through to the code-unit comparison, where the accent, kana
    // and width flags have no effect.
    if (const platform::LocaleCollator* c = platform::GetLocaleCollator(locale, OptionsOf(Collation, IgnoreCase))) {
      return platform::CompareWithCollator(*c, Buffer1, EffectiveLength(Buffer1, Length1, PartialLength), Buffer2,
                                           EffectiveLength(Buffer2, Length2, PartialLength));
    }
  }
  return WideUnits(Buffer1, Length1, Buffer2, Length2, PartialLength, IgnoreCase);
}

int32_t CompareAnsiWithCollation(int32_t Collation, const char* Buffer1, int32_t Length1, bool IgnoreCase,
                                 int32_t PartialLength, int32_t Length2, const char* Buffer2) {
  if (IsBitSet(Collation, clCaseInsensitive)) IgnoreCase = true;
  const int32_t locale = Collation & CollationLocaleMask;
  if (locale != 0) {
    if (const platform::LocaleCollator* c = platform::GetLocaleCollator(locale, OptionsOf(Collation, IgnoreCase))) {
      const int32_t cp = GetLocaleCodePage(locale);
      // These buffers are kept per thread, so repeated comparisons can reuse their memory.
      thread_local std::u16string u1, u2;
      // If either text cannot be decoded, both are compared as bytes below; a decoded text is
      // never set against a raw one.
      if (DecodeAnsi(Buffer1, EffectiveLength(Buffer1, Length1, PartialLength), cp, u1) &&
          DecodeAnsi(Buffer2, EffectiveLength(Buffer2, Length2, PartialLength), cp, u2))
        return platform::CompareWithCollator(*c, u1.data(), int32_t(u1.size()), u2.data(), int32_t(u2.size()));
    }
  }
  return AnsiUnits(Buffer1, Length1, Buffer2, Length2, PartialLength, IgnoreCase);
}

// Only the locale decides the casing; the insensitivity flags are masked off and play no part.
std::u16string UpperCaseWithLocale(int32_t Collation, std::u16string_view Text) {
  const int32_t locale = Collation & CollationLocaleMask;
  if (locale == 0) return MapUpperCase(Text);
  return platform::UpperCaseForLocale(locale, Text);
}

std::u16string LowerCaseWithLocale(int32_t Collation, std::u16string_view Text) {
  const int32_t locale = Collation & CollationLocaleMask;
  if (locale == 0) return MapLowerCase(Text);
  return platform::LowerCaseForLocale(locale, Text);
}

int32_t GetLocaleCodePage(int32_t Locale) {
  Locale &= CollationLocaleMask;
  if (Locale == 0) return 0;
  const platform::LocaleEntry* e = platform::FindLocale(Locale);
  // The 0 for an unknown locale is also the number by which AnsiToUnicode selects the system ANSI
  // code page.
  return e != nullptr ? e->AnsiCodePage : 0;
}

bool IsCollationAvailable(int32_t Collation) {
  const int32_t locale = Collation & CollationLocaleMask;
  if (locale == 0) return true;
  // Makes the same collator request as a comparison under this collation without IgnoreCase, so
  // the answer holds for its exact flags.
  return platform::GetLocaleCollator(locale, OptionsOf(Collation, false)) != nullptr;
}

std::u16string GetCollationVersion(int32_t Collation) {
  const int32_t locale = Collation & CollationLocaleMask;
  if (locale == 0) return u"binary";
  const platform::LocaleCollator* c = platform::GetLocaleCollator(locale, OptionsOf(Collation, false));
  if (c == nullptr) return {};
  return FromUtf8(platform::CollatorVersion(*c));
}

}  // namespace wyv
