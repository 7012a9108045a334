/*
 * Takes paths and file names apart and puts them together purely as text, without looking at any
 * disk, and supplies the comparison that orders file names. Results are new strings, so the
 * caller's text is never changed.
 */
#include "engine/foundation/files/wyvfilepath.h"

#include <algorithm>

#include "engine/foundation/text/wyvstring.h"

namespace wyv {

namespace {

constexpr size_t npos = std::u16string_view::npos;

}  // namespace

int32_t CompareFileNames(std::u16string_view A, std::u16string_view B, bool CaseInsensitive) {
  if (CaseInsensitive) return CompareTextCaseInsensitive(A, B);
  // Names on disk differ by any code unit, trailing blanks included.
  const size_t n = std::min(A.size(), B.size());
  for (size_t i = 0; i < n; ++i)
    if (A[i] != B[i]) return A[i] < B[i] ? -1 : 1;
  // When one name is the start of the other, the shorter sorts first: "ab" comes before "abc".
  if (A.size() == B.size()) return 0;
  return A.size() < B.size() ? -1 : 1;
}

bool IsRelativePath(std::u16string_view Path, char16_t Separator) {
  if (!Path.empty() && Path.front() == Separator) return false;
  // With a backslash as separator, "C:\data" is not relative, while "C:data" counts as relative
  // because no separator follows the colon.
  const char16_t drive[2] = {u':', Separator};
  return Path.find(std::u16string_view(drive, 2)) == npos;
}

// The separator itself is dropped, so "C:\a.txt" gives "C:" and a file directly under a leading
// separator gives an empty text.
std::u16string ExtractFileDir(std::u16string_view Path, char16_t Separator) {
  size_t p = Path.rfind(Separator);
  return std::u16string(p == npos ? Path : Path.substr(0, p));
}

std::u16string ExtractFileName(std::u16string_view Path, char16_t Separator) {
  size_t p = Path.rfind(Separator);
  return std::u16string(p == npos ? Path : Path.substr(p + 1));
}

std::u16string RemoveFileExtension(std::u16string_view FileName, std::u16string_view Extension,
                                   char16_t Separator) {
  size_t dot = FileName.rfind(u'.');
  size_t sep = FileName.rfind(Separator);
  // A dot before the last separator belongs to a folder: "a.b\c" has no extension to remove.
  if (dot == npos || (sep != npos && dot < sep)) return std::u16string(FileName);
  if (!Extension.empty() && !SameTextCaseInsensitive(FileName.substr(dot), Extension))
    return std::u16string(FileName);
  return std::u16string(FileName.substr(0, dot));
}

std::u16string GetFileExtension(std::u16string_view FileName) {
  size_t dot = FileName.rfind(u'.');
  return dot == npos ? std::u16string() : std::u16string(FileName.substr(dot));
}

std::u16string ReplaceFileExtension(std::u16string_view FileName, std::u16string_view NewExtension) {
  size_t dot = FileName.rfind(u'.');
  if (dot == npos) return std::u16string(FileName);
  std::u16string result(FileName.substr(0, dot));
  result += NewExtension;
  return result;
}

// The old extension is compared with its dot. "t.dat" with ".DAT" and ".bak" becomes "t.bak"; with
// an empty old extension it becomes "t.dat.bak".
std::u16string ChangeFileExtension(std::u16string_view FileName, std::u16string_view OldExtension,
                                   std::u16string_view NewExtension) {
  const std::u16string trimmed = TrimBlanks(FileName);
  if (!OldExtension.empty() && SameTextCaseInsensitive(OldExtension, GetFileExtension(trimmed)))
    return ReplaceFileExtension(trimmed, NewExtension);
  std::u16string result(trimmed);
  result += NewExtension;
  return result;
}

std::u16string IncludeTrailingBackslash(std::u16string_view Path, char16_t Separator) {
  std::u16string result(TrimBlanks(Path));
  // An empty path stays empty, since a lone separator would turn it into the root.
  if (!result.empty() && result.back() != Separator) result += Separator;
  return result;
}

std::u16string ExcludeTrailingBackslash(std::u16string_view Path, char16_t Separator) {
  std::u16string result(TrimBlanks(Path));
  // Only one separator is taken off, and a path that is just a separator becomes empty.
  if (!result.empty() && result.back() == Separator) result.pop_back();
  return result;
}

}  // namespace wyv
