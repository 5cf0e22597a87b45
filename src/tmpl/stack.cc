#include "src/tmpl/stack.h"

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace quillet::tmpl {
namespace {

// Room left for the frames of functions the engine calls (user functions,
// printing, the allocator) once the guard trips.
constexpr uintptr_t kMargin = 256 * 1024;

uintptr_t stackLimit() {
  thread_local uintptr_t limit = [] {
    pthread_attr_t attr;
    uintptr_t low = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0 && size > 2 * kMargin) {
        low = reinterpret_cast<uintptr_t>(addr) + kMargin;
      }
      pthread_attr_destroy(&attr);
    }
    return low;
  }();
  return limit;
}

}  // namespace

bool StackLow() {
  // The frame address, not a local's: AddressSanitizer may keep locals on a
  // heap-allocated fake stack, whose addresses say nothing about this one.
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  uintptr_t limit = stackLimit();
  return limit != 0 && here < limit;
}

}  // namespace quillet::tmpl
