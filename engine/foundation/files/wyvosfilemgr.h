// The file manager of files on disk. Names that are not in the table are
// looked for on disk; queries go to the file system directly.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/files/wyvfilemgr.h"

namespace wyv {

class TWYVOSFileManager : public TWYVFileManager {
 public:
  explicit TWYVOSFileManager(TWYVEnvironment* EnvironmentToUse);

  // False: names not in the table are looked for on disk.
  bool GetVirtualOnly() override;
  // Names on disk are case-sensitive on this platform.
  bool GetCaseInsensitive() override;
  std::unique_ptr<TWYVFile> CreateFileObject() override;

  // Mask is a path whose last level may hold "*" wildcards (the engine's
  // mask match, under the manager's case rule). Directories are skipped;
  // the names come in file-name order.
  void GetFileNames(std::u16string_view Mask, bool IncludeExtensions,
                    TWYVStringsList& FileNames) override;
  // A directory counts as existing.
  bool FileExists(std::u16string_view Value, bool IsHidden = false) override;
  // 0 when nothing is found or the entry is a directory.
  int64_t FileCreation(std::u16string_view Value, bool IsHidden = false) override;
  int64_t FileModification(std::u16string_view Value, bool IsHidden = false) override;
  int64_t FileSize(std::u16string_view Value, bool IsHidden = false) override;
  bool PathExists(std::u16string_view Value) override;
  // Creates every missing level from the top down; True when the path exists
  // afterwards (an empty path counts).
  bool CreatePath(std::u16string_view Value) override;
  // Removes an empty directory.
  bool DeletePath(std::u16string_view Value) override;
  // fsync of the directory; a failure raises the general exception with the
  // system's text.
  void FlushDirectory(std::u16string_view Value) override;
};

}  // namespace wyv
