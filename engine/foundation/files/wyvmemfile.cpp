#include "engine/foundation/files/wyvmemfile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>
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

#include "engine/foundation/threads/wyvsync.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/streams/wyvfilestream.h"
#include "platform/wyvpagealloc.h"

namespace wyv {

namespace {

constexpr int64_t BufferSize = WYV_MEMORY_FILE_BUFFER_SIZE;
constexpr int64_t SmallestBuffer = 1024;
constexpr int64_t SmallestGrain = 64;

// The full buffers of every memory file, carved out of 2 MiB blocks of
// large pages (platform::AllocateLargePage), 128 to a block. The buffers of
// an in-memory table are its stored bytes, read and written at random by
// every point read and change: on the heap's 4 KiB pages a table of 100,000
// rows spread over 15,000 pages, and every read of a row cost a page walk as
// well as its cache misses (a run of the same program was half again as
// slow as the next one, by where the kernel happened to put those pages).
// A block is backed whole when it is taken from the system. A buffer is
// zeroed when taken, but for the bytes its taker writes at once, and
// poisoned for the address sanitizer while it is free. A block whose
// buffers are all free again goes back at once (to the process's kept large
// pages, whose bound keeps memory that a result table made and dropped per
// execution asks for again; past it, to the system): a dropped in-memory
// table gives its memory back.
class TMemoryFileBufferPool {
 public:
  // A buffer whose bytes outside [From, To) are zero; the caller writes
  // those inside before anything reads them. Raises std::bad_alloc when
  // the system gives no memory.
  uint8_t* Take(int64_t From, int64_t To) {
    uint8_t* buffer = nullptr;
    {
      TWYVLockGuard<TWYVMutex> lock(FLock);
      if (FPartial.empty()) AddBlock();
      TBlock& block = *FPartial.back();
      buffer = block.Base + size_t(block.Free[--block.FreeCount]) * size_t(BufferSize);
      if (block.FreeCount == 0) DropPartial(block);
      FPeak = std::max(FPeak, ++FTaken);
    }
    WYV_UNPOISON_MEMORY(buffer, size_t(BufferSize));
    std::memset(buffer, 0, size_t(From));
    std::memset(buffer + To, 0, size_t(BufferSize - To));
    return buffer;
  }

  // Frees the buffers of Buffers (all taken from the pool, or null: passed
  // over) and empties it. Never raises.
  void GiveBack(std::vector<uint8_t*>& Buffers) noexcept {
    GiveBack(Buffers.data(), Buffers.size());
    Buffers.clear();
  }
  void GiveBack(uint8_t* const* Buffers, size_t Count) noexcept {
    TWYVLockGuard<TWYVMutex> lock(FLock);
    for (size_t i = 0; i < Count; ++i) {
      uint8_t* buffer = Buffers[i];
      if (buffer == nullptr) continue;
      --FTaken;
      WYV_POISON_MEMORY(buffer, size_t(BufferSize));
      const uintptr_t base = reinterpret_cast<uintptr_t>(buffer) & ~uintptr_t(platform::LargePageBytes - 1);
      auto found = FBlocks.find(base);
      TBlock& block = *found->second;
      block.Free[block.FreeCount++] = uint8_t((reinterpret_cast<uintptr_t>(buffer) - base) / uintptr_t(BufferSize));
      if (block.FreeCount == 1) AddPartial(block);
      if (block.FreeCount == BuffersPerBlock) {
        DropPartial(block);
        WYV_UNPOISON_MEMORY(block.Base, platform::LargePageBytes);
        platform::FreeLargePage(block.Base);
        FBlocks.erase(found);
      }
    }
  }

  int64_t Taken() noexcept {
    TWYVLockGuard<TWYVMutex> lock(FLock);
    return FTaken;
  }
  int64_t Peak() noexcept {
    TWYVLockGuard<TWYVMutex> lock(FLock);
    return FPeak;
  }
  void ResetPeak() noexcept {
    TWYVLockGuard<TWYVMutex> lock(FLock);
    FPeak = FTaken;
  }

 private:
  static constexpr int32_t BuffersPerBlock = int32_t(platform::LargePageBytes / size_t(BufferSize));
  static_assert(BuffersPerBlock <= 256, "a free buffer's number is kept in a byte");
  struct TBlock {
    uint8_t* Base = nullptr;
    int32_t FreeCount = 0;
    int32_t PartialAt = -1;  // its place in FPartial, -1 when full
    uint8_t Free[BuffersPerBlock] = {};
  };

  // A block taken from the system with every buffer free.
  void AddBlock() WYV_REQUIRES(FLock) {
    auto block = std::make_unique<TBlock>();
    FPartial.reserve(FPartial.size() + 1);
    block->Base = static_cast<uint8_t*>(platform::AllocateLargePage(/*Populate=*/true, nullptr));
    if (block->Base == nullptr) throw std::bad_alloc();
    const uintptr_t base = reinterpret_cast<uintptr_t>(block->Base);
    TBlock& added = *block;
    try {
      FBlocks.emplace(base, std::move(block));
    } catch (...) {
      platform::FreeLargePage(added.Base);
      throw;
    }
    // Handed out from the lowest buffer up.
    for (int32_t i = 0; i < BuffersPerBlock; ++i) added.Free[i] = uint8_t(BuffersPerBlock - 1 - i);
    added.FreeCount = BuffersPerBlock;
    WYV_POISON_MEMORY(added.Base, platform::LargePageBytes);
    AddPartial(added);
  }
  void AddPartial(TBlock& Block) noexcept WYV_REQUIRES(FLock) {
    Block.PartialAt = int32_t(FPartial.size());
    FPartial.push_back(&Block);  // never grows past the blocks' count, reserved as each is added
  }
  void DropPartial(TBlock& Block) noexcept WYV_REQUIRES(FLock) {
    TBlock* last = FPartial.back();
    FPartial[size_t(Block.PartialAt)] = last;
    last->PartialAt = Block.PartialAt;
    FPartial.pop_back();
    Block.PartialAt = -1;
  }

  // Also guards the blocks' free lists and places.
  TWYVMutex FLock;
  std::unordered_map<uintptr_t, std::unique_ptr<TBlock>> FBlocks WYV_GUARDED_BY(FLock);  // by base address
  std::vector<TBlock*> FPartial WYV_GUARDED_BY(FLock);  // blocks with a free buffer
  int64_t FTaken WYV_GUARDED_BY(FLock) = 0;  // buffers handed out now
  int64_t FPeak WYV_GUARDED_BY(FLock) = 0;  // the most at once since the last reset
};

// Never destroyed: memory files of static objects may give buffers back
// during exit.
TMemoryFileBufferPool& BufferPool() {
  static TMemoryFileBufferPool* const pool = new TMemoryFileBufferPool;
  return *pool;
}

}  // namespace

TWYVMemoryFile::TWYVMemoryFile(TWYVFileManager* Owner) : TWYVFile(Owner) {}

TWYVMemoryFile::~TWYVMemoryFile() { FreeBuffers(); }

void TWYVMemoryFile::FreeBuffers() noexcept {
  // A file within one buffer holds a heap block of its own; full buffers
  // are the pool's.
  if (FTotalBufferSize >= BufferSize) BufferPool().GiveBack(FBuffers);
  else if (!FBuffers.empty()) delete[] FBuffers.front();
  FBuffers.clear();
  FMissingBuffers = 0;
  FTotalBufferSize = 0;
}

int64_t TWYVMemoryFile::PooledBuffers() noexcept { return BufferPool().Taken(); }
int64_t TWYVMemoryFile::PooledBuffersPeak() noexcept { return BufferPool().Peak(); }
void TWYVMemoryFile::ResetPooledBuffersPeak() noexcept { BufferPool().ResetPeak(); }

void TWYVMemoryFile::Discard(int64_t Offset, int64_t Length) {
  if (Offset < 0 || Length <= 0 || Length > std::numeric_limits<int64_t>::max() - Offset) return;
  TWYVFileSectionGuard guard(*this);
  if (FTotalBufferSize < BufferSize) return;
  const size_t first = std::max<size_t>(1, size_t((Offset + BufferSize - 1) / BufferSize));
  const size_t end = std::min(FBuffers.size(), size_t((Offset + Length) / BufferSize));
  if (first >= end) return;
  int32_t given = 0;
  for (size_t i = first; i < end; ++i) given += FBuffers[i] != nullptr ? 1 : 0;
  if (given == 0) return;
  ChangeBlockLayout();
  BufferPool().GiveBack(FBuffers.data() + first, end - first);
  std::fill(FBuffers.begin() + std::ptrdiff_t(first), FBuffers.begin() + std::ptrdiff_t(end), nullptr);
  FMissingBuffers += given;
}

void TWYVMemoryFile::RestoreBuffers(int64_t Start, int64_t End) {
  if (FMissingBuffers == 0 || Start >= End) return;
  const size_t last = std::min(FBuffers.size(), size_t((End - 1) / BufferSize) + 1);
  for (size_t i = size_t(Start / BufferSize); i < last; ++i) {
    if (FBuffers[i] != nullptr) continue;
    FBuffers[i] = BufferPool().Take(0, 0);
    --FMissingBuffers;
    ChangeBlockLayout();
  }
}

void TWYVMemoryFile::SizeBuffers(int64_t Size, bool SizedExactly, int64_t WriteFrom, int64_t WriteTo) {
  if (Size <= 0) {
    if (!FBuffers.empty()) ChangeBlockLayout();
    FreeBuffers();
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
  FBuffers.reserve(wanted);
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
      std::memset(FBuffers[i] + from, 0, size_t(to - from));
    }
    FTotalBufferSize = int64_t(FBuffers.size()) * BufferSize;
    throw;
  }
  FTotalBufferSize = rounded;
}

void TWYVMemoryFile::GrowFirstBuffer(int64_t Capacity) {
  if (Capacity <= FTotalBufferSize) return;
  if (!FBuffers.empty()) ChangeBlockLayout();
  if (FBuffers.empty()) FBuffers.reserve(1);
  // A full first buffer is the pool's, as every later one; a smaller one a
  // heap block, zeroed.
  uint8_t* buffer = Capacity >= BufferSize ? BufferPool().Take(0, FTotalBufferSize) : new uint8_t[size_t(Capacity)]();
  if (!FBuffers.empty()) {
    std::memcpy(buffer, FBuffers.front(), size_t(FTotalBufferSize));
    delete[] FBuffers.front();
    FBuffers.front() = buffer;
  } else {
    FBuffers.push_back(buffer);
  }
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
    if (uint8_t* buffer = FBuffers[size_t(at / BufferSize)]; buffer != nullptr)
      std::memset(buffer + inBuffer, 0, size_t(chunk));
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
    if (const uint8_t* buffer = FBuffers[size_t(at / BufferSize)]; buffer != nullptr)
      std::memcpy(Buffer + done, buffer + inBuffer, size_t(chunk));
    else
      std::memset(Buffer + done, 0, size_t(chunk));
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
  RestoreBuffers(start, end);
  if (end > FFileSize) {
    SizeBuffers(end, /*SizedExactly=*/false, start, end);
    FFileSize = end;
  }
  FPosition = end;
  CopyIn(start, Buffer, Count);
  return Count;
}

void TWYVMemoryFile::CopyIn(int64_t Start, const uint8_t* Bytes, int64_t Count) noexcept {
  const int64_t inBuffer = Start % BufferSize;
  uint8_t* first = FBuffers[size_t(Start / BufferSize)] + inBuffer;
  if (Count <= BufferSize - inBuffer) {
    std::memcpy(first, Bytes, size_t(Count));
  } else {
    int64_t done = 0;
    while (done < Count) {
      const int64_t at = Start + done;
      const int64_t offset = at % BufferSize;
      const int64_t chunk = std::min(Count - done, BufferSize - offset);
      std::memcpy(FBuffers[size_t(at / BufferSize)] + offset, Bytes + done, size_t(chunk));
      done += chunk;
    }
  }
  StoreHeadView(Start, Bytes, Count);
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
  std::memcpy(Buffer, FBuffers.front() + Offset, size_t(Count));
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
    if (n > 0) std::memcpy(view.get(), FBuffers.front(), size_t(n));
    FHeadView = std::move(view);
  }
  return FHeadView.get();
}

int32_t TWYVMemoryFile::BlocksInPlace(std::vector<const uint8_t*>& Blocks, int64_t& Size) {
  TWYVFileSectionGuard guard(*this);
  Blocks.clear();
  Size = 0;
  if (FTotalBufferSize < BufferSize || FMissingBuffers > 0) return 0;
  Blocks.reserve(FBuffers.size());
  for (uint8_t* buffer : FBuffers) Blocks.push_back(buffer);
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

int32_t TWYVMemoryFile::ReadScatteredAt(const platform::ReadSpan* Spans, int32_t Count, int64_t Offset) {
  if (Offset < 0) return -1;
  TWYVFileSectionGuard guard(*this);
  FPosition = Offset;
  int64_t total = 0;
  for (int32_t i = 0; i < Count; ++i) {
    const int64_t want = Spans[i].Count;
    if (want < 0 || want > INT32_MAX || total + want > INT32_MAX) return -1;
    if (Spans[i].Buffer == nullptr && want > 0) return -1;
    const int32_t got = ReadAtPosition(static_cast<uint8_t*>(Spans[i].Buffer), int32_t(want));
    if (got < 0) return -1;
    total += got;
    if (got < want) break;
  }
  return int32_t(total);
}

int64_t TWYVMemoryFile::WriteSpansAt(const platform::WriteSpan* Spans, const int64_t* Offsets, int32_t Count) {
  if (Count < 0 || (Count > 0 && (Spans == nullptr || Offsets == nullptr))) return -1;
  TWYVFileSectionGuard guard(*this);
  int64_t total = 0;
  for (int32_t i = 0; i < Count; ++i) {
    const int64_t n = Spans[i].Count;
    if (Offsets[i] < 0 || n < 0 || n > INT32_MAX || (n > 0 && Spans[i].Buffer == nullptr)) return -1;
    FPosition = Offsets[i];
    if (n > 0 && WriteAtPosition(static_cast<const uint8_t*>(Spans[i].Buffer), int32_t(n)) != n) return -1;
    total += n;
  }
  return total;
}

int32_t TWYVMemoryFile::WriteScatteredAt(const platform::WriteSpan* Spans, int32_t Count, int64_t Offset) {
  const int64_t total = Offset < 0 ? -1 : platform::SpansTotal(Spans, Count, INT32_MAX);
  if (total < 0) return -1;
  TWYVFileSectionGuard guard(*this);
  FPosition = Offset;
  const int64_t end = Offset + total;
  if (total > 0 && end <= FFileManager->MaximumFileSize()) {
    // Every span fits: the checks, the restored and added buffers of the
    // whole write once, then the bytes span by span (a flush of scattered
    // rows writes a small image a span).
    RestoreBuffers(Offset, end);
    if (end > FFileSize) {
      SizeBuffers(end, /*SizedExactly=*/false, Offset, end);
      FFileSize = end;
    }
    FPosition = end;
    for (int64_t i = 0, at = Offset; i < Count; at += Spans[i].Count, ++i)
      if (Spans[i].Count > 0) CopyIn(at, static_cast<const uint8_t*>(Spans[i].Buffer), Spans[i].Count);
    return int32_t(total);
  }
  for (int32_t i = 0; i < Count; ++i) {
    const int32_t n = int32_t(Spans[i].Count);
    if (n > 0 && WriteAtPosition(static_cast<const uint8_t*>(Spans[i].Buffer), n) != n) return -1;
  }
  return int32_t(total);
}

}  // namespace wyv
