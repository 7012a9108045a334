#include "platform/wyvfileview.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "platform/wyvfiles.h"

namespace wyv::platform {

FileView::~FileView() { Unmap(); }

bool FileView::Map(OSFileHandle& Handle, int64_t Length) {
  Unmap();
  const long page = sysconf(_SC_PAGESIZE);
  if (!Handle.IsOpen() || Length < 1 || page <= 0 || Length > page) return false;
  // Bytes of a page wholly past the end cannot be touched: the file must
  // hold the whole view when it is made.
  if (Handle.Size() < Length) return false;
  void* address = mmap(nullptr, size_t(Length), PROT_READ, MAP_SHARED, Handle.Descriptor(), 0);
  if (address == MAP_FAILED) return false;
  FAddress = address;
  FLength = Length;
  return true;
}

void FileView::Unmap() {
  if (FAddress == nullptr) return;
  munmap(FAddress, size_t(FLength));
  FAddress = nullptr;
  FLength = 0;
}

bool FileView::Read(void* Buffer, int64_t Offset, int64_t Count) const {
  if (FAddress == nullptr || Offset < 0 || Count < 0 || Offset > FLength - Count) return false;
  // Through volatile bytes: every call looks at the page again.
  const volatile unsigned char* from = static_cast<const volatile unsigned char*>(FAddress) + Offset;
  auto* to = static_cast<unsigned char*>(Buffer);
  for (int64_t i = 0; i < Count; ++i) to[i] = from[i];
  return true;
}

}  // namespace wyv::platform
