// The mask matcher of file-name masks and address lists: "*" is the only
// wildcard, characters compare one at a time with or without case.
#pragma once

#include <string_view>

namespace wyv {

// True when Mask matches the whole of Text. "*" matches any run of
// characters, the empty run included; every other character (also "?")
// matches itself. An EscapeChar other than 0 makes the mask character after
// it literal. An empty mask matches nothing, not even an empty text.
// Without CaseSensitive, characters compare through UpperCaseMap (collation
// 0: Windows-1252 letters; code units above 255 only equal themselves).
bool MatchWildcardMask(std::u16string_view Text, std::u16string_view Mask, char16_t EscapeChar,
                       bool CaseSensitive);

}  // namespace wyv
