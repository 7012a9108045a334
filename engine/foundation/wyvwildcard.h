// The mask matcher of file-name masks and address lists: "*" is the only
// wildcard, characters compare one at a time with or without case.
#pragma once

#include <string_view>

namespace wyv {

// True when Mask matches the whole of Text. "*" matches any run of
// characters, the empty run included; every other character (also "?")
// matches itself. An EscapeChar other than 0 makes the mask character after
// it literal. An empty mask matches nothing, not even an empty text.
// Without CaseSensitive, characters compare through the upper-case map of
// collation 0 (Windows-1252 letters; code units above 255 only equal
// themselves).
bool MatchWildcardMask(std::u16string_view Text, std::u16string_view Mask, char16_t EscapeChar,
                       bool CaseSensitive);

// The upper-case map entry of collation 0 for one code unit: a-z and the
// Windows-1252 lower-case letters 224-254 (not 247) less 32, and the pairs
// 154/138, 156/140, 158/142, 255/159; every other unit maps to itself.
constexpr char16_t UpperCaseCodeUnit(char16_t C) {
  if ((C >= u'a' && C <= u'z') || (C >= 224 && C <= 254 && C != 247)) return char16_t(C - 32);
  switch (C) {
    case 154: return 138;
    case 156: return 140;
    case 158: return 142;
    case 255: return 159;
    default: return C;
  }
}

}  // namespace wyv
