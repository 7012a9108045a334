// Path and file-name routines of the file managers, and the order of file
// names in a file manager's table. The separator is a parameter; by default
// it is the one of the platform's paths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/wyvfiles.h"

namespace wyv {

inline constexpr char16_t PathDelimiter = platform::PathSeparator;

// False when the path starts with the separator or contains ":" followed by
// the separator; otherwise True.
bool IsRelativePath(std::u16string_view Path, char16_t Separator = PathDelimiter);
// The text before the last separator; the whole text when there is none.
std::u16string ExtractFileDir(std::u16string_view Path, char16_t Separator = PathDelimiter);
// The text after the last separator; the whole text when there is none.
std::u16string ExtractFileName(std::u16string_view Path, char16_t Separator = PathDelimiter);
// When the last "." lies after the last separator: the text before that
// dot, but when Extension is given only if the text from the dot equals it
// ignoring case. Otherwise FileName unchanged.
std::u16string RemoveFileExtension(std::u16string_view FileName, std::u16string_view Extension = {},
                                   char16_t Separator = PathDelimiter);
// From the last "." (included) to the end; empty when there is no dot.
std::u16string GetFileExtension(std::u16string_view FileName);
// The text before the last "." followed by NewExtension; unchanged when
// there is no dot.
std::u16string ReplaceFileExtension(std::u16string_view FileName, std::u16string_view NewExtension);
// With OldExtension given and equal to the name's extension (ignoring
// case): the trimmed name with that extension replaced; otherwise the
// trimmed name with NewExtension appended.
std::u16string ChangeFileExtension(std::u16string_view FileName, std::u16string_view OldExtension,
                                   std::u16string_view NewExtension);
// The trimmed path with the separator appended unless it is empty or
// already ends with one.
std::u16string IncludeTrailingBackslash(std::u16string_view Path, char16_t Separator = PathDelimiter);
// The trimmed path without its final separator.
std::u16string ExcludeTrailingBackslash(std::u16string_view Path, char16_t Separator = PathDelimiter);

// Order of names in a file table: -1, 0 or 1. Ignoring case, the upper-case
// map of collation 0 is compared and trailing blanks are ignored (the
// engine's own names); with case, the code units are compared exactly (names
// on disk).
int32_t CompareFileNames(std::u16string_view A, std::u16string_view B, bool CaseInsensitive);

}  // namespace wyv
