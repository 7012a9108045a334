/*
 * Answers file and folder queries from the file system and supplies the TWYVOSFile objects that do
 * the actual reading and writing. The file queries share FindEntry, which settles a wildcard on a
 * single entry before asking for its details, while GetFileNames hands out every matching file.
 * Both take the last path level as the mask and compare UTF-16 names under the manager's case
 * rule, converting to UTF-8 at the platform boundary.
 */
#include "engine/foundation/files/wyvosfilemgr.h"

#include <algorithm>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/files/wyvfilepath.h"
#include "engine/foundation/files/wyvosfile.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/text/wyvwildcard.h"
#include "platform/wyvfiles.h"

namespace wyv {

namespace {

struct MaskParts {
  std::string Directory;  // as the file system takes it
  std::u16string NameMask;
};

MaskParts SplitMask(std::u16string_view Mask) {
  size_t p = Mask.rfind(PathDelimiter);
  if (p == std::u16string_view::npos) return MaskParts{".", std::u16string(Mask.begin(), Mask.end())};
  std::u16string_view name = Mask.substr(p + 1);
  std::string dir = p == 0 ? std::string(1, char(PathDelimiter)) : ToUtf8(Mask.substr(0, p));
  return MaskParts{std::move(dir), std::u16string(name.begin(), name.end())};
}

}  // namespace

TWYVOSFileManager::TWYVOSFileManager(TWYVEnvironment* EnvironmentToUse) : TWYVFileManager(EnvironmentToUse) {}

bool TWYVOSFileManager::GetVirtualOnly() { return false; }

bool TWYVOSFileManager::GetCaseInsensitive() { return !platform::FileNamesCaseSensitive; }

std::unique_ptr<TWYVFile> TWYVOSFileManager::CreateFileObject() { return std::make_unique<TWYVOSFile>(this); }

// The entries that Value names: the name itself when its last level holds no
// wildcard, else every entry of the folder that matches.
static bool FindEntry(TWYVOSFileManager& Manager, std::u16string_view Value, platform::FileInfo& Info) {
  if (Value.empty()) return false;
  MaskParts parts = SplitMask(Value);
  if (parts.NameMask.find(u'*') == std::u16string::npos) return platform::GetFileInfo(ToUtf8(Value), Info);
  const bool caseSensitive = !Manager.CaseInsensitive();
  bool found = false;
  std::u16string best;
  std::string bestName;
  platform::ListDirectoryNames(parts.Directory, [&](const std::string& Name, bool) {
    std::u16string name = FromUtf8(Name);
    // Keeps the match that sorts first, so the order in which the folder is listed matters only
    // between names that compare equal. Folders compete too, unlike in GetFileNames.
    if (MatchWildcardMask(name, parts.NameMask, 0, caseSensitive) &&
        (!found || CompareFileNames(name, best, !caseSensitive) < 0)) {
      found = true;
      best = std::move(name);
      // The name as listed is kept for the lookup, so nothing depends on converting the UTF-16
      // form back.
      bestName = Name;
    }
    return true;
  });
  // The one entry chosen is looked up; gone since the listing, it is not found.
  const std::string& dir = parts.Directory;
  // The root folder already ends in the delimiter and gets no second one.
  return found && platform::GetFileInfo(dir + (dir.ends_with('/') ? "" : "/") + bestName, Info);
}

void TWYVOSFileManager::GetFileNames(std::u16string_view Mask, bool IncludeExtensions,
                                     TWYVStringsList& FileNames) {
  if (Mask.empty()) return;
  MaskParts parts = SplitMask(Mask);
  const bool caseSensitive = !CaseInsensitive();
  std::vector<std::u16string> found;
  platform::ListDirectoryNames(parts.Directory, [&](const std::string& Name, bool IsDirectory) {
    if (IsDirectory) return true;
    std::u16string name = FromUtf8(Name);
    if (MatchWildcardMask(name, parts.NameMask, 0, caseSensitive)) found.push_back(std::move(name));
    return true;
  });
  // Sorted by full name, before extensions are cut: without them, a.x and a.y are both added as a.
  std::sort(found.begin(), found.end(), [caseSensitive](const std::u16string& a, const std::u16string& b) {
    return CompareFileNames(a, b, !caseSensitive) < 0;
  });
  for (std::u16string& name : found)
    FileNames.Add(IncludeExtensions ? std::move(name) : RemoveFileExtension(name));
}

bool TWYVOSFileManager::FileExists(std::u16string_view Value, bool /*IsHidden*/) {
  platform::FileInfo info;
  return FindEntry(*this, Value, info);
}

int64_t TWYVOSFileManager::FileCreation(std::u16string_view Value, bool /*IsHidden*/) {
  platform::FileInfo info;
  if (!FindEntry(*this, Value, info) || info.IsDirectory) return 0;
  return LocalUnixMillisecondsToTimestamp(info.CreatedLocalMs);
}

int64_t TWYVOSFileManager::FileModification(std::u16string_view Value, bool /*IsHidden*/) {
  platform::FileInfo info;
  if (!FindEntry(*this, Value, info) || info.IsDirectory) return 0;
  return LocalUnixMillisecondsToTimestamp(info.ModifiedLocalMs);
}

int64_t TWYVOSFileManager::FileSize(std::u16string_view Value, bool /*IsHidden*/) {
  platform::FileInfo info;
  if (!FindEntry(*this, Value, info) || info.IsDirectory) return 0;
  return info.Size;
}

bool TWYVOSFileManager::PathExists(std::u16string_view Value) {
  platform::FileInfo info;
  return !Value.empty() && platform::GetFileInfo(ToUtf8(Value), info) && info.IsDirectory;
}

// Recurses to the parent before making its own level. If only a exists, a/b/c first asks for a/b,
// which finds a and is made, and then c is made; a level that fails stops those below it.
bool TWYVOSFileManager::CreatePath(std::u16string_view Value) {
  if (Value.empty()) return true;
  std::u16string dir = ExcludeTrailingBackslash(Value);
  if (dir.empty() || PathExists(dir)) return true;
  // A folder that another thread or process made meanwhile counts as made:
  // sessions opening the same new database at once all succeed.
  const auto make = [&] { return platform::CreateDirectoryName(ToUtf8(dir)) || PathExists(dir); };
  std::u16string parent = ExtractFileDir(dir);
  // ExtractFileDir gives the name back unchanged here, and passing it on would recurse without
  // end.
  if (parent == dir) return make();  // one relative level
  return CreatePath(parent) && make();
}

bool TWYVOSFileManager::DeletePath(std::u16string_view Value) {
  // An empty path counts as success, as in CreatePath.
  if (Value.empty()) return true;
  return platform::RemoveDirectoryName(ToUtf8(ExcludeTrailingBackslash(Value)));
}

void TWYVOSFileManager::FlushDirectory(std::u16string_view Value) {
  if (!platform::SyncDirectoryName(ToUtf8(ExcludeTrailingBackslash(Value))))
    throw EWYVGeneralException(FromUtf8(platform::FileErrorText(platform::LastFileError())));
}

}  // namespace wyv
