// TWYVRowLocks: lock records kept in a sparse bitmap with stored objects.
#include "engine/local/storage/table/wyvrowlocks.h"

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

TWYVRowLocks::TWYVRowLocks() : FLocks(NewRowLockBitmap()) {}

TWYVRowLocks::~TWYVRowLocks() = default;

int32_t TWYVRowLocks::Count() const noexcept { return FCount; }

void TWYVRowLocks::Added() noexcept {
  ++FCount;
  if (++FAddsSinceNew > kRowLockAddsBeforeRenewal + 4 * int64_t(FCount)) Renew();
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
  if (FLocks->BitSet(RowNumber)) return;
  auto lock = std::make_unique<TWYVRowLock>(LockOwner, KeepTrans);
  FLocks->SetBit(RowNumber, lock.get(), false);
  lock.release();
  Added();
}

void TWYVRowLocks::AddAppended(int32_t RowNumber) {
  if (FLocks->BitSet(RowNumber)) return;
  FLocks->SetBit(RowNumber, nullptr, false);
  Added();
}

void TWYVRowLocks::AddRowLock(int32_t RowNumber, TWYVRowLock* RowLockToAdd) {
  const bool recorded = FLocks->BitSet(RowNumber);
  FLocks->SetBit(RowNumber, RowLockToAdd, false);
  if (!recorded) Added();
}

bool TWYVRowLocks::Find(int32_t RowNumber) const noexcept { return FLocks->BitSet(RowNumber); }

bool TWYVRowLocks::Find(int32_t RowNumber, TWYVRowLock*& RowLock) const noexcept {
  TWYVBitmapObject* stored = nullptr;
  const bool found = FLocks->BitSet(RowNumber, stored);
  RowLock = found ? static_cast<TWYVRowLock*>(stored) : nullptr;
  return found;
}

bool TWYVRowLocks::FindNext(int32_t& RowNumber) const noexcept { return FLocks->NextBitSet(RowNumber); }

bool TWYVRowLocks::FindNext(int32_t& RowNumber, TWYVRowLock*& RowLock) const noexcept {
  TWYVBitmapObject* stored = nullptr;
  const bool found = FLocks->NextBitSet(RowNumber, stored);
  RowLock = found ? static_cast<TWYVRowLock*>(stored) : nullptr;
  return found;
}

void TWYVRowLocks::Delete(int32_t RowNumber) noexcept {
  if (!FLocks->BitSet(RowNumber)) return;
  FLocks->ClearBit(RowNumber, false);
  --FCount;
}

void TWYVRowLocks::Remove(int32_t RowNumber) noexcept {
  if (!FLocks->BitSet(RowNumber)) return;
  FLocks->ClearBit(RowNumber, true);
  --FCount;
}

void TWYVRowLocks::RemoveAll() noexcept {
  FLocks->ClearBits();
  FCount = 0;
  // Nothing recorded: a new bitmap keeps no nodes at all.
  if (FAddsSinceNew > 0) Renew();
}

}  // namespace wyv
