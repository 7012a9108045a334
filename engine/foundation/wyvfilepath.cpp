/*
 * Works on UTF-16 paths purely as text. Most functions cut at the last separator or the last dot
 * and return a string of their own, so a result does not depend on the lifetime of the view passed
 * in. Extensions are compared through CompareFileNames without regard to case, and they carry
 * their leading dot throughout. ChangeFileExtension and the two trailing-backslash functions trim
 * the text first; the others take it as it stands.
 */
#include "engine/foundation/wyvfilepath.h"

#include <algorithm>

#include "engine/foundation/wyvwildcard.h"

namespace wyv {

namespace {

constexpr size_t npos = std::u16string_view::npos;

// Blanks (code 32) off both ends, then CR LF pairs off both ends.
std::u16string_view TrimPathBlanks(std::u16string_view Text) {
  while (!Text.empty() && Text.front() == u' ') Text.remove_prefix(1);
  while (!Text.empty() && Text.back() == u' ') Text.remove_suffix(1);
  while (Text.size() >= 2 && Text[0] == u'\r' && Text[1] == u'\n') Text.remove_prefix(2);
  while (Text.size() >= 2 && Text[Text.size() - 2] == u'\r' && Text.back() == u'\n') Text.remove_suffix(2);
  // A blank that stood behind a leading CR LF is kept, because the blank loops have already run:
  // CR LF, blank, "a" gives " a".
  return Text;
}

std::u16string_view WithoutTrailingBlanks(std::u16string_view Text) {
  while (!Text.empty() && Text.back() == u' ') Text.remove_suffix(1);
  return Text;
}

bool SameNameIgnoringCase(std::u16string_view A, std::u16string_view B) {
  return CompareFileNames(A, B, true) == 0;
}

}  // namespace

// Returns -1, 0 or 1 in code unit order, a name that is a prefix of the other coming first.
// Trailing blanks are dropped only when case is ignored, so "A.TXT " equals "a.txt" there but not
// in the exact comparison.
int32_t CompareFileNames(std::u16string_view A, std::u16string_view B, bool CaseInsensitive) {
  if (CaseInsensitive) {
    A = WithoutTrailingBlanks(A);
    B = WithoutTrailingBlanks(B);
  }
  const size_t n = std::min(A.size(), B.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t a = A[i];
    char16_t b = B[i];
    if (CaseInsensitive) {
      a = UpperCaseCodeUnit(a);
      b = UpperCaseCodeUnit(b);
    }
    if (a != b) return a < b ? -1 : 1;
  }
  if (A.size() == B.size()) return 0;
  return A.size() < B.size() ? -1 : 1;
}

bool IsRelativePath(std::u16string_view Path, char16_t Separator) {
  if (!Path.empty() && Path.front() == Separator) return false;
  // The array has no terminating zero, so the view below needs its length of 2.
  const char16_t drive[2] = {u':', Separator};
  return Path.find(std::u16string_view(drive, 2)) == npos;
}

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
  // A dot before the last separator belongs to a directory: in "dir.d\name" the dot is at 3 and
  // the separator at 5, and the name comes back unchanged.
  if (dot == npos || (sep != npos && dot < sep)) return std::u16string(FileName);
  // An empty Extension accepts whatever extension is there.
  if (!Extension.empty() && !SameNameIgnoringCase(FileName.substr(dot), Extension))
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

// The extension is replaced only when it equals OldExtension; otherwise the new one is appended.
// With ".txt" and ".bak", "a.txt" becomes "a.bak", while "a.dat" becomes "a.dat.bak".
std::u16string ChangeFileExtension(std::u16string_view FileName, std::u16string_view OldExtension,
                                   std::u16string_view NewExtension) {
  std::u16string_view trimmed = TrimPathBlanks(FileName);
  if (!OldExtension.empty() && SameNameIgnoringCase(OldExtension, GetFileExtension(trimmed)))
    return ReplaceFileExtension(trimmed, NewExtension);
  std::u16string result(trimmed);
  result += NewExtension;
  return result;
}

std::u16string IncludeTrailingBackslash(std::u16string_view Path, char16_t Separator) {
  std::u16string result(TrimPathBlanks(Path));
  // An empty path stays empty, since a lone separator would no longer be a relative path.
  if (!result.empty() && result.back() != Separator) result += Separator;
  return result;
}

std::u16string ExcludeTrailingBackslash(std::u16string_view Path, char16_t Separator) {
  std::u16string result(TrimPathBlanks(Path));
  // Removes one separator at most.
  if (!result.empty() && result.back() == Separator) result.pop_back();
  return result;
}

}  // namespace wyv
