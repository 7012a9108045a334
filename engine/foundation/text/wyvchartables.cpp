/*
 * Classifies the 256 Windows-1252 codes and maps letter case from tables worked out at compile
 * time. ClassesOf gives each code a mask of classes, and both case mappings start from that mask,
 * so a change to a letter class also changes the case maps. The character sets repeat the masks as
 * bitmaps, built together on the first request for one of them. Separately, two copies of the
 * platform's decimal separator are filled at start-up and change again only when
 * RefreshDecimalSeparators is called.
 */
#include "engine/foundation/text/wyvchartables.h"

#include <atomic>

#include "platform/wyvdecimalsep.h"

namespace wyv {

namespace {

constexpr bool InRange(int c, int lo, int hi) { return c >= lo && c <= hi; }

// The letters of Windows-1252 outside ASCII.
constexpr bool IsAnsiLetter(int c) {
  return c == 131 || c == 138 || c == 140 || c == 142 || c == 154 || c == 156 || c == 158 || c == 159 ||
         InRange(c, 192, 214) || InRange(c, 216, 246) || InRange(c, 248, 255);
}
constexpr bool IsAsciiLetter(int c) { return InRange(c, 'A', 'Z') || InRange(c, 'a', 'z'); }
constexpr bool IsDigit(int c) { return InRange(c, '0', '9'); }
constexpr bool OneOf(int c, std::u16string_view chars) { return chars.find(char16_t(c)) != std::u16string_view::npos; }

constexpr uint32_t ClassesOf(int c) {
  uint32_t m = 0;
  if (OneOf(c, u"dDmMyY")) m |= ccDateFormatLetters;
  if (OneOf(c, u"hHmMsSzZnN")) m |= ccTimeFormatLetters;
  if (OneOf(c, u"aAmMpP")) m |= ccAMPMLetters;
  if (c <= 32) m |= ccBlankChars;
  // Space, digits, hyphen and parentheses may occur inside an identifier but not start one;
  // compare ccIdentifierStartChars below.
  const bool ident = c == 32 || OneOf(c, u"_-()") || IsAsciiLetter(c) || IsDigit(c) || IsAnsiLetter(c);
  if (ident) m |= ccIdentifierChars;
  if (ident || c == '.') m |= ccAuthorizationNameChars;
  if (c == '_' || IsAsciiLetter(c) || IsAnsiLetter(c)) m |= ccIdentifierStartChars;
  // Holds only letters whose capital lies exactly 32 below, because UpperOf subtracts 32 from
  // every member. 223 and 255 are therefore left out, as is 247, which is no letter.
  if (InRange(c, 'a', 'z') || InRange(c, 224, 246) || InRange(c, 248, 254)) m |= ccLowerCaseLetters;
  if (InRange(c, 'A', 'Z') || InRange(c, 192, 214) || InRange(c, 216, 222)) m |= ccUpperCaseLetters;
  if (IsAsciiLetter(c) || IsDigit(c)) m |= ccAlphanumericChars;
  if (IsDigit(c)) m |= ccDigitChars;
  if (IsAsciiLetter(c) || IsAnsiLetter(c)) m |= ccWordLetters;
  // Exactly the codes that are neither ASCII digits nor letters of either kind, so a new letter in
  // IsAnsiLetter must leave these ranges. The underscore (95) separates words although identifiers
  // may contain it.
  if (InRange(c, 0, 47) || InRange(c, 58, 64) || InRange(c, 91, 96) || InRange(c, 123, 130) ||
      InRange(c, 132, 137) || c == 139 || c == 141 || InRange(c, 143, 153) || c == 155 || c == 157 ||
      InRange(c, 160, 191) || c == 215 || c == 247) {
    m |= ccWordSeparatorChars;
  }
  if (c == 10 || c == 13) m |= ccLineBreakChars;
  if (c == '"' || c == '\'') m |= ccQuoteChars;
  if (c == 'E' || c == 'e') m |= ccExponentChars;
  if (c == '+' || c == '-') m |= ccSignChars;
  if (c == 's' || c == 'S') m |= ccPlaceholderLetters;
  if (c <= 32 || c == ',') m |= ccCommaTextSpecialChars;
  if (OneOf(c, u"<>/")) m |= ccMarkupChars;
  return m;
}

constexpr std::array<uint32_t, 256> BuildClassMasks() {
  std::array<uint32_t, 256> a{};
  for (int c = 0; c < 256; ++c) a[size_t(c)] = ClassesOf(c);
  return a;
}

// 'a' (97) gives 65 and 224 gives 192 by the fixed distance; the four pairs in the switch lie at
// other distances. Letters without a partner here, such as 131 and 223, stay as they are.
constexpr int UpperOf(int c) {
  if (ClassesOf(c) & ccLowerCaseLetters) return c - 32;
  switch (c) {
    case 154: return 138;
    case 156: return 140;
    case 158: return 142;
    case 255: return 159;
    default: return c;
  }
}

constexpr int LowerOf(int c) {
  if (ClassesOf(c) & ccUpperCaseLetters) return c + 32;
  switch (c) {
    case 138: return 154;
    case 140: return 156;
    case 142: return 158;
    case 159: return 255;
    default: return c;
  }
}

constexpr std::array<uint8_t, 256> BuildAnsiMap(bool Upper) {
  std::array<uint8_t, 256> a{};
  for (int c = 0; c < 256; ++c) a[size_t(c)] = uint8_t(Upper ? UpperOf(c) : LowerOf(c));
  return a;
}

constexpr std::array<char16_t, 65536> BuildWideMap(bool Upper) {
  std::array<char16_t, 65536> a{};
  // Code units from 256 up map to themselves, so only the first 256 entries ever change a
  // character.
  for (int c = 0; c < 65536; ++c) a[size_t(c)] = char16_t(c < 256 ? (Upper ? UpperOf(c) : LowerOf(c)) : c);
  return a;
}

}  // namespace

// Constant initialization lets start-up code of other units read these tables whatever the order
// in which units are initialized.
constinit const std::array<uint32_t, 256> CharClassMasks = BuildClassMasks();
constinit const std::array<uint8_t, 256> AnsiUpperCaseMap = BuildAnsiMap(true);
constinit const std::array<uint8_t, 256> AnsiLowerCaseMap = BuildAnsiMap(false);
constinit const std::array<char16_t, 65536> UpperCaseMap = BuildWideMap(true);
constinit const std::array<char16_t, 65536> LowerCaseMap = BuildWideMap(false);

// ---------------------------------------------------------------------------
// TWYVCharSet

void TWYVCharSet::AddChar(char16_t Value) {
  // The bitmap holds only positive numbers, so character c is bit c + 1 and character 0 is bit 1.
  // BitCount must reach that bit, since forward searches start only below it: 'A' (65) needs bit
  // 66 and a BitCount of at least 66.
  if (FBitmap.BitCount() < int32_t(Value) + 1) FBitmap.SetBitCount(int32_t(Value) + 1);
  FBitmap.SetBit(int32_t(Value) + 1);
}

void TWYVCharSet::AddCharRange(char16_t FromValue, char16_t ToValue) {
  if (FBitmap.BitCount() < int32_t(ToValue) + 1) FBitmap.SetBitCount(int32_t(ToValue) + 1);
  // The 32-bit counter lets the loop end when ToValue is 0xFFFF, where a char16_t would wrap to 0.
  // A reversed range adds no character.
  for (int32_t c = FromValue; c <= int32_t(ToValue); ++c) FBitmap.SetBit(c + 1);
}

std::u16string TWYVCharSet::GetAsString() const {
  std::u16string s;
  for (int32_t v = 0; FBitmap.NextBitSet(v);) s.push_back(char16_t(v - 1));
  return s;
}

namespace {

struct TCharClassSets {
  TWYVCharSet Sets[CharClassCount];
  TCharClassSets() {
    for (int c = 0; c < 256; ++c) {
      for (int k = 0; k < CharClassCount; ++k) {
        // Bit k of the mask selects Sets[k], so the index in each accessor below must equal the
        // bit number of its class constant.
        if (CharClassMasks[size_t(c)] & (1u << k)) Sets[k].AddChar(char16_t(c));
      }
    }
  }
};

const TCharClassSets& ClassSets() {
  // Built once, on first use, also when several threads arrive together; the references handed out
  // stay valid until static objects are destroyed at exit.
  static const TCharClassSets sets;
  return sets;
}

}  // namespace

const TWYVCharSet& DateFormatLetters() { return ClassSets().Sets[0]; }
const TWYVCharSet& TimeFormatLetters() { return ClassSets().Sets[1]; }
const TWYVCharSet& AMPMLetters() { return ClassSets().Sets[2]; }
const TWYVCharSet& BlankChars() { return ClassSets().Sets[3]; }
const TWYVCharSet& IdentifierChars() { return ClassSets().Sets[4]; }
const TWYVCharSet& AuthorizationNameChars() { return ClassSets().Sets[5]; }
const TWYVCharSet& IdentifierStartChars() { return ClassSets().Sets[6]; }
const TWYVCharSet& LowerCaseLetters() { return ClassSets().Sets[7]; }
const TWYVCharSet& UpperCaseLetters() { return ClassSets().Sets[8]; }
const TWYVCharSet& AlphanumericChars() { return ClassSets().Sets[9]; }
const TWYVCharSet& DigitChars() { return ClassSets().Sets[10]; }
const TWYVCharSet& WordLetters() { return ClassSets().Sets[11]; }
const TWYVCharSet& WordSeparatorChars() { return ClassSets().Sets[12]; }
const TWYVCharSet& LineBreakChars() { return ClassSets().Sets[13]; }
const TWYVCharSet& QuoteChars() { return ClassSets().Sets[14]; }
const TWYVCharSet& ExponentChars() { return ClassSets().Sets[15]; }
const TWYVCharSet& SignChars() { return ClassSets().Sets[16]; }
const TWYVCharSet& PlaceholderLetters() { return ClassSets().Sets[17]; }
const TWYVCharSet& CommaTextSpecialChars() { return ClassSets().Sets[18]; }
const TWYVCharSet& MarkupChars() { return ClassSets().Sets[19]; }

const TWYVCharSet* CharSetOfClass(TWYVCharClass Class) {
  for (int k = 0; k < CharClassCount; ++k) {
    // Matches a single class bit only; zero or a combination of classes falls through to null.
    if (uint32_t(Class) == (1u << k)) return &ClassSets().Sets[k];
  }
  return nullptr;
}

std::u16string MapUpperCase(std::u16string_view Text) {
  std::u16string s(Text.size(), u'\0');
  // The table has an entry for every char16_t value, so the index needs no check, and the result
  // is as long as Text.
  for (size_t i = 0; i < Text.size(); ++i) s[i] = UpperCaseMap[Text[i]];
  return s;
}

std::u16string MapLowerCase(std::u16string_view Text) {
  std::u16string s(Text.size(), u'\0');
  for (size_t i = 0; i < Text.size(); ++i) s[i] = LowerCaseMap[Text[i]];
  return s;
}

// ---------------------------------------------------------------------------
// Decimal-separator copies

namespace {
// Constant-initialized, so a read before this unit's start-up sees ".".
constinit std::atomic<char16_t> GFloatSeparatorCopy{u'.'};
constinit std::atomic<char16_t> GDecimalSeparatorCopy{u'.'};
}  // namespace

char16_t FloatSeparatorCopy() noexcept { return GFloatSeparatorCopy.load(std::memory_order_relaxed); }
char16_t DecimalSeparatorCopy() noexcept { return GDecimalSeparatorCopy.load(std::memory_order_relaxed); }

// Relaxed order is enough because each copy is a value on its own and publishes no other data. The
// two stores are separate, so a concurrent reader may briefly see one new and one old separator.
void RefreshDecimalSeparators() noexcept {
  const char16_t sep = platform::CurrentDecimalSeparator();
  GFloatSeparatorCopy.store(sep, std::memory_order_relaxed);
  GDecimalSeparatorCopy.store(sep, std::memory_order_relaxed);
}

namespace {
// Unit start: copy the platform's separator into both copies.
[[maybe_unused]] const bool GSeparatorsRefreshed = (RefreshDecimalSeparators(), true);
}  // namespace

}  // namespace wyv
