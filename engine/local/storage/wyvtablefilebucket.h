// One bucket of a table file's buffer cache: the buffers whose numbers hash
// to it, owned and kept sorted by ascending number for a binary search.
// Each entry holds the number beside the buffer, so that a search touches
// no buffer object. Entries are plain (number, pointer) pairs that the
// bucket owns itself, so that an insertion or a removal moves them as
// bytes; ownership enters and leaves as std::unique_ptr.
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
  TWYVTableFileBufferBucket(TWYVTableFileBufferBucket&& Other) noexcept : FEntries(std::move(Other.FEntries)) {
    Other.FEntries.clear();
    MirrorFirst();
    Other.MirrorFirst();
  }
  TWYVTableFileBufferBucket& operator=(TWYVTableFileBufferBucket&& Other) noexcept {
    if (this == &Other) return *this;
    FreeBuffers();
    FEntries = std::move(Other.FEntries);
    Other.FEntries.clear();
    MirrorFirst();
    Other.MirrorFirst();
    return *this;
  }
  ~TWYVTableFileBufferBucket() { FreeBuffers(); }

  int32_t BufferCount() const noexcept { return int32_t(FEntries.size()); }
  int32_t BufferCapacity() const noexcept { return int32_t(FEntries.capacity()); }
  TWYVTableFileBuffer* Buffer(int32_t Index) const noexcept { return FEntries[size_t(Index)].Buffer; }

  // Binary search without data-dependent branches; on a miss BufferIndex
  // is the insertion point (the first larger number).
  bool FindBuffer(int32_t BufferNum, int32_t& BufferIndex) const noexcept {
    if (FFirstNumber == BufferNum && FFirstBuffer != nullptr) {  // the smallest, at 0
      BufferIndex = 0;
      return true;
    }
    const Entry* first = FEntries.data();
    const Entry* base = first;
    size_t count = FEntries.size();
    if (count == 0) {
      BufferIndex = 0;
      return false;
    }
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
    // Most buckets hold one buffer: its copy here spares the array.
    if (FFirstNumber == BufferNum) return FFirstBuffer;
    const Entry* base = FEntries.data();
    size_t count = FEntries.size();
    if (count == 0) return nullptr;
    while (count > 1) {
      const size_t half = count / 2;
      base = base[half - 1].Number < BufferNum ? base + half : base;
      count -= half;
    }
    return base->Number == BufferNum ? base->Buffer : nullptr;
  }
  // Stores the buffer at InsertPos and sets its bucket; the capacity grows
  // in steps of 8 and never shrinks.
  void InsertBuffer(int32_t InsertPos, std::unique_ptr<TWYVTableFileBuffer> Value);
  // Takes the buffer out (its bucket reference cleared) and hands it back.
  std::unique_ptr<TWYVTableFileBuffer> DeleteBuffer(int32_t DeletePos);
  // Room for one more entry, so that the next InsertBuffer cannot fail.
  void ReserveOne() {
    if (FEntries.size() == FEntries.capacity())
      FEntries.reserve(size_t(RoundUpToMultiple(int64_t(FEntries.size()) + 1, 8)));
  }
  // Takes Buffer's entry out (found by the buffer, not its number; its
  // bucket reference cleared) without freeing it: the caller owns it then.
  // False when the bucket does not hold it.
  bool DetachBuffer(TWYVTableFileBuffer* Buffer) noexcept {
    for (size_t i = 0; i < FEntries.size(); ++i) {
      if (FEntries[i].Buffer != Buffer) continue;
      FEntries.erase(FEntries.begin() + ptrdiff_t(i));
      MirrorFirst();
      Buffer->SetTableFileBufferBucket(nullptr);
      return true;
    }
    return false;
  }
  // Every buffer out, in ascending order (the bucket is left empty).
  void TakeAll(std::vector<std::unique_ptr<TWYVTableFileBuffer>>& Into);
  // Frees every buffer.
  void FreeBuffers() noexcept;

 private:
  struct Entry {
    int32_t Number;
    TWYVTableFileBuffer* Buffer;  // owned
  };
  // The first entry's number and buffer (0 and nullptr when empty; no
  // buffer has number 0), renewed after every change.
  void MirrorFirst() noexcept {
    FFirstNumber = FEntries.empty() ? 0 : FEntries.front().Number;
    FFirstBuffer = FEntries.empty() ? nullptr : FEntries.front().Buffer;
  }
  int32_t FFirstNumber = 0;
  TWYVTableFileBuffer* FFirstBuffer = nullptr;
  std::vector<Entry> FEntries;
};

}  // namespace wyv
