// Deep recursion in the parser, the HTML escaper and the executor without
// running out of stack: where the calling thread's stack runs low, the
// recursion goes on on a helper thread with a fresh, large stack while the
// caller waits. How deep a template may go is then decided by the engine's
// own limits alone (Go's limits), the same on every run and every thread,
// whatever stack the caller happened to have.
#ifndef QUILLET_SRC_TMPL_STACK_H_
#define QUILLET_SRC_TMPL_STACK_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace quillet::tmpl {

namespace stack_internal {
// The lowest address this thread's stack may reach before it counts as low;
// 0 until computed. Plain thread-local storage, so that the check below is
// an inline comparison.
extern __thread uintptr_t limit;
bool computeAndCheck(uintptr_t here);
}  // namespace stack_internal

// True when the calling thread has less than a safety margin of stack left.
inline bool StackLow() {
  // The frame address, not a local's: AddressSanitizer may keep locals on a
  // heap-allocated fake stack, whose addresses say nothing about this one.
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  uintptr_t limit = stack_internal::limit;
  if (limit == 0) [[unlikely]] return stack_internal::computeAndCheck(here);
  return here < limit;
}

// Thrown when no helper thread can be had (address space or thread limits).
struct NoFreshStack {
  int error;  // errno value
};

// Runs `fn` on a new thread with a fresh stack and waits for it; an
// exception `fn` throws is thrown again here.
void RunOnFreshStack(const std::function<void()>& fn);

// Calls `fn` here, or on a fresh stack when this one runs low. Cheap when
// the stack is not low: one comparison.
template <typename F>
decltype(auto) Deeper(F&& fn) {
  using R = std::invoke_result_t<F&>;
  if (!StackLow()) return std::forward<F>(fn)();
  if constexpr (std::is_void_v<R>) {
    RunOnFreshStack([&fn] { fn(); });
  } else {
    std::optional<R> result;
    RunOnFreshStack([&fn, &result] { result.emplace(fn()); });
    return R(std::move(*result));
  }
}

}  // namespace quillet::tmpl

#endif  // QUILLET_SRC_TMPL_STACK_H_
