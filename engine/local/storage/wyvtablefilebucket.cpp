// A bucket of the buffer cache.
#include "engine/local/storage/wyvtablefilebucket.h"

#include <iterator>

#include "engine/foundation/wyvcommon.h"

namespace wyv {

void TWYVTableFileBufferBucket::InsertBuffer(int32_t InsertPos, std::unique_ptr<TWYVTableFileBuffer> Value) {
  if (FBuffers.size() == FBuffers.capacity())
    FBuffers.reserve(size_t(RoundUpToMultiple(int64_t(FBuffers.size()) + 1, 8)));
  Value->SetTableFileBufferBucket(this);
  FBuffers.insert(FBuffers.begin() + InsertPos, std::move(Value));
}

std::unique_ptr<TWYVTableFileBuffer> TWYVTableFileBufferBucket::DeleteBuffer(int32_t DeletePos) {
  std::unique_ptr<TWYVTableFileBuffer> result = std::move(FBuffers[size_t(DeletePos)]);
  FBuffers.erase(FBuffers.begin() + DeletePos);
  result->SetTableFileBufferBucket(nullptr);
  return result;
}

void TWYVTableFileBufferBucket::TakeAll(std::vector<std::unique_ptr<TWYVTableFileBuffer>>& Into) {
  for (auto& b : FBuffers) {
    b->SetTableFileBufferBucket(nullptr);
    Into.push_back(std::move(b));
  }
  FBuffers.clear();
}

}  // namespace wyv
