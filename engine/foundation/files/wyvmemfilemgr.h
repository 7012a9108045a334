// The file manager of memory files: a name exists only once it has been
// created in the table, and files keep their contents after their last
// stream is released.
#pragma once

#include <memory>

#include "engine/foundation/files/wyvfilemgr.h"

namespace wyv {

class TWYVMemoryFileManager : public TWYVFileManager {
 public:
  explicit TWYVMemoryFileManager(TWYVEnvironment* EnvironmentToUse);
  std::unique_ptr<TWYVFile> CreateFileObject() override;
};

}  // namespace wyv
