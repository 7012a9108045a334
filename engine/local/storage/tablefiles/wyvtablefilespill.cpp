// A transaction's modified buffers beyond the cache's budget: written to
// the session's spill file and freed between row changes, read back from
// there on a miss (never from the table file, which holds the image before
// the transaction), and written from there by the commit. The table file
// sees nothing of them before the commit; a rollback forgets them. In a
// database in memory a buffer whose place lies past the table file's end
// (an appended row) spills into that place instead: the commit finds it
// written, and a rollback cuts the file back.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/foundation/files/wyvfile.h"
#include "engine/foundation/files/wyvguards.h"
#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/local/storage/tablefiles/wyvspillfile.h"
#include "engine/local/storage/tablefiles/wyvtablefileheader.h"
#include "engine/local/storage/tablefiles/wyvtablefilemgr.h"
#include "platform/wyvfiles.h"

namespace wyv {

namespace {

// A stretch of spilled buffers WriteSpilledRuns has found and holds until
// it writes it, and how many it finds before it writes the first.
struct TSpilledStretch {
  int32_t First = 0;
  int32_t Count = 0;
  int64_t SpillOffset = 0;
};
constexpr size_t kStretchesAhead = 8;

}  // namespace

int64_t TWYVTableFileManager::SpillSlotOffset(int32_t Slot) const noexcept {
  const int32_t index = Slot - 1;
  const int32_t segment = index / FSpillSegmentSlots;
  return FSpillSegments[size_t(segment)] + int64_t(index % FSpillSegmentSlots) * int64_t(FBufferSizeAtSpill);
}

bool TWYVTableFileManager::SpillsInPlace() {
  if (FSpill == nullptr || !FSpill->InMemory() || FEmptied || Table().Encrypted() ||
      !FSpillsInPlaceAllowed.load(std::memory_order_relaxed))
    return false;
  // A file kept in memory (it has a block layout).
  TWYVFile* file = FFileStream != nullptr ? FFileStream->FileObject() : nullptr;
  return file != nullptr && file->BlockLayout() != nullptr;
}

TWYVSpillFile* TWYVTableFileManager::SpillTarget() {
  if (FSpill != nullptr) return FSpill;
  if (FWriteBehavior != wbNever || FFileStream == nullptr || IsTemporaryTable()) return nullptr;
  TWYVSpillFile* spill = FTableManager->SpillFile();
  if (spill != nullptr && spill->InMemory() && BufferSize() > TWYVSpillFile::MaxInMemoryBufferSize) return nullptr;
  return spill;
}

void TWYVTableFileManager::SpillIfOverBudget() {
  if (FWriteBehavior != wbNever || FImageActive) return;
  // The budget of buffer objects: for a rows file whose budget is mostly
  // runs of file bytes, its tier of objects, so that the objects and the
  // runs together stay within the whole. Clean buffers make room by
  // eviction; only modified ones past half the budget are written out.
  // An index's pages also take what the rows' runs may lend (as a full
  // cache grows before it evicts): the runs of a table filled in one
  // transaction hold nothing new, and scattered keys over an index a
  // little larger than its own share read back most of its pages from the
  // spill file (LRU over a cycle longer than the cache).
  const int32_t budget = FBufferBucketCount;
  if (FBufferCount <= budget || FWriteBufferCount <= budget / 2 || SpillTarget() == nullptr) return;
  if (FBufferCount <= budget + BorrowableBufferCount()) return;
  SpillBuffers(SpillKeep());
}

int32_t TWYVTableFileManager::SpillKeep() const noexcept {
  // A quarter of the budget stays modified. Keeping three quarters (fewer
  // index pages of scattered inserts read back from the spill file) made a
  // transaction of scattered row updates over a large table five times
  // slower: the reads its lookups make must evict past the modified
  // buffers kept.
  return FBufferBucketCount / 4;
}

void TWYVTableFileManager::SpillModifiedBuffers() {
  if (FWriteBehavior != wbNever || FImageActive) return;
  SpillBuffers(0);
}

void TWYVTableFileManager::SpillBuffers(int32_t Keep) {
  TWYVSpillFile* spill = SpillTarget();
  if (spill == nullptr) return;
  const int32_t want = FWriteBufferCount - Keep;
  if (want <= 0) return;
  // The least recently used first: the held list from its oldest (those
  // handed out since they were held last), then the recency list from its
  // tail. Buffers in use, and any a read is filling, stay.
  FSpillBatch.clear();
  auto take = [&](TWYVTableFileBuffer* B) {
    if (!B->Modified() || !B->WriteFlag() || B->UseCount() != 0 || B->ReadFlag()) return false;
    FSpillBatch.push_back({B->Number(), 0, B});
    return true;
  };
  for (TWYVTableFileBuffer* b = FLastHeld; b != nullptr && int32_t(FSpillBatch.size()) < want; b = b->PrevBuffer())
    if (!b->UsedWhileHeld()) take(b);
  // Whether the batch is the recency list's tail as it stands (nothing
  // held taken, nothing passed over): then it leaves the list with one cut
  // before Rest, the first buffer that stays.
  bool tail = FSpillBatch.empty();
  TWYVTableFileBuffer* rest = FLastBuffer;
  for (; rest != nullptr && int32_t(FSpillBatch.size()) < want; rest = rest->PrevBuffer())
    if (!take(rest)) tail = false;
  for (TWYVTableFileBuffer* b = FLastHeld; b != nullptr && int32_t(FSpillBatch.size()) < want; b = b->PrevBuffer())
    if (b->UsedWhileHeld() && take(b)) tail = false;
  if (FSpillBatch.empty()) return;
  // Room for the objects this spill frees, made before anything changes.
  FSpareBuffers.reserve(FSpareBuffers.size() + FSpillBatch.size());

  // Whether the batch, in the order taken, leads the pending writes (which
  // hold each buffer in the order it was first changed): a transaction
  // that changes each row once (appended rows, updates by key) spills its
  // oldest changes. The entries and the list are read, no object.
  bool front = FSpillBatch.size() <= FBuffersToWrite.size();
  for (size_t i = 0; front && i < FSpillBatch.size(); ++i) front = FBuffersToWrite[i] == FSpillBatch[i].Buffer;

  const int32_t size = BufferSize();
  if (FSpill == nullptr) {
    FSpill = spill;
    FSpill->AddUser();
    FBufferSizeAtSpill = size;
    // A segment holds a write run's worth of images.
    FSpillSegmentSlots = std::max(1, WYV_MAX_WRITE_RUN / std::max(1, size));
  }
  // Slots: every image, a number spilled before included, takes the next
  // free slot of the fill segment in number order, so that a spill's
  // images lie side by side (a few long writes) and consecutive buffers
  // stay consecutive. Nothing is entered before every image is written: a
  // number's old slot holds its image until then. (A failure leaves the
  // slots taken so far unused until the transaction ends.) Both orders
  // are mostly there already (a transaction's appended rows leave the
  // recency list's tail in number order, and the slots follow the fill
  // segment up), so each is only checked then: sorting a batch in order
  // took a fifth of a spilled fill's spill.
  const auto byNumber = [](const TSpillEntry& A, const TSpillEntry& B) { return A.Number < B.Number; };
  if (!std::is_sorted(FSpillBatch.begin(), FSpillBatch.end(), byNumber))
    std::sort(FSpillBatch.begin(), FSpillBatch.end(), byNumber);
  // A number whose place lies at or past the table file's end as the
  // transaction found it takes its place there (in number order, as the
  // slots).
  const int32_t headerArea = AvailableHeaderSize();
  int32_t firstInPlace = kSpillInPlaceSlot;
  if (SpillsInPlace()) {
    const int64_t from = FSpilledInPlaceFrom >= 0 ? FSpilledInPlaceFrom : OpenStream().GetSize();
    const int64_t past = std::max<int64_t>(0, from - TableFileBufferOffset(headerArea, size, 1));
    firstInPlace = int32_t(std::min<int64_t>(kSpillInPlaceSlot, 1 + (past + size - 1) / size));
  }
  FSpillSlots.NewBatch();
  for (TSpillEntry& e : FSpillBatch) {
    e.Slot = e.Number >= firstInPlace && e.Number < kSpillInPlaceSlot ? kSpillInPlaceSlot + e.Number
                                                                     : TakeSpillSlot();
    FSpillSlots.Prepare(e.Number, e.Slot);
  }
  const auto bySlot = [](const TSpillEntry& A, const TSpillEntry& B) { return A.Slot < B.Slot; };
  if (!std::is_sorted(FSpillBatch.begin(), FSpillBatch.end(), bySlot))
    std::sort(FSpillBatch.begin(), FSpillBatch.end(), bySlot);
  // One write per run of consecutive slots of a segment, through the
  // write stream (enciphered there when the table is). The batch's objects
  // lie anywhere and were last touched long ago: the processor is asked
  // for each object a few entries ahead, and for its image once the object
  // has had time to arrive, as a walk in number order asks (PrefetchAhead).
  // Inlined by force: GCC drops every call of a lambda that only reads and
  // prefetches (it counts as pure, and its result is unused).
  const bool encrypted = Table().Encrypted();
  const auto prefetch = [&](size_t Index) __attribute__((always_inline)) {
    if (Index + size_t(kPrefetchObjectDistance) < FSpillBatch.size()) {
      const char* p = reinterpret_cast<const char*>(FSpillBatch[Index + size_t(kPrefetchObjectDistance)].Buffer);
      __builtin_prefetch(p);
      __builtin_prefetch(p + 64);
      __builtin_prefetch(p + 128);
    }
    if (Index + size_t(kPrefetchImageDistance) < FSpillBatch.size()) {
      const uint8_t* image = FSpillBatch[Index + size_t(kPrefetchImageDistance)].Buffer->Image();
      // A row's image whole, a page's first lines (the copy's own reads
      // stream the rest).
      for (int32_t at = 0; at < std::min(size, 128); at += 64) __builtin_prefetch(image + at);
    }
  };
  // Images in place go in runs of a segment's length too (the write
  // stream stays within a write run).
  const auto segmentOf = [&](int32_t Slot) {
    return Slot >= kSpillInPlaceSlot ? -1 - (Slot - kSpillInPlaceSlot) / FSpillSegmentSlots
                                     : (Slot - 1) / FSpillSegmentSlots;
  };
  for (size_t from = 0; from < FSpillBatch.size();) {
    size_t to = from + 1;
    const int32_t segment = segmentOf(FSpillBatch[from].Slot);
    while (to < FSpillBatch.size() && FSpillBatch[to].Slot == FSpillBatch[to - 1].Slot + 1 &&
           segmentOf(FSpillBatch[to].Slot) == segment)
      ++to;
    const int32_t count = int32_t(to - from);
    // Grown only: a smaller size and the next larger one cleared the bytes again.
    if (FWriteStream.Size() < int64_t(count) * size) FWriteStream.SetSize(int64_t(count) * size);
    uint8_t* out = FWriteStream.Memory();
    for (int32_t k = 0; k < count; ++k) {
      prefetch(from + size_t(k));
      TWYVTableFileBuffer* b = FSpillBatch[from + size_t(k)].Buffer;
      // The header fields go into the image as a write puts them.
      b->BufferStream().Position(0);
      b->Save(b->BufferStream());
      b->SetModified(true);
      std::memcpy(out + size_t(k) * size_t(size), b->BufferStream().Memory(), size_t(size));
      if (encrypted) {
        FWriteStream.Position(int64_t(k) * size);
        FWriteStream.Encrypt(size);
      }
    }
    if (segment < 0) {
      // Into the table file where the commit would write it; the file's
      // size before the first such write is what a rollback cuts back to.
      TWYVFileStream& stream = OpenStream();
      TWYVFileStreamLock lock(stream);
      if (FSpilledInPlaceFrom < 0) FSpilledInPlaceFrom = stream.GetSize();
      const int32_t bytes = count * size;
      const platform::WriteSpan span{out, bytes};
      if (stream.WriteScatteredAt(&span, 1, TableFileBufferOffset(headerArea, size, FSpillBatch[from].Number)) != bytes)
        CorruptBufferError(SErrorFlushingBuffers);
      FSpillInPlaceWrites += count;
    } else {
      FSpill->Write(SpillSlotOffset(FSpillBatch[from].Slot), out, size_t(count) * size_t(size));
    }
    from = to;
  }
  // Written: the slots are entered, and the buffers leave the pending
  // writes and the cache in one pass over the entries. Their objects are
  // kept for the misses that follow (a spilled index page comes back at
  // its next key): objects and images are made once, and the cache's
  // objects and the spares together stay within what the cache held
  // before the spill. A batch that is the recency list's tail and leads
  // the pending writes leaves both in one cut each, and this pass reads
  // no object: a spare's flags and links are set again when it is taken
  // (NewBuffer). Otherwise each object is unlinked and its write flag
  // cleared, which the pending writes are filtered by.
  const bool cut = tail && front;
  for (const TSpillEntry& e : FSpillBatch) {
    // A number spilled before leaves its old slot free for later spills.
    if (const int32_t old = SpillSlot(e.Number); old == 0)
      ++FSpillCount;
    else if (old < kSpillInPlaceSlot)
      FreeSpillSlot(old);
    FSpillSlots.Set(e.Number, e.Slot);
    TWYVTableFileBuffer* b = e.Buffer;
    if (!cut) {
      b->SetWriteFlag(false);
      Unlink(b);
    }
    --FBufferCount;
    if (LookupBuffer(e.Number) != b) continue;
    SetBucketSlot(e.Number, nullptr);
    FSpareBuffers.emplace_back(b);
  }
  if (cut) {
    FLastBuffer = rest;
    if (rest != nullptr)
      rest->SetNextBuffer(nullptr);
    else
      FFirstBuffer = nullptr;
  }
  FSpillWrites += int64_t(FSpillBatch.size());
  DropSpilledFromWrites(front);
  FSpillBatch.clear();
}

void TWYVTableFileManager::DropSpilledFromWrites(bool Front) noexcept {
  // A batch that leads the pending writes in the order taken is taken off
  // their front; otherwise every entry's flag says whether it went.
  if (Front)
    FBuffersToWrite.erase(FBuffersToWrite.begin(), FBuffersToWrite.begin() + std::ptrdiff_t(FSpillBatch.size()));
  else
    std::erase_if(FBuffersToWrite, [](const TWYVTableFileBuffer* B) { return !B->WriteFlag(); });
  FWriteBufferCount = int32_t(FBuffersToWrite.size());
}

int32_t TWYVTableFileManager::TakeSpillSlot() {
  const int32_t per = FSpillSegmentSlots;
  for (;;) {
    if (FSpillFillSegment >= 0) {
      while (FSpillFillNext < per) {
        const int32_t index = FSpillFillSegment * per + FSpillFillNext++;
        uint64_t& word = FSpillSlotFree[size_t(index) >> 6];
        const uint64_t bit = uint64_t(1) << (index & 63);
        if ((word & bit) == 0) continue;
        word &= ~bit;
        --FSpillSegmentFree[size_t(FSpillFillSegment)];
        --FSpillFreeSlots;
        return index + 1;
      }
    }
    // The fill segment is used up. Next the segment with the most free
    // slots when all of them are (its images all moved on: the spill's
    // writes stay long), or when the free slots outnumber twice the images
    // (the file stays within about three times what it holds; its holes
    // are filled then, in shorter writes). Tried: any segment at least half
    // free. A million scattered keys over a 16 MiB cache then still wrote
    // 52,000 times (some 3 pages a write); whole segments only, 2,500 times,
    // the file a fifth larger.
    int32_t best = -1;
    for (int32_t s = 0; s < int32_t(FSpillSegments.size()); ++s) {
      const int32_t free = FSpillSegmentFree[size_t(s)];
      if (s != FSpillFillSegment && free > 0 && (best < 0 || free > FSpillSegmentFree[size_t(best)])) best = s;
    }
    if (best >= 0 && (FSpillSegmentFree[size_t(best)] == per || FSpillFreeSlots > 2 * FSpillCount)) {
      FSpillFillSegment = best;
      FSpillFillNext = 0;
      continue;
    }
    // A new segment at the file's end, all of it free. The room comes
    // first: past the allocation nothing fails.
    const size_t segment = FSpillSegments.size();
    const size_t end = (segment + 1) * size_t(per);
    FSpillSegments.reserve(segment + 1);
    FSpillSegmentFree.reserve(segment + 1);
    if (FSpillSlotFree.size() < (end + 63) / 64) FSpillSlotFree.resize((end + 63) / 64, 0);
    FSpillSegments.push_back(FSpill->Allocate(int64_t(per) * FBufferSizeAtSpill));
    FSpillSegmentFree.push_back(per);
    for (size_t index = segment * size_t(per); index < end; ++index)
      FSpillSlotFree[index >> 6] |= uint64_t(1) << (index & 63);
    FSpillFreeSlots += per;
    FSpillFillSegment = int32_t(segment);
    FSpillFillNext = 0;
  }
}

void TWYVTableFileManager::FreeSpillSlot(int32_t Slot) noexcept {
  const int32_t index = Slot - 1;
  FSpillSlotFree[size_t(index) >> 6] |= uint64_t(1) << (index & 63);
  ++FSpillSegmentFree[size_t(index / FSpillSegmentSlots)];
  ++FSpillFreeSlots;
}

TWYVTableFileBuffer* TWYVTableFileManager::LoadSpilledBuffer(int32_t Number) {
  const int32_t slot = SpillSlot(Number);
  ++FMisses;
  TWYVTableFileBuffer* b = PlaceBuffer(Number);
  const int32_t size = BufferSize();
  try {
    if (slot >= kSpillInPlaceSlot) {
      // Spilled in place (never enciphered): the table file holds it.
      TWYVFileStream& stream = OpenStream();
      TWYVFileStreamLock lock(stream);
      const platform::ReadSpan span{b->BufferStream().Memory(), size};
      const int64_t at = TableFileBufferOffset(AvailableHeaderSize(), size, Number);
      const int32_t got = stream.ReadScatteredAt(&span, 1, at);
      if (got != size) CheckBufferRead(-1, at, size);
      b->ImageReadRaw();
    } else if (const int64_t at = SpillSlotOffset(slot); Table().Encrypted()) {
      if (FReadStream.Size() < size) FReadStream.SetSize(size);
      FSpill->Read(at, FReadStream.Memory(), size_t(size));
      FReadStream.Position(0);
      FReadStream.Decrypt(size);
      FReadStream.Position(0);
      b->Read(FReadStream);
    } else {
      FSpill->Read(at, b->BufferStream().Memory(), size_t(size));
      b->ImageReadRaw();
    }
    b->CheckLoad();
    // The transaction's image: modified and pending again (the commit
    // writes it from the cache; spilled again, it goes over its slot).
    b->SetModified(true);
    FlagBufferToWrite(b);
  } catch (...) {
    UnqueueBuffer(b);
    Unlink(b);
    --FBufferCount;
    RemoveBuffer(b);
    throw;
  }
  ++FSpillReads;
  return b;
}

int32_t TWYVTableFileManager::UnspilledRun(int32_t First, int32_t Count, int32_t Step) const noexcept {
  for (int32_t k = 1; k < Count; ++k)
    if (SpillSlot(First + Step * k) != 0) return k;
  return Count;
}

template <typename F, typename G>
void TWYVTableFileManager::ForEachSpilledStretch(F&& Stretch, G&& Passed) {
  const int32_t size = BufferSize();
  int32_t first = 0;
  int32_t count = 0;
  int64_t firstAt = 0;
  FSpillSlots.ForEach([&](int32_t n, int32_t slot) {
    // Spilled in place: the table file holds it where it belongs.
    if (slot >= kSpillInPlaceSlot) {
      if (count > 0) Stretch(first, count, firstAt);
      count = 0;
      return;
    }
    // Read back since: the cache holds its latest image, pending.
    if (LookupBuffer(n) != nullptr) {
      if (count > 0) Stretch(first, count, firstAt);
      count = 0;
      Passed(slot);
      return;
    }
    const int64_t at = SpillSlotOffset(slot);
    if (count > 0 && n == first + count && at == firstAt + int64_t(count) * size &&
        int64_t(count + 1) * size <= WYV_MAX_WRITE_RUN) {
      ++count;
      return;
    }
    if (count > 0) Stretch(first, count, firstAt);
    first = n;
    count = 1;
    firstAt = at;
  });
  if (count > 0) Stretch(first, count, firstAt);
}

void TWYVTableFileManager::CollectSpilledRuns(std::vector<TWYVTableFileWriteRun>& Runs) {
  if (FSpillCount == 0) return;
  const int32_t size = BufferSize();
  const int32_t headerArea = AvailableHeaderSize();
  // At most a run per spilled buffer: no regrowth (each moving every run
  // made so far) for a transaction's 100,000 scattered rows.
  Runs.reserve(Runs.size() + size_t(FSpillCount));
  ForEachSpilledStretch([&](int32_t First, int32_t Count, int64_t SpillOffset) {
    TWYVTableFileWriteRun& made = Runs.emplace_back();
    made.FirstNumber = First;
    made.Count = Count;
    made.BufferSize = size;
    made.Offset = TableFileBufferOffset(headerArea, size, First);
    made.Spill = FSpill;
    made.SpillOffset = SpillOffset;
    // Pending stays empty: every buffer of a spilled run is pending.
  });
}

void TWYVTableFileManager::WriteSpilledRun(TWYVFileStream& Stream, const TWYVTableFileWriteRun& Run) {
  // From the spill file a stage at a time.
  const size_t bytes = Run.Size();
  for (size_t at = 0; at < bytes;) {
    const size_t n = std::min(bytes - at, WYV_WRITE_STAGE_BYTES);
    const platform::WriteSpan span{Run.Spill->ReadScratch(Run.SpillOffset + int64_t(at), n), int64_t(n)};
    if (Stream.WriteScatteredAt(&span, 1, Run.Offset + int64_t(at)) != int32_t(n))
      CorruptBufferError(SErrorFlushingBuffers);
    KeepWritten(Run.Offset + int64_t(at), static_cast<const uint8_t*>(span.Buffer), int64_t(n));
    at += n;
  }
}

size_t TWYVTableFileManager::WriteJoinedRuns(TWYVFileStream& Stream, const std::vector<TWYVTableFileWriteRun>& Runs,
                                             size_t From, TBytes& Stage) {
  // Page-sized images gain nothing: the gaps' read costs what the writes
  // saved. A long cached run is written on its own: the read takes the
  // stretch whole, its own bytes too (a bulk insert's runs).
  auto joins = [](const TWYVTableFileWriteRun& Run) {
    return !Run.WrittenAhead && (Run.Spill != nullptr || int64_t(Run.Size()) <= WYV_SPILL_JOIN_GAP);
  };
  if (size_t(Runs[From].BufferSize) > TWYVSpillFile::WindowBytes / 8 || !joins(Runs[From])) return 0;
  const int64_t start = Runs[From].Offset;
  int64_t end = start + int64_t(Runs[From].Size());
  size_t to = From + 1;
  while (to < Runs.size() && joins(Runs[to]) && Runs[to].Offset >= end &&
         Runs[to].Offset - end <= WYV_SPILL_JOIN_GAP &&
         Runs[to].Offset + int64_t(Runs[to].Size()) - start <= int64_t(WYV_WRITE_STAGE_BYTES)) {
    end = Runs[to].Offset + int64_t(Runs[to].Size());
    ++to;
  }
  if (to - From < 2) return 0;
  if (int64_t(Stage.size()) < end - start) Stage.resize(size_t(end - start));
  const platform::ReadSpan read{Stage.data(), end - start};
  const int64_t got = Stream.ReadScatteredAt(&read, 1, start);
  // Runs past the file's end (appended) join only where every gap before
  // them was read.
  while (to > From + 1 && Runs[to - 1].Offset > start + got) --to;
  if (to - From < 2) return 0;
  end = Runs[to - 1].Offset + int64_t(Runs[to - 1].Size());
  const int64_t length = end - start;
  for (size_t k = From; k < to; ++k) {
    const TWYVTableFileWriteRun& run = Runs[k];
    uint8_t* at = Stage.data() + (run.Offset - start);
    // Spilled images through the spill file's windows (the walk in number
    // order reads each window once), cached ones from memory.
    if (run.Spill != nullptr)
      std::memcpy(at, run.Spill->ReadScratch(run.SpillOffset, run.Size()), run.Size());
    else
      run.CopyTo(at);
  }
  const platform::WriteSpan write{Stage.data(), length};
  if (Stream.WriteScatteredAt(&write, 1, start) != int32_t(length)) CorruptBufferError(SErrorFlushingBuffers);
  return to - From;
}

void TWYVTableFileManager::WriteSpilledRuns() {
  if (FSpillCount == 0) return;
  TWYVFileStream& stream = OpenStream();
  const int32_t size = BufferSize();
  const int32_t headerArea = AvailableHeaderSize();
  // Each stretch written as the walk finds it: no run objects (a hundred
  // bytes each, made and read again for every scattered row spilled).
  TWYVTableFileWriteRun run;
  run.BufferSize = size;
  run.Spill = FSpill;
  // In memory the spill's images and the table file's growth are both
  // memory: each segment goes back to the memory files' pool once its last
  // image is written (or passed over, cached again), so the table file
  // grows into what the spill lets go instead of holding the rows twice at
  // the end of the write. Whatever becomes of the write, the spill is
  // dropped after it (FlushBuffers), so nothing reads a segment again.
  // A segment whose images all moved on holds nothing to write: it goes at
  // once. (Slots a failed spill took count as images: their segment stays.)
  std::vector<int32_t> unwritten;
  const int64_t segmentBytes = int64_t(FSpillSegmentSlots) * FBufferSizeAtSpill;
  if (FSpill->InMemory()) {
    unwritten.resize(FSpillSegments.size());
    for (size_t s = 0; s < unwritten.size(); ++s) {
      unwritten[s] = FSpillSegmentSlots - FSpillSegmentFree[s];
      if (unwritten[s] == 0) FSpill->Discard(FSpillSegments[s], segmentBytes);
    }
  }
  const auto passed = [&](size_t Segment, int32_t Slots) {
    if (unwritten.empty()) return;
    unwritten[Segment] -= Slots;
    if (unwritten[Segment] == 0) FSpill->Discard(FSpillSegments[Segment], segmentBytes);
  };
  const auto write = [&](const TSpilledStretch& S) {
    run.FirstNumber = S.First;
    run.Count = S.Count;
    run.Offset = TableFileBufferOffset(headerArea, size, S.First);
    run.SpillOffset = S.SpillOffset;
    // What the runs of file bytes held of these buffers is no longer the
    // file's.
    DropWrittenRuns(S.First, S.First + S.Count - 1);
    WriteSpilledRun(stream, run);
    ++FWrites;
    FBytesWritten += int64_t(run.Size());
    // The segments the stretch lies in (in the file's order: a stretch
    // goes on into the next only where that one follows it there).
    for (int64_t at = S.SpillOffset, end = S.SpillOffset + int64_t(run.Size()); !unwritten.empty() && at < end;) {
      const size_t segment =
          size_t(std::upper_bound(FSpillSegments.begin(), FSpillSegments.end(), at) - FSpillSegments.begin()) - 1;
      const int64_t segmentEnd = std::min(end, FSpillSegments[segment] + segmentBytes);
      passed(segment, int32_t((segmentEnd - at) / size));
      at = segmentEnd;
    }
  };
  // Each stretch is written kStretchesAhead stretches after the walk finds
  // it, in the same order, and the processor is asked for the file's bytes
  // where it goes (a file kept in memory) when it is found: a transaction's
  // scattered rows land one to a stretch, each on a line of the file no
  // one touched since the walk that found the row, and the copy into the
  // file waited for that line every time. A stretch waiting its turn still
  // counts in its segments, so no segment goes back before it is written.
  std::array<TSpilledStretch, kStretchesAhead> ahead;
  size_t first = 0;
  size_t held = 0;
  ForEachSpilledStretch(
      [&](int32_t First, int32_t Count, int64_t SpillOffset) {
        PrefetchStoredImage(First);
        if (held == ahead.size()) {
          write(ahead[first]);
          ahead[first] = {First, Count, SpillOffset};
          first = (first + 1) % ahead.size();
          return;
        }
        ahead[(first + held++) % ahead.size()] = {First, Count, SpillOffset};
      },
      [&](int32_t Slot) { passed(size_t((Slot - 1) / FSpillSegmentSlots), 1); });
  for (; held > 0; --held, first = (first + 1) % ahead.size()) write(ahead[first]);
}

void TWYVTableFileManager::DropSpill() noexcept {
  // Images spilled in place that no commit wrote: the file as it was.
  if (FSpilledInPlaceFrom >= 0 && FFileStream != nullptr) {
    try {
      TWYVFileStreamLock lock(*FFileStream);
      FFileStream->SetSize(FSpilledInPlaceFrom);
    } catch (...) {
      // A cut of a file in memory frees no more than it allocates.
    }
  }
  FSpilledInPlaceFrom = -1;
  FSpareBuffers.clear();
  FSpillSlots.Clear();
  FSpillSegments.clear();
  FSpillSegmentFree.clear();
  std::vector<uint64_t>().swap(FSpillSlotFree);
  FSpillFreeSlots = 0;
  FSpillFillSegment = -1;
  FSpillFillNext = 0;
  FSpillCount = 0;
  if (FSpill != nullptr) {
    FSpill->ReleaseUser();
    FSpill = nullptr;
  }
}

}  // namespace wyv
