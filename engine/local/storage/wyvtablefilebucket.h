// One bucket of a table file's buffer cache: the buffers whose numbers hash
// to it, owned and kept sorted by ascending number for a binary search.
// Most buckets hold one buffer: that one is kept in the bucket itself (its
// number beside the pointer), so that a search touches no other memory and
// a bucket of one allocates nothing. From two buffers on, every entry is in
// an array of plain (number, pointer) pairs that the bucket owns itself, so
// that an insertion or a removal moves them as bytes, and the first entry is
// mirrored in the bucket. Ownership enters and leaves as std::unique_ptr.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/wyvcommon.h"
#include "engine/local/storage/wyvtablefilebuffer.h"

namespace wyv {

class TWYVTableFileBufferBucket {
 public:
  TWYVTableFileBufferBucket() = default;
  TWYVTableFileBufferBucket(const TWYVTableFileBufferBucket&) = delete;
  TWYVTableFileBufferBucket& operator=(const TWYVTableFileBufferBucket&) = delete;
  // Moves the buffers (each buffer's bucket reference follows them).
  TWYVTableFileBufferBucket(TWYVTableFileBufferBucket&& Other) noexcept { TakeFrom(Other); }
  TWYVTableFileBufferBucket& operator=(TWYVTableFileBufferBucket&& Other) noexcept {
    if (this == &Other) return *this;
    FreeBuffers();
    TakeFrom(Other);
    return *this;
  }
  ~TWYVTableFileBufferBucket() { FreeBuffers(); }

  int32_t BufferCount() const noexcept {
    return FEntries.empty() ? (FFirstBuffer != nullptr ? 1 : 0) : int32_t(FEntries.size());
  }
  // The buffer at Index (0 <= Index < BufferCount).
  TWYVTableFileBuffer* Buffer(int32_t Index) const noexcept {
    return FEntries.empty() ? FFirstBuffer : FEntries[size_t(Index)].Buffer;
  }

  // Binary search without data-dependent branches; on a miss BufferIndex
  // is the insertion point (the first larger number).
  bool FindBuffer(int32_t BufferNum, int32_t& BufferIndex) const noexcept {
    if (FEntries.empty()) {
      BufferIndex = FFirstBuffer != nullptr && FFirstNumber < BufferNum ? 1 : 0;
      return FFirstBuffer != nullptr && FFirstNumber == BufferNum;
    }
    const Entry* first = FEntries.data();
    const Entry* base = first;
    size_t count = FEntries.size();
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
    // An empty bucket mirrors number 0, which no buffer has, and nullptr.
    if (FFirstNumber == BufferNum) return FFirstBuffer;
    if (FEntries.empty()) return nullptr;
    const Entry* base = FEntries.data();
    size_t count = FEntries.size();
    while (count > 1) {
      const size_t half = count / 2;
      base = base[half - 1].Number < BufferNum ? base + half : base;
      count -= half;
    }
    return base->Number == BufferNum ? base->Buffer : nullptr;
  }
  // Stores the buffer at InsertPos and sets its bucket; the array's
  // capacity grows in steps of 8 and never shrinks.
  void InsertBuffer(int32_t InsertPos, std::unique_ptr<TWYVTableFileBuffer> Value);
  // Takes the buffer out (its bucket reference cleared) and hands it back.
  std::unique_ptr<TWYVTableFileBuffer> DeleteBuffer(int32_t DeletePos);
  // Room for one more entry, so that the next InsertBuffer cannot fail.
  void ReserveOne() {
    const size_t count = size_t(BufferCount());
    if (count > 0 && FEntries.capacity() < count + 1)
      FEntries.reserve(size_t(RoundUpToMultiple(int64_t(count) + 1, 8)));
  }
  // Room for Count entries in all, so that inserting up to Count cannot fail.
  void Reserve(int32_t Count) {
    if (Count > 1 && FEntries.capacity() < size_t(Count)) FEntries.reserve(size_t(Count));
  }
  // Takes Buffer's entry out (found by the buffer, not its number; its
  // bucket reference cleared) without freeing it: the caller owns it then.
  // False when the bucket does not hold it.
  bool DetachBuffer(TWYVTableFileBuffer* Buffer) noexcept;
  // Every buffer out, in ascending order (the bucket is left empty).
  void TakeAll(std::vector<std::unique_ptr<TWYVTableFileBuffer>>& Into);
  // Forgets every buffer without freeing it or touching it: they have
  // been inserted into other buckets already.
  void Abandon() noexcept {
    FEntries.clear();
    FFirstNumber = 0;
    FFirstBuffer = nullptr;
  }
  // Frees every buffer.
  void FreeBuffers() noexcept;

 private:
  struct Entry {
    int32_t Number;
    TWYVTableFileBuffer* Buffer;  // owned
  };
  // After a removal from the array: one entry left goes back into the
  // bucket itself; otherwise the first entry is mirrored again.
  void Settle() noexcept;
  void TakeFrom(TWYVTableFileBufferBucket& Other) noexcept;
  // The only buffer (FEntries empty) or a copy of FEntries' first entry;
  // 0 and nullptr when empty (no buffer has number 0).
  int32_t FFirstNumber = 0;
  TWYVTableFileBuffer* FFirstBuffer = nullptr;
  // Empty while the bucket holds at most one buffer; else all of them.
  std::vector<Entry> FEntries;
};

}  // namespace wyv
