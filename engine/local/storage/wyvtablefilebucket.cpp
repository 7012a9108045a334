// A bucket of the buffer cache.
#include "engine/local/storage/wyvtablefilebucket.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/foundation/wyvcommon.h"

namespace wyv {

// Changes the contents of a bucket that has two forms: one buffer held in place, or an array
// reached through the same union, with FIsArray telling which is valid. An insertion reserves its
// room first and then only moves bytes; taking out or renumbering one buffer allocates nothing.
// Each change leaves FFirstNumber agreeing with the first entry, because Lookup tries it before
// anything else. Buffers handed back to a caller have their bucket reference cleared.
static_assert(sizeof(TWYVTableFileBufferBucket) == 16, "a bucket is two words");

void TWYVTableFileBufferBucket::Grow(int32_t Count) {
  // An array that is outgrown gains half again, so that a bucket past the
  // cache's budget (modified buffers are not evicted) is not copied at every
  // eighth entry; a first array is sized as asked.
  const int32_t wanted = FIsArray ? std::max(Count, Capacity() + Capacity() / 2) : Count;
  // The extra leading entry holds the capacity. Leaving the in-place form for 2 entries gives 8;
  // an array of 8 asked for 9 wants max(9, 12) = 12 and gets 16.
  const int32_t capacity = int32_t(RoundUpToMultiple(wanted, 8));
  Entry* made = new Entry[size_t(capacity) + 1];  // may throw: nothing changed
  made[0] = Entry{capacity, nullptr};
  // The new entries start out unset, and Reserve can come here with an empty bucket, where
  // Lookup(0) reads this pointer.
  made[1] = Entry{0, nullptr};
  if (FIsArray) {
    std::memcpy(made + 1, Items(), size_t(FCount) * sizeof(Entry));
    delete[] FArray;
  } else if (FCount == 1) {
    made[1] = Entry{FFirstNumber, FSingle};
  }
  // FArray shares its storage with FSingle, so this must follow the read of FSingle above.
  FArray = made;
  FIsArray = 1;
}

void TWYVTableFileBufferBucket::InsertBuffer(int32_t InsertPos, std::unique_ptr<TWYVTableFileBuffer> Value) {
  // If this throws, Value still owns the buffer. A buffer held in place moves to an array here, so
  // below, no array means an empty bucket and InsertPos is not looked at.
  ReserveOne();
  // The room is reserved: nothing below can fail.
  Value->SetTableFileBufferBucket(this);
  const int32_t number = Value->Number();
  TWYVTableFileBuffer* buffer = Value.release();
  if (!FIsArray) {  // empty without an array
    FSingle = buffer;
    FFirstNumber = number;
    FCount = 1;
    return;
  }
  Entry* items = Items();
  std::memmove(items + InsertPos + 1, items + InsertPos, size_t(int32_t(FCount) - InsertPos) * sizeof(Entry));
  items[InsertPos] = Entry{number, buffer};
  ++FCount;
  MirrorFirst();
}

std::unique_ptr<TWYVTableFileBuffer> TWYVTableFileBufferBucket::DeleteBuffer(int32_t DeletePos) {
  TWYVTableFileBuffer* buffer;
  if (!FIsArray) {
    buffer = FSingle;
    FSingle = nullptr;
    FCount = 0;
  } else {
    Entry* items = Items();
    buffer = items[DeletePos].Buffer;
    std::memmove(items + DeletePos, items + DeletePos + 1, size_t(int32_t(FCount) - DeletePos - 1) * sizeof(Entry));
    --FCount;
    if (FCount == 0) items[0] = Entry{0, nullptr};
  }
  MirrorFirst();
  std::unique_ptr<TWYVTableFileBuffer> result(buffer);
  if (result) result->SetTableFileBufferBucket(nullptr);
  return result;
}

bool TWYVTableFileBufferBucket::DetachBuffer(TWYVTableFileBuffer* Buffer) noexcept {
  if (Buffer == nullptr) return false;
  int32_t i = 0;
  while (i < int32_t(FCount) && this->Buffer(i) != Buffer) ++i;
  if (i == int32_t(FCount)) return false;
  DeleteBuffer(i).release();
  return true;
}

bool TWYVTableFileBufferBucket::RenumberBuffer(TWYVTableFileBuffer* Buffer, int32_t NewNumber) noexcept {
  if (Buffer == nullptr || NewNumber == 0) return false;
  if (!FIsArray) {
    if (FCount != 1 || FSingle != Buffer) return false;
    FFirstNumber = NewNumber;
    return true;
  }
  Entry* items = Items();
  const int32_t count = int32_t(FCount);
  int32_t i = 0;
  while (i < count && items[i].Buffer != Buffer) ++i;
  if (i == count) return false;
  // With numbers 5, 9, 12, the 9 may become 11 but not 12 or 13; equality fails too, as the
  // numbers must stay distinct.
  if (i > 0 && items[i - 1].Number >= NewNumber) return false;
  if (i + 1 < count && items[i + 1].Number <= NewNumber) return false;
  items[i].Number = NewNumber;
  if (i == 0) FFirstNumber = NewNumber;
  return true;
}

void TWYVTableFileBufferBucket::TakeAll(std::vector<std::unique_ptr<TWYVTableFileBuffer>>& Into) {
  const int32_t count = BufferCount();
  // Reserving first keeps emplace_back from allocating, so a failure can only come while the
  // bucket still owns every buffer.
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

void TWYVTableFileBufferBucket::ReleaseArray() noexcept {
  if (!FIsArray) return;
  delete[] FArray;
  FSingle = nullptr;
  FIsArray = 0;
}

// Overwrites the fields without freeing anything, so the target must hold no buffers and no array;
// the move assignment frees both first.
void TWYVTableFileBufferBucket::TakeFrom(TWYVTableFileBufferBucket& Other) noexcept {
  FFirstNumber = Other.FFirstNumber;
  FCount = Other.FCount;
  FIsArray = Other.FIsArray;
  if (FIsArray)
    FArray = Other.FArray;
  else
    FSingle = Other.FSingle;
  Other.FFirstNumber = 0;
  Other.FCount = 0;
  Other.FIsArray = 0;
  Other.FSingle = nullptr;
  for (int32_t i = 0; i < int32_t(FCount); ++i) Buffer(i)->SetTableFileBufferBucket(this);
}

}  // namespace wyv
