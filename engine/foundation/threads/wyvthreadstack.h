// Stacks of owned objects, and the pool of idle threads built on one.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/wyvcommon.h"
#include "engine/foundation/threads/wyvsync.h"
#include "engine/foundation/threads/wyvthread.h"

namespace wyv {

// A stack that owns what it holds; destroying it frees the objects still on
// it, top first. Not thread-safe.
template <typename T>
class TWYVObjectStack {
 public:
  TWYVObjectStack() = default;
  virtual ~TWYVObjectStack() {
    while (!FObjects.empty()) FObjects.pop_back();
  }
  TWYVObjectStack(const TWYVObjectStack&) = delete;
  TWYVObjectStack& operator=(const TWYVObjectStack&) = delete;

  int32_t Count() const { return int32_t(FObjects.size()); }

  void Push(std::unique_ptr<T> Value) {
    Grow(FObjects.size() + 1);
    FObjects.push_back(std::move(Value));
  }
  // Pushes in order: the last one ends on top.
  void Push(std::vector<std::unique_ptr<T>> Values) {
    Grow(FObjects.size() + Values.size());
    for (auto& value : Values) FObjects.push_back(std::move(value));
  }
  // The top object, removed; nullptr when empty.
  std::unique_ptr<T> Pop() {
    if (FObjects.empty()) return nullptr;
    std::unique_ptr<T> top = std::move(FObjects.back());
    FObjects.pop_back();
    return top;
  }
  // The top object, left in place; nullptr when empty.
  T* Peek() const { return FObjects.empty() ? nullptr : FObjects.back().get(); }

 protected:
  // The array grows in multiples of this many entries.
  virtual int32_t GetCapacityIncrement() const { return 256; }

 private:
  void Grow(size_t Needed) {
    if (Needed <= FObjects.capacity()) return;
    FObjects.reserve(size_t(RoundUpToMultiple(int64_t(Needed), GetCapacityIncrement())));
  }

  std::vector<std::unique_ptr<T>> FObjects;
};

// The pool of idle threads. Every operation holds the stack's critical
// section (Clear only while it takes each thread off). A thread on the stack never frees itself, even with
// FreeOnTerminate set: the stack may still touch it (Clear waits for it and
// frees it). Pop hands the thread back to the caller; a thread that ended
// while on the stack and asked to be freed is freed by Pop, which then looks
// at the next one.
class TWYVThreadStack {
 public:
  TWYVThreadStack() = default;
  virtual ~TWYVThreadStack();
  TWYVThreadStack(const TWYVThreadStack&) = delete;
  TWYVThreadStack& operator=(const TWYVThreadStack&) = delete;

  // Takes ownership of Value.
  void Push(std::unique_ptr<TWYVThread> Value);
  // Gives up ownership of the top thread; nullptr when empty.
  std::unique_ptr<TWYVThread> Pop();
  int32_t Count();
  // Pops every thread, terminates it, waits for it and frees it.
  void Clear();

 private:
  TWYVCriticalSection FSection;
  TWYVObjectStack<TWYVThread> FStack WYV_GUARDED_BY(FSection);
};

}  // namespace wyv
