// What a long-running server process needs of the system besides files and
// sockets: ending on a termination request (SIGINT, SIGTERM) taken by a
// thread that waits for it rather than by a handler that interrupts any
// thread, and as many open files as the system allows (every connection
// holds a socket, every open table several files).
#pragma once

#include <cstdint>

namespace wyv::platform {

// Blocks SIGINT and SIGTERM in the calling thread. Threads started
// afterwards inherit the mask, so call it before the first thread starts;
// the requests then wait for WaitForTerminationRequest. False when the
// system refuses.
bool BlockTerminationRequests();

// Waits until SIGINT or SIGTERM arrives (blocked before) and answers its
// number; -1 when the wait fails.
int32_t WaitForTerminationRequest();

// Raises the process's soft limit of open files to its hard limit and
// answers the limit now in force (-1 when it cannot be read; "unlimited"
// reads as INT64_MAX).
int64_t RaiseOpenFileLimit();

// Caps the heaps the C allocator keeps for the process's threads at Count
// (at least 1): a server holding one thread per idle connection otherwise
// spreads small allocations over up to eight heaps per core, each keeping
// its own free fragments. Call it before the first thread starts; false
// when the allocator refuses or has no such setting.
bool LimitAllocatorArenas(int32_t Count);

// The process's soft limits of open files and of threads (-1 when unknown,
// INT64_MAX when unlimited).
int64_t OpenFileLimit();
int64_t ThreadLimit();

// The resident set of this process in bytes (0 when unknown).
int64_t ResidentBytes();
// The resident set of another process of this user in bytes (0 when unknown).
int64_t ResidentBytesOf(int32_t ProcessID);

}  // namespace wyv::platform
