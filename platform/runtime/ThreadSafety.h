#pragma once
// Thread-safety annotations: which mutex guards which member, which functions
// need a mutex held, which take or let go of one. Under clang they expand to
// its thread-safety attributes, so that a build with -Wthread-safety (the
// thread-safety preset) refuses a guarded member touched without its lock;
// under other compilers they expand to nothing and change no code.
//
// The capabilities are our own types (Platform::TMutex and TMutexLock,
// Platform::TThreadChecker):
// the standard library's mutexes carry no annotations.

#if defined(__clang__)
#define VEXNOR_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VEXNOR_THREAD_ANNOTATION(x)
#endif

// On a class: its objects are a capability (a mutex, a thread's ownership).
#define CAPABILITY(name) VEXNOR_THREAD_ANNOTATION(capability(name))
// On a class: an RAII object that holds a capability for its lifetime.
#define SCOPED_CAPABILITY VEXNOR_THREAD_ANNOTATION(scoped_lockable)

// On a member or global: read and written only while the capability is held.
#define GUARDED_BY(x) VEXNOR_THREAD_ANNOTATION(guarded_by(x))

// On a function: the caller holds (or must not hold) the capabilities.
#define REQUIRES(...) VEXNOR_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) VEXNOR_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// On a function: it takes or lets go of the capabilities (none named: `this`).
#define ACQUIRE(...) VEXNOR_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VEXNOR_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

// On a function: it asserts that the capability is held, so that the code
// after its call may rely on it (as TThreadChecker::Check and TMutex::AssertHeld do).
#define ASSERT_CAPABILITY(x) VEXNOR_THREAD_ANNOTATION(assert_capability(x))
