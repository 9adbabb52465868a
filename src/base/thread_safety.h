// Lock annotations for clang's thread safety analysis (-Wthread-safety, the "locks" preset):
// which mutex guards a field, which functions need a mutex held and which take it themselves.
// Other compilers (GCC, MinGW) see them as nothing. Header-only, like base/thread.h, so that
// every unit can use them.
//
//   CAPABILITY(name)          on a mutex type
//   SCOPED_CAPABILITY         on a type that holds a mutex for its own lifetime
//   GUARDED_BY(mu)            on a field read or written only with mu held
//   PT_GUARDED_BY(mu)         on a pointer whose target is read or written only with mu held
//   REQUIRES(mu...)           on a function called only with mu held
//   EXCLUDES(mu...)           on a function that takes mu itself, so is never called with it held
//   ACQUIRE(mu...) RELEASE(mu...) TRY_ACQUIRE(ok, mu...)
//                             on functions that take or give back mu (with no argument: *this)
//   NO_THREAD_SAFETY_ANALYSIS on a function the analysis cannot follow; say why beside it
#pragma once

#if defined(__clang__)
#define TV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TV_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) TV_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY TV_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) TV_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) TV_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) TV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) TV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) TV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) TV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS TV_THREAD_ANNOTATION(no_thread_safety_analysis)
