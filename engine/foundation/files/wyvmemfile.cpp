#include "engine/foundation/files/wyvmemfile.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define WYV_POISON_MEMORY(Address, Size) ASAN_POISON_MEMORY_REGION(Address, Size)
#define WYV_UNPOISON_MEMORY(Address, Size) ASAN_UNPOISON_MEMORY_REGION(Address, Size)
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define WYV_POISON_MEMORY(Address, Size) ASAN_POISON_MEMORY_REGION(Address, Size)
#define WYV_UNPOISON_MEMORY(Address, Size) ASAN_UNPOISON_MEMORY_REGION(Address, Size)
#endif
#endif
#ifndef WYV_POISON_MEMORY
#define WYV_POISON_MEMORY(Address, Size) ((void)(Address), (void)(Size))
#define WYV_UNPOISON_MEMORY(Address, Size) ((void)(Address), (void)(Size))
#endif

#include "engine/foundation/wyverror.h"
#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/streams/wyvfilestream.h"

namespace wyv {

namespace {

constexpr int64_t BufferSize = WYV_MEMORY_FILE_BUFFER_SIZE;
constexpr int64_t SmallestBuffer = 1024;
constexpr int64_t SmallestGrain = 64;

// Full buffers that memory files gave back, for the next file to take: a
// result table made and dropped per execution then reuses memory that is
// already mapped instead of asking the heap (and the kernel) again. Bounded
// (MemoryFileSpareBuffers); a buffer is zeroed when taken, but for the
// bytes its taker writes at once, and poisoned for the address sanitizer
// while it is spare.
class TMemoryFileBufferPool {
 public:
  TMemoryFileBufferPool() { FSpare.reserve(MemoryFileSpareBuffers); }

  // A buffer whose bytes outside [From, To) are zero; the caller writes
  // those inside before anything reads them.
  std::unique_ptr<uint8_t[]> Take(int64_t From, int64_t To) {
    std::unique_ptr<uint8_t[]> buffer;
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (!FSpare.empty()) {
        buffer = std::move(FSpare.back());
        FSpare.pop_back();
      }
    }
    if (buffer == nullptr) {
      // Not cleared by the allocation: a bulk write's new buffers would
      // be written twice.
      buffer.reset(new uint8_t[size_t(BufferSize)]);
    } else {
      WYV_UNPOISON_MEMORY(buffer.get(), size_t(BufferSize));
    }
    std::memset(buffer.get(), 0, size_t(From));
    std::memset(buffer.get() + To, 0, size_t(BufferSize - To));
    return buffer;
  }

  // Keeps the full buffers of Buffers while there is room (the others are
  // freed) and empties it. Never raises: the spare list is reserved whole
  // when the pool is made.
  void GiveBack(std::vector<std::unique_ptr<uint8_t[]>>& Buffers, int64_t TotalSize) noexcept {
    if (TotalSize >= BufferSize) {
      std::lock_guard<std::mutex> lock(FLock);
      for (auto& buffer : Buffers) {
        if (FSpare.size() >= MemoryFileSpareBuffers) break;
        WYV_POISON_MEMORY(buffer.get(), size_t(BufferSize));
        FSpare.push_back(std::move(buffer));
      }
    }
    Buffers.clear();
  }

 private:
  std::mutex FLock;
  std::vector<std::unique_ptr<uint8_t[]>> FSpare;
};

// Never destroyed: memory files of static objects may give buffers back
// during exit.
TMemoryFileBufferPool& BufferPool() {
  static TMemoryFileBufferPool* const pool = new TMemoryFileBufferPool;
  return *pool;
}

}  // namespace

TWYVMemoryFile::TWYVMemoryFile(TWYVFileManager* Owner) : TWYVFile(Owner) {}

TWYVMemoryFile::~TWYVMemoryFile() {
  if (FTotalBufferSize >= BufferSize) BufferPool().GiveBack(FBuffers, FTotalBufferSize);
}

void TWYVMemoryFile::SizeBuffers(int64_t Size, bool SizedExactly, int64_t WriteFrom, int64_t WriteTo) {
  if (Size <= 0) {
    if (!FBuffers.empty()) ChangeBlockLayout();
    if (FTotalBufferSize >= BufferSize) BufferPool().GiveBack(FBuffers, FTotalBufferSize);
    FBuffers.clear();
    FTotalBufferSize = 0;
    return;
  }
  if (Size <= FTotalBufferSize) return;  // buffers are never given back for a smaller size
  // A file within one buffer holds only what it needs: one first given its
  // size (a catalog's header, then its body) starts at that size in steps of
  // SmallestGrain, one first written starts at SmallestBuffer; either
  // doubles from there. Most in-memory catalogs are a few hundred bytes.
  if (Size < BufferSize) {
    int64_t capacity = FTotalBufferSize > 0 ? FTotalBufferSize * 2
                       : SizedExactly      ? RoundUpToMultiple(Size, SmallestGrain)
                                           : SmallestBuffer;
    while (capacity < Size) capacity *= 2;
    GrowFirstBuffer(std::min(capacity, BufferSize));
    return;
  }
  if (!FBuffers.empty()) GrowFirstBuffer(BufferSize);
  const int64_t rounded = RoundUpToMultiple(Size, BufferSize);
  const size_t wanted = size_t(rounded / BufferSize);
  // The part of buffer Index that the write fills ([From, To) of it).
  const auto written = [&](size_t Index, int64_t& From, int64_t& To) {
    const int64_t base = int64_t(Index) * BufferSize;
    From = std::clamp<int64_t>(WriteFrom - base, 0, BufferSize);
    To = std::clamp<int64_t>(WriteTo - base, From, BufferSize);
  };
  const size_t before = FBuffers.size();
  try {
    while (FBuffers.size() < wanted) {
      int64_t from = 0, to = 0;
      written(FBuffers.size(), from, to);
      FBuffers.push_back(BufferPool().Take(from, to));
    }
  } catch (...) {
    // The write does not happen: what it would have filled is cleared.
    for (size_t i = before; i < FBuffers.size(); ++i) {
      int64_t from = 0, to = 0;
      written(i, from, to);
      std::memset(FBuffers[i].get() + from, 0, size_t(to - from));
    }
    FTotalBufferSize = int64_t(FBuffers.size()) * BufferSize;
    throw;
  }
  FTotalBufferSize = rounded;
}

void TWYVMemoryFile::GrowFirstBuffer(int64_t Capacity) {
  if (Capacity <= FTotalBufferSize) return;
  if (!FBuffers.empty()) ChangeBlockLayout();
  auto buffer = std::make_unique<uint8_t[]>(size_t(Capacity));  // zeroed
  if (!FBuffers.empty()) std::memcpy(buffer.get(), FBuffers[0].get(), size_t(FTotalBufferSize));
  if (FBuffers.empty()) FBuffers.push_back(std::move(buffer));
  else FBuffers[0] = std::move(buffer);
  FTotalBufferSize = Capacity;
}

int64_t TWYVMemoryFile::GetFileSize() {
  TWYVFileSectionGuard guard(*this);
  return FFileSize;
}

void TWYVMemoryFile::SetFileSize(int64_t Value) {
  TWYVFileSectionGuard guard(*this);
  if (Value < 0 || Value > FFileManager->MaximumFileSize())
    throw EWYVGeneralException(u"Invalid file size for the file " + FFileName);
  // The bytes cut off are cleared in the buffers that stay, so that a later
  // write beyond the end leaves zeros in the gap rather than old data. A
  // file cut to nothing keeps no buffer (a spare one is cleared when it is
  // taken again).
  const int64_t oldEnd = Value > 0 ? std::min(FFileSize, FTotalBufferSize) : 0;
  if (Value < std::min(FFileSize, FTotalBufferSize)) ChangeBlockLayout();
  for (int64_t at = Value; at < oldEnd;) {
    const int64_t inBuffer = at % BufferSize;
    const int64_t chunk = std::min(oldEnd - at, BufferSize - inBuffer);
    std::memset(FBuffers[size_t(at / BufferSize)].get() + inBuffer, 0, size_t(chunk));
    at += chunk;
  }
  StoreHeadView(Value, nullptr, MemoryFileHeadViewSize);
  SizeBuffers(Value, true);
  FFileSize = Value;
  if (FPosition > Value) FPosition = Value;
}

int64_t TWYVMemoryFile::GetFileCreated() {
  TWYVFileSectionGuard guard(*this);
  return FFileCreated;
}

int64_t TWYVMemoryFile::GetFileModified() {
  TWYVFileSectionGuard guard(*this);
  return FFileModified;
}

std::unique_ptr<TWYVFileStream> TWYVMemoryFile::CreateNew() {
  TWYVFileSectionGuard guard(*this);
  FFileSize = 0;
  FPosition = 0;
  SizeBuffers(0);
  StoreHeadView(0, nullptr, MemoryFileHeadViewSize);
  return TWYVFile::CreateNew();
}

void TWYVMemoryFile::Delete() {}

int64_t TWYVMemoryFile::Seek(int64_t Offset, TWYVStreamOrigin Origin) {
  TWYVFileSectionGuard guard(*this);
  int64_t base;
  switch (Origin) {
    case orBeginning: base = 0; break;
    case orCurrent: base = FPosition; break;
    case orEnd: base = FFileSize; break;
    default: return FPosition;
  }
  int64_t result = 0;
  if (__builtin_add_overflow(base, Offset, &result) || result < 0) return -1;
  FPosition = result;
  return result;
}

int32_t TWYVMemoryFile::ReadAtPosition(uint8_t* Buffer, int32_t Count) {
  if (Count < 0) return -1;
  if (FPosition < 0 || FPosition > FFileSize) return 0;
  const int64_t start = FPosition;
  int64_t n = Count;
  if (start + n > FFileSize) n = FFileSize - start;
  FPosition = start + n;
  int64_t done = 0;
  while (done < n) {
    const int64_t at = start + done;
    const int64_t inBuffer = at % BufferSize;
    const int64_t chunk = std::min(n - done, BufferSize - inBuffer);
    std::memcpy(Buffer + done, FBuffers[size_t(at / BufferSize)].get() + inBuffer, size_t(chunk));
    done += chunk;
  }
  return int32_t(n);
}

int32_t TWYVMemoryFile::WriteAtPosition(const uint8_t* Buffer, int32_t Count) {
  // A negative count or position would move the position backwards or write
  // before the first buffer; both are refused.
  if (Count < 0 || FPosition < 0) return -1;
  if (Count == 0) return 0;
  const int64_t start = FPosition;
  const int64_t end = start + Count;
  if (end > FFileManager->MaximumFileSize()) return -1;
  if (end > FFileSize) {
    SizeBuffers(end, /*SizedExactly=*/false, start, end);
    FFileSize = end;
  }
  FPosition = end;
  int64_t done = 0;
  while (done < Count) {
    const int64_t at = start + done;
    const int64_t inBuffer = at % BufferSize;
    const int64_t chunk = std::min(int64_t(Count) - done, BufferSize - inBuffer);
    std::memcpy(FBuffers[size_t(at / BufferSize)].get() + inBuffer, Buffer + done, size_t(chunk));
    done += chunk;
  }
  StoreHeadView(start, Buffer, Count);
  return Count;
}

void TWYVMemoryFile::StoreHeadView(int64_t Start, const uint8_t* Bytes, int64_t Count) noexcept {
  if (FHeadView == nullptr || Start >= MemoryFileHeadViewSize) return;
  const int64_t end = std::min<int64_t>(Start + Count, MemoryFileHeadViewSize);
  for (int64_t at = Start; at < end; ++at)
    __atomic_store_n(&FHeadView[size_t(at)], Bytes != nullptr ? Bytes[at - Start] : uint8_t(0), __ATOMIC_RELAXED);
}

int32_t TWYVMemoryFile::Read(TWYVBytes& Buffer, int32_t Offset, int32_t Count) {
  if (!IsByteRangeInside(Buffer.size(), Offset, Count)) return -1;
  TWYVFileSectionGuard guard(*this);
  return ReadAtPosition(Buffer.data() + Offset, Count);
}

int32_t TWYVMemoryFile::Read(void* Buffer, int32_t Count) {
  if (Buffer == nullptr && Count > 0) return -1;
  TWYVFileSectionGuard guard(*this);
  return ReadAtPosition(static_cast<uint8_t*>(Buffer), Count);
}

bool TWYVMemoryFile::ReadHeadView(void* Buffer, int32_t Offset, int32_t Count) {
  if (Buffer == nullptr || Offset < 0 || Count < 1) return false;
  TWYVFileSectionGuard guard(*this);
  const int64_t end = int64_t(Offset) + Count;
  if (FBuffers.empty() || end > FFileSize || end > BufferSize) return false;
  std::memcpy(Buffer, FBuffers.front().get() + Offset, size_t(Count));
  return true;
}

const volatile uint8_t* TWYVMemoryFile::HeadViewBytes(int32_t Length) {
  if (Length < 1 || Length > MemoryFileHeadViewSize) return nullptr;
  TWYVFileSectionGuard guard(*this);
  if (FHeadView == nullptr) {
    auto view = std::make_unique<uint8_t[]>(size_t(MemoryFileHeadViewSize));  // zeroed
    // The first buffer holds at least the file's bytes up to the end or
    // its full size.
    const int64_t n = std::min<int64_t>(FFileSize, MemoryFileHeadViewSize);
    if (n > 0) std::memcpy(view.get(), FBuffers.front().get(), size_t(n));
    FHeadView = std::move(view);
  }
  return FHeadView.get();
}

int32_t TWYVMemoryFile::BlocksInPlace(std::vector<const uint8_t*>& Blocks, int64_t& Size) {
  TWYVFileSectionGuard guard(*this);
  Blocks.clear();
  Size = 0;
  if (FTotalBufferSize < BufferSize) return 0;
  Blocks.reserve(FBuffers.size());
  for (const auto& buffer : FBuffers) Blocks.push_back(buffer.get());
  Size = FFileSize;
  return int32_t(BufferSize);
}

int32_t TWYVMemoryFile::Write(const TWYVBytes& Buffer, int32_t Offset, int32_t Count) {
  if (!IsByteRangeInside(Buffer.size(), Offset, Count)) return -1;
  TWYVFileSectionGuard guard(*this);
  return WriteAtPosition(Buffer.data() + Offset, Count);
}

int32_t TWYVMemoryFile::Write(const void* Buffer, int32_t Count) {
  if (Buffer == nullptr && Count > 0) return -1;
  TWYVFileSectionGuard guard(*this);
  return WriteAtPosition(static_cast<const uint8_t*>(Buffer), Count);
}

}  // namespace wyv
