// Clang's thread-safety analysis: which lock guards which data, which functions take,
// give back or need a lock. scripts/check-thread-safety.sh compiles the library with
// clang and -Wthread-safety as errors; for GCC, which builds what ships, the macros
// are empty.
#pragma once

#if defined(__clang__)
#define CD_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define CD_THREAD_ANNOTATION(x)
#endif

// A type that is a lock.
#define CAPABILITY(name) CD_THREAD_ANNOTATION(capability(name))
// A type whose object holds a lock for its lifetime.
#define SCOPED_CAPABILITY CD_THREAD_ANNOTATION(scoped_lockable)
// Data that is read or written only with the lock held.
#define GUARDED_BY(lock) CD_THREAD_ANNOTATION(guarded_by(lock))
// Data reached through a pointer only with the lock held.
#define PT_GUARDED_BY(lock) CD_THREAD_ANNOTATION(pt_guarded_by(lock))
// Lock order: this lock is taken after (inside) those.
#define ACQUIRED_AFTER(...) CD_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// A function called with the lock held.
#define REQUIRES(...) CD_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that takes the lock itself: it must not be held when it is called.
#define EXCLUDES(...) CD_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) CD_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) CD_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) CD_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The function returns (a reference to) this lock.
#define RETURN_CAPABILITY(lock) CD_THREAD_ANNOTATION(lock_returned(lock))
// Asserts at run time what the analysis cannot see (the lock is held here).
#define ASSERT_CAPABILITY(lock) CD_THREAD_ANNOTATION(assert_capability(lock))
// A function the analysis does not follow: it gives back locks by depth (a boundary
// after a hardware fault).
#define NO_THREAD_SAFETY_ANALYSIS CD_THREAD_ANNOTATION(no_thread_safety_analysis)
