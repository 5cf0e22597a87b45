// Cancellation contexts in the style of Go's context package.
//
// A Context is a cheap, copyable handle on shared cancellation state. It is
// cancelled by its cancel function, by its deadline passing, or by its parent
// being cancelled; once cancelled it stays cancelled and Err() tells why.
// Every blocking operation of the agent library takes a Context first and
// gives up when it is cancelled.
//
// The done signal is exposed as a std::stop_token so that waits can combine
// it with their own condition (std::condition_variable_any::wait with a
// token, std::stop_callback), which is how Channel and Signal wait without
// polling.
#ifndef ORVANE_BASE_CONTEXT_H_
#define ORVANE_BASE_CONTEXT_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "orvane/base/error.h"

namespace orvane::base {

// Err() of a context cancelled by its cancel function (or a cancelled parent).
inline const Error ErrCanceled = Error::Sentinel("context canceled");
// Err() of a context whose deadline passed.
inline const Error ErrDeadlineExceeded = Error::Sentinel("context deadline exceeded");

class Context {
 public:
  // Deadlines are points of the monotonic clock: setting the wall clock
  // (by hand or by time synchronisation) neither fires nor delays them.
  using Clock = std::chrono::steady_clock;

  // A context that is never cancelled and has no deadline.
  static Context Background();

  // A background context; contexts are handles, so this is equivalent.
  Context() : Context(Background()) {}

  // True once the context is cancelled.
  bool Cancelled() const { return token_.stop_requested(); }

  // Why the context was cancelled (ErrCanceled or ErrDeadlineExceeded, or the
  // reason inherited from a parent); nullopt while it is not cancelled.
  std::optional<Error> Err() const;

  // The done signal. Stop is requested exactly when the context is cancelled.
  const std::stop_token& Done() const { return token_; }

  // The deadline, if this context or an ancestor has one (the earliest).
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until the context is cancelled. A Background context never is, so
  // only call this on a context that something will cancel.
  void Wait() const;

 private:
  struct State;
  friend std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
  friend std::pair<Context, std::function<void()>> WithDeadline(const Context& parent,
                                                                Clock::time_point deadline);
  explicit Context(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
  std::stop_token token_;
};

// The cancel function of a derived context: idempotent, callable from any
// thread. Calling it releases the context's resources early (its timer).
using CancelFunc = std::function<void()>;

// A child of `parent` that is cancelled by the returned function or when the
// parent is cancelled.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);

// As WithCancel, and also cancelled with ErrDeadlineExceeded at `deadline`.
// A deadline in the past gives a context that is already cancelled.
std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                            Context::Clock::time_point deadline);

// WithDeadline at now + timeout.
std::pair<Context, CancelFunc> WithTimeout(const Context& parent,
                                           std::chrono::nanoseconds timeout);

}  // namespace orvane::base

#endif  // ORVANE_BASE_CONTEXT_H_
