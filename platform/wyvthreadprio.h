// Scheduling priority of one thread, as a nice value (-20 most favoured, 19
// least).
#pragma once

#include <cstdint>

namespace wyv::platform {

// Sets the nice value of the thread with the kernel thread ID ThreadID.
// Answers false when the system refuses (raising priority needs privilege).
bool SetThreadNice(int32_t ThreadID, int32_t Nice);

// The thread's nice value; 0 when it cannot be read.
int32_t GetThreadNice(int32_t ThreadID);

}  // namespace wyv::platform
