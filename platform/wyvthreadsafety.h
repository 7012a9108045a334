// Thread-safety annotations: which lock guards which field is written in the
// code and checked by clang.
//
// Every lock of the code base is one of the capability types of
// platform/wyvmutex.h and engine/foundation/threads/wyvsync.h (a bare
// std::mutex is never a field or a static: the analysis cannot see it). A
// field that a lock
// guards names it (WYV_GUARDED_BY for the field itself, WYV_PT_GUARDED_BY for
// what a pointer field points at), a method that expects a lock held says so
// (WYV_REQUIRES, WYV_REQUIRES_SHARED), and methods and scope guards that take
// or give back a lock say which. Clang builds compile with -Wthread-safety
// -Werror=thread-safety, so a guarded field touched without its lock, a
// method called without the lock it requires, or a lock left held on one
// path fails the build; other compilers see empty macros. Where the analysis
// cannot follow (a lock chosen at run time, a lock taken in one call and given
// back in another, lock-free atomics), the smallest function gets
// WYV_NO_THREAD_SAFETY_ANALYSIS and a one-line reason. An object that one
// session uses at a time under the session's lock word (its table file
// managers with their buffer caches, its lock managers) holds no lock of its
// own, and its fields carry no annotation. The analysis knows nothing of
// re-entry: a function that holds a TWYVCriticalSection must not take it
// again itself (a callee may).
#pragma once

#if defined(__clang__)
#define WYV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define WYV_THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks; Name appears in the warnings.
#define WYV_CAPABILITY(Name) WYV_THREAD_ANNOTATION(capability(Name))
// A scope guard: takes its lock in the constructor (WYV_ACQUIRE or
// WYV_ACQUIRE_SHARED naming it), gives it back in the destructor
// (WYV_RELEASE without arguments, in either mode).
#define WYV_SCOPED_CAPABILITY WYV_THREAD_ANNOTATION(scoped_lockable)

// The field is read and written only while Lock is held (reading under a
// shared hold is enough).
#define WYV_GUARDED_BY(Lock) WYV_THREAD_ANNOTATION(guarded_by(Lock))
// What the pointer field points at is used only while Lock is held.
#define WYV_PT_GUARDED_BY(Lock) WYV_THREAD_ANNOTATION(pt_guarded_by(Lock))
// Lock order: this lock is taken before / after the ones named.
#define WYV_ACQUIRED_BEFORE(...) WYV_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define WYV_ACQUIRED_AFTER(...) WYV_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// The caller holds the locks (exclusively / at least shared).
#define WYV_REQUIRES(...) WYV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define WYV_REQUIRES_SHARED(...) WYV_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// The function takes the locks and returns holding them (without arguments:
// the object it is called on).
#define WYV_ACQUIRE(...) WYV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define WYV_ACQUIRE_SHARED(...) WYV_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
// The function gives back locks the caller holds.
#define WYV_RELEASE(...) WYV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define WYV_RELEASE_SHARED(...) WYV_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// Gives back a lock held in either mode.
#define WYV_RELEASE_GENERIC(...) WYV_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
// The function takes the locks when it answers Success (the first argument).
#define WYV_TRY_ACQUIRE(...) WYV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define WYV_TRY_ACQUIRE_SHARED(...) WYV_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
// The caller must not hold the locks (the function takes them itself).
#define WYV_EXCLUDES(...) WYV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// Raises (or aborts) unless the lock is held; afterwards the analysis takes
// it as held.
#define WYV_ASSERT_CAPABILITY(Lock) WYV_THREAD_ANNOTATION(assert_capability(Lock))
#define WYV_ASSERT_SHARED_CAPABILITY(Lock) WYV_THREAD_ANNOTATION(assert_shared_capability(Lock))
// The function answers a reference to this lock.
#define WYV_RETURN_CAPABILITY(Lock) WYV_THREAD_ANNOTATION(lock_returned(Lock))
// The function's body is not checked (say why beside it).
#define WYV_NO_THREAD_SAFETY_ANALYSIS WYV_THREAD_ANNOTATION(no_thread_safety_analysis)
