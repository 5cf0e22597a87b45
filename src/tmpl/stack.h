// Deep recursion in the parser, the HTML escaper and the executor without
// running out of stack: where the calling thread's stack runs low, the
// recursion goes on on a helper thread with a fresh, large stack while the
// caller waits. How deep a template may go is then decided by the engine's
// own limits alone (Go's limits), the same on every run and every thread,
// whatever stack the caller happened to have.
#ifndef QUILLET_SRC_TMPL_STACK_H_
#define QUILLET_SRC_TMPL_STACK_H_

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace quillet::tmpl {

// True when the calling thread has less than a safety margin of stack left.
bool StackLow();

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
