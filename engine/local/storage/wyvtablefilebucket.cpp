// A bucket of the buffer cache.
#include "engine/local/storage/wyvtablefilebucket.h"

#include "engine/foundation/wyvcommon.h"

namespace wyv {

void TWYVTableFileBufferBucket::InsertBuffer(int32_t InsertPos, std::unique_ptr<TWYVTableFileBuffer> Value) {
  ReserveOne();
  Value->SetTableFileBufferBucket(this);
  const int32_t number = Value->Number();
  // The room is reserved: the insertion cannot fail once the pointer is
  // released.
  FEntries.insert(FEntries.begin() + InsertPos, Entry{number, Value.release()});
  MirrorFirst();
}

std::unique_ptr<TWYVTableFileBuffer> TWYVTableFileBufferBucket::DeleteBuffer(int32_t DeletePos) {
  std::unique_ptr<TWYVTableFileBuffer> result(FEntries[size_t(DeletePos)].Buffer);
  FEntries.erase(FEntries.begin() + DeletePos);
  MirrorFirst();
  result->SetTableFileBufferBucket(nullptr);
  return result;
}

void TWYVTableFileBufferBucket::TakeAll(std::vector<std::unique_ptr<TWYVTableFileBuffer>>& Into) {
  Into.reserve(Into.size() + FEntries.size());
  for (Entry& e : FEntries) {
    e.Buffer->SetTableFileBufferBucket(nullptr);
    Into.emplace_back(e.Buffer);
    e.Buffer = nullptr;
  }
  FEntries.clear();
  MirrorFirst();
}

void TWYVTableFileBufferBucket::FreeBuffers() noexcept {
  for (Entry& e : FEntries) delete e.Buffer;
  FEntries.clear();
  MirrorFirst();
}

}  // namespace wyv
