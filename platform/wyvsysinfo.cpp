/*
 * Answers questions about the machine, the process and the user's folders by asking the kernel,
 * the environment and the user database anew on each call; no answer is cached. The folder
 * functions share one pattern: an environment variable counts only when it holds an absolute path,
 * otherwise a default or the user database steps in, and WithSlash closes the result. Failures
 * mostly show as an empty text or 0. The thread's errno is the one shared state: LastError reads
 * it, and CreateUniqueTempFile leaves its reason there.
 */
#include "platform/wyvsysinfo.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

namespace wyv::platform {

namespace {

// An empty path becomes "/", "/tmp" becomes "/tmp/", and "/tmp/" stays as it is.
std::string WithSlash(const std::string& Path) {
  if (!Path.empty() && Path.back() == '/') return Path;
  std::string out;
  out.reserve(Path.size() + 1);
  out.append(Path).push_back('/');
  return out;
}

// The first MaxChars code points of UTF-8 text.
std::string CutCodePoints(const std::string& Text, int32_t MaxChars) {
  int32_t chars = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    if ((uint8_t(Text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    // The cut falls on the first byte of the code point after the last one kept, so no sequence is
    // split: "aéb" cut to 2 gives the 3 bytes of "aé".
    if (chars == MaxChars) return Text.substr(0, i);
    ++chars;
  }
  return Text;
}

std::string EnvText(const char* Name) {
  const char* v = std::getenv(Name);
  return v ? std::string(v) : std::string();
}

bool IsDirectory(const std::string& Path) {
  struct stat st;
  return !Path.empty() && ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string PasswdHome() {
  std::vector<char> buf(16384);
  struct passwd pw;
  struct passwd* res = nullptr;
  // A user without an entry gives 0 with a null res, so both are tested. The entry's texts lie in
  // buf and are copied into the result before buf goes.
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir)
    return res->pw_dir;
  return {};
}

// Value of KEY="..." in ~/.config/user-dirs.dirs with $HOME expanded.
std::string UserDirsEntry(const std::string& Key, const std::string& Home) {
  std::string config = EnvText("XDG_CONFIG_HOME");
  if (config.empty() || config[0] != '/') config = Home + ".config";
  std::ifstream in(WithSlash(config) + "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Comparing the "=" as well keeps a longer key that begins with Key from matching. The first
    // matching line decides, even when its value is unusable.
    if (line.compare(0, Key.size() + 1, Key + "=") != 0) continue;
    std::string value = line.substr(Key.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // Home already ends with "/", so the slash after $HOME is dropped: "$HOME/Docs" with Home
    // "/home/u/" gives "/home/u/Docs".
    if (value.compare(0, 5, "$HOME") == 0) {
      std::string rest = value.substr(5);
      if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
      value = Home + rest;
    }
    if (!value.empty() && value[0] == '/') return WithSlash(value);
    return {};
  }
  return {};
}

}  // namespace

uint32_t TickCount() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Widened to 64 bits before multiplying; the cast below then keeps the low 32 bits, which wrap
  // after about 49.7 days.
  uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
  return uint32_t(ms);
}

uint32_t CoarseTickCount() {
  struct timespec ts;
  // The fallback reads the same monotonic clock, so its ticks stay comparable with coarse ones.
  if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return TickCount();
  const uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
  return uint32_t(ms);
}

void SleepMilliseconds(uint32_t Milliseconds) {
  if (Milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  struct timespec req;
  req.tv_sec = time_t(Milliseconds / 1000u);
  // Must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
  req.tv_nsec = long(Milliseconds % 1000u) * 1000000L;
  // A signal ends the sleep early and leaves the remaining time in req, so the next round sleeps
  // only the rest; any other error ends the loop.
  while (::nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

int64_t PhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return 0;
  return int64_t(pages) * int64_t(size);
}

int32_t ProcessID() { return int32_t(::getpid()); }

int32_t ThreadID() { return int32_t(::syscall(SYS_gettid)); }

std::string ComputerName() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The last byte is withheld and stays zero, since a truncated host name need not be terminated.
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return CutCodePoints(buf, MaxComputerNameLength);
}

std::string UserName() {
  std::string name;
  std::vector<char> buf(16384);
  struct passwd pw;
  struct passwd* res = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_name)
    name = res->pw_name;
  if (name.empty()) name = EnvText("USER");
  if (name.empty()) name = EnvText("LOGNAME");
  return CutCodePoints(name, MaxUserNameLength);
}

// Call it directly after the failing call, as library calls in between may change errno.
int32_t LastError() { return int32_t(errno); }

std::string SystemErrorMessage(int32_t ErrorCode) {
  // A number without a name of its own has no message (glibc would answer
  // "Unknown error N").
  if (ErrorCode <= 0 || ::strerrorname_np(ErrorCode) == nullptr) return {};
  char buf[256] = {};
  // The GNU strerror_r answers a pointer that need not be buf.
  const char* text = ::strerror_r(ErrorCode, buf, sizeof buf);
  return text ? std::string(text) : std::string();
}

std::string CurrentDirectory() {
  std::vector<char> buf(PATH_MAX + 1);
  if (::getcwd(buf.data(), buf.size()) == nullptr) return {};
  return WithSlash(buf.data());
}

std::string TempDirectory() {
  std::string dir = EnvText("TMPDIR");
  // The fallback itself is not checked for existence.
  if (dir.empty() || dir[0] != '/' || !IsDirectory(dir)) dir = "/tmp";
  return WithSlash(dir);
}

std::string CreateUniqueTempFile(std::string_view Dir, std::string_view Prefix, uint32_t Unique) {
  uint32_t number = Unique & 0xFFFFu;
  int lastErrno = EEXIST;
  // At most 65536 rounds, so each 16-bit number is tried once: starting from 0xFFFE the names run
  // FFFE, FFFF, 0, 1 and so on.
  for (uint32_t attempt = 0; attempt < 0x10000u; ++attempt) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", unsigned(number));
    std::string path(Dir);
    path.append(Prefix).append(hex).append(".TMP");
    // O_EXCL makes the test for an existing name and the creation one step, so two processes
    // cannot both get the same file.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    lastErrno = errno;
    // Only a taken name is worth another number; a missing directory or a refused permission would
    // fail for each of them.
    if (lastErrno != EEXIST) break;
    number = (number + 1u) & 0xFFFFu;
  }
  // Restored from the copy because destroying path may have touched errno; when all names are
  // taken it is EEXIST.
  errno = lastErrno;
  return {};
}

std::string HomeDirectory() {
  std::string home = EnvText("HOME");
  // A missing or relative HOME falls to the effective user's entry, and without one to the root
  // directory.
  if (home.empty() || home[0] != '/') home = PasswdHome();
  if (home.empty()) return std::string(1, '/');
  return WithSlash(home);
}

std::string SpecialFolderPath(TSpecialFolder Folder) {
  const std::string home = HomeDirectory();
  switch (Folder) {
    case TSpecialFolder::LocalAppData: {
      std::string dir = EnvText("XDG_DATA_HOME");
      if (dir.empty() || dir[0] != '/') return home + ".local/share/";
      return WithSlash(dir);
    }
    case TSpecialFolder::CommonAppData: {
      std::string dirs = EnvText("XDG_DATA_DIRS");
      // Without a colon find answers npos and substr takes the whole text; "/opt/share:/usr/share"
      // gives "/opt/share".
      std::string first = dirs.substr(0, dirs.find(':'));
      if (first.empty() || first[0] != '/') return "/usr/local/share/";
      return WithSlash(first);
    }
    case TSpecialFolder::Documents:
    case TSpecialFolder::CommonDocuments: {
      std::string dir = UserDirsEntry("XDG_DOCUMENTS_DIR", home);
      return dir.empty() ? home + "Documents/" : dir;
    }
  }
  return {};
}

std::string SystemConfigDirectory() { return "/etc/"; }

std::string SystemLibraryDirectory() { return "/usr/lib/"; }

std::string ExecutablePath() {
  std::vector<char> buf(PATH_MAX + 1);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  // readlink writes no terminating zero, so the length comes from its result.
  return std::string(buf.data(), size_t(n));
}

void KernelVersion(int32_t& Major, int32_t& Minor) {
  Major = 0;
  Minor = 0;
  struct utsname u;
  if (::uname(&u) != 0) return;
  int a = 0, b = 0;
  // One number is enough: a release "6" gives 6 and 0, while text without a leading number leaves
  // both at 0.
  if (std::sscanf(u.release, "%d.%d", &a, &b) >= 1) {
    Major = a;
    Minor = b;
  }
}

}  // namespace wyv::platform
