#include "src/tmpl/stack.h"

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>

namespace quillet::tmpl {
namespace {

// Room left for the frames of functions the engine calls (user functions,
// printing, the allocator) once the stack counts as low.
constexpr uintptr_t kMargin = 256 * 1024;

// The stack of each helper thread. Only the pages a recursion touches are
// ever backed by memory, and they are returned when the thread ends; a
// recursion deeper than one such stack moves on to another. Kept below
// 64 MiB: AddressSanitizer does not clean up after an exception thrown from
// deeper than that in one stack, and then reports errors that are not there.
constexpr size_t kFreshStackSize = size_t{48} << 20;

struct Job {
  const std::function<void()>* fn;
  std::exception_ptr error;
};

void* runJob(void* arg) {
  Job* job = static_cast<Job*>(arg);
  try {
    (*job->fn)();
  } catch (...) {
    job->error = std::current_exception();
  }
  return nullptr;
}

}  // namespace

namespace stack_internal {

__thread uintptr_t limit = 0;

bool computeAndCheck(uintptr_t here) {
  uintptr_t low = 0;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* addr = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
      // On a small stack (a thread started with a few dozen kilobytes)
      // half of it is the margin, so that the recursion moves to a fresh
      // stack early rather than never.
      low = reinterpret_cast<uintptr_t>(addr) + std::min<uintptr_t>(kMargin, size / 2);
    }
    pthread_attr_destroy(&attr);
  }
  // A stack whose bounds cannot be had never counts as low.
  limit = low != 0 ? low : 1;
  return here < limit;
}

}  // namespace stack_internal

void RunOnFreshStack(const std::function<void()>& fn) {
  Job job{&fn, nullptr};
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) throw NoFreshStack{rc};
  rc = pthread_attr_setstacksize(&attr, kFreshStackSize);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, runJob, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) throw NoFreshStack{rc};
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
}

}  // namespace quillet::tmpl
