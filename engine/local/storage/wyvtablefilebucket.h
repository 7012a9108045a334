// One bucket of a table file's buffer cache: the buffers whose numbers hash
// to it, owned and kept sorted by ascending number for a binary search.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/local/storage/wyvtablefilebuffer.h"

namespace wyv {

class TWYVTableFileBufferBucket {
 public:
  explicit TWYVTableFileBufferBucket(TWYVTableFileManager* Owner) : FTableFileManager(Owner) {}
  TWYVTableFileBufferBucket(const TWYVTableFileBufferBucket&) = delete;
  TWYVTableFileBufferBucket& operator=(const TWYVTableFileBufferBucket&) = delete;

  int32_t BufferCount() const noexcept { return int32_t(FBuffers.size()); }
  int32_t BufferCapacity() const noexcept { return int32_t(FBuffers.capacity()); }
  TWYVTableFileBuffer* Buffer(int32_t Index) const noexcept { return FBuffers[size_t(Index)].get(); }

  // Binary search; on a miss BufferIndex is the insertion point (the first
  // larger number).
  bool FindBuffer(int32_t BufferNum, int32_t& BufferIndex) const noexcept {
    int32_t lo = 0;
    int32_t hi = int32_t(FBuffers.size()) - 1;
    while (lo <= hi) {
      const int32_t mid = (lo + hi) >> 1;
      const int32_t n = FBuffers[size_t(mid)]->Number();
      if (n < BufferNum) {
        lo = mid + 1;
      } else if (n > BufferNum) {
        hi = mid - 1;
      } else {
        BufferIndex = mid;
        return true;
      }
    }
    BufferIndex = lo;
    return false;
  }
  // Stores the buffer at InsertPos and sets its bucket; the capacity grows
  // in steps of 8 and never shrinks.
  void InsertBuffer(int32_t InsertPos, std::unique_ptr<TWYVTableFileBuffer> Value);
  // Takes the buffer out (its bucket reference cleared) and hands it back.
  std::unique_ptr<TWYVTableFileBuffer> DeleteBuffer(int32_t DeletePos);
  // Every buffer out, in ascending order (the bucket is left empty).
  void TakeAll(std::vector<std::unique_ptr<TWYVTableFileBuffer>>& Into);

 private:
  TWYVTableFileManager* FTableFileManager;
  std::vector<std::unique_ptr<TWYVTableFileBuffer>> FBuffers;
};

}  // namespace wyv
