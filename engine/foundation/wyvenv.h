// The engine's view of the operating system: folders, unique temporary files,
// the computer and user name, process and thread IDs, the millisecond tick
// with wrap-safe elapsed time, sleeping and system error texts.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/text/wyvlocale.h"

namespace wyv {

enum TWYVOSPlatform : int32_t { opUnknown = 0, opWindows9x = 1, opWindowsNT = 2 };

// EndTicks - BeginTicks in 32-bit unsigned arithmetic: one wrap of the tick
// count between the two readings still gives the right interval.
constexpr uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) {
  return EndTicks - BeginTicks;
}

// Suspends the calling thread (lock retries, back-off loops, sweeps).
void SleepMilliseconds(uint32_t Milliseconds);

// The system's message text for an error number; empty when it has none.
std::u16string GetSystemErrorMessage(int32_t ErrorCode);

// Every operating-system answer is computed on each call, so the getters are
// static and may be called without an environment object. The engine manager
// and the application each keep one environment (it also carries the locale
// list).
class TWYVEnvironment : public TWYVLocaleList {
 public:
  TWYVEnvironment() = default;
  virtual ~TWYVEnvironment() = default;
  TWYVEnvironment(const TWYVEnvironment&) = delete;
  TWYVEnvironment& operator=(const TWYVEnvironment&) = delete;

  // Folders end with "/".
  static std::u16string GetCurrentDirectory();
  static std::u16string GetTempDirectory();
  // Creates a new, empty file "wyv<hex>.TMP" in the temporary folder and
  // answers its path. The current tick count seeds the number; the file is
  // created exclusively, so two callers never receive the same name. Empty
  // when no file could be created.
  static std::u16string GetTempFileName();
  // Stand-ins for the system's own folders ("/etc/", "/usr/lib/").
  static std::u16string GetWindowsDirectory();
  static std::u16string GetSystemDirectory();
  // The user's local application data (XDG_DATA_HOME), the shared
  // application data (first of XDG_DATA_DIRS) and the documents folder
  // (XDG_DOCUMENTS_DIR). None is created.
  static std::u16string GetAppDataDirectory();
  static std::u16string GetCommonDataDirectory();
  static std::u16string GetDocumentsDirectory();
  // The running program's full path.
  static std::u16string GetModuleFileName();
  // At most 15 characters.
  static std::u16string GetComputerName();
  // At most 256 characters.
  static std::u16string GetUserName();
  static int32_t GetProcessID();
  // Of the calling thread.
  static int32_t GetThreadID();
  // The calling thread's last system error number.
  static int32_t GetLastError();
  // The kernel's major and minor version as a Currency amount in units of
  // 1/10,000 ("6.1" gives 61,000; "5.15" gives 51,500).
  static int64_t GetOSVersion();
  // The engine follows its NT-family behaviour on this system.
  static TWYVOSPlatform GetOSPlatform() { return opWindowsNT; }
  // Milliseconds of a monotonic clock, wrapping at 2^32.
  static uint32_t GetTickCount();
  // GetTickCount as of the system's last timer tick (behind it by less than
  // a tick, 1 to 10 ms), cheaper to read: for times of whole statements.
  static uint32_t GetCoarseTickCount();
};

}  // namespace wyv
