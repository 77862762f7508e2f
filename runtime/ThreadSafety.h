#pragma once
// Lock rules the compiler checks: clang's thread-safety analysis
// (-Wthread-safety) reads these attributes; other compilers see nothing.
//
//   class KESTRO_CAPABILITY("mutex") Mutex { void lock() KESTRO_ACQUIRE(); ... };
//   int count KESTRO_GUARDED_BY(mutex);          // read and written with mutex held
//   void Bump() KESTRO_REQUIRES(mutex);          // the caller holds mutex
//   void Wait() KESTRO_EXCLUDES(mutex);          // the caller must not hold it
#if defined(__clang__)
#define KESTRO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KESTRO_THREAD_ANNOTATION(x)
#endif

#define KESTRO_CAPABILITY(name) KESTRO_THREAD_ANNOTATION(capability(name))
#define KESTRO_SCOPED_CAPABILITY KESTRO_THREAD_ANNOTATION(scoped_lockable)
#define KESTRO_GUARDED_BY(x) KESTRO_THREAD_ANNOTATION(guarded_by(x))
#define KESTRO_PT_GUARDED_BY(x) KESTRO_THREAD_ANNOTATION(pt_guarded_by(x))
#define KESTRO_ACQUIRED_BEFORE(...) KESTRO_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define KESTRO_ACQUIRED_AFTER(...) KESTRO_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define KESTRO_REQUIRES(...) KESTRO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define KESTRO_ACQUIRE(...) KESTRO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KESTRO_RELEASE(...) KESTRO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define KESTRO_TRY_ACQUIRE(...) KESTRO_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define KESTRO_EXCLUDES(...) KESTRO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define KESTRO_RETURN_CAPABILITY(x) KESTRO_THREAD_ANNOTATION(lock_returned(x))
// For the few functions whose locking the analysis cannot follow; say why at each use.
#define KESTRO_NO_THREAD_SAFETY_ANALYSIS KESTRO_THREAD_ANNOTATION(no_thread_safety_analysis)
