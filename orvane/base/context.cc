#include "orvane/base/context.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "orvane/base/thread_annotations.h"

namespace orvane::base {

struct Context::State {
  std::stop_source source;
  mutable Mutex mu;
  std::optional<Error> err ORVANE_GUARDED_BY(mu);
  // Set while the context is made, before any other thread can see it;
  // read-only afterwards.
  std::optional<Clock::time_point> deadline;
  // The parent is kept alive so that a deadline of an ancestor still fires
  // while a descendant is in use.
  std::shared_ptr<State> parent;
  std::optional<std::stop_callback<std::function<void()>>> parent_link;
  // The deadline timer, if any. It sleeps on timer_stop, which cancel() and
  // the destructor request; timer_stop is never reassigned, so cancel() may
  // request it from any thread while the timer is being started.
  std::stop_source timer_stop;
  std::thread timer;

  void cancel(const Error& why) ORVANE_EXCLUDES(mu) {
    {
      MutexLock lock(mu);
      if (err.has_value()) return;
      err = why;
    }
    // Outside the lock: request_stop runs the callbacks of children and
    // waiters, which take locks of their own.
    source.request_stop();
    timer_stop.request_stop();
  }

  ~State() {
    // The link's callback points at this state; unregister it before the
    // members it uses are destroyed. Then stop the timer, which uses it too.
    parent_link.reset();
    timer_stop.request_stop();
    if (timer.joinable()) timer.join();
  }
};

Context::Context(std::shared_ptr<State> state)
    : state_(std::move(state)), token_(state_->source.get_token()) {}

Context Context::Background() {
  // One shared state that nothing can cancel: its source is never exposed.
  static const std::shared_ptr<State> background = std::make_shared<State>();
  return Context(background);
}

std::optional<Error> Context::Err() const {
  MutexLock lock(state_->mu);
  return state_->err;
}

std::optional<Context::Clock::time_point> Context::Deadline() const { return state_->deadline; }

void Context::Wait() const {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(mu);
  cv.wait(lock, token_, [] { return false; });
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto state = std::make_shared<Context::State>();
  state->parent = parent.state_;
  state->deadline = parent.state_->deadline;
  Context::State* raw = state.get();
  // The callback runs at once when the parent is already cancelled.
  state->parent_link.emplace(parent.token_, std::function<void()>([raw, p = parent.state_.get()] {
                               std::optional<Error> why;
                               {
                                 MutexLock lock(p->mu);
                                 why = p->err;
                               }
                               raw->cancel(why.value_or(ErrCanceled));
                             }));
  Context ctx(state);
  std::weak_ptr<Context::State> weak = state;
  CancelFunc cancel = [weak] {
    if (auto s = weak.lock()) s->cancel(ErrCanceled);
  };
  return {std::move(ctx), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                            Context::Clock::time_point deadline) {
  auto [ctx, cancel] = WithCancel(parent);
  Context::State* raw = ctx.state_.get();
  if (raw->deadline.has_value() && *raw->deadline <= deadline) {
    return {std::move(ctx), std::move(cancel)};  // the parent's deadline comes first
  }
  raw->deadline = deadline;
  if (Context::Clock::now() >= deadline) {
    raw->cancel(ErrDeadlineExceeded);
    return {std::move(ctx), std::move(cancel)};
  }
  if (ctx.Cancelled()) return {std::move(ctx), std::move(cancel)};
  // The timer never outlives the state: the destructor stops and joins it.
  raw->timer = std::thread([raw, deadline, stop = raw->timer_stop.get_token()] {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock<std::mutex> lock(mu);
    if (!cv.wait_until(lock, stop, deadline, [] { return false; }) && !stop.stop_requested()) {
      lock.unlock();
      raw->cancel(ErrDeadlineExceeded);
    }
  });
  return {std::move(ctx), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent,
                                           std::chrono::nanoseconds timeout) {
  return WithDeadline(parent, Context::Clock::now() +
                                  std::chrono::duration_cast<Context::Clock::duration>(timeout));
}

}  // namespace orvane::base
