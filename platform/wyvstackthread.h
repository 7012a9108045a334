// Running a piece of work on a thread of its own with a chosen stack size:
// the way to show that a deep tree or a long chain is handled without deep
// recursion (tests of the parser and the tree routines), and to give a
// worker a known stack.
#pragma once

#include <cstddef>
#include <functional>

namespace wyv::platform {

// Runs Body on a new thread whose stack is StackSize bytes (raised to the
// system's minimum) and waits for it. An exception that leaves Body is
// raised again in the caller. Answers false when the thread cannot be made.
bool RunWithStackSize(size_t StackSize, const std::function<void()>& Body);

}  // namespace wyv::platform
