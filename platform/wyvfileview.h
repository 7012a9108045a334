// A read-only view of the first bytes of an open file, shared with every
// writer of the file: a pwrite by this or another process shows in the view
// without a system call of the reader.
#pragma once

#include <cstdint>

namespace wyv::platform {

class OSFileHandle;

class FileView {
 public:
  FileView() = default;
  // Unmaps the view.
  ~FileView();
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;

  // Maps the first Length bytes of the open file. False (and no view) when
  // the handle is not open, Length is not 1 .. one page, the file is shorter
  // than Length or the system refuses.
  bool Map(OSFileHandle& Handle, int64_t Length);
  // Drops the view (nothing when there is none).
  void Unmap();
  bool Mapped() const { return FAddress != nullptr; }
  int64_t Length() const { return FLength; }
  // The mapped bytes (null without a view); each read looks at the page
  // again.
  const volatile unsigned char* Bytes() const { return static_cast<const volatile unsigned char*>(FAddress); }
  // Copies Count bytes at Offset out of the view; false when there is no
  // view or the range leaves it. A copy racing a write may mix old and new
  // bytes.
  bool Read(void* Buffer, int64_t Offset, int64_t Count) const;

 private:
  void* FAddress = nullptr;
  int64_t FLength = 0;
};

}  // namespace wyv::platform
