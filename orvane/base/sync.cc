/*
 * Lets threads wait for something to happen elsewhere: a flag raised, a counter back at zero, or
 * threads finished. The flag and the counter change under a mutex and then wake the waiters, which
 * re-test the state under the same mutex, so no change slips between test and sleep. Detached
 * tasks share one process-wide registry, where each thread marks its own end and later calls join
 * it.
 */
#include "orvane/base/sync.h"

#include <vector>
#include <thread>
#include <mutex>
#include <memory>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>

namespace orvane::base {

void Signal::Raise() {
  MutexLock lock(mu_);
  raised_ = true;
  cv_.notify_all();
}

bool Signal::Raised() const {
  MutexLock lock(mu_);
  return raised_;
}

void Signal::Wait() const {
  MutexLock lock(mu_);
  cv_.wait(lock.native(), [this]() ORVANE_REQUIRES(mu_) { return raised_; });
}

// The last test of the flag decides the result, so a signal raised by then gives true even if
// `ctx` is cancelled too.
bool Signal::Wait(const Context& ctx) const {
  MutexLock lock(mu_);
  return cv_.wait(lock.native(), ctx.Done(), [this]() ORVANE_REQUIRES(mu_) { return raised_; });
}

void WaitGroup::Add(int n) {
  MutexLock lock(mu_);
  count_ += n;
  if (count_ < 0) {
    std::fputs("orvane: negative WaitGroup counter\n", stderr);
    std::abort();
  }
  // With Add(2) and two Done calls the count goes 2, 1, 0, and the last step wakes the waiters.
  if (count_ == 0) cv_.notify_all();
}

void WaitGroup::Done() { Add(-1); }

void WaitGroup::Wait() const {
  MutexLock lock(mu_);
  cv_.wait(lock.native(), [this]() ORVANE_REQUIRES(mu_) { return count_ == 0; });
}

bool WaitGroup::Wait(const Context& ctx) const {
  MutexLock lock(mu_);
  return cv_.wait(lock.native(), ctx.Done(), [this]() ORVANE_REQUIRES(mu_) { return count_ == 0; });
}

void TaskGroup::Go(std::function<void()> fn) { threads_.emplace_back(std::move(fn)); }

void TaskGroup::Wait() {
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

namespace {

struct DetachedTasks {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
  // Threads whose task is over are joined on the next start or join.
  std::vector<std::pair<std::thread, std::shared_ptr<bool>>> threads;

  void reapLocked() {
    for (auto it = threads.begin(); it != threads.end();) {
      // The flag is read and written under mu, so seeing it set means the task has already
      // released mu and the join cannot wait for a lock held here.
      if (*it->second) {
        it->first.join();  // the task is over; only the thread's exit is left
        it = threads.erase(it);
      } else {
        ++it;
      }
    }
  }
};

DetachedTasks& detachedTasks();

DetachedTasks& detachedTasks() {
  // Never destroyed: threads may outlive main. At exit, finished threads are
  // joined and the others detached, so none is left unaccounted for.
  static DetachedTasks* tasks = [] {
    auto* t = new DetachedTasks;
    std::atexit([] {
      DetachedTasks& d = detachedTasks();
      std::lock_guard lock(d.mu);
      d.reapLocked();
      for (auto& [thread, done] : d.threads) thread.detach();
      d.threads.clear();
    });
    return t;
  }();
  return *tasks;
}

}  // namespace

void StartDetachedTask(std::function<void()> fn) {
  DetachedTasks& d = detachedTasks();
  auto done = std::make_shared<bool>(false);
  // Held until the entry is in the list: the new thread needs this mutex to record its end, so it
  // cannot do so earlier.
  std::lock_guard lock(d.mu);
  d.reapLocked();
  ++d.running;
  d.threads.emplace_back(std::thread([&d, fn = std::move(fn), done] {
                           fn();
                           std::lock_guard inner(d.mu);
                           *done = true;
                           --d.running;
                           d.cv.notify_all();
                         }),
                         done);
}

bool JoinDetachedTasks(std::chrono::milliseconds limit) {
  DetachedTasks& d = detachedTasks();
  std::unique_lock lock(d.mu);
  // Even when the time runs out, the threads that did finish are joined below.
  bool all = d.cv.wait_for(lock, limit, [&] { return d.running == 0; });
  d.reapLocked();
  return all;
}

}  // namespace orvane::base
