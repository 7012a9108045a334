// One bucket of a table file's buffer cache: the buffers whose numbers hash
// to it, owned and kept sorted by ascending number for a binary search.
// A bucket is 16 bytes, so that the table of buckets stays small next to
// the buffers. Most buckets hold one buffer: that one is kept in the bucket
// itself (its number beside the pointer), so that a search touches no other
// memory and a bucket of one allocates nothing. From two buffers on, the
// bucket owns an array of plain (number, pointer) pairs that an insertion
// or a removal moves as bytes; the array stays once made (its capacity a
// multiple of 8, gaining half again when outgrown) and the first number is
// mirrored in the bucket.
// Ownership enters and leaves as std::unique_ptr.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/wyvcommon.h"
#include "engine/local/storage/wyvtablefilebuffer.h"

namespace wyv {

class TWYVTableFileBufferBucket {
 public:
  TWYVTableFileBufferBucket() noexcept : FSingle(nullptr) {}
  TWYVTableFileBufferBucket(const TWYVTableFileBufferBucket&) = delete;
  TWYVTableFileBufferBucket& operator=(const TWYVTableFileBufferBucket&) = delete;
  // Moves the buffers (each buffer's bucket reference follows them).
  TWYVTableFileBufferBucket(TWYVTableFileBufferBucket&& Other) noexcept : FSingle(nullptr) { TakeFrom(Other); }
  TWYVTableFileBufferBucket& operator=(TWYVTableFileBufferBucket&& Other) noexcept {
    if (this == &Other) return *this;
    FreeBuffers();
    ReleaseArray();
    TakeFrom(Other);
    return *this;
  }
  ~TWYVTableFileBufferBucket() {
    FreeBuffers();
    ReleaseArray();
  }

  int32_t BufferCount() const noexcept { return FCount; }
  // The buffer at Index (0 <= Index < BufferCount).
  TWYVTableFileBuffer* Buffer(int32_t Index) const noexcept {
    return FIsArray ? Items()[Index].Buffer : FSingle;
  }

  // Binary search without data-dependent branches; on a miss BufferIndex
  // is the insertion point (the first larger number).
  bool FindBuffer(int32_t BufferNum, int32_t& BufferIndex) const noexcept {
    if (FCount == 0) {
      BufferIndex = 0;
      return false;
    }
    if (!FIsArray) {
      BufferIndex = FFirstNumber < BufferNum ? 1 : 0;
      return FFirstNumber == BufferNum;
    }
    const Entry* first = Items();
    const Entry* base = first;
    size_t count = FCount;
    while (count > 1) {
      const size_t half = count / 2;
      base = base[half - 1].Number < BufferNum ? base + half : base;
      count -= half;
    }
    const bool below = base->Number < BufferNum;
    BufferIndex = int32_t(base - first) + (below ? 1 : 0);
    return base->Number == BufferNum;
  }
  // The buffer of a number, or nullptr.
  TWYVTableFileBuffer* Lookup(int32_t BufferNum) const noexcept {
    // An empty bucket mirrors number 0, which no buffer has, and answers
    // nullptr for it (an empty array's first pointer is cleared).
    if (FFirstNumber == BufferNum) [[likely]]
      return FIsArray ? Items()[0].Buffer : FSingle;
    if (!FIsArray || FCount < 2) return nullptr;
    const Entry* base = Items();
    size_t count = FCount;
    while (count > 1) {
      const size_t half = count / 2;
      base = base[half - 1].Number < BufferNum ? base + half : base;
      count -= half;
    }
    return base->Number == BufferNum ? base->Buffer : nullptr;
  }
  // Stores the buffer at InsertPos and sets its bucket.
  void InsertBuffer(int32_t InsertPos, std::unique_ptr<TWYVTableFileBuffer> Value);
  // Takes the buffer out (its bucket reference cleared) and hands it back.
  std::unique_ptr<TWYVTableFileBuffer> DeleteBuffer(int32_t DeletePos);
  // Room for one more entry, so that the next InsertBuffer cannot fail.
  void ReserveOne() {
    if (FCount > 0) Reserve(int32_t(FCount) + 1);
  }
  // Room for Count entries in all, so that inserting up to Count cannot fail.
  void Reserve(int32_t Count) {
    if (Count > Capacity()) Grow(Count);
  }
  // Takes Buffer's entry out (found by the buffer, not its number; its
  // bucket reference cleared) without freeing it: the caller owns it then.
  // False when the bucket does not hold it.
  bool DetachBuffer(TWYVTableFileBuffer* Buffer) noexcept;
  // Gives Buffer's entry the number NewNumber where it stands, when the
  // order stays strictly ascending (nothing moves, nothing allocates);
  // false, and nothing changed, when the bucket does not hold Buffer or
  // the number belongs elsewhere (or is taken).
  bool RenumberBuffer(TWYVTableFileBuffer* Buffer, int32_t NewNumber) noexcept;
  // Every buffer out, in ascending order (the bucket is left empty).
  void TakeAll(std::vector<std::unique_ptr<TWYVTableFileBuffer>>& Into);
  // Forgets every buffer without freeing it or touching it: they have
  // been inserted into other buckets already.
  void Abandon() noexcept {
    FCount = 0;
    FFirstNumber = 0;
    if (FIsArray)
      Items()[0].Buffer = nullptr;
    else
      FSingle = nullptr;
  }
  // Frees every buffer.
  void FreeBuffers() noexcept;

 private:
  struct Entry {
    int32_t Number;
    TWYVTableFileBuffer* Buffer;  // owned
  };
  // The array: its capacity in the Number of a leading entry, then the
  // entries.
  Entry* Items() const noexcept { return FArray + 1; }
  int32_t Capacity() const noexcept { return FIsArray ? FArray[0].Number : 1; }
  void ReleaseArray() noexcept;
  // Reserve past the capacity: a larger array (may throw: nothing changed).
  void Grow(int32_t Count);
  void MirrorFirst() noexcept { FFirstNumber = FCount == 0 ? 0 : (FIsArray ? Items()[0].Number : FFirstNumber); }
  void TakeFrom(TWYVTableFileBufferBucket& Other) noexcept;

  // The first buffer's number; 0 when empty (no buffer has number 0).
  int32_t FFirstNumber = 0;
  uint32_t FCount : 31 = 0;
  uint32_t FIsArray : 1 = 0;
  union {
    TWYVTableFileBuffer* FSingle;  // without an array: the buffer, or nullptr
    Entry* FArray;                 // the array (see Items)
  };
};

}  // namespace wyv
