// System information and small operating-system services: the millisecond
// tick, sleeping, process and thread IDs, the computer and user name, system
// error texts, folders and the program's own path. Texts are UTF-8; paths use
// "/" and folder paths end with "/".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wyv::platform {

// Milliseconds of a monotonic clock, truncated to 32 bits: it wraps at 2^32
// like the engine's tick count, so differences are taken in unsigned
// arithmetic (EndTicks - BeginTicks).
uint32_t TickCount();
// TickCount as of the kernel's last timer tick: the same clock, behind it by
// less than one tick (1 to 10 ms by the kernel's build), read without the
// clock's counter (a fifth of TickCount's time). For times of whole
// statements and progress intervals, never for waits.
uint32_t CoarseTickCount();

// Suspends the calling thread for at least Milliseconds (0 yields).
void SleepMilliseconds(uint32_t Milliseconds);

// Bytes of physical memory the system has; 0 when it does not say.
int64_t PhysicalMemoryBytes();

int32_t ProcessID();
// The kernel's ID of the calling thread (as shown in /proc/<pid>/task).
int32_t ThreadID();

// The host name, at most MaxComputerNameLength characters.
inline constexpr int32_t MaxComputerNameLength = 15;
std::string ComputerName();

// The login name of the effective user, at most MaxUserNameLength characters;
// the USER / LOGNAME variables when the user database has no entry.
inline constexpr int32_t MaxUserNameLength = 256;
std::string UserName();

// The errno value of the calling thread.
int32_t LastError();

// The system's text for an errno value; empty when the number has none.
std::string SystemErrorMessage(int32_t ErrorCode);

// The working directory with a trailing "/" when it has none (the text stays as getcwd gives it).
std::string CurrentDirectory();

// TMPDIR when set and a directory, else "/tmp"; always ends with "/".
std::string TempDirectory();

// Creates a new empty file "<Dir><Prefix><hex>.TMP" atomically (O_CREAT |
// O_EXCL, mode 0600): hex is the low 16 bits of Unique in upper-case
// hexadecimal (no leading zeros), counting up past names that exist.
// Answers the path of the file it created; empty when none could be created
// (errno tells why). Dir must end with "/".
std::string CreateUniqueTempFile(std::string_view Dir, std::string_view Prefix, uint32_t Unique);

// Well-known folders after the XDG base-directory rules. None is created.
enum class TSpecialFolder {
  LocalAppData,     // XDG_DATA_HOME, default ~/.local/share
  CommonAppData,    // first entry of XDG_DATA_DIRS, default /usr/local/share
  Documents,        // XDG_DOCUMENTS_DIR (user-dirs.dirs), default ~/Documents
  CommonDocuments,  // shared documents: there is no such folder, the user's documents stand in
};
// The folder's path with a trailing "/".
std::string SpecialFolderPath(TSpecialFolder Folder);

// The home directory (HOME, else the user database), with a trailing "/".
std::string HomeDirectory();

// Stand-ins for the system's own folders: "/etc/" and "/usr/lib/".
std::string SystemConfigDirectory();
std::string SystemLibraryDirectory();

// Full path of the running program (/proc/self/exe); empty on failure.
std::string ExecutablePath();

// Kernel release as major and minor number ("6.1.0-13-amd64" gives 6 and 1).
void KernelVersion(int32_t& Major, int32_t& Minor);

}  // namespace wyv::platform
