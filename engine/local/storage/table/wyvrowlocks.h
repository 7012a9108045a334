// TWYVRowLocks: the in-memory record of the rows one holder has locked (a
// cursor, or a table manager's current, transaction-kept and foreign-key
// sets). It records locks only; taking and releasing the region lock of the
// rows file is the table manager's work. Most sets hold a row or two (a
// cursor's edit lock, the row a change has locked): up to kFewRows rows
// live in a small sorted array, searched and changed in a few instructions
// and without a heap block beyond the lock itself. A set that outgrows it
// moves into a sparse bitmap, which keeps the set small for many locked
// rows of a large table: memory grows with the number of rows recorded,
// not with their numbers. The bitmap's nodes emptied by a release are
// kept for the next lock (a row locked and released per row change
// allocated and freed a node per level each time); the bitmap is made
// again, with only the rows recorded, once the rows added since it was
// made outnumber those recorded by a margin, so that what it keeps stays
// in proportion to the rows recorded. A set emptied to nothing goes back
// to the array.
//
// Rows appended inside a transaction come one after another with no lock
// object: AddAppended keeps a run of consecutive such rows as its first
// and last number beside the array or bitmap (a bulk insert recorded each
// row as a bitmap bit, about 400 instructions a row). Every other call
// answers the run's rows as recorded rows with a null lock; a row taken
// out of its middle moves the rows above it into the array or bitmap.
//
// A set in the bitmap also records each of its rows outside the run as a
// bit of pages of 32,768 row numbers (TWYVRowBits, 4 KiB a page touched,
// and 8 bytes a page of the table's row numbers): an UPDATE or DELETE by
// key keeps each row it changed without a lock object, and its record and
// the look-ups of the next rows cost a bitmap descent each, a page bit a
// few instructions. The bitmap stores only the rows with a lock object,
// looked up when a row the bits record is asked for its lock.
//
// Moving a lock between sets (unlocking inside a transaction a lock that must
// be kept): Find(RowNumber, Lock) in the giving set, AddRowLock(RowNumber,
// Lock) in the receiving one, Delete(RowNumber) in the giving one. The lock
// object is never freed and never owned by both sets at the end.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/streams/wyvsparsebitmap.h"

namespace wyv {

// Who took a lock, and whether it lasts until the end of the transaction.
class TWYVRowLock : public TWYVBitmapObject {
 public:
  TWYVRowLock(void* LockOwner, bool KeepTrans) : FOwner(LockOwner), FKeepTransaction(KeepTrans) {}
  ~TWYVRowLock() override { FOwner = nullptr; }
  void* Owner() const noexcept { return FOwner; }
  void SetOwner(void* Value) noexcept { FOwner = Value; }
  bool KeepTransaction() const noexcept { return FKeepTransaction; }
  void SetKeepTransaction(bool Value) noexcept { FKeepTransaction = Value; }

 private:
  void* FOwner;
  bool FKeepTransaction;
};

// Row numbers 1..2,147,483,647 as bits of pages of 32,768 numbers, made
// when a number in them is first set; a page stays until Clear.
class TWYVRowBits {
 public:
  bool Test(int32_t RowNumber) const noexcept {
    const size_t page = size_t(uint32_t(RowNumber) >> kPageShift);
    if (page >= FPages.size() || FPages[page] == nullptr) return false;
    const uint32_t bit = uint32_t(RowNumber) & kPageMask;
    return (FPages[page][bit >> 6] >> (bit & 63) & 1) != 0;
  }
  // Sets RowNumber's bit (RowNumber >= 0); may throw std::bad_alloc, with
  // nothing changed.
  void Set(int32_t RowNumber);
  void Reset(int32_t RowNumber) noexcept;
  // Moves RowNumber to the smallest number set above it; false when none.
  bool Next(int32_t& RowNumber) const noexcept;
  // Every bit reset and every page freed.
  void Clear() noexcept { FPages.clear(); }

 private:
  static constexpr uint32_t kPageShift = 15;
  static constexpr uint32_t kPageMask = (uint32_t(1) << kPageShift) - 1;
  static constexpr size_t kPageWords = size_t(1) << (kPageShift - 6);
  std::vector<std::unique_ptr<uint64_t[]>> FPages;
};

class TWYVRowLocks {
 public:
  // An empty set over the row numbers 1..2,147,483,647.
  TWYVRowLocks();
  // Frees every lock object still stored.
  ~TWYVRowLocks();
  TWYVRowLocks(const TWYVRowLocks&) = delete;
  TWYVRowLocks& operator=(const TWYVRowLocks&) = delete;

  // Rows recorded.
  int32_t Count() const noexcept;
  // Records RowNumber with a new lock of LockOwner; a row already recorded
  // keeps its lock (owner and flag) unchanged.
  void Add(void* LockOwner, int32_t RowNumber, bool KeepTrans);
  // Records RowNumber without a lock object (a row appended inside a
  // transaction, or a kept row of the escalated ranges, neither of which
  // holds a region lock of its own): Find answers it with a null lock, and
  // a million such rows allocate no million objects. A row already
  // recorded stays as it is.
  void AddAppended(int32_t RowNumber);
  // Records RowNumber with RowLockToAdd, which the set now owns; an object
  // stored there before is not freed (the receiving half of a move).
  void AddRowLock(int32_t RowNumber, TWYVRowLock* RowLockToAdd);
  bool Find(int32_t RowNumber) const noexcept;
  // RowLock: the stored lock, or null when the row is not recorded.
  bool Find(int32_t RowNumber, TWYVRowLock*& RowLock) const noexcept;
  // Moves RowNumber to the smallest recorded number above it (start with 0);
  // false when there is none.
  bool FindNext(int32_t& RowNumber) const noexcept;
  bool FindNext(int32_t& RowNumber, TWYVRowLock*& RowLock) const noexcept;
  // Moves RowNumber to the smallest number above it whose row holds a lock
  // object (start with 0), passing over the rows recorded without one (the
  // appended run, rows inside escalated ranges); false when there is none.
  bool FindNextWithLock(int32_t& RowNumber, TWYVRowLock*& RowLock) const noexcept;
  // Forgets RowNumber without freeing its lock (the giving half of a move).
  void Delete(int32_t RowNumber) noexcept;
  // Forgets RowNumber and frees its lock.
  void Remove(int32_t RowNumber) noexcept;
  // Forgets every row and frees every lock.
  void RemoveAll() noexcept;

 private:
  // Rows the array holds before the set moves into the bitmap.
  static constexpr int32_t kFewRows = 16;
  struct TFewRow {
    int32_t Row;
    TWYVRowLock* Lock;
  };
  // The array's first entry whose row is at least RowNumber (FFewCount when
  // none).
  int32_t FewLowerBound(int32_t RowNumber) const noexcept;
  // Records RowNumber with Lock in the array or the bitmap (the set owns
  // Lock from then on); the row is not recorded yet.
  void Insert(int32_t RowNumber, TWYVRowLock* Lock);
  // The array's rows moved into a new bitmap; on failure the array stays.
  void MoveToBitmap();
  // A row recorded past the array: counts it, and, when the bitmap took
  // its lock (InBitmap), makes the bitmap again when it may keep too many
  // emptied nodes.
  void Added(bool InBitmap) noexcept;
  // The bitmap and the bits go (the array takes the next rows).
  void LeaveBitmap() noexcept;
  // Delete (FreeLock false) and Remove (true).
  void Forget(int32_t RowNumber, bool FreeLock) noexcept;
  // A row forgotten: the bitmap goes when nothing is left in it.
  void Forgotten() noexcept;
  // A freed lock kept as the spare when there is none, else deleted.
  void Recycle(TWYVRowLock* Lock) noexcept;
  // The bitmap made again with the rows recorded (their locks move over);
  // on failure the old one stays.
  void Renew() noexcept;

  // Whether RowNumber lies in the run of appended rows.
  bool InRun(int32_t RowNumber) const noexcept { return RowNumber >= FRunFirst && RowNumber <= FRunLast; }
  // Forgets RowNumber (in the run); the rows above it in the run are
  // recorded in the array or bitmap instead.
  void TakeFromRun(int32_t RowNumber) noexcept;

  std::array<TFewRow, kFewRows> FFew{};
  int32_t FFewCount = 0;                     // rows in the array
  std::unique_ptr<TWYVSparseBitmap> FLocks;  // null while the array holds the set
  TWYVRowBits FRecorded;                     // with FLocks: every row outside the run
  int32_t FCount = 0;                        // rows recorded
  int32_t FAddsSinceNew = 0;                 // rows added since the bitmap was made
  int32_t FRunFirst = 1;                     // the run of appended rows (empty: last < first)
  int32_t FRunLast = 0;
  // The last lock Remove freed, taken by the next Add: a row locked and
  // released per row change allocates no lock object each time.
  std::unique_ptr<TWYVRowLock> FSpare;
};

}  // namespace wyv
