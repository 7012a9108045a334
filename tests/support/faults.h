// The file operations the crash tests stop a child process at (through the
// platform file layer's operation hook).
#pragma once

#include <cstdint>

#include "platform/wyvfiles.h"

namespace wyv {

// Every write, sync and truncation: each is a moment a crash may leave the
// files in.
inline constexpr uint32_t kWritesSyncsAndTruncates = platform::FileOperationBit(platform::FileOperationKind::Write) |
                                                     platform::FileOperationBit(platform::FileOperationKind::Sync) |
                                                     platform::FileOperationBit(platform::FileOperationKind::Truncate);

}  // namespace wyv
