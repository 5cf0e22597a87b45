// Clang's thread-safety annotations, and a mutex they can be checked on.
//
// The macros say which mutex guards which state and which functions expect
// it held. GCC ignores them, so with GCC they are documentation; a clang
// build with -Wthread-safety checks them:
//
//   class Counter {
//    public:
//     void Add() ORVANE_EXCLUDES(mu_) {
//       MutexLock lock(mu_);
//       ++n_;
//     }
//    private:
//     Mutex mu_;
//     int n_ ORVANE_GUARDED_BY(mu_) = 0;
//   };
//
// clang-14 reads libstdc++ 12's <expected> only when told that its concepts
// are complete, so the check of a file runs as (one command line)
//   clang++-14 -std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L
//     -Wno-builtin-macro-redefined -fsyntax-only -Wthread-safety -I. <file>
//
// Mutex is std::mutex with the annotations libstdc++'s lacks; MutexLock is
// std::unique_lock over it, also usable with std::condition_variable
// through native(). Neither adds any cost to the std types.
#ifndef ORVANE_BASE_THREAD_ANNOTATIONS_H_
#define ORVANE_BASE_THREAD_ANNOTATIONS_H_

#include <mutex>

#if defined(__clang__)
#define ORVANE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ORVANE_THREAD_ANNOTATION(x)
#endif

#define ORVANE_CAPABILITY(name) ORVANE_THREAD_ANNOTATION(capability(name))
#define ORVANE_SCOPED_CAPABILITY ORVANE_THREAD_ANNOTATION(scoped_lockable)
#define ORVANE_GUARDED_BY(mu) ORVANE_THREAD_ANNOTATION(guarded_by(mu))
#define ORVANE_PT_GUARDED_BY(mu) ORVANE_THREAD_ANNOTATION(pt_guarded_by(mu))
#define ORVANE_REQUIRES(...) ORVANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ORVANE_EXCLUDES(...) ORVANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ORVANE_ACQUIRE(...) ORVANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ORVANE_RELEASE(...) ORVANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ORVANE_NO_THREAD_SAFETY_ANALYSIS ORVANE_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace orvane::base {

class ORVANE_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ORVANE_ACQUIRE() { mu_.lock(); }
  void unlock() ORVANE_RELEASE() { mu_.unlock(); }

  // The std::mutex inside, for std::unique_lock and condition variables.
  std::mutex& native() { return mu_; }

 private:
  std::mutex mu_;
};

// Holds `mu` from construction to destruction, except between Unlock() and
// Lock().
class ORVANE_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ORVANE_ACQUIRE(mu) : lock_(mu.native()) {}
  ~MutexLock() ORVANE_RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() ORVANE_RELEASE() { lock_.unlock(); }
  void Lock() ORVANE_ACQUIRE() { lock_.lock(); }

  // The lock as std::condition_variable takes it. A wait releases and
  // retakes the mutex inside the call; to the analysis the mutex stays held.
  std::unique_lock<std::mutex>& native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace orvane::base

#endif  // ORVANE_BASE_THREAD_ANNOTATIONS_H_
