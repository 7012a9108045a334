// Scope helpers of the stores that keep files under locks: a file stream
// kept to this thread for a scope, and a release step that runs on both
// ways out of a unit of work.
#pragma once

#include "engine/foundation/streams/wyvfilestream.h"

namespace wyv {

// LockStream for the lifetime of the guard.
class TWYVFileStreamLock {
 public:
  explicit TWYVFileStreamLock(TWYVFileStream& Stream) : FStream(Stream) { FStream.LockStream(); }
  ~TWYVFileStreamLock() { FStream.UnlockStream(); }
  TWYVFileStreamLock(const TWYVFileStreamLock&) = delete;
  TWYVFileStreamLock& operator=(const TWYVFileStreamLock&) = delete;

 private:
  TWYVFileStream& FStream;
};

// Runs Work, then Release, also when Work raises. A failure of Release is
// reported when Work succeeded and swallowed when Work failed (the first
// failure is the one the caller sees).
template <typename WorkFn, typename ReleaseFn>
void RunThenRelease(WorkFn&& Work, ReleaseFn&& Release) {
  try {
    Work();
  } catch (...) {
    try {
      Release();
    } catch (...) {
    }
    throw;
  }
  Release();
}

// Runs a clean-up Step on the way out of a failure; a failure of the step
// itself is swallowed, so that the first failure is the one the caller sees.
void TryQuietly(auto&& Step) noexcept {
  try {
    Step();
  } catch (...) {
  }
}

}  // namespace wyv
