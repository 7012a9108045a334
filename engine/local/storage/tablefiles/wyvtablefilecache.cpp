// The session's write-back cache of a table file's buffers: a lookup by
// number in pages that owns them, a recency list, read-ahead in one file
// read, eviction by write behaviour, and writes sorted into runs.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/files/wyvfile.h"
#include "engine/foundation/files/wyvguards.h"
#include "engine/local/storage/tablefiles/wyvspillfile.h"
#include "engine/local/storage/tablefiles/wyvstagedwrite.h"
#include "engine/local/storage/tablefiles/wyvtablefileheader.h"
#include "engine/local/storage/tablefiles/wyvtablefilemgr.h"
#include "engine/local/storage/tablefiles/wyvtablefileslab.h"

namespace wyv {

// --- Budget and statistics -------------------------------------------------------------

void TWYVTableFileManager::ResetStatistics() noexcept {
  FHits = 0;
  FMisses = 0;
  FReads = 0;
  FBytesRead = 0;
  FWrites = 0;
  FBytesWritten = 0;
  FEvictionSkips = 0;
  FSpillWrites = 0;
  FSpillInPlaceWrites = 0;
  FSpillReads = 0;
  FSpareBuffersTaken = 0;
}

void TWYVTableFileManager::InitializeCache() {
  ResetStatistics();
  // Objects of the buffer size the file had.
  FSpareBuffers.clear();
  SetBufferBucketCount(int32_t(RoundUpToMultiple(std::max(GetObjectBufferCount(), 1), 2)));
  FRuns.Configure(BufferSize(), GetRunCacheBudget());
}

void TWYVTableFileManager::FindLiveFields() {
  FLiveBufferSize = GetBufferSizeField();
  FLiveEncrypted = Table().EncryptedField();
  if (FLiveBufferSize == nullptr || FLiveEncrypted == nullptr) {
    FLiveBufferSize = nullptr;
    FLiveEncrypted = nullptr;
  }
  FLiveFieldsKnown = true;
}

void TWYVTableFileManager::SetBufferBucketCount(int32_t Value) {
  if (Value <= FBufferBucketCount) return;  // the budget only grows
  FBufferBucketCount = Value;
}

// --- The lookup and the recency list -----------------------------------------------------

void TWYVTableFileManager::ReserveBucket(int32_t Number) {
  const size_t bucket = size_t(uint32_t(Number) >> kBucketShift);
  if (bucket >= FBufferBuckets.size()) FBufferBuckets.resize(bucket + 1);
  TWYVTableFileBufferBucket& b = FBufferBuckets[bucket];
  if (b.Slots != nullptr) return;
  constexpr size_t bytes = sizeof(TWYVTableFileBuffer*) * size_t(kBucketSlots);
  if (FBucketSlab == nullptr) FBucketSlab = TWYVTableFileSlab::Create(bytes, alignof(TWYVTableFileBuffer*));
  bool zeroed = false;
  auto* slots = static_cast<TWYVTableFileBuffer**>(FBucketSlab->Allocate(&zeroed));
  if (!zeroed) std::memset(slots, 0, bytes);
  b.Slots = std::unique_ptr<TWYVTableFileBuffer*[], TWYVTableFileBufferBucket::TFree>(
      slots, TWYVTableFileBufferBucket::TFree{FBucketSlab});
}

void TWYVTableFileBufferBucket::TFree::operator()(TWYVTableFileBuffer** P) const noexcept {
  if (Slab != nullptr)
    Slab->Free(P);
  else
    delete[] P;
}

void TWYVTableFileManager::SetBucketSlot(int32_t Number, TWYVTableFileBuffer* Buffer) noexcept {
  const size_t bucket = size_t(uint32_t(Number) >> kBucketShift);
  if (bucket >= FBufferBuckets.size() || FBufferBuckets[bucket].Slots == nullptr) return;
  TWYVTableFileBufferBucket& b = FBufferBuckets[bucket];
  TWYVTableFileBuffer*& slot = b.Slots[uint32_t(Number) & (kBucketSlots - 1)];
  b.Count += int32_t(Buffer != nullptr) - int32_t(slot != nullptr);
  slot = Buffer;
  if (b.Count == 0) b.Slots.reset();
}

void TWYVTableFileManager::EnterBuffer(std::unique_ptr<TWYVTableFileBuffer> Buffer) {
  const int32_t number = Buffer->Number();
  const bool duplicate = LookupBuffer(number) != nullptr;
  try {
    // Room first: the entry below cannot fail.
    if (!duplicate) ReserveBucket(number);
  } catch (...) {
    Unlink(Buffer.get());
    --FBufferCount;
    throw;
  }
  if (duplicate) {
    Unlink(Buffer.get());
    --FBufferCount;
    CorruptBufferError(SCannotFindBufferRetrieval);
  }
  SetBucketSlot(number, Buffer.release());
}

std::unique_ptr<TWYVTableFileBuffer> TWYVTableFileManager::RemoveBuffer(TWYVTableFileBuffer* Buffer) {
  if (Buffer == nullptr || LookupBuffer(Buffer->Number()) != Buffer) return nullptr;
  SetBucketSlot(Buffer->Number(), nullptr);
  return std::unique_ptr<TWYVTableFileBuffer>(Buffer);
}

void TWYVTableFileManager::LinkFirst(TWYVTableFileBuffer* Buffer) noexcept {
  Buffer->SetPrevBuffer(nullptr);
  Buffer->SetNextBuffer(FFirstBuffer);
  if (FFirstBuffer != nullptr) FFirstBuffer->SetPrevBuffer(Buffer);
  FFirstBuffer = Buffer;
  if (FLastBuffer == nullptr) FLastBuffer = Buffer;
}

void TWYVTableFileManager::Unlink(TWYVTableFileBuffer* Buffer) noexcept {
  const bool held = Buffer->Held();
  TWYVTableFileBuffer*& first = held ? FFirstHeld : FFirstBuffer;
  TWYVTableFileBuffer*& last = held ? FLastHeld : FLastBuffer;
  TWYVTableFileBuffer* prev = Buffer->PrevBuffer();
  TWYVTableFileBuffer* next = Buffer->NextBuffer();
  if (prev != nullptr) prev->SetNextBuffer(next); else first = next;
  if (next != nullptr) next->SetPrevBuffer(prev); else last = prev;
  Buffer->SetPrevBuffer(nullptr);
  Buffer->SetNextBuffer(nullptr);
  if (held) {
    Buffer->SetHeld(false);
    --FHeldCount;
  }
}

void TWYVTableFileManager::ReturnHeldBuffer(TWYVTableFileBuffer* Buffer, bool ToFront) noexcept {
  if (!Buffer->Held() || Buffer->Modified() || Buffer->UseCount() > 0) return;
  // Used since it was held: as recent as a hit makes it.
  const bool used = Buffer->UsedWhileHeld();
  Unlink(Buffer);
  if (ToFront || used) {
    LinkFirst(Buffer);
    return;
  }
  Buffer->SetNextBuffer(nullptr);
  Buffer->SetPrevBuffer(FLastBuffer);
  if (FLastBuffer != nullptr) FLastBuffer->SetNextBuffer(Buffer);
  FLastBuffer = Buffer;
  if (FFirstBuffer == nullptr) FFirstBuffer = Buffer;
}

void TWYVTableFileManager::SweepHeldBuffers() noexcept {
  // From the most recently held: the order they had among themselves stays
  // behind the buffers of the recency list.
  for (TWYVTableFileBuffer* b = FFirstHeld; b != nullptr;) {
    TWYVTableFileBuffer* next = b->NextBuffer();
    ReturnHeldBuffer(b, /*ToFront=*/false);
    b = next;
  }
  FHeldAtSweep = FHeldCount;
  FHeldMayBeFree = false;
}

// --- Allocation and eviction ------------------------------------------------------------

std::unique_ptr<TWYVTableFileBuffer> TWYVTableFileManager::NewBuffer(int32_t Number) {
  std::unique_ptr<TWYVTableFileBuffer> buffer;
  if (!FSpareBuffers.empty()) {
    buffer = std::move(FSpareBuffers.back());
    FSpareBuffers.pop_back();
    ++FSpareBuffersTaken;
  } else {
    buffer = CreateBuffer();
  }
  buffer->Initialize();
  buffer->SetNumber(Number);
  LinkFirst(buffer.get());
  ++FBufferCount;
  return buffer;
}

TWYVTableFileBuffer* TWYVTableFileManager::FindEjectableBuffer() noexcept {
  for (int32_t pass = 0; pass < 2; ++pass) {
    for (TWYVTableFileBuffer* b = FLastBuffer; b != nullptr;) {
      if (!b->Modified() && b->UseCount() == 0) {
        // The next search starts at its predecessor: a run of placements
        // (a read beyond the cache) then finds that buffer in the
        // processor's cache instead of waiting on memory for it.
        if (TWYVTableFileBuffer* next = b->PrevBuffer()) __builtin_prefetch(next);
        return b;
      }
      TWYVTableFileBuffer* prev = b->PrevBuffer();
      Unlink(b);
      b->SetPrevBuffer(nullptr);
      b->SetNextBuffer(FFirstHeld);
      if (FFirstHeld != nullptr) FFirstHeld->SetPrevBuffer(b);
      FFirstHeld = b;
      if (FLastHeld == nullptr) FLastHeld = b;
      b->SetHeld(true);
      ++FHeldCount;
      ++FEvictionSkips;
      b = prev;
    }
    // Nothing evictable: the held list, when it may hold buffers that are
    // clean and unused again, is swept once.
    if (pass > 0 || !(FHeldMayBeFree || int64_t(FHeldCount) >= 2 * int64_t(FHeldAtSweep) + 64)) break;
    SweepHeldBuffers();
  }
  return nullptr;
}

int32_t TWYVTableFileManager::BorrowableBufferCount() {
  TWYVTableFileManager* borrower = FTableManager->CacheBorrower(*this);
  if (borrower == nullptr || borrower == this) return 0;
  return int32_t(std::min<int64_t>(borrower->LendableCacheBytes() / std::max(1, BufferSize()), INT32_MAX / 2));
}

TWYVTableFileBuffer* TWYVTableFileManager::EjectionCandidate() {
  if (FBufferCount < FBufferBucketCount) return nullptr;
  // A full cache (an index's pages) grows into what the rows' runs may
  // lend before it evicts: a page of keys serves many lookups, a run of
  // rows few, and lookups whose pages cycle through a little more than the
  // share found none of them cached (LRU over a cycle longer than the
  // cache). The runs give the memory back at once (FitRunsToBudget below).
  if (FBufferCount < FBufferBucketCount + BorrowableBufferCount()) return nullptr;
  if (FWriteBehavior == wbWhenFull) {
    TWYVTableFileBuffer* candidate = FindEjectableBuffer();
    if (candidate != nullptr) return candidate;
    FTableManager->BeforeCacheFullWrite(*this);
    WriteHeader(false);
    return FindEjectableBuffer();
  }
  if (MaxReadAheadBuffers() + FWriteBufferCount < FBufferCount) return FindEjectableBuffer();
  return nullptr;
}

TWYVTableFileBuffer* TWYVTableFileManager::PlaceBuffer(int32_t Number, bool* Fresh) {
  if (Fresh != nullptr) *Fresh = false;
  TWYVTableFileBuffer* candidate = EjectionCandidate();
  if (candidate == nullptr) {
    // A spare object carries the bytes of the buffer it held.
    const bool spare = !FSpareBuffers.empty();
    std::unique_ptr<TWYVTableFileBuffer> made = NewBuffer(Number);
    if (Fresh != nullptr) *Fresh = !spare;
    TWYVTableFileBuffer* buffer = made.get();
    EnterBuffer(std::move(made));
    // The cache grew into what it may have lent.
    if (TWYVTableFileManager* borrower = FTableManager->CacheBorrower(*this)) borrower->FitRunsToBudget();
    return buffer;
  }
  // Moved to the new number in place, with no allocation past the
  // lookup's bucket for the new number, made before anything changes; the
  // new entry goes in before the old one leaves, so that a bucket both share
  // cannot be freed in between.
  const int32_t oldNumber = candidate->Number();
  if (LookupBuffer(oldNumber) != candidate) CorruptBufferError(SCannotFindBufferEjection);
  if (LookupBuffer(Number) != nullptr) CorruptBufferError(SCannotFindBufferRetrieval);
  ReserveBucket(Number);
  SetBucketSlot(Number, candidate);
  SetBucketSlot(oldNumber, nullptr);
  MoveToFront(candidate);
  candidate->Initialize();
  candidate->SetNumber(Number);
  return candidate;
}

// --- Get and put -------------------------------------------------------------------------

TWYVTableFileBuffer* TWYVTableFileManager::GetUncachedBuffer(int32_t BufferNumber, bool ReadAhead, int32_t Direction,
                                                             int32_t ReadAheadCount, bool& FoundChanges) {
  FoundChanges = false;
  TWYVTableFileBuffer* buffer;
  // Numbers come from chains and lists in the file: anything outside the
  // file's buffers (and the one to append) is refused, not read.
  if (BufferNumber < 1 || BufferNumber > FNextNumber) CorruptBufferError(SInvalidBufferNumber);
  if (BufferNumber == FNextNumber) {
    RaiseFileFullError();
    buffer = LookupBuffer(BufferNumber);
    if (buffer != nullptr) {
      // Left over from a header that was read back (rollback): reused.
      if (buffer->UseCount() > 0) CorruptBufferError(SCannotFindBufferRetrieval);
      buffer->Initialize();
      MoveToFront(buffer);
      std::memset(buffer->BufferStream().Memory(), 0, size_t(buffer->BufferStream().Size()));
    } else {
      // A new buffer never carries the bytes of the one it was evicted from
      // (one just made is zeroed already).
      bool fresh = false;
      buffer = PlaceBuffer(BufferNumber, &fresh);
      if (!fresh) std::memset(buffer->BufferStream().Memory(), 0, size_t(buffer->BufferStream().Size()));
    }
    buffer->IncUseCount();
    IncNextNumber();
    ++FHits;
    return buffer;
  }
  // A transaction's image in the spill file, never the table file's older
  // one (which a run may hold).
  if (FSpillCount > 0 && SpillSlot(BufferNumber) != 0) {
    buffer = LoadSpilledBuffer(BufferNumber);
    buffer->IncUseCount();
    return buffer;
  }
  // A run held is as current as a buffer object cached: the change check
  // runs when a run is read, not at every buffer taken from one.
  if (RunsInUse()) return GetBufferFromRuns(BufferNumber, ReadAhead ? Direction : 0, ReadAheadCount, FoundChanges);
  if (FTableManager->CheckForChanges()) {
    FoundChanges = true;
    return nullptr;
  }
  int32_t count = 1;
  if (ReadAhead && Direction != 0) {
    count = Direction == 1 ? std::min(ReadAheadCount, FNextNumber - BufferNumber)
                           : std::min(ReadAheadCount, BufferNumber);
    // A run's buffers are walked three times (placed, read into, entered):
    // a run of a quarter of the cache (300,000 rows of a 32 MiB budget)
    // left the processor's caches between the walks, and each walk waited
    // on memory for every buffer object.
    count = std::min(count, std::max(1, WYV_MAX_READ_RUN / std::max(1, BufferSize())));
    // A run stops before a spilled buffer: the file holds its old image.
    if (FSpillCount > 0) count = UnspilledRun(BufferNumber, count, Direction == 1 ? 1 : -1);
    buffer = ReadBuffersIntoCache(BufferNumber, std::max(count, 1), Direction);
  } else {
    int32_t first = BufferNumber;
    count = ScatteredReadGroup(BufferNumber, first);
    buffer = ReadBuffersIntoCache(first, count, count > 1 ? 1 : Direction);
    // Entered from the group's last down to its first: the one asked for
    // is taken out of it.
    if (count > 1) {
      ++FScatteredGroupReads;
      buffer = LookupBuffer(BufferNumber);
      if (buffer != nullptr) MoveToFront(buffer);
    }
  }
  if (buffer == nullptr || buffer->Number() != BufferNumber) CorruptBufferError(SCannotFindBufferRetrieval);
  buffer->IncUseCount();
  buffer->CheckLoad();
  return buffer;
}

bool TWYVTableFileManager::FileOnDisk() {
  TWYVFile* file = FFileStream != nullptr ? FFileStream->FileObject() : nullptr;
  return file != nullptr && file->BlockLayout() == nullptr;
}

int32_t TWYVTableFileManager::ScatteredReadGroup(int32_t BufferNumber, int32_t& First) {
  First = BufferNumber;
  // An index's pages read one at a time cost a call each: after a table
  // is opened, or after a commit that wrote its pages, lookups by key
  // read every leaf of an index that fits its cache, one 4 KiB read per
  // page. Read by groups, the file comes in a sixteenth of the calls; the
  // group takes only room the cache has (nothing evicted for pages not
  // asked for), and a file larger than the budget reads one page.
  if (!GroupsScatteredReads() || FEmptied || FSpillCount > 0 || FRuns.Configured()) return 1;
  const int32_t size = BufferSize();
  const int32_t group = WYV_MAX_READ_RUN / std::max(1, size);
  const int32_t lastNumber = FNextNumber - 1;
  if (group <= 1 || lastNumber > FBufferBucketCount || FBufferCount + group > FBufferBucketCount) return 1;
  // A file in memory copies a page as cheaply as it would read it.
  if (!FileOnDisk()) return 1;
  // Only buffers the file holds on disk (appended ones are cached until
  // written, or spilled).
  const int32_t onDisk = std::min(lastNumber, DiskBufferCount());
  if (BufferNumber > onDisk) return 1;
  const int32_t groupFirst = (BufferNumber - 1) / group * group + 1;
  const int32_t groupLast = std::min(groupFirst + group - 1, onDisk);
  int32_t last = BufferNumber;
  while (First > groupFirst && LookupBuffer(First - 1) == nullptr) --First;
  while (last < groupLast && LookupBuffer(last + 1) == nullptr) ++last;
  return last - First + 1;
}

void TWYVTableFileManager::CheckBufferRead(int32_t Got, int64_t Offset, int64_t Length) {
  // Buffers appended under an exclusive or transaction lock may not be on
  // disk yet; otherwise the whole run must be there.
  if (Got >= 0 && (Got == int32_t(Length) ||
                   (Got != 0 && (FTableManager->ExclusiveLocked() || FTableManager->TransactionLocked()))))
    return;
  const int64_t fileSize = FileSize();
  RaiseCorruptError(FormatPlaceholders(SErrorReadingBuffers,
                                       {BufferName(), LargeIntToString(fileSize), LargeIntToString(Offset),
                                        LargeIntToString(Length), IntegerToString(Got < 0 ? 0 : Got)}));
}

TWYVTableFileBuffer* TWYVTableFileManager::GetBufferFromRuns(int32_t BufferNumber, int32_t Direction,
                                                             int32_t ReadAheadCount, bool& FoundChanges) {
  // A file that keeps no runs copies the buffer from where it keeps it,
  // after the check, and reads nothing ahead.
  const bool inPlace = ReadsInPlaceOnly();
  if (inPlace || FRuns.Find(BufferNumber) == nullptr) {
    if (FTableManager->CheckForChanges()) {
      FoundChanges = true;
      return nullptr;
    }
    if (!inPlace) ReadRuns(BufferNumber, Direction, ReadAheadCount);
  }
  ++FMisses;
  TWYVTableFileBuffer* buffer = PlaceBuffer(BufferNumber);
  // The placement may have written pending buffers (wbWhenFull), which
  // drops the runs those cover: the run is read again then. Such a write
  // never holds this buffer (not cached), and the blocks are looked up
  // again if it moved them.
  const uint8_t* bytes = inPlace ? nullptr : FRuns.Find(BufferNumber);
  if (bytes == nullptr) {
    try {
      if (inPlace) {
        bytes = StoredImageInPlace(BufferNumber);
        if (bytes == nullptr) bytes = StoredImageAcrossBlocks(BufferNumber);
        if (bytes == nullptr) bytes = StoredImageCopied(BufferNumber);
      } else {
        ReadRuns(BufferNumber, 0, 1);
        bytes = FRuns.Find(BufferNumber);
        if (bytes == nullptr) CorruptBufferError(SCannotFindBufferRetrieval);
      }
    } catch (...) {
      Unlink(buffer);
      --FBufferCount;
      RemoveBuffer(buffer);
      throw;
    }
  }
  buffer->TakeStoredImage(bytes, BufferSize());
  buffer->IncUseCount();
  return buffer;
}

const uint8_t* TWYVTableFileManager::PeekStoredImage(int32_t BufferNumber, int32_t Direction, int32_t ReadAheadCount,
                                                     bool& FoundChanges, bool /*Sparse*/) {
  FoundChanges = false;
  if (!StoredImagePeekable(BufferNumber)) return nullptr;
  // A file that keeps no runs answers every peek from where it keeps the
  // image, after the change check (which takes ltRead where the
  // positioning put it off, and costs nothing once taken or under a read
  // hold, a transaction's lock or an exclusive one).
  if (KeepsBlocks()) {
    if (FTableManager->CheckForChanges()) {
      FoundChanges = true;
      return nullptr;
    }
    // A check that found no change dropped nothing.
    if (BufferNumber >= FNextNumber || LookupBuffer(BufferNumber) != nullptr) return nullptr;
    if (const uint8_t* bytes = StoredImageInPlace(BufferNumber)) return bytes;
    if (const uint8_t* bytes = StoredImageAcrossBlocks(BufferNumber)) return bytes;
    return StoredImageCopied(BufferNumber);
  }
  if (const uint8_t* bytes = FRuns.Find(BufferNumber)) return bytes;
  if (FTableManager->CheckForChanges()) {
    FoundChanges = true;
    return nullptr;
  }
  // The change check may have dropped the cache (and a buffer read under
  // it may now be cached): asked again as from the start.
  if (BufferNumber >= FNextNumber || LookupBuffer(BufferNumber) != nullptr || !RunsInUse()) return nullptr;
  if (Direction == 0)
    if (const uint8_t* bytes = ReadImageAlone(BufferNumber)) return bytes;
  ReadRuns(BufferNumber, Direction, ReadAheadCount);
  return FRuns.Find(BufferNumber);
}

const uint8_t* TWYVTableFileManager::PeekHeldImage(int32_t Number) {
  return StoredImagePeekable(Number) ? FRuns.Find(Number) : nullptr;
}

const uint8_t* TWYVTableFileManager::ReadImageAlone(int32_t Number) {
  // Lookups by key over a table larger than its runs: each run read for
  // one row evicted another that an equally likely row was in, and the
  // 4 KiB copied for a row of a few dozen bytes was a tenth of the
  // lookup. A row read alone leaves the runs as they are; a run missed
  // twice within the last misses of its slot (rows looked up again and
  // again) is read and kept.
  if (FRuns.FilledRuns() < FRuns.Limit() || FileWithinRuns() || !FileOnDisk()) return nullptr;
  constexpr size_t kMissedSlots = 1024;
  const int32_t run = FRuns.RunOf(Number);
  if (FMissedRuns.empty()) FMissedRuns.assign(kMissedSlots, -1);
  int32_t& missed = FMissedRuns[size_t(run) & (kMissedSlots - 1)];
  if (missed == run) {
    missed = -1;
    return nullptr;
  }
  missed = run;
  const int32_t size = BufferSize();
  const int64_t offset = TableFileBufferOffset(AvailableHeaderSize(), size, Number);
  FAcrossBlocks.resize(size_t(size));
  platform::ReadSpan span{FAcrossBlocks.data(), int64_t(size)};
  const int32_t got = OpenStream().ReadScatteredAt(&span, 1, offset);
  CheckBufferRead(got, offset, size);
  // Beyond the end of the file: zeros, never stale bytes.
  if (got < size) std::memset(FAcrossBlocks.data() + std::max(0, got), 0, size_t(size - std::max(0, got)));
  ++FReads;
  ++FImagesReadAlone;
  FBytesRead += std::max(0, got);
  return FAcrossBlocks.data();
}

namespace {

// What a scattered read of Got bytes (Got >= 0) left unfilled of its spans,
// beyond the end of the file, is zeros, never stale bytes.
void ZeroPastRead(std::span<const platform::ReadSpan> Spans, int64_t Got) {
  int64_t at = 0;
  for (const platform::ReadSpan& span : Spans) {
    if (at + span.Count > Got) {
      const int64_t from = std::max<int64_t>(0, Got - at);
      std::memset(static_cast<uint8_t*>(span.Buffer) + from, 0, size_t(span.Count - from));
    }
    at += span.Count;
  }
}

// CopyStoredImagesInFileOrder: a gap between two wanted images up to this
// many bytes is read into the sink rather than cut into two reads. The
// sink stays in the processor's caches, so a gap's bytes cost little next
// to a call (10,000 rows of 96 bytes scattered over 96 MiB in the
// system's cache, best of 15: a call per row 17.4 ms, gaps up to 16 KiB
// read 6.5 ms, up to 64 KiB 3.9 ms, longer ones no better). A read spans
// at most FileOrderReadBytes and FileOrderReadSpans spans (one vector
// call).
constexpr int64_t FileOrderGapBytes = 64 << 10;
constexpr int64_t FileOrderReadBytes = 1 << 20;
constexpr int32_t FileOrderReadSpans = 1024;
// Where the system takes a batch of reads in one call, a piece costs about
// a third of a call of its own (32-byte reads of a 128 MiB file in the
// system's cache, batches of 44: 0.74 µs a piece against 2.3 µs a pread),
// about what the copy of 4 KiB of gap costs: longer gaps are cut, and up
// to FileOrderBatchPieces pieces go to the system together.
constexpr int64_t FileOrderBatchedGapBytes = 4 << 10;
constexpr int32_t FileOrderBatchPieces = 256;

// Room for one more buffer in a write queue. Grows four times at a step:
// a transaction queues a buffer per row it writes, and a fixed step made
// each growth copy the whole list (quadratic). Room not yet used is never
// touched, while every list outgrown was: the larger step touches a third
// more memory than the list needs where doubling touched twice as much.
void RoomForOneMoreToWrite(std::vector<TWYVTableFileBuffer*>& Queue) {
  if (Queue.size() == Queue.capacity()) Queue.reserve(std::max<size_t>(128, Queue.capacity() * 4));
}

}  // namespace

bool TWYVTableFileManager::CopyStoredImagesInFileOrder(const int32_t* Numbers, uint8_t* const* Targets, int32_t Count,
                                                       bool* Copied, bool& FoundChanges) {
  FoundChanges = false;
  if (Count < 1 || !RunsInUse() || ReadsInPlaceOnly() || !FileOnDisk() || (FImageActive && FImageDeferred == 0))
    return false;
  // One check for them all, before anything is looked up: it may drop the
  // cache (and a buffer read under it may be cached now).
  if (FTableManager->CheckForChanges()) {
    FoundChanges = true;
    return false;
  }
  const int32_t size = BufferSize();
  const int64_t header = AvailableHeaderSize();
  const bool batched = platform::BatchedReadsAvailable();
  const int64_t gapBytes = batched ? FileOrderBatchedGapBytes : FileOrderGapBytes;
  // Where the piece being gathered starts and ends in the file, and its
  // spans: each image into its target, what lies between two of them into
  // the sink (read and dropped). Pieces go to the file one at a time, or
  // batched: their spans kept in FReadSpans, each piece's first one in
  // FPieceSpans.
  int64_t start = 0, end = 0;
  size_t pieceFirst = 0;
  FReadSpans.clear();
  FPieceSpans.clear();
  FPieceReads.clear();
  const auto readBatch = [&] {
    if (FPieceReads.empty()) return;
    for (size_t k = 0; k < FPieceReads.size(); ++k) {
      const size_t from = FPieceSpans[k];
      const size_t to = k + 1 < FPieceSpans.size() ? FPieceSpans[k + 1] : FReadSpans.size();
      FPieceReads[k].Spans = FReadSpans.data() + from;
      FPieceReads[k].Count = int32_t(to - from);
    }
    const int64_t calls = OpenStream().ReadBatchAt(FPieceReads.data(), int32_t(FPieceReads.size()));
    FReads += std::max<int64_t>(calls, 1);
    FFileOrderReads += std::max<int64_t>(calls, 1);
    FFileOrderPieces += int64_t(FPieceReads.size());
    for (const platform::ReadRequest& piece : FPieceReads) {
      const int64_t length = platform::SpansTotal(piece.Spans, piece.Count, INT32_MAX);
      CheckBufferRead(int32_t(piece.Got), piece.Offset, length);
      ZeroPastRead(std::span(piece.Spans, size_t(piece.Count)), piece.Got);
      FBytesRead += std::max<int64_t>(0, piece.Got);
    }
    FReadSpans.clear();
    FPieceSpans.clear();
    FPieceReads.clear();
  };
  const auto flush = [&] {
    if (FReadSpans.size() == pieceFirst) return;
    if (batched) {
      FPieceSpans.push_back(pieceFirst);
      FPieceReads.push_back(platform::ReadRequest{start, nullptr, 0, 0});
      pieceFirst = FReadSpans.size();
      if (int32_t(FPieceReads.size()) >= FileOrderBatchPieces) {
        readBatch();
        pieceFirst = 0;
      }
      return;
    }
    const int64_t length = end - start;
    const int32_t got = OpenStream().ReadScatteredAt(FReadSpans.data(), int32_t(FReadSpans.size()), start);
    CheckBufferRead(got, start, length);
    ZeroPastRead(FReadSpans, got);
    ++FReads;
    ++FFileOrderReads;
    ++FFileOrderPieces;
    FBytesRead += std::max(0, got);
    FReadSpans.clear();
  };
  if (FGapSink.size() < size_t(gapBytes)) FGapSink.resize(size_t(gapBytes));
  try {
    for (int32_t i = 0; i < Count; ++i) {
      const int32_t number = Numbers[i];
      Copied[i] = false;
      // As a peek: the cache's object is newer than any stored image, a
      // spilled image is read through the cache.
      if (number < 1 || number >= FNextNumber || LookupBuffer(number) != nullptr ||
          (FSpillCount > 0 && SpillSlot(number) != 0))
        continue;
      Copied[i] = true;
      if (const uint8_t* bytes = FRuns.Find(number)) {
        std::memcpy(Targets[i], bytes, size_t(size));
        continue;
      }
      const int64_t offset = TableFileBufferOffset(int32_t(header), size, number);
      // A gap worth less than a call is read into the sink; a longer one,
      // a read longer than its bound or a vector full starts a new read.
      const size_t spans = FReadSpans.size() - pieceFirst;
      if (spans > 0 && (offset < end || offset - end > gapBytes || offset + size - start > FileOrderReadBytes ||
                        spans + 2 > size_t(FileOrderReadSpans)))
        flush();
      if (FReadSpans.size() == pieceFirst) {
        start = offset;
      } else if (offset > end) {
        FReadSpans.push_back(platform::ReadSpan{FGapSink.data(), offset - end});
      }
      FReadSpans.push_back(platform::ReadSpan{Targets[i], int64_t(size)});
      end = offset + size;
    }
    flush();
    readBatch();
  } catch (...) {
    FReadSpans.clear();
    FPieceSpans.clear();
    FPieceReads.clear();
    throw;
  }
  return true;
}

const uint8_t* TWYVTableFileManager::PeekStoredImages(int32_t BufferNumber, int32_t MaxCount, int32_t& Count,
                                                      bool& FoundChanges) {
  FoundChanges = false;
  Count = 0;
  if (BufferNumber < 1 || BufferNumber >= FNextNumber || MaxCount < 1 || !RunsInUse() ||
      (FImageActive && FImageDeferred == 0) || FSpillCount > 0 || CachedNewerThanStored(BufferNumber))
    return nullptr;
  int32_t most = std::min(MaxCount, FNextNumber - BufferNumber);
  const bool inPlaceOnly = ReadsInPlaceOnly();
  const uint8_t* first = inPlaceOnly ? nullptr : FRuns.FindFollowing(BufferNumber, most);
  if (first != nullptr) {
    most = std::min(most, MaxCount);
  } else {
    if (!inPlaceOnly) return nullptr;
    if (FTableManager->CheckForChanges()) {
      FoundChanges = true;
      return nullptr;
    }
    // As PeekStoredImage: the check may have dropped the cache.
    if (BufferNumber >= FNextNumber || CachedNewerThanStored(BufferNumber) || !RunsInUse()) return nullptr;
    first = StoredImageInPlace(BufferNumber);
    if (first == nullptr) {
      // One image in (block size / row size) lies across two blocks, and
      // none is in place without a lock: it is copied alone.
      first = StoredImageAcrossBlocks(BufferNumber);
      if (first == nullptr) first = StoredImageCopied(BufferNumber);
      Count = 1;
      return first;
    }
    // The images that follow in the same block, within the file as looked
    // up.
    const int64_t size = FRuns.BufferSize();
    const int64_t offset = int64_t(FPlaceFirstOffset) + (int64_t(BufferNumber) - 1) * size;
    const int64_t blockEnd = ((offset >> FPlaceBlockShift) + 1) << FPlaceBlockShift;
    const int64_t fit = (std::min(blockEnd, FPlaceFileSize) - offset) / size;
    most = int32_t(std::min<int64_t>({fit, int64_t(MaxCount), int64_t(FNextNumber - BufferNumber)}));
  }
  // A buffer the cache holds newer than its stored image ends them.
  Count = 1 + StoredCurrentRun(BufferNumber + 1, most - 1);
  return first;
}

const uint8_t* TWYVTableFileManager::StoredImageInPlaceSlow(int32_t Number) {
  if (FPlaceNone || !FTableManager->WritersHeldOff()) return nullptr;
  const int64_t size = FRuns.BufferSize();
  int64_t offset = int64_t(FPlaceFirstOffset) + (int64_t(Number) - 1) * size;
  if (FPlaceLayout == nullptr || FPlaceLayout->load(std::memory_order_relaxed) != FPlaceLayoutSeen ||
      (FPlaceBlockShift > 0 && offset + size > FPlaceFileSize)) {
    if (!LookUpBlocksInPlace()) return nullptr;
    offset = int64_t(FPlaceFirstOffset) + (int64_t(Number) - 1) * size;
  }
  if (FPlaceBlockShift == 0 || offset < 0 || offset + size > FPlaceFileSize) return nullptr;
  const int64_t within = offset & ((int64_t(1) << FPlaceBlockShift) - 1);
  // An image across two blocks is read from a run.
  if (within + size > (int64_t(1) << FPlaceBlockShift)) return nullptr;
  return FPlaceBlocks[size_t(offset >> FPlaceBlockShift)] + within;
}

const uint8_t* TWYVTableFileManager::StoredImageAcrossBlocks(int32_t Number) {
  // What StoredImageInPlace asks, its blocks looked up by it just before.
  if (FPlaceBlockShift == 0 || FPlaceLayout == nullptr ||
      FPlaceLayout->load(std::memory_order_relaxed) != FPlaceLayoutSeen || !FTableManager->WritersHeldOff())
    return nullptr;
  const int64_t size = FRuns.BufferSize();
  const int64_t offset = int64_t(FPlaceFirstOffset) + (int64_t(Number) - 1) * size;
  if (offset < 0 || offset + size > FPlaceFileSize) return nullptr;
  const int64_t blockSize = int64_t(1) << FPlaceBlockShift;
  const int64_t within = offset & (blockSize - 1);
  const size_t block = size_t(offset >> FPlaceBlockShift);
  if (within + size <= blockSize || size > blockSize || block + 1 >= FPlaceBlocks.size()) return nullptr;
  FAcrossBlocks.resize(size_t(size));
  const size_t head = size_t(blockSize - within);
  std::memcpy(FAcrossBlocks.data(), FPlaceBlocks[block] + within, head);
  std::memcpy(FAcrossBlocks.data() + head, FPlaceBlocks[block + 1], size_t(size) - head);
  return FAcrossBlocks.data();
}

const uint8_t* TWYVTableFileManager::StoredImageCopied(int32_t Number) {
  const int32_t size = FRuns.BufferSize();
  FAcrossBlocks.resize(size_t(size));
  const int64_t offset = TableFileBufferOffset(AvailableHeaderSize(), size, Number);
  platform::ReadSpan span{FAcrossBlocks.data(), int64_t(size)};
  const int32_t got = OpenStream().ReadScatteredAt(&span, 1, offset);
  CheckBufferRead(got, offset, size);
  // Beyond the end of the file: zeros, as a run reads them.
  if (got < size) std::memset(FAcrossBlocks.data() + std::max(got, 0), 0, size_t(size - std::max(got, 0)));
  ++FReads;
  FBytesRead += std::max(got, 0);
  return FAcrossBlocks.data();
}

bool TWYVTableFileManager::FileKeepsBlocks() {
  TWYVFile* file = FFileStream != nullptr ? FFileStream->FileObject() : nullptr;
  if (file == nullptr) return false;
  if (file->BlockLayout() == nullptr) {
    FPlaceNone = true;
    return false;
  }
  // Looked up now, checked again before each use.
  LookUpBlocksInPlace();
  return true;
}

bool TWYVTableFileManager::LookUpBlocksInPlace() {
  TWYVFile* file = FFileStream != nullptr ? FFileStream->FileObject() : nullptr;
  const std::atomic<uint32_t>* layout = file != nullptr ? file->BlockLayout() : nullptr;
  if (layout == nullptr) {
    ForgetBlocksInPlace();
    FPlaceNone = true;
    return false;
  }
  // The layout is read before the blocks: a change between them leaves
  // the blocks unused, never used as newer than they are.
  FPlaceLayout = layout;
  FPlaceLayoutSeen = layout->load(std::memory_order_relaxed);
  FPlaceBlockShift = 0;
  const int32_t block = file->BlocksInPlace(FPlaceBlocks, FPlaceFileSize);
  if (block <= 0 || (block & (block - 1)) != 0) return false;
  FPlaceFirstOffset = AvailableHeaderSize();
  FPlaceBlockShift = std::countr_zero(uint32_t(block));
  return true;
}

void TWYVTableFileManager::FitRunsToBudget() noexcept {
  if (!FRuns.Configured()) return;
  TWYVTableFileManager* lender = FTableManager->CacheLender(*this);
  const int64_t lent = lender != nullptr && lender != this ? lender->UnusedCacheBytes() : 0;
  // Borrowed bytes (negative) take whole runs.
  const int64_t slot = FRuns.SlotBytes();
  const int64_t runs = lent >= 0 ? lent / slot : -((-lent + slot - 1) / slot);
  FRuns.SetLimit(int32_t(std::clamp<int64_t>(FRuns.MaxRuns() + runs, 0, INT32_MAX)));
}

void TWYVTableFileManager::ReadRuns(int32_t BufferNumber, int32_t Direction, int32_t Count) {
  // What the lender leaves unused now bounds the runs this read may add.
  FitRunsToBudget();
  const int32_t size = BufferSize();
  const int32_t perRun = FRuns.RunBuffers();
  // Only buffers the header counts are read (the one to append never is).
  const int32_t lastNumber = FNextNumber - 1;
  if (BufferNumber < 1 || BufferNumber > lastNumber) CorruptBufferError(SInvalidBufferNumber);
  const int32_t run = FRuns.RunOf(BufferNumber);
  // A run that holds fewer buffers than the one asked for is read again.
  FRuns.Drop(BufferNumber, BufferNumber);
  const int32_t most =
      Direction == 0 ? 1 : std::clamp(WYV_MAX_READ_RUN / (perRun * size), 1, std::max(1, FRuns.MaxRuns() / 2));
  // Runs as far as the walk asks (its buffers, whole runs of them).
  const int32_t asked = std::max(1, Count);
  int32_t firstRun = run;
  int32_t lastRun = run;
  if (Direction == 1) {
    const int32_t end = FRuns.RunOf(int32_t(std::min<int64_t>(lastNumber, int64_t(BufferNumber) + asked - 1)));
    while (lastRun - run + 1 < most && lastRun < end && !FRuns.Holds(lastRun + 1)) ++lastRun;
  } else if (Direction != 0) {
    const int32_t end = FRuns.RunOf(std::max(1, BufferNumber - asked + 1));
    while (run - firstRun + 1 < most && firstRun > end && !FRuns.Holds(firstRun - 1)) --firstRun;
  }
  // A read by number without a walk, while the runs have room for a read's
  // length and the whole file fits within their limit, takes the runs
  // around the one asked for (its aligned group of that length, up to the
  // runs already held): a table within the budget is read in a few calls
  // however scattered its reads, and no run is evicted for it. One run at
  // a time, a join's scattered reads of a table cost a call per 4 KiB. A
  // table larger than the runs' limit reads the one run that holds the
  // buffer: the group's other runs would only evict runs that other reads
  // by key find (a row found through an index copied 64 KiB to show one
  // row). A walk reads what it asks for (a filter's walk the runs of the
  // rows it shows).
  const int32_t group = std::clamp(WYV_MAX_READ_RUN / (perRun * size), 1, std::max(1, FRuns.MaxRuns() / 2));
  if (Direction == 0 && FRuns.Limit() - FRuns.FilledRuns() >= group && FileWithinRuns()) {
    const int32_t groupFirst = run / group * group;
    const int32_t groupLast = std::min(groupFirst + group - 1, FRuns.RunOf(lastNumber));
    while (firstRun > groupFirst && !FRuns.Holds(firstRun - 1)) --firstRun;
    while (lastRun < groupLast && !FRuns.Holds(lastRun + 1)) ++lastRun;
  }
  const int32_t first = FRuns.FirstNumberOf(firstRun);
  const int32_t last = std::min(lastNumber, FRuns.FirstNumberOf(lastRun) + perRun - 1);
  const int64_t length = int64_t(last - first + 1) * size;
  const int64_t offset = TableFileBufferOffset(AvailableHeaderSize(), size, first);
  FReadSpans.clear();
  int32_t reserved = 0;
  try {
    for (int32_t r = firstRun; r <= lastRun; ++r) {
      uint8_t* bytes = FRuns.Reserve(r);
      ++reserved;
      const int32_t count = std::min(perRun, last - FRuns.FirstNumberOf(r) + 1);
      FReadSpans.push_back(platform::ReadSpan{bytes, int64_t(count) * size});
    }
    const int32_t got = OpenStream().ReadScatteredAt(FReadSpans.data(), int32_t(FReadSpans.size()), offset);
    CheckBufferRead(got, offset, length);
    ZeroPastRead(FReadSpans, got);
    ++FReads;
    FBytesRead += got;
  } catch (...) {
    for (int32_t r = firstRun; r < firstRun + reserved; ++r) FRuns.Abandon(r);
    throw;
  }
  for (int32_t r = firstRun; r <= lastRun; ++r) FRuns.Fill(r, std::min(perRun, last - FRuns.FirstNumberOf(r) + 1));
}

void TWYVTableFileManager::BeginKeepingWrites(int32_t KeepFrom) noexcept {
  EndKeepingWrites();
  // A file that keeps no runs keeps no write either.
  FKept.On = RunsInUse() && !ReadsInPlaceOnly();
  if (!FKept.On) return;
  // What the lender leaves unused now bounds the runs kept, as a read's.
  FitRunsToBudget();
  FKept.From = std::max(1, KeepFrom);
}

int32_t TWYVTableFileManager::KeepFromNumber(const std::vector<TWYVTableFileWriteRun>& Runs) const noexcept {
  if (!FRuns.Configured() || Runs.empty()) return 1;
  // The buffers the runs' limit holds, counted from the last written back.
  int64_t room = int64_t(FRuns.Limit()) * FRuns.RunBuffers();
  for (size_t r = Runs.size(); r-- > 0;) {
    if (Runs[r].Count >= room) return int32_t(Runs[r].FirstNumber + Runs[r].Count - room);
    room -= Runs[r].Count;
  }
  return 1;
}

void TWYVTableFileManager::KeepWrittenAhead(const TWYVTableFileWriteRun& Run) noexcept {
  if (!FKept.On) return;
  if (Run.Spill == nullptr) {
    if (Run.Extents.empty()) {
      KeepWritten(Run.Offset, Run.Bytes.data(), int64_t(Run.Bytes.size()));
      return;
    }
    for (const TWYVTableFileWriteRun::TExtent& e : Run.Extents)
      KeepWritten(Run.Offset + int64_t(e.At), e.Data, int64_t(e.Length));
    return;
  }
  // A spilled run's bytes come back from the spill file a stage at a time;
  // a failed read only keeps less (the file holds the bytes).
  try {
    for (size_t at = 0, bytes = Run.Size(); at < bytes;) {
      const size_t n = std::min(bytes - at, WYV_WRITE_STAGE_BYTES);
      KeepWritten(Run.Offset + int64_t(at), Run.Spill->ReadScratch(Run.SpillOffset + int64_t(at), n), int64_t(n));
      at += n;
    }
  } catch (...) {
  }
}

void TWYVTableFileManager::KeepWritten(int64_t Offset, const uint8_t* Data, int64_t Length) noexcept {
  if (!FKept.On || Length <= 0) return;
  const int64_t size = FRuns.BufferSize();
  const int32_t perRun = FRuns.RunBuffers();
  const int64_t header = AvailableHeaderSize();
  const int32_t lastNumber = FNextNumber - 1;
  const int64_t end = Offset + Length;
  // A run released meanwhile (every run dropped) is not filled.
  if (FKept.Run >= 0 && !FRuns.Reserved(FKept.Run)) FKept.Run = -1;
  while (Offset < end) {
    if (FKept.Run >= 0 && Offset == FKept.Offset + FKept.Filled) {
      const int64_t n = std::min(FKept.Length - FKept.Filled, end - Offset);
      std::memcpy(FKept.Bytes + FKept.Filled, Data, size_t(n));
      FKept.Filled += n;
      Offset += n;
      Data += n;
      if (FKept.Filled == FKept.Length) {
        FRuns.Fill(FKept.Run, FKept.Count);
        ++FRunsKeptByWrites;
        FKept.Run = -1;
      }
      continue;
    }
    // A stretch that does not continue the run being filled gives it up.
    if (FKept.Run >= 0) {
      FRuns.Abandon(FKept.Run);
      FKept.Run = -1;
    }
    // The first run that starts within the stretch.
    const int64_t runBytes = int64_t(perRun) * size;
    const int64_t within = std::max<int64_t>(0, Offset - header);
    const int64_t run = (within + runBytes - 1) / runBytes;
    const int64_t start = header + run * runBytes;
    if (start >= end || run > INT32_MAX / perRun) return;
    const int32_t first = FRuns.FirstNumberOf(int32_t(run));
    if (first > lastNumber) return;
    const int32_t count = std::min(perRun, lastNumber - first + 1);
    if (first + count - 1 < FKept.From) {
      const int64_t past = std::min(end, start + int64_t(count) * size);
      Data += past - Offset;
      Offset = past;
      continue;
    }
    FRuns.Drop(first, first);
    uint8_t* bytes = nullptr;
    try {
      bytes = FRuns.Reserve(int32_t(run));
    } catch (...) {
      // No memory for it: the runs are read from the file when asked for.
      FKept.On = false;
      return;
    }
    FKept.Run = int32_t(run);
    FKept.Count = count;
    FKept.Offset = start;
    FKept.Length = int64_t(count) * size;
    FKept.Filled = 0;
    FKept.Bytes = bytes;
    Data += start - Offset;
    Offset = start;
  }
}

void TWYVTableFileManager::EndKeepingWrites() noexcept {
  if (FKept.Run >= 0 && FRuns.Reserved(FKept.Run)) FRuns.Abandon(FKept.Run);
  FKept = TKeptWrite{};
}

void TWYVTableFileManager::DropWrittenRuns(int32_t First, int32_t Last) noexcept {
  // The run being kept holds nothing yet: the stretch about to be written
  // continues it.
  if (FKept.Run < 0) {
    FRuns.Drop(First, Last);
    return;
  }
  const int32_t keptFirst = FRuns.FirstNumberOf(FKept.Run);
  const int32_t keptLast = keptFirst + FRuns.RunBuffers() - 1;
  if (Last < keptFirst || First > keptLast) {
    FRuns.Drop(First, Last);
    return;
  }
  if (First < keptFirst) FRuns.Drop(First, keptFirst - 1);
  if (Last > keptLast) FRuns.Drop(keptLast + 1, Last);
}

TWYVTableFileBuffer* TWYVTableFileManager::ReadBuffersIntoCache(int32_t BufferNumber, int32_t Count,
                                                                int32_t Direction) {
  ++FMisses;
  const int32_t size = BufferSize();
  const bool backward = Direction != 0 && Direction != 1;
  const int32_t first = backward ? BufferNumber - Count + 1 : BufferNumber;
  const int32_t last = first + Count - 1;
  const int64_t length = int64_t(Count) * size;
  if (length > WYV_MAX_STREAM_SIZE) CorruptBufferError(SCannotFindBufferRetrieval);
  if (FReadStream.Size() < int32_t(length)) FReadStream.SetSize(length);
  const bool encrypted = Table().Encrypted();
  FReadBufferStart = first;
  FReadBufferEnd = last;
  // Sized only: the first step below sets every entry.
  FReadBuffers.resize(size_t(Count));
  FReadKeep.resize(size_t(Count));
  FReadNew.resize(size_t(Count));
  TWYVTableFileBuffer* result = nullptr;
  bool entered = false;
  RunThenRelease(
      [&] {
        // 1. The run's buffers. Those cached are held while room is made for
        // the others, so that no allocation evicts them, and go to the front
        // of the recency list: a scan past the cache finds the next run's
        // buffers at the tail, and held there each placement below would
        // walk past all of them to the first it may evict (quadratic in the
        // run's length).
        for (int32_t i = 0; i < Count; ++i) {
          TWYVTableFileBuffer* b = LookupBuffer(first + i);
          if (b != nullptr) {
            b->IncUseCount();
            MoveToFront(b);
          }
          FReadBuffers[size_t(i)] = b;
          FReadNew[size_t(i)] = 0;
        }
        for (int32_t i = 0; i < Count; ++i) {
          if (FReadBuffers[size_t(i)] != nullptr) continue;
          TWYVTableFileBuffer* b = PlaceBuffer(first + i);
          b->IncUseCount();
          FReadBuffers[size_t(i)] = b;
          FReadNew[size_t(i)] = 1;
        }
        // 2. One read. Images the cache holds newer (in use by a caller,
        // modified, or written during this read) take the data into the
        // stage, to be skipped; the others straight into their images
        // (enciphered files through the stage, to be deciphered there).
        FReadSpans.resize(size_t(Count));
        for (int32_t i = 0; i < Count; ++i) {
          TWYVTableFileBuffer* b = FReadBuffers[size_t(i)];
          const bool keep = b->UseCount() > 1 || b->Modified() || b->ReadFlag();
          FReadKeep[size_t(i)] = keep ? 1 : 0;
          uint8_t* target = (keep || encrypted) ? FReadStream.Memory() + int64_t(i) * size : b->BufferStream().Memory();
          FReadSpans[size_t(i)] = platform::ReadSpan{target, size};
        }
        const int64_t offset = TableFileBufferOffset(AvailableHeaderSize(), size, first);
        // Positioned: one pass through the file's section.
        const int32_t got = OpenStream().ReadScatteredAt(FReadSpans.data(), Count, offset);
        CheckBufferRead(got, offset, length);
        ZeroPastRead(std::span(FReadSpans.data(), size_t(Count)), got);
        ++FReads;
        FBytesRead += got;
        if (encrypted) {
          for (int32_t i = 0; i < Count; ++i) {
            FReadStream.Position(i * size);
            FReadStream.Decrypt(size);
          }
        }
        // 3. Entered so that the requested buffer ends in front: a forward
        // read from the last down to it, a backward one from the first up.
        entered = true;
        auto enter = [&](int32_t Number) {
          const size_t i = size_t(Number - first);
          TWYVTableFileBuffer* b = FReadBuffers[i];
          b->DecUseCount();
          MoveToFront(b);  // a held one returns when clean and unused
          if (FReadKeep[i] != 0 || encrypted) {
            FReadStream.Position(int32_t(i) * size);
            b->Read(FReadStream);
          } else {
            b->ImageReadRaw();
          }
          result = b;
        };
        if (backward) {
          for (int32_t n = first; n <= BufferNumber; ++n) enter(n);
        } else {
          for (int32_t n = last; n >= BufferNumber; --n) enter(n);
        }
      },
      [&] {
        FReadBufferStart = 0;
        FReadBufferEnd = 0;
        if (entered) return;
        // A failed read leaves no half-read buffer cached and no hold.
        for (int32_t i = 0; i < Count; ++i) {
          TWYVTableFileBuffer* b = FReadBuffers[size_t(i)];
          if (b == nullptr) continue;
          b->DecUseCount();
          if (FReadNew[size_t(i)] == 0) {
            ReturnHeldBuffer(b, /*ToFront=*/true);
            continue;
          }
          Unlink(b);
          --FBufferCount;
          RemoveBuffer(b);
        }
      });
  return result;
}

void TWYVTableFileManager::FlagBufferToWrite(TWYVTableFileBuffer* Buffer) {
  Buffer->SetWriteFlag(true);
  if (FWriteBehavior == wbWhenFull)
    ++FWriteBufferCount;
  else
    QueueBufferToWrite(Buffer);
}

void TWYVTableFileManager::ReserveBufferToWrite() {
  if (FWriteBehavior != wbWhenFull) RoomForOneMoreToWrite(FBuffersToWrite);
}

void TWYVTableFileManager::QueueBufferToWrite(TWYVTableFileBuffer* Buffer) {
  RoomForOneMoreToWrite(FBuffersToWrite);
  FBuffersToWrite.push_back(Buffer);
  FWriteBufferCount = int32_t(FBuffersToWrite.size());
}

// --- Writing ---------------------------------------------------------------------------------

void TWYVTableFileManager::PrepareBuffersToWrite() {
  if (FWriteBehavior == wbWhenFull && FWriteBufferCount > 0) {
    FBuffersToWrite.clear();
    FBuffersToWrite.reserve(size_t(RoundUpToMultiple(FWriteBufferCount, 128)));
    // In number order: the list needs no sort.
    EachCachedBuffer([&](TWYVTableFileBuffer* b) {
      if (b->WriteFlag() && b->UseCount() == 0) FBuffersToWrite.push_back(b);
    });
  }
  SortAllBuffersToWrite();
}

void TWYVTableFileManager::SortAllBuffersToWrite() {
  const auto byNumber = [](const TWYVTableFileBuffer* A, const TWYVTableFileBuffer* B) {
    return A->Number() < B->Number();
  };
  // Appended buffers queue in ascending order: a bulk insert needs no sort.
  if (std::is_sorted(FBuffersToWrite.begin(), FBuffersToWrite.end(), byNumber)) return;
  if (FBuffersToWrite.size() < 64) {
    std::sort(FBuffersToWrite.begin(), FBuffersToWrite.end(), byNumber);
    return;
  }
  // Many buffers (a batch of scattered changes): sorting the pointers
  // would fetch a buffer from memory at every comparison; keys of (number,
  // place) sort in one array, and the list is then put in their order.
  std::vector<uint64_t> keys(FBuffersToWrite.size());
  for (size_t i = 0; i < keys.size(); ++i)
    keys[i] = uint64_t(uint32_t(FBuffersToWrite[i]->Number())) << 32 | uint64_t(i);
  std::sort(keys.begin(), keys.end());
  std::vector<TWYVTableFileBuffer*> sorted(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) sorted[i] = FBuffersToWrite[size_t(uint32_t(keys[i]))];
  FBuffersToWrite.swap(sorted);
}

int32_t TWYVTableFileManager::DiskBufferCount() {
  if (FEmptied) return 0;
  const int64_t n = (FileSize() - AvailableHeaderSize()) / std::max(1, BufferSize());
  return int32_t(std::clamp<int64_t>(n, 0, INT32_MAX));
}

size_t TWYVTableFileManager::GatherRun(size_t From, int32_t DiskBuffers) {
  const int32_t size = BufferSize();
  const int32_t maxGap = std::max(1, WYV_WRITE_GAP_BYTES / std::max(1, size));
  FRunBuffers.clear();
  FRunFiller.clear();
  // A run holds at most a little over WYV_MAX_WRITE_RUN bytes: room for
  // the longest is made once, not grown buffer by buffer.
  const size_t longest = size_t(WYV_MAX_WRITE_RUN / std::max(1, size)) + size_t(maxGap) + 2;
  if (FRunBuffers.capacity() < longest) {
    FRunBuffers.reserve(longest);
    FRunFiller.reserve(longest);
  }
  int64_t bytes = 0;
  size_t i = From;
  for (;;) {
    TWYVTableFileBuffer* b = FBuffersToWrite[i];
    if (b->UseCount() > 0) CorruptBufferError(SFlushBufferInUse);
    FRunBuffers.push_back(b);
    FRunFiller.push_back(0);
    bytes += size;
    ++i;
    if (i >= FBuffersToWrite.size() || bytes > WYV_MAX_WRITE_RUN) break;
    const int32_t last = b->Number();
    const int32_t next = FBuffersToWrite[i]->Number();
    if (next == last + 1) continue;
    // A short gap of buffers that lie on disk as the cache holds them
    // (clean, cached, unused) is written again with the run: one write
    // instead of two.
    const int32_t gap = next - last - 1;
    if (gap > maxGap || next - 1 > DiskBuffers || bytes + int64_t(gap) * size > WYV_MAX_WRITE_RUN) break;
    const size_t mark = FRunBuffers.size();
    bool joined = true;
    for (int32_t n = last + 1; n < next; ++n) {
      TWYVTableFileBuffer* g = LookupBuffer(n);
      if (g == nullptr || !LiesAsStored(*g)) {
        joined = false;
        break;
      }
      FRunBuffers.push_back(g);
      FRunFiller.push_back(1);
    }
    if (!joined) {
      FRunBuffers.resize(mark);
      FRunFiller.resize(mark);
      break;
    }
    bytes += int64_t(gap) * size;
  }
  return i - From;
}

void TWYVTableFileManager::SaveRunHeaders() {
  for (size_t k = 0; k < FRunBuffers.size(); ++k) {
    if (FRunFiller[k] != 0) continue;
    // The header fields go into the image as a write puts them; the
    // buffer stays modified and queued until the write is applied.
    TWYVTableFileBuffer* b = FRunBuffers[k];
    const bool modified = b->Modified();
    b->BufferStream().Position(0);
    b->Save(b->BufferStream());
    b->SetModified(modified);
  }
}

uint8_t* TWYVTableFileManager::StageRun(TBytes* Into) {
  const int32_t size = BufferSize();
  const int32_t count = int32_t(FRunBuffers.size());
  const bool encrypted = Table().Encrypted();
  // Plain images go straight to Into when given, appended image by image
  // (a resize would first zero the whole run only to overwrite it);
  // enciphering works on the write stream.
  const bool direct = Into != nullptr && !encrypted;
  uint8_t* out = nullptr;
  if (direct) {
    Into->clear();
    Into->reserve(size_t(count) * size_t(size));
  } else {
    // Grown only (the spill writes through the same stream): a smaller
    // size and the next larger one cleared the bytes again.
    if (FWriteStream.Size() < int64_t(count) * size) FWriteStream.SetSize(int64_t(count) * size);
    out = FWriteStream.Memory();
  }
  SaveRunHeaders();
  for (int32_t k = 0; k < count; ++k) {
    const uint8_t* image = FRunBuffers[size_t(k)]->BufferStream().Memory();
    if (direct)
      Into->insert(Into->end(), image, image + size);
    else
      std::memcpy(out + size_t(k) * size_t(size), image, size_t(size));
  }
  if (direct) out = Into->data();
  if (encrypted) {
    for (int32_t k = 0; k < count; ++k) {
      FWriteStream.Position(k * size);
      FWriteStream.Encrypt(size);
    }
    if (Into != nullptr) {
      Into->assign(FWriteStream.Memory(), FWriteStream.Memory() + int64_t(count) * size);
      out = Into->data();
    }
  }
  return out;
}

void TWYVTableFileManager::ClearPendingWrites() noexcept {
  FBuffersToWrite.clear();
  FWriteBufferCount = 0;
  if (FWriteBehavior != wbWhenFull) return;
  // Flagged buffers still in use stay flagged for a later flush.
  EachCachedBuffer([&](const TWYVTableFileBuffer* b) {
    if (b->WriteFlag()) ++FWriteBufferCount;
  });
}

void TWYVTableFileManager::ApplyEmptied() {
  if (!FEmptied) return;
  FRuns.Clear();
  OpenStream().SetSize(AvailableHeaderSize());
  FEmptied = false;
}

void TWYVTableFileManager::FlushBuffers() {
  RunThenRelease(
      [&] {
        PrepareBuffersToWrite();
        if (FSpillCount > 0) {
          // As ApplyWriteRuns: only a write of spilled buffers keeps runs.
          BeginKeepingWrites(1);
          TWYVFileStreamLock lock(OpenStream());
          ApplyEmptied();
          WriteSpilledRuns();
        }
        // What was spilled in place is the file's now (whatever this write
        // goes on to write past it, a failure included, is the commit's).
        FSpilledInPlaceFrom = -1;
        if (FBuffersToWrite.empty()) {
          if (FEmptied) {
            TWYVFileStreamLock lock(OpenStream());
            ApplyEmptied();
            ++FWrites;
          }
          return;
        }
        FMaxWriteBufferCount = std::max(FMaxWriteBufferCount, int32_t(FBuffersToWrite.size()));
        const int32_t size = BufferSize();
        const int32_t headerArea = AvailableHeaderSize();
        const int32_t diskBuffers = DiskBufferCount();
        // A plain file's run is written from the cached images themselves
        // (one gathered write on disk, a copy per image into a memory
        // file); staging it first grew, cleared and filled a stream as
        // large as the whole run, which for a result table written at the
        // end of its production was most of the write. Enciphered images
        // are staged, since enciphering works on the stage.
        const bool gathered = !Table().Encrypted();
        std::vector<platform::WriteSpan> spans;
        // A file kept in memory takes every run's images in one call, each
        // at its offset (one hold of the stream and of the file's section
        // instead of one a run: a commit of scattered rows is a run a row);
        // it keeps no written runs (KeepWritten does nothing).
        const bool batched =
            gathered && ReadsInPlaceOnly() && FRunsWrittenInOneCall.load(std::memory_order_relaxed);
        std::vector<int64_t> offsets;
        int64_t batchRuns = 0;
        int64_t batchBytes = 0;
        if (batched) {
          spans.reserve(FBuffersToWrite.size());
          offsets.reserve(FBuffersToWrite.size());
        }
        // The pending buffers of scattered changes are written one to a
        // run, each touching its object, its image and the file's bytes
        // where it goes (a file kept in memory), all cold since the change:
        // the processor is asked for the objects a few entries ahead and,
        // once they have had time to arrive, for the images and the file's
        // bytes, as the spill's batch asks. Inlined by force: GCC drops
        // every call of a lambda that only reads and prefetches.
        size_t objectsAsked = 0;
        size_t imagesAsked = 0;
        const auto prefetch = [&](size_t From) __attribute__((always_inline)) {
          const size_t count = FBuffersToWrite.size();
          for (const size_t to = std::min(count, From + size_t(kPrefetchObjectDistance)); objectsAsked < to;
               ++objectsAsked) {
            const char* p = reinterpret_cast<const char*>(FBuffersToWrite[objectsAsked]);
            platform::PrefetchForRead(p);
            platform::PrefetchForRead(p + 64);
            platform::PrefetchForRead(p + 128);
          }
          for (const size_t to = std::min(count, From + size_t(kPrefetchImageDistance)); imagesAsked < to;
               ++imagesAsked) {
            const TWYVTableFileBuffer* b = FBuffersToWrite[imagesAsked];
            platform::PrefetchForRead(b->Image());
            PrefetchStoredImage(b->Number());
          }
        };
        size_t from = 0;
        while (from < FBuffersToWrite.size()) {
          prefetch(from);
          from += GatherRun(from, diskBuffers);
          const uint8_t* staged = nullptr;
          if (gathered) {
            SaveRunHeaders();
            if (!batched) spans.clear();
            for (TWYVTableFileBuffer* b : FRunBuffers) spans.push_back({b->BufferStream().Memory(), int64_t(size)});
          } else {
            staged = StageRun(nullptr);
          }
          for (size_t k = 0; k < FRunBuffers.size(); ++k) {
            if (FRunFiller[k] != 0) continue;
            TWYVTableFileBuffer* b = FRunBuffers[k];
            b->SetModified(false);
            b->SetWriteFlag(false);
            if (FReadBufferStart > 0 && b->Number() >= FReadBufferStart && b->Number() <= FReadBufferEnd)
              b->SetReadFlag(true);
            ReturnHeldBuffer(b, /*ToFront=*/false);
          }
          const int32_t bytes = int32_t(FRunBuffers.size()) * size;
          const int32_t firstNumber = FRunBuffers.front()->Number();
          // What the runs held of these buffers is no longer the file's.
          DropWrittenRuns(firstNumber, FRunBuffers.back()->Number());
          if (batched) {
            const int64_t offset = TableFileBufferOffset(headerArea, size, firstNumber);
            for (size_t k = 0; k < FRunBuffers.size(); ++k) offsets.push_back(offset + int64_t(k) * size);
            ++batchRuns;
            batchBytes += bytes;
            continue;
          }
          {
            TWYVFileStream& stream = OpenStream();
            TWYVFileStreamLock lock(stream);
            ApplyEmptied();
            const int64_t offset = TableFileBufferOffset(headerArea, size, firstNumber);
            if (gathered) {
              if (stream.WriteScatteredAt(spans.data(), int32_t(spans.size()), offset) != bytes)
                CorruptBufferError(SErrorFlushingBuffers);
              // The images in file order, each continuing the one before.
              for (size_t k = 0; k < spans.size(); ++k)
                KeepWritten(offset + int64_t(k) * size, static_cast<const uint8_t*>(spans[k].Buffer), size);
            } else {
              stream.Seek(offset, orBeginning);
              if (stream.Write(staged, bytes) != bytes) CorruptBufferError(SErrorFlushingBuffers);
              KeepWritten(offset, staged, bytes);
            }
          }
          ++FWrites;
          FBytesWritten += bytes;
        }
        if (batched && !spans.empty()) {
          TWYVFileStream& stream = OpenStream();
          TWYVFileStreamLock lock(stream);
          ApplyEmptied();
          if (stream.WriteSpansAt(spans.data(), offsets.data(), int32_t(spans.size())) != batchBytes)
            CorruptBufferError(SErrorFlushingBuffers);
          FWrites += batchRuns;
          FBytesWritten += batchBytes;
        }
      },
      [&] {
        EndKeepingWrites();
        ClearPendingWrites();
        DropSpill();
      });
}

void TWYVTableFileManager::CollectWriteRuns(std::vector<TWYVTableFileWriteRun>& Runs) {
  Runs.clear();
  // Preparing only sorts a queued list (a failure leaves it sorted, which
  // is as good); under wbWhenFull it gathers the list anew, so the list as
  // it was comes back on a failure.
  const bool gathers = FWriteBehavior == wbWhenFull;
  std::vector<TWYVTableFileBuffer*> saved;
  if (gathers) saved = FBuffersToWrite;
  const int32_t savedCount = FWriteBufferCount;
  try {
    // The pending list stays prepared (sorted) for the write that follows.
    PrepareBuffersToWrite();
    const int32_t size = BufferSize();
    const int32_t diskBuffers = DiskBufferCount();
    size_t from = 0;
    while (from < FBuffersToWrite.size()) {
      from += GatherRun(from, diskBuffers);
      TWYVTableFileWriteRun run;
      run.BufferSize = size;
      if (Table().Encrypted()) {
        StageRun(&run.Bytes);
      } else {
        // No copy: the images are written from the cache when applied.
        SaveRunHeaders();
        for (TWYVTableFileBuffer* b : FRunBuffers) run.AddImage(b->BufferStream().Memory());
      }
      run.FirstNumber = FRunBuffers.front()->Number();
      run.Count = int32_t(FRunBuffers.size());
      run.Offset = TableFileBufferOffset(AvailableHeaderSize(), size, run.FirstNumber);
      // A run without bridged gaps keeps Pending empty (all pending).
      if (std::find(FRunFiller.begin(), FRunFiller.end(), uint8_t(1)) != FRunFiller.end()) {
        for (int32_t k = 0; k < run.Count; ++k) {
          if (FRunFiller[size_t(k)] != 0) continue;
          if (k > 0 && FRunFiller[size_t(k) - 1] == 0)
            ++run.Pending.back().second;
          else
            run.Pending.emplace_back(k, 1);
        }
      }
      Runs.push_back(std::move(run));
    }
    // The spilled buffers as runs of their own, then all in number order.
    const size_t cached = Runs.size();
    CollectSpilledRuns(Runs);
    if (Runs.size() > cached) {
      // Both parts come in number order (the cached runs from the sorted
      // pending list, the spilled ones from the slots' walk): merged, not
      // sorted again, and left as they are when the spilled ones all follow.
      const auto byNumber = [](const TWYVTableFileWriteRun& A, const TWYVTableFileWriteRun& B) {
        return A.FirstNumber < B.FirstNumber;
      };
      const auto middle = Runs.begin() + std::ptrdiff_t(cached);
      if (!std::is_sorted(Runs.begin(), middle, byNumber) || !std::is_sorted(middle, Runs.end(), byNumber))
        std::stable_sort(Runs.begin(), Runs.end(), byNumber);
      else if (cached > 0 && byNumber(*middle, *(middle - 1)))
        std::inplace_merge(Runs.begin(), middle, Runs.end(), byNumber);
    }
  } catch (...) {
    if (gathers) FBuffersToWrite = std::move(saved);
    FWriteBufferCount = savedCount;
    throw;
  }
}

void TWYVTableFileWriteRun::AddSpans(size_t From, size_t Length, std::vector<TSpan>& Spans) const {
  if (Length == 0) return;
  if (Spill != nullptr) {
    Spans.emplace_back(Spill->ReadScratch(SpillOffset + int64_t(From), Length), Length);
    return;
  }
  if (Extents.empty()) {
    Spans.emplace_back(Bytes.data() + From, Length);
    return;
  }
  // The extent that holds From, then on in turn.
  auto e = std::upper_bound(Extents.begin(), Extents.end(), From,
                            [](size_t At, const TExtent& X) { return At < X.At; });
  --e;
  for (size_t at = From, end = From + Length; at < end; ++e) {
    const size_t within = at - e->At;
    const size_t n = std::min(e->Length - within, end - at);
    Spans.emplace_back(e->Data + within, n);
    at += n;
  }
}

void TWYVTableFileWriteRun::CopyTo(uint8_t* Out) const {
  if (Spill != nullptr) {
    Spill->Read(SpillOffset, Out, Size());
    return;
  }
  if (Extents.empty()) {
    if (!Bytes.empty()) std::memcpy(Out, Bytes.data(), Bytes.size());
    return;
  }
  for (const TExtent& e : Extents) std::memcpy(Out + e.At, e.Data, e.Length);
}

TBytes TWYVTableFileWriteRun::Joined() const {
  TBytes out(Size());
  if (!out.empty()) CopyTo(out.data());
  return out;
}

void TWYVTableFileManager::ApplyWriteRuns(const std::vector<TWYVTableFileWriteRun>& Runs, TBytes* Stage) {
  RunThenRelease(
      [&] {
        TWYVFileStream& stream = OpenStream();
        TWYVFileStreamLock lock(stream);
        // As a direct write: what was spilled in place is the file's now.
        FSpilledInPlaceFrom = -1;
        FMaxWriteBufferCount = std::max(FMaxWriteBufferCount, int32_t(FBuffersToWrite.size()));
        // The images were saved when the runs were collected.
        for (TWYVTableFileBuffer* b : FBuffersToWrite) {
          b->SetModified(false);
          b->SetWriteFlag(false);
          if (FReadBufferStart > 0 && b->Number() >= FReadBufferStart && b->Number() <= FReadBufferEnd)
            b->SetReadFlag(true);
          ReturnHeldBuffer(b, /*ToFront=*/false);
        }
        if (Runs.empty() && FEmptied) ++FWrites;
        ApplyEmptied();
        std::vector<platform::WriteSpan> spans;
        TBytes joinStage;
        // Only a transaction's write past the cache's budget keeps its
        // runs: what it spilled is cached nowhere else. A write of cached
        // buffers leaves them cached as objects, and keeping the runs of
        // every write (a batch flushed as the cache fills) would hold both.
        if (std::any_of(Runs.begin(), Runs.end(), [](const TWYVTableFileWriteRun& R) { return R.Spill != nullptr; }))
          BeginKeepingWrites(KeepFromNumber(Runs));
        for (size_t r = 0; r < Runs.size(); ++r) {
          const TWYVTableFileWriteRun& run = Runs[r];
          const int32_t bytes = int32_t(run.Size());
          // What the runs held of these buffers is no longer the file's.
          DropWrittenRuns(run.FirstNumber, run.FirstNumber + run.Count - 1);
          if (run.WrittenAhead) {
            KeepWrittenAhead(run);
            ++FWrites;
            FBytesWritten += bytes;
            continue;
          }
          // Small images close together (a transaction's scattered rows,
          // spilled or still cached) go as one write per stage.
          const size_t joined = WriteJoinedRuns(stream, Runs, r, Stage != nullptr ? *Stage : joinStage);
          if (joined > 0) {
            for (size_t k = r + 1; k < r + joined; ++k) {
              DropWrittenRuns(Runs[k].FirstNumber, Runs[k].FirstNumber + Runs[k].Count - 1);
              FBytesWritten += int64_t(Runs[k].Size());
            }
            // The stage holds the stretch as written, the gaps' bytes
            // included.
            const TWYVTableFileWriteRun& tail = Runs[r + joined - 1];
            KeepWritten(run.Offset, (Stage != nullptr ? *Stage : joinStage).data(),
                        tail.Offset + int64_t(tail.Size()) - run.Offset);
            r += joined - 1;
          } else if (run.Spill != nullptr) {
            WriteSpilledRun(stream, run);
          } else if (run.Extents.empty()) {
            const int32_t n = int32_t(run.Bytes.size());
            stream.Seek(run.Offset, orBeginning);
            if (stream.Write(run.Bytes.data(), n) != n) CorruptBufferError(SErrorFlushingBuffers);
            KeepWritten(run.Offset, run.Bytes.data(), n);
          } else if (Stage == nullptr) {
            spans.clear();
            for (const TWYVTableFileWriteRun::TExtent& e : run.Extents) spans.push_back({e.Data, int64_t(e.Length)});
            if (stream.WriteScatteredAt(spans.data(), int32_t(spans.size()), run.Offset) != bytes)
              CorruptBufferError(SErrorFlushingBuffers);
            for (const TWYVTableFileWriteRun::TExtent& e : run.Extents)
              KeepWritten(run.Offset + int64_t(e.At), e.Data, int64_t(e.Length));
          } else {
            // The images are copied into the stage; each stage full is one
            // write.
            TWYVStagedWrite out(stream, *Stage, run.Offset);
            for (const TWYVTableFileWriteRun::TExtent& e : run.Extents)
              if (!out.Put(e.Data, e.Length)) CorruptBufferError(SErrorFlushingBuffers);
            if (!out.Drain()) CorruptBufferError(SErrorFlushingBuffers);
            for (const TWYVTableFileWriteRun::TExtent& e : run.Extents)
              KeepWritten(run.Offset + int64_t(e.At), e.Data, int64_t(e.Length));
          }
          ++FWrites;
          FBytesWritten += bytes;
        }
      },
      [&] {
        EndKeepingWrites();
        ClearPendingWrites();
        DropSpill();
      });
}

// --- Dropping and trimming ---------------------------------------------------------------------

void TWYVTableFileManager::ReleaseBuffers(bool ModifiedOnly) {
  ++FStateSerial;
  // Every way here may follow a change of the file the runs do not see
  // (another session's write, a rollback after a write under wbWhenFull, a
  // replaced or replayed file).
  FRuns.Clear();
  ForgetBlocksInPlace();
  if (ModifiedOnly) {
    for (size_t p = 0; p < FBufferBuckets.size(); ++p) {
      // A bucket whose last buffer leaves is freed: the walk stops there.
      for (int32_t i = 0; i < kBucketSlots && FBufferBuckets[p].Slots != nullptr; ++i) {
        TWYVTableFileBuffer* b = FBufferBuckets[p].Slots[i];
        if (b == nullptr || !b->Modified()) continue;
        Unlink(b);
        --FBufferCount;
        RemoveBuffer(b);
      }
    }
    // Held buffers that stay are in use or were cleaned untracked.
    FHeldMayBeFree = FHeldCount > 0;
  } else {
    EachCachedBuffer([](TWYVTableFileBuffer* b) { delete b; });
    FBufferBuckets.clear();
    FBufferCount = 0;
    FFirstBuffer = nullptr;
    FLastBuffer = nullptr;
    FFirstHeld = nullptr;
    FLastHeld = nullptr;
    FHeldCount = 0;
    FHeldAtSweep = 0;
    FHeldMayBeFree = false;
  }
  FBuffersToWrite.clear();
  FWriteBufferCount = 0;
  DropSpill();
}

void TWYVTableFileManager::TrimCache(bool UseWriteHighWater, bool KeepAppended) {
  // A file kept in memory keeps no clean buffer past a trim: its objects
  // are copies of the memory file's bytes, which every read takes in place.
  const int32_t limit = ReadsInPlaceOnly() ? 0 : UseWriteHighWater ? FMaxWriteBufferCount : FBufferBucketCount;
  if (FBufferCount > limit && FHeldCount > 0) SweepHeldBuffers();
  // A file kept in memory frees every buffer here, and an UPDATE or DELETE
  // of a stretch of rows then makes as many objects again, one a row:
  // as many as the rows taken for change stay as spares (within the
  // budget), each taken by a buffer made later as a spilled one is. The
  // next flush or release of the cache drops them (DropSpill). At the
  // flush of a batch that goes on, the rows appended since the last trim
  // count too, past the budget (a result's batch holds its new rows as
  // objects until its flush, and its next rows made as many again); the
  // batch's end (a commit) keeps none of them.
  size_t spareRoom = 0;
  if (ReadsInPlaceOnly() && FSparesKeptAtTrim.load(std::memory_order_relaxed)) {
    const int32_t appended = KeepAppended ? std::min(FAppendedSinceTrim, AppendedSparesKept) : 0;
    spareRoom = size_t(std::max(0, std::min(FFetchedForChange, FBufferBucketCount) + appended - SpareBufferCount()));
    try {
      FSpareBuffers.reserve(FSpareBuffers.size() + spareRoom);
    } catch (...) {
      spareRoom = 0;
    }
  }
  FFetchedForChange = 0;
  FAppendedSinceTrim = 0;
  TWYVTableFileBuffer* b = FLastBuffer;
  while (b != nullptr && FBufferCount > limit) {
    TWYVTableFileBuffer* prev = b->PrevBuffer();
    if (!b->Modified() && b->UseCount() == 0) {
      Unlink(b);
      --FBufferCount;
      std::unique_ptr<TWYVTableFileBuffer> removed = RemoveBuffer(b);
      if (removed == nullptr) CorruptBufferError(SCannotFindBufferEjection);
      if (spareRoom > 0) {
        FSpareBuffers.push_back(std::move(removed));
        --spareRoom;
      }
    }
    b = prev;
  }
  // The slabs' whole pages that the trim emptied serve other caches (a
  // large transaction's buffers stayed until its commit).
  if (FObjectSlab != nullptr) FObjectSlab->Shrink();
  if (FImageSlab != nullptr) FImageSlab->Shrink();
  if (FBucketSlab != nullptr) FBucketSlab->Shrink();
}

}  // namespace wyv
