/*
 * Answers questions about the operating system by passing them to the platform layer and
 * converting its UTF-8 texts to UTF-16. Nothing is remembered between calls. The computer and user
 * names are also cut to a maximum length, and the kernel version is packed into one scaled
 * integer.
 */
#include "engine/foundation/wyvenv.h"

#include "engine/foundation/text/wyvutf8.h"
#include "platform/wyvsysinfo.h"

namespace wyv {

void SleepMilliseconds(uint32_t Milliseconds) { platform::SleepMilliseconds(Milliseconds); }

std::u16string GetSystemErrorMessage(int32_t ErrorCode) {
  return FromUtf8(platform::SystemErrorMessage(ErrorCode));
}

std::u16string TWYVEnvironment::GetCurrentDirectory() { return FromUtf8(platform::CurrentDirectory()); }

std::u16string TWYVEnvironment::GetTempDirectory() { return FromUtf8(platform::TempDirectory()); }

std::u16string TWYVEnvironment::GetTempFileName() {
  return FromUtf8(platform::CreateUniqueTempFile(platform::TempDirectory(), "wyv", platform::TickCount()));
}

std::u16string TWYVEnvironment::GetWindowsDirectory() { return FromUtf8(platform::SystemConfigDirectory()); }

std::u16string TWYVEnvironment::GetSystemDirectory() { return FromUtf8(platform::SystemLibraryDirectory()); }

std::u16string TWYVEnvironment::GetAppDataDirectory() {
  return FromUtf8(platform::SpecialFolderPath(platform::TSpecialFolder::LocalAppData));
}

std::u16string TWYVEnvironment::GetCommonDataDirectory() {
  return FromUtf8(platform::SpecialFolderPath(platform::TSpecialFolder::CommonAppData));
}

std::u16string TWYVEnvironment::GetDocumentsDirectory() {
  return FromUtf8(platform::SpecialFolderPath(platform::TSpecialFolder::Documents));
}

std::u16string TWYVEnvironment::GetModuleFileName() { return FromUtf8(platform::ExecutablePath()); }

std::u16string TWYVEnvironment::GetComputerName() {
  std::u16string name = FromUtf8(platform::ComputerName());
  // The limit is applied after conversion, so it counts UTF-16 units, not UTF-8 bytes.
  if (name.size() > size_t(platform::MaxComputerNameLength)) name.resize(platform::MaxComputerNameLength);
  return name;
}

std::u16string TWYVEnvironment::GetUserName() {
  std::u16string name = FromUtf8(platform::UserName());
  if (name.size() > size_t(platform::MaxUserNameLength)) name.resize(platform::MaxUserNameLength);
  return name;
}

int32_t TWYVEnvironment::GetProcessID() { return platform::ProcessID(); }

int32_t TWYVEnvironment::GetThreadID() { return platform::ThreadID(); }

int32_t TWYVEnvironment::GetLastError() { return platform::LastError(); }

int64_t TWYVEnvironment::GetOSVersion() {
  int32_t major = 0, minor = 0;
  platform::KernelVersion(major, minor);
  // "major.minor" read as a decimal number: the minor digits are a fraction.
  int64_t fraction = minor;
  // Becomes the smallest power of ten above the minor number, which puts all its digits behind the
  // decimal point: 9 gives 10, 10 and 15 give 100, and 0 leaves 1.
  int64_t scale = 1;
  while (scale <= fraction) scale *= 10;
  int64_t units = fraction * 10000;
  // For minor 15 this is (150,000 + 50) / 100 = 1,500. Rounding matters only from five digits on:
  // 12345 becomes 1,235.
  int64_t tenThousandths = (units + scale / 2) / scale;  // rounded to four places
  // Version 5.15 gives 50,000 + 1,500 = 51,500. As decimal fractions, 6.1 and 6.10 both give
  // 61,000.
  return int64_t(major) * 10000 + tenThousandths;
}

uint32_t TWYVEnvironment::GetTickCount() { return platform::TickCount(); }

uint32_t TWYVEnvironment::GetCoarseTickCount() { return platform::CoarseTickCount(); }

}  // namespace wyv
