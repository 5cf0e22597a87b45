// A bounded first-in-first-out queue shared between threads, in the manner
// of a buffered Go channel.
//
// Channel<T> is a handle: copies share one queue. Any number of threads may
// send and receive. Close() ends the sending side: receivers drain what is
// buffered and then see the end (nullopt); sends after Close() fail. Every
// blocking call has a way out: the context-taking forms give up when their
// context is cancelled, and Close() releases every waiter.
//
// Costs: a send or receive that does not have to wait takes one mutex and
// allocates nothing beyond the element's own storage; waiters are woken only
// when there are any.
#ifndef ORVANE_BASE_CHANNEL_H_
#define ORVANE_BASE_CHANNEL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "orvane/base/context.h"
#include "orvane/base/thread_annotations.h"

namespace orvane::base {

template <typename T>
class Channel {
 public:
  // A queue with room for `capacity` elements (at least one).
  explicit Channel(std::size_t capacity)
      : s_(std::make_shared<State>(capacity == 0 ? 1 : capacity)) {}

  // Waits for room, then appends `value`. False when the channel is closed
  // (the value is dropped).
  bool Send(T value) const { return send(std::move(value), nullptr); }

  // As Send, but gives up (returns false, dropping the value) once `ctx` is
  // cancelled. Cancellation is checked first: after it, nothing more gets
  // through even when there is room.
  bool Send(const Context& ctx, T value) const { return send(std::move(value), &ctx.Done()); }

  // Appends `value` only if there is room now. False when full or closed.
  bool TrySend(T value) const {
    MutexLock lock(s_->mu);
    if (s_->closed || s_->queue.size() >= s_->capacity) return false;
    push(std::move(value));
    return true;
  }

  // Waits for an element and removes it. nullopt once the channel is closed
  // and drained.
  std::optional<T> Receive() const { return receive(nullptr); }

  // As Receive, but returns nullopt once `ctx` is cancelled (checked first,
  // even when an element is buffered).
  std::optional<T> Receive(const Context& ctx) const { return receive(&ctx.Done()); }

  // Removes an element if one is buffered now.
  std::optional<T> TryReceive() const {
    MutexLock lock(s_->mu);
    if (s_->queue.empty()) return std::nullopt;
    return pop();
  }

  // Ends the sending side. Idempotent; buffered elements stay receivable.
  void Close() const {
    MutexLock lock(s_->mu);
    if (s_->closed) return;
    s_->closed = true;
    s_->not_empty.notify_all();
    s_->not_full.notify_all();
  }

  bool Closed() const {
    MutexLock lock(s_->mu);
    return s_->closed;
  }

  std::size_t Size() const {
    MutexLock lock(s_->mu);
    return s_->queue.size();
  }

  std::size_t Capacity() const { return s_->capacity; }

  // True when both handles share one queue.
  friend bool operator==(const Channel& a, const Channel& b) { return a.s_ == b.s_; }

 private:
  struct State {
    explicit State(std::size_t cap) : capacity(cap) {}
    const std::size_t capacity;
    Mutex mu;
    std::condition_variable not_empty;
    std::condition_variable not_full;
    std::deque<T> queue ORVANE_GUARDED_BY(mu);
    bool closed ORVANE_GUARDED_BY(mu) = false;
    int receivers_waiting ORVANE_GUARDED_BY(mu) = 0;
    int senders_waiting ORVANE_GUARDED_BY(mu) = 0;
  };

  void push(T value) const ORVANE_REQUIRES(s_->mu) {
    s_->queue.push_back(std::move(value));
    if (s_->receivers_waiting > 0) s_->not_empty.notify_one();
  }

  T pop() const ORVANE_REQUIRES(s_->mu) {
    T value = std::move(s_->queue.front());
    s_->queue.pop_front();
    if (s_->senders_waiting > 0) s_->not_full.notify_one();
    return value;
  }

  // Wakes the waiters of one condition when stop is requested.
  struct Waker {
    std::condition_variable* cv;
    Mutex* mu;
    void operator()() const {
      MutexLock g(*mu);
      cv->notify_all();
    }
  };

  // Waits on `cv` until `ready` holds or, when `stop` is given, until stop
  // is requested; returns false only in the latter case. Returns with the
  // lock held. The stop callback takes the mutex before notifying, so a
  // request that lands between the check and the wait is not lost.
  //
  // To the thread-safety analysis the mutex is held throughout; where the
  // lock is given up on the way (to register the stop callback) it is taken
  // again before anything it guards is touched. `waiting` is one of the
  // State's counters, guarded by `mu`; the analysis cannot follow it through
  // the reference, which is why this function is exempt from the check.
  template <typename Ready>
  static bool waitFor(MutexLock& lock, std::condition_variable& cv, Mutex& mu,
                      const std::stop_token* stop, int& waiting, Ready ready)
      ORVANE_REQUIRES(mu) ORVANE_NO_THREAD_SAFETY_ANALYSIS {
    if (stop == nullptr) {
      ++waiting;
      cv.wait(lock.native(), ready);
      --waiting;
      return true;
    }
    if (stop->stop_requested()) return false;
    // The callback must not be registered under the lock: it runs at once
    // when stop was requested meanwhile, and it takes the lock.
    lock.Unlock();
    std::optional<std::stop_callback<Waker>> wake;
    wake.emplace(*stop, Waker{&cv, &mu});
    lock.Lock();
    ++waiting;
    while (!ready() && !stop->stop_requested()) cv.wait(lock.native());
    --waiting;
    bool ok = ready() || !stop->stop_requested();
    // Unregistering waits for a callback that is running, which needs the lock.
    lock.Unlock();
    wake.reset();
    lock.Lock();
    return ok || ready();
  }

  bool send(T value, const std::stop_token* stop) const {
    State& s = *s_;
    MutexLock lock(s_->mu);
    for (;;) {
      if (stop != nullptr && stop->stop_requested()) return false;
      if (s_->closed) return false;
      if (s_->queue.size() < s.capacity) {
        push(std::move(value));
        return true;
      }
      // The predicate runs with the lock held, inside the wait.
      if (!waitFor(lock, s.not_full, s_->mu, stop, s_->senders_waiting,
                   [&s]() ORVANE_NO_THREAD_SAFETY_ANALYSIS { return s.closed || s.queue.size() < s.capacity; })) {
        return false;
      }
    }
  }

  std::optional<T> receive(const std::stop_token* stop) const {
    State& s = *s_;
    MutexLock lock(s_->mu);
    for (;;) {
      if (stop != nullptr && stop->stop_requested()) return std::nullopt;
      if (!s_->queue.empty()) return pop();
      if (s_->closed) return std::nullopt;
      // The predicate runs with the lock held, inside the wait.
      if (!waitFor(lock, s.not_empty, s_->mu, stop, s_->receivers_waiting,
                   [&s]() ORVANE_NO_THREAD_SAFETY_ANALYSIS { return s.closed || !s.queue.empty(); })) {
        return std::nullopt;
      }
    }
  }

  std::shared_ptr<State> s_;
};

}  // namespace orvane::base

#endif  // ORVANE_BASE_CHANNEL_H_
