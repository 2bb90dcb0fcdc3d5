// Clang's thread-safety analysis: which lock guards which data, and which operations expect it
// held. Other compilers see nothing; the clang build (-Wthread-safety) turns a broken lock rule
// into a compile error.
#pragma once

#if defined(__clang__)
#define PELICOVE_TSA(x) __attribute__((x))
#else
#define PELICOVE_TSA(x)
#endif

#define CAPABILITY(x) PELICOVE_TSA(capability(x))
#define SCOPED_CAPABILITY PELICOVE_TSA(scoped_lockable)
#define GUARDED_BY(x) PELICOVE_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) PELICOVE_TSA(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) PELICOVE_TSA(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) PELICOVE_TSA(acquired_after(__VA_ARGS__))
#define REQUIRES(...) PELICOVE_TSA(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) PELICOVE_TSA(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) PELICOVE_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) PELICOVE_TSA(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) PELICOVE_TSA(try_acquire_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) PELICOVE_TSA(assert_capability(x))
#define RETURN_CAPABILITY(x) PELICOVE_TSA(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS PELICOVE_TSA(no_thread_safety_analysis)
