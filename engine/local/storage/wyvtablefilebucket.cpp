// A bucket of the buffer cache.
#include "engine/local/storage/wyvtablefilebucket.h"

#include "engine/foundation/wyvcommon.h"

namespace wyv {

void TWYVTableFileBufferBucket::InsertBuffer(int32_t InsertPos, std::unique_ptr<TWYVTableFileBuffer> Value) {
  if (FEntries.size() == FEntries.capacity())
    FEntries.reserve(size_t(RoundUpToMultiple(int64_t(FEntries.size()) + 1, 8)));
  Value->SetTableFileBufferBucket(this);
  const int32_t number = Value->Number();
  FEntries.insert(FEntries.begin() + InsertPos, Entry{number, std::move(Value)});
  MirrorFirst();
}

std::unique_ptr<TWYVTableFileBuffer> TWYVTableFileBufferBucket::DeleteBuffer(int32_t DeletePos) {
  std::unique_ptr<TWYVTableFileBuffer> result = std::move(FEntries[size_t(DeletePos)].Buffer);
  FEntries.erase(FEntries.begin() + DeletePos);
  MirrorFirst();
  result->SetTableFileBufferBucket(nullptr);
  return result;
}

void TWYVTableFileBufferBucket::TakeAll(std::vector<std::unique_ptr<TWYVTableFileBuffer>>& Into) {
  for (Entry& e : FEntries) {
    e.Buffer->SetTableFileBufferBucket(nullptr);
    Into.push_back(std::move(e.Buffer));
  }
  FEntries.clear();
  MirrorFirst();
}

}  // namespace wyv
