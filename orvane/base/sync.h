// Small synchronisation primitives: a one-shot signal, a wait group and a
// group of tasks on std::jthread. Every wait has a form that gives up when a
// context is cancelled.
#ifndef ORVANE_BASE_SYNC_H_
#define ORVANE_BASE_SYNC_H_

#include <condition_variable>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "orvane/base/context.h"
#include "orvane/base/thread_annotations.h"

namespace orvane::base {

// A flag that is raised once and stays raised; waiters are released when it
// is raised. Safe to use from any thread.
class Signal {
 public:
  // Raises the signal. Raising it again has no effect.
  void Raise();
  bool Raised() const;
  // Blocks until the signal is raised.
  void Wait() const;
  // Blocks until the signal is raised (true) or `ctx` is cancelled (false).
  bool Wait(const Context& ctx) const;

 private:
  mutable Mutex mu_;
  mutable std::condition_variable_any cv_;
  bool raised_ ORVANE_GUARDED_BY(mu_) = false;
};

// Counts outstanding work, like Go's sync.WaitGroup: Add before starting
// work, Done when it ends, Wait until the count is back at zero.
class WaitGroup {
 public:
  void Add(int n = 1);
  // Done more often than Add is a programming error and aborts.
  void Done();
  void Wait() const;
  bool Wait(const Context& ctx) const;

 private:
  mutable Mutex mu_;
  mutable std::condition_variable_any cv_;
  int count_ ORVANE_GUARDED_BY(mu_) = 0;
};

// Tasks started together and waited for together. Each task runs on its own
// std::jthread; Wait (or destruction) joins them all, so no task outlives
// the group.
class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { Wait(); }

  // Starts `fn` on a new thread now. Not safe to call concurrently with
  // itself or with Wait.
  void Go(std::function<void()> fn);

  // Joins every task started so far.
  void Wait();

 private:
  std::vector<std::jthread> threads_;
};

// Tasks that outlive the call that starts them, such as a provider's stream
// producer, which keeps cleaning up after it has closed its stream. They are
// tracked process-wide so that a program can wait for them before it exits:
// a thread still releasing library state while the process tears down its
// own is a race.
//
// Starts `fn` on a thread of its own. Safe to call from any thread.
void StartDetachedTask(std::function<void()> fn);

// Waits until every task started so far has finished and its thread has
// ended, for at most `limit`. True when all have; false when some were still
// running at the deadline (they are left to the process's end).
bool JoinDetachedTasks(std::chrono::milliseconds limit);

}  // namespace orvane::base

#endif  // ORVANE_BASE_SYNC_H_
