// TWYVRowLocks: lock records kept in a sparse bitmap with stored objects.
#include "engine/local/storage/table/wyvrowlocks.h"

namespace wyv {

TWYVRowLocks::TWYVRowLocks() : FLocks(std::make_unique<TWYVSparseBitmap>(/*Minimal=*/true, /*OwnsObjects=*/true, 0)) {
  FLocks->SetBitCount(2147483647);
}

TWYVRowLocks::~TWYVRowLocks() = default;

int32_t TWYVRowLocks::Count() const noexcept { return FLocks->TotalBitsSet(); }

void TWYVRowLocks::Add(void* LockOwner, int32_t RowNumber, bool KeepTrans) {
  if (FLocks->BitSet(RowNumber)) return;
  auto lock = std::make_unique<TWYVRowLock>(LockOwner, KeepTrans);
  FLocks->SetBit(RowNumber, lock.get(), false);
  lock.release();
}

void TWYVRowLocks::AddAppended(int32_t RowNumber) {
  if (FLocks->BitSet(RowNumber)) return;
  FLocks->SetBit(RowNumber, nullptr, false);
}

void TWYVRowLocks::AddRowLock(int32_t RowNumber, TWYVRowLock* RowLockToAdd) {
  FLocks->SetBit(RowNumber, RowLockToAdd, false);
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

void TWYVRowLocks::Delete(int32_t RowNumber) noexcept { FLocks->ClearBit(RowNumber, false); }

void TWYVRowLocks::Remove(int32_t RowNumber) noexcept { FLocks->ClearBit(RowNumber, true); }

void TWYVRowLocks::RemoveAll() noexcept { FLocks->ClearBits(); }

}  // namespace wyv
