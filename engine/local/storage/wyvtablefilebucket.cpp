// A bucket of the buffer cache.
#include "engine/local/storage/wyvtablefilebucket.h"

#include "engine/foundation/wyvcommon.h"

namespace wyv {

void TWYVTableFileBufferBucket::InsertBuffer(int32_t InsertPos, std::unique_ptr<TWYVTableFileBuffer> Value) {
  ReserveOne();
  Value->SetTableFileBufferBucket(this);
  const Entry entry{Value->Number(), nullptr};
  // The room is reserved: nothing below can fail once the pointer is
  // released.
  TWYVTableFileBuffer* buffer = Value.release();
  if (FEntries.empty()) {
    if (FFirstBuffer == nullptr) {
      FFirstNumber = entry.Number;
      FFirstBuffer = buffer;
      return;
    }
    // The second buffer: both into the array, in order.
    const Entry held{FFirstNumber, FFirstBuffer};
    const Entry added{entry.Number, buffer};
    FEntries.push_back(InsertPos == 0 ? added : held);
    FEntries.push_back(InsertPos == 0 ? held : added);
  } else {
    FEntries.insert(FEntries.begin() + InsertPos, Entry{entry.Number, buffer});
  }
  FFirstNumber = FEntries.front().Number;
  FFirstBuffer = FEntries.front().Buffer;
}

std::unique_ptr<TWYVTableFileBuffer> TWYVTableFileBufferBucket::DeleteBuffer(int32_t DeletePos) {
  TWYVTableFileBuffer* buffer;
  if (FEntries.empty()) {
    buffer = FFirstBuffer;
    FFirstNumber = 0;
    FFirstBuffer = nullptr;
  } else {
    buffer = FEntries[size_t(DeletePos)].Buffer;
    FEntries.erase(FEntries.begin() + DeletePos);
    Settle();
  }
  std::unique_ptr<TWYVTableFileBuffer> result(buffer);
  if (result) result->SetTableFileBufferBucket(nullptr);
  return result;
}

bool TWYVTableFileBufferBucket::DetachBuffer(TWYVTableFileBuffer* Buffer) noexcept {
  if (Buffer == nullptr) return false;
  if (FEntries.empty()) {
    if (FFirstBuffer != Buffer) return false;
    FFirstNumber = 0;
    FFirstBuffer = nullptr;
  } else {
    size_t i = 0;
    while (i < FEntries.size() && FEntries[i].Buffer != Buffer) ++i;
    if (i == FEntries.size()) return false;
    FEntries.erase(FEntries.begin() + ptrdiff_t(i));
    Settle();
  }
  Buffer->SetTableFileBufferBucket(nullptr);
  return true;
}

void TWYVTableFileBufferBucket::TakeAll(std::vector<std::unique_ptr<TWYVTableFileBuffer>>& Into) {
  const int32_t count = BufferCount();
  Into.reserve(Into.size() + size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    TWYVTableFileBuffer* b = Buffer(i);
    b->SetTableFileBufferBucket(nullptr);
    Into.emplace_back(b);
  }
  Abandon();
}

void TWYVTableFileBufferBucket::FreeBuffers() noexcept {
  const int32_t count = BufferCount();
  for (int32_t i = 0; i < count; ++i) delete Buffer(i);
  Abandon();
}

void TWYVTableFileBufferBucket::Settle() noexcept {
  if (FEntries.size() == 1) {
    FFirstNumber = FEntries.front().Number;
    FFirstBuffer = FEntries.front().Buffer;
    FEntries.clear();  // the capacity stays for the next second buffer
  } else if (FEntries.empty()) {
    FFirstNumber = 0;
    FFirstBuffer = nullptr;
  } else {
    FFirstNumber = FEntries.front().Number;
    FFirstBuffer = FEntries.front().Buffer;
  }
}

void TWYVTableFileBufferBucket::TakeFrom(TWYVTableFileBufferBucket& Other) noexcept {
  FEntries = std::move(Other.FEntries);
  FFirstNumber = Other.FFirstNumber;
  FFirstBuffer = Other.FFirstBuffer;
  Other.FEntries.clear();
  Other.FFirstNumber = 0;
  Other.FFirstBuffer = nullptr;
  const int32_t count = BufferCount();
  for (int32_t i = 0; i < count; ++i) Buffer(i)->SetTableFileBufferBucket(this);
}

}  // namespace wyv
