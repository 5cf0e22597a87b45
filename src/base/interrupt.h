// What an interrupted run leaves behind. When the user presses Ctrl-C (or the
// process gets SIGTERM or SIGHUP) in the middle of a conversion, the browser
// profile and the compile folders in the temporary location are removed and
// the helper processes stopped, instead of being left to pile up.
#ifndef QUILLET_SRC_BASE_INTERRUPT_H_
#define QUILLET_SRC_BASE_INTERRUPT_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace quillet::base {

// Takes SIGINT, SIGTERM and SIGHUP away from every thread and hands them to
// one thread of its own: on a signal it kills the registered processes,
// removes the registered paths, and then ends the process by that same
// signal, so the caller sees the usual status (130 for Ctrl-C). Call it first
// thing in main, before any other thread exists; processes started later
// must reset their signal mask (the process helpers do). Without it (tests,
// tools) registrations are kept but nothing acts on them.
void InstallInterruptHandling();

// A registration that lasts as long as the object: a path to remove, or a
// process (or its whole process group) to kill with SIGKILL, if the process
// is interrupted meanwhile. Unregister a process before reaping it, so that a
// reused process id is never hit.
class InterruptCleanup {
 public:
  InterruptCleanup() = default;
  static InterruptCleanup Path(std::string path);
  static InterruptCleanup Process(pid_t pid, bool whole_group);
  // A function to call on the interrupt's thread once the registered
  // processes are killed and paths removed, just before the process ends
  // (in registration order): a driver of many runs sweeping what its
  // unfinished ones made and saying where it stopped. It must not register
  // anything (that waits forever once the process is going down); releasing
  // the registration waits for a call under way to return.
  static InterruptCleanup Call(std::function<void()> fn);
  ~InterruptCleanup() { Release(); }
  InterruptCleanup(InterruptCleanup&& other) noexcept : id_(other.id_) { other.id_ = 0; }
  InterruptCleanup& operator=(InterruptCleanup&& other) noexcept;
  InterruptCleanup(const InterruptCleanup&) = delete;
  InterruptCleanup& operator=(const InterruptCleanup&) = delete;

  // Drops the registration now.
  void Release();

 private:
  explicit InterruptCleanup(std::uint64_t id) : id_(id) {}
  std::uint64_t id_ = 0;
};

// Whether an interrupt is being handled: the process is about to end by it,
// and work still running fails because its files and processes are gone
// (a result reported now would be a casualty of the interrupt, not news).
bool Interrupted();

// The registered paths and processes, for tests.
std::size_t RegisteredInterruptCleanups();

}  // namespace quillet::base

#endif  // QUILLET_SRC_BASE_INTERRUPT_H_
