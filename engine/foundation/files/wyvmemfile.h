// A file kept in memory as a chain of fixed 16,384-byte buffers, for
// in-memory databases and a configuration held in memory. A file that fits
// in one buffer keeps a smaller one, grown as the file grows. Full buffers
// come from a process-wide pool over blocks of large pages.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/files/wyvfile.h"

namespace wyv {

inline constexpr int32_t WYV_MEMORY_FILE_BUFFER_SIZE = 16384;
// The first bytes a memory file offers as a lasting view (HeadViewBytes).
inline constexpr int32_t MemoryFileHeadViewSize = 256;

class TWYVMemoryFile : public TWYVFile {
 public:
  explicit TWYVMemoryFile(TWYVFileManager* Owner);
  ~TWYVMemoryFile() override;

  int64_t GetFileSize() override;
  // Grows the buffers as needed (a smaller positive size keeps them, with
  // the bytes cut off cleared; 0 frees them). A negative size, or one above
  // the manager's largest file size, raises the general exception.
  void SetFileSize(int64_t Value) override;
  // Never set: 0.
  int64_t GetFileCreated() override;
  int64_t GetFileModified() override;
  // Empties the file.
  std::unique_ptr<TWYVFileStream> CreateNew() override;
  // Nothing at or beyond the end (0 bytes, position unchanged); otherwise
  // up to the end.
  int32_t Read(TWYVBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  // Extends the file as needed; bytes between an old end and a write beyond
  // it read back as zero. Refused (-1) for a negative count, a negative
  // position, or an end beyond the manager's largest file size.
  int32_t Write(const TWYVBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  // The base's reads and writes from an offset, with the file's section
  // taken once for all the spans instead of once for the call, once for
  // the seek and once a span: a flush of scattered rows writes one row a
  // call.
  int32_t ReadScatteredAt(const platform::ReadSpan* Spans, int32_t Count, int64_t Offset) override;
  int32_t WriteScatteredAt(const platform::WriteSpan* Spans, int32_t Count, int64_t Offset) override;
  // The section taken once for all the spans, each copied at its offset: a
  // commit's scattered rows written in one call instead of one a row.
  int64_t WriteSpansAt(const platform::WriteSpan* Spans, const int64_t* Offsets, int32_t Count) override;
  // Past the end is allowed; a negative result is refused (-1).
  int64_t Seek(int64_t Offset, TWYVStreamOrigin Origin) override;
  // The first bytes copied as they are now (the file section taken, the
  // position unchanged); false beyond the end of the file or of its first
  // buffer.
  bool ReadHeadView(void* Buffer, int32_t Offset, int32_t Count) override;
  // The first MemoryFileHeadViewSize bytes as a view that stays put while
  // the file lives (the buffers move as the file grows): a copy kept
  // beside them, made at the first look and from then on changed with
  // every write, cut or emptying of those bytes, each byte stored as a
  // relaxed atomic (readers load them so: a look racing a write may see
  // the bytes mixed). Bytes past the end read as zero. Null for a longer
  // Length.
  const volatile uint8_t* HeadViewBytes(int32_t Length) override;
  // The file's full WYV_MEMORY_FILE_BUFFER_SIZE buffers, which stay where
  // they are until the file is emptied or destroyed; nothing while the
  // file fits in its first buffer (that one moves as it grows) or while a
  // discarded buffer is missing.
  int32_t BlocksInPlace(std::vector<const uint8_t*>& Blocks, int64_t& Size) override;
  const std::atomic<uint32_t>* BlockLayout() override { return &FBlockLayout; }
  // Taking the file out of the table discards its contents.
  void Delete() override;
  // Gives the full buffers wholly inside the range back to the pool (never
  // the first: the head views read it); they read as zeros, and a write
  // into one takes a cleared buffer again. Never raises.
  void Discard(int64_t Offset, int64_t Length) override;

  int32_t NumBuffers() const { return int32_t(FBuffers.size()); }
  // The buffers held (NumBuffers less those discarded).
  int32_t HeldBuffers() const { return int32_t(FBuffers.size()) - FMissingBuffers; }
  // The full buffers every memory file of the process holds now, and the
  // most held at once since the last ResetPooledBuffersPeak.
  static int64_t PooledBuffers() noexcept;
  static int64_t PooledBuffersPeak() noexcept;
  static void ResetPooledBuffersPeak() noexcept;
  int64_t TotalBufferSize() const { return FTotalBufferSize; }
  int64_t Position() const { return FPosition; }

 private:
  // Buffers for Size bytes; SizedExactly: the size was set, not written.
  // Full buffers added are zero but for their bytes in [WriteFrom,
  // WriteTo), which the caller writes at once.
  void SizeBuffers(int64_t Size, bool SizedExactly = false, int64_t WriteFrom = 0, int64_t WriteTo = 0);
  // The first buffer (made when missing) holds Capacity bytes, its old
  // bytes kept; nothing when it holds as many already.
  void GrowFirstBuffer(int64_t Capacity);
  int32_t ReadAtPosition(uint8_t* Buffer, int32_t Count);
  int32_t WriteAtPosition(const uint8_t* Buffer, int32_t Count);
  // Count bytes from Bytes into the buffers at Start (sized and restored
  // for them already), the head view's share too.
  void CopyIn(int64_t Start, const uint8_t* Bytes, int64_t Count) noexcept;
  // The head view's bytes from Start on (those below its size) set to
  // Bytes' (zeros when Bytes is null); nothing before the first look.
  void StoreHeadView(int64_t Start, const uint8_t* Bytes, int64_t Count) noexcept;
  // A cleared buffer in each discarded place within [Start, End).
  void RestoreBuffers(int64_t Start, int64_t End);

  int64_t FFileCreated = 0;
  int64_t FFileModified = 0;
  int64_t FFileSize = 0;
  int64_t FPosition = 0;
  // Gives every buffer back (Size and the position stay).
  void FreeBuffers() noexcept;

  // Null where a discarded buffer was (FMissingBuffers of them; never the
  // first).
  std::vector<uint8_t*> FBuffers;
  int32_t FMissingBuffers = 0;
  int64_t FTotalBufferSize = 0;
  std::unique_ptr<uint8_t[]> FHeadView;
  // Changed whenever buffers move, are freed or lose bytes to a cut
  // (BlockLayout).
  std::atomic<uint32_t> FBlockLayout{0};
  void ChangeBlockLayout() noexcept { FBlockLayout.store(FBlockLayout.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
};

}  // namespace wyv
