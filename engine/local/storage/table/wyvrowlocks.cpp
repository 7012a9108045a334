// TWYVRowLocks: lock records kept in a small sorted array, or, once they
// outgrow it, as bits of row-number pages with the lock objects in a
// sparse bitmap.
#include "engine/local/storage/table/wyvrowlocks.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <memory>

namespace wyv {

namespace {

// Rows added to a bitmap, beyond four times the rows it records, before it
// is made again (each add keeps at most a node per level).
constexpr int64_t kRowLockAddsBeforeRenewal = 256;

std::unique_ptr<TWYVSparseBitmap> NewRowLockBitmap() {
  // Emptied nodes are cleared and kept for reuse (not Minimal).
  auto bitmap = std::make_unique<TWYVSparseBitmap>(/*Minimal=*/false, /*OwnsObjects=*/true, 0);
  bitmap->SetBitCount(2147483647);
  return bitmap;
}

}  // namespace

void TWYVRowBits::Set(int32_t RowNumber) {
  if (RowNumber < 0) return;
  const size_t page = size_t(uint32_t(RowNumber) >> kPageShift);
  if (page >= FPages.size()) FPages.resize(page + 1);
  if (FPages[page] == nullptr) FPages[page] = std::make_unique<uint64_t[]>(kPageWords);
  const uint32_t bit = uint32_t(RowNumber) & kPageMask;
  FPages[page][bit >> 6] |= uint64_t(1) << (bit & 63);
}

void TWYVRowBits::Reset(int32_t RowNumber) noexcept {
  const size_t page = size_t(uint32_t(RowNumber) >> kPageShift);
  if (page >= FPages.size() || FPages[page] == nullptr) return;
  const uint32_t bit = uint32_t(RowNumber) & kPageMask;
  FPages[page][bit >> 6] &= ~(uint64_t(1) << (bit & 63));
}

bool TWYVRowBits::Next(int32_t& RowNumber) const noexcept {
  if (RowNumber == INT32_MAX) return false;
  uint32_t from = RowNumber < 0 ? 0 : uint32_t(RowNumber) + 1;
  for (size_t page = from >> kPageShift; page < FPages.size(); from = uint32_t(++page) << kPageShift) {
    const uint64_t* words = FPages[page].get();
    if (words == nullptr) continue;
    const uint32_t bit = from & kPageMask;
    size_t w = bit >> 6;
    uint64_t word = words[w] & (~uint64_t(0) << (bit & 63));
    for (;;) {
      if (word != 0) {
        RowNumber = int32_t((uint32_t(page) << kPageShift) + uint32_t(w << 6) + uint32_t(std::countr_zero(word)));
        return true;
      }
      if (++w == kPageWords) break;
      word = words[w];
    }
  }
  return false;
}

TWYVRowLocks::TWYVRowLocks() = default;

TWYVRowLocks::~TWYVRowLocks() {
  for (int32_t i = 0; i < FFewCount; ++i) delete FFew[size_t(i)].Lock;
}

int32_t TWYVRowLocks::Count() const noexcept { return FCount; }

int32_t TWYVRowLocks::FewLowerBound(int32_t RowNumber) const noexcept {
  int32_t i = 0;
  while (i < FFewCount && FFew[size_t(i)].Row < RowNumber) ++i;
  return i;
}

void TWYVRowLocks::MoveToBitmap() {
  std::unique_ptr<TWYVSparseBitmap> fresh = NewRowLockBitmap();
  try {
    for (int32_t i = 0; i < FFewCount; ++i) {
      const TFewRow& few = FFew[size_t(i)];
      FRecorded.Set(few.Row);
      if (few.Lock != nullptr) fresh->SetBit(few.Row, few.Lock, false);
    }
  } catch (...) {
    // The array keeps its locks; the bitmap gives them up unfreed.
    int32_t row = 0;
    while (fresh->NextBitSet(row)) fresh->ClearBit(row, false);
    FRecorded.Clear();
    throw;
  }
  FLocks = std::move(fresh);
  FFewCount = 0;
  FAddsSinceNew = FCount;
}

void TWYVRowLocks::Insert(int32_t RowNumber, TWYVRowLock* Lock) {
  // A number outside 1..2,147,483,647 goes to the bitmap, which refuses it.
  if (FLocks == nullptr && (FFewCount == kFewRows || RowNumber < 1)) MoveToBitmap();
  if (FLocks != nullptr) {
    // The bitmap refuses a number outside 1..2,147,483,647 with its error.
    if (RowNumber < 1) FLocks->SetBit(RowNumber, Lock, false);
    FRecorded.Set(RowNumber);
    if (Lock != nullptr) {
      try {
        FLocks->SetBit(RowNumber, Lock, false);
      } catch (...) {
        FRecorded.Reset(RowNumber);
        throw;
      }
    }
    Added(Lock != nullptr);
    return;
  }
  const int32_t at = FewLowerBound(RowNumber);
  for (int32_t i = FFewCount; i > at; --i) FFew[size_t(i)] = FFew[size_t(i - 1)];
  FFew[size_t(at)] = {RowNumber, Lock};
  ++FFewCount;
  ++FCount;
}

void TWYVRowLocks::Added(bool InBitmap) noexcept {
  ++FCount;
  if (InBitmap && ++FAddsSinceNew > kRowLockAddsBeforeRenewal + 4 * int64_t(FCount)) Renew();
}

void TWYVRowLocks::Forgotten() noexcept {
  --FCount;
  // An empty bitmap gives its nodes back; the array takes the next rows.
  if (FCount == 0 && FLocks != nullptr) LeaveBitmap();
}

void TWYVRowLocks::LeaveBitmap() noexcept {
  FLocks.reset();
  FRecorded.Clear();
}

void TWYVRowLocks::Renew() noexcept {
  std::unique_ptr<TWYVSparseBitmap> fresh;
  int32_t row = 0;
  TWYVBitmapObject* stored = nullptr;
  try {
    fresh = NewRowLockBitmap();
    while (FLocks->NextBitSet(row, stored)) fresh->SetBit(row, stored, false);
  } catch (...) {
    // The locks stay with the old bitmap alone.
    if (fresh) {
      row = 0;
      while (fresh->NextBitSet(row)) fresh->ClearBit(row, false);
    }
    return;
  }
  // The old bitmap gives its locks up without freeing them.
  row = 0;
  while (FLocks->NextBitSet(row)) FLocks->ClearBit(row, false);
  FLocks = std::move(fresh);
  FAddsSinceNew = 0;
}

void TWYVRowLocks::Add(void* LockOwner, int32_t RowNumber, bool KeepTrans) {
  if (Find(RowNumber)) return;
  if (FSpare != nullptr) {
    FSpare->SetOwner(LockOwner);
    FSpare->SetKeepTransaction(KeepTrans);
    Insert(RowNumber, FSpare.get());
    FSpare.release();
    return;
  }
  auto lock = std::make_unique<TWYVRowLock>(LockOwner, KeepTrans);
  Insert(RowNumber, lock.get());
  lock.release();
}

void TWYVRowLocks::AddAppended(int32_t RowNumber) {
  if (Find(RowNumber)) return;
  if (FRunLast < FRunFirst && RowNumber >= 1) {
    FRunFirst = RowNumber;
    FRunLast = RowNumber;
    ++FCount;
    return;
  }
  if (FRunLast < INT32_MAX && RowNumber == FRunLast + 1) {
    FRunLast = RowNumber;
    ++FCount;
    return;
  }
  Insert(RowNumber, nullptr);
}

void TWYVRowLocks::TakeFromRun(int32_t RowNumber) noexcept {
  --FCount;
  if (RowNumber == FRunFirst) {
    ++FRunFirst;
  } else if (RowNumber == FRunLast) {
    --FRunLast;
  } else {
    // From the middle (a cursor of the session locks an appended row): the
    // run keeps the rows below it, the rows above go to the array or
    // bitmap. Should memory run out on the way, the rows not moved are
    // forgotten: an appended row's entry holds no region lock, and a row
    // not recorded is locked, kept and released as any other row.
    const int32_t last = FRunLast;
    FRunLast = RowNumber - 1;
    FCount -= last - RowNumber;
    try {
      for (int64_t row = int64_t(RowNumber) + 1; row <= last; ++row) Insert(int32_t(row), nullptr);
    } catch (...) {
    }
  }
  if (FRunLast < FRunFirst) {
    FRunFirst = 1;
    FRunLast = 0;
  }
  if (FCount == 0 && FLocks != nullptr) LeaveBitmap();
}

void TWYVRowLocks::AddRowLock(int32_t RowNumber, TWYVRowLock* RowLockToAdd) {
  if (InRun(RowNumber)) {
    TakeFromRun(RowNumber);
    Insert(RowNumber, RowLockToAdd);
    return;
  }
  if (FLocks != nullptr) {
    if (RowNumber < 1) FLocks->SetBit(RowNumber, RowLockToAdd, false);
    const bool recorded = FRecorded.Test(RowNumber);
    const bool stored = recorded && FLocks->BitSet(RowNumber);
    if (!recorded) FRecorded.Set(RowNumber);
    if (RowLockToAdd != nullptr) {
      try {
        FLocks->SetBit(RowNumber, RowLockToAdd, false);
      } catch (...) {
        if (!recorded) FRecorded.Reset(RowNumber);
        throw;
      }
    } else if (stored) {
      FLocks->ClearBit(RowNumber, false);
    }
    if (!recorded) Added(RowLockToAdd != nullptr && !stored);
    return;
  }
  const int32_t at = FewLowerBound(RowNumber);
  if (at < FFewCount && FFew[size_t(at)].Row == RowNumber) {
    FFew[size_t(at)].Lock = RowLockToAdd;
    return;
  }
  Insert(RowNumber, RowLockToAdd);
}

bool TWYVRowLocks::Find(int32_t RowNumber) const noexcept {
  if (InRun(RowNumber)) return true;
  if (FLocks != nullptr) return FRecorded.Test(RowNumber);
  const int32_t at = FewLowerBound(RowNumber);
  return at < FFewCount && FFew[size_t(at)].Row == RowNumber;
}

bool TWYVRowLocks::Find(int32_t RowNumber, TWYVRowLock*& RowLock) const noexcept {
  if (InRun(RowNumber)) {
    RowLock = nullptr;
    return true;
  }
  if (FLocks != nullptr) {
    RowLock = nullptr;
    if (!FRecorded.Test(RowNumber)) return false;
    TWYVBitmapObject* stored = nullptr;
    if (FLocks->BitSet(RowNumber, stored)) RowLock = static_cast<TWYVRowLock*>(stored);
    return true;
  }
  const int32_t at = FewLowerBound(RowNumber);
  const bool found = at < FFewCount && FFew[size_t(at)].Row == RowNumber;
  RowLock = found ? FFew[size_t(at)].Lock : nullptr;
  return found;
}

bool TWYVRowLocks::FindNext(int32_t& RowNumber) const noexcept {
  TWYVRowLock* lock = nullptr;
  return FindNext(RowNumber, lock);
}

bool TWYVRowLocks::FindNext(int32_t& RowNumber, TWYVRowLock*& RowLock) const noexcept {
  // The run's next row, when the run has one above RowNumber.
  const bool inRun = FRunLast >= FRunFirst && RowNumber < FRunLast;
  const int32_t runNext = inRun ? std::max(RowNumber + 1, FRunFirst) : 0;
  int32_t next = RowNumber;
  bool found = false;
  RowLock = nullptr;
  if (FLocks != nullptr) {
    found = FRecorded.Next(next);
    TWYVBitmapObject* stored = nullptr;
    if (found && FLocks->BitSet(next, stored)) RowLock = static_cast<TWYVRowLock*>(stored);
  } else if (RowNumber < INT32_MAX) {
    const int32_t at = FewLowerBound(RowNumber + 1);
    if (at < FFewCount) {
      found = true;
      next = FFew[size_t(at)].Row;
      RowLock = FFew[size_t(at)].Lock;
    }
  }
  if (inRun && (!found || runNext < next)) {
    RowNumber = runNext;
    RowLock = nullptr;
    return true;
  }
  if (found) RowNumber = next;
  return found;
}

bool TWYVRowLocks::FindNextWithLock(int32_t& RowNumber, TWYVRowLock*& RowLock) const noexcept {
  RowLock = nullptr;
  if (FLocks != nullptr) {
    // The bitmap holds a bit for each row with a lock object, and only for
    // those: the rows recorded without one are never visited.
    int32_t next = RowNumber;
    TWYVBitmapObject* stored = nullptr;
    while (FLocks->NextBitSet(next, stored)) {
      if (stored == nullptr) continue;
      RowNumber = next;
      RowLock = static_cast<TWYVRowLock*>(stored);
      return true;
    }
    return false;
  }
  if (RowNumber == INT32_MAX) return false;
  for (int32_t at = FewLowerBound(RowNumber + 1); at < FFewCount; ++at) {
    if (FFew[size_t(at)].Lock == nullptr) continue;
    RowNumber = FFew[size_t(at)].Row;
    RowLock = FFew[size_t(at)].Lock;
    return true;
  }
  return false;
}

void TWYVRowLocks::Delete(int32_t RowNumber) noexcept { Forget(RowNumber, false); }

void TWYVRowLocks::Remove(int32_t RowNumber) noexcept { Forget(RowNumber, true); }

void TWYVRowLocks::Recycle(TWYVRowLock* Lock) noexcept {
  if (FSpare == nullptr)
    FSpare.reset(Lock);
  else
    delete Lock;
}

void TWYVRowLocks::Forget(int32_t RowNumber, bool FreeLock) noexcept {
  if (InRun(RowNumber)) {
    TakeFromRun(RowNumber);
    return;
  }
  if (FLocks != nullptr) {
    TWYVRowLock* lock = nullptr;
    if (!Find(RowNumber, lock)) return;
    if (lock != nullptr) FLocks->ClearBit(RowNumber, false);
    FRecorded.Reset(RowNumber);
    if (FreeLock && lock != nullptr) Recycle(lock);
    Forgotten();
    return;
  }
  const int32_t at = FewLowerBound(RowNumber);
  if (at >= FFewCount || FFew[size_t(at)].Row != RowNumber) return;
  if (FreeLock) Recycle(FFew[size_t(at)].Lock);
  for (int32_t i = at + 1; i < FFewCount; ++i) FFew[size_t(i - 1)] = FFew[size_t(i)];
  --FFewCount;
  --FCount;
}

void TWYVRowLocks::RemoveAll() noexcept {
  for (int32_t i = 0; i < FFewCount; ++i) delete FFew[size_t(i)].Lock;
  FFewCount = 0;
  // Nothing recorded: the array takes the next rows, and the bitmap frees
  // every lock it stores as it goes.
  LeaveBitmap();
  FCount = 0;
  FAddsSinceNew = 0;
  FRunFirst = 1;
  FRunLast = 0;
}

}  // namespace wyv
