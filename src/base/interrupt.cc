#include "src/base/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quillet::base {
namespace {

struct Entry {
  std::string path;  // empty for a process or a call
  pid_t pid = 0;
  bool whole_group = false;
  std::function<void()> call;
};

struct Registry {
  std::mutex mu;
  std::uint64_t next = 1;
  std::map<std::uint64_t, Entry> entries;
  bool dying = false;  // the cleanup has run: nothing registered now would be cleaned
  bool calling = false;  // the calls are running (unlocked): their owners wait to release them
  std::condition_variable_any calls_done;
};

std::atomic<bool> interrupted{false};

void cleanUp(const Entry& e) {
  if (e.call) return;  // called by the interrupt's thread, never by a late registration
  if (e.path.empty()) {
    if (e.pid > 0) ::kill(e.whole_group ? -e.pid : e.pid, SIGKILL);
    return;
  }
  std::error_code ec;
  std::filesystem::remove_all(e.path, ec);
}

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: the signal thread may use it at exit
  return *r;
}

std::uint64_t add(Entry e) {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  if (r.dying) {
    // Made while the process was being cleaned up (a file is registered
    // just after it is created, and other threads keep working until the
    // process ends): ours to undo at once, and this thread makes nothing
    // more. Unlocked first, so that the others can do the same.
    lock.unlock();
    cleanUp(e);
    for (;;) ::pause();
  }
  std::uint64_t id = r.next++;
  r.entries.emplace(id, std::move(e));
  return id;
}

sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

[[noreturn]] void cleanUpAndDie(int sig) {
  Registry& r = registry();
  // Never unlocked: nothing registers or unregisters while the process goes
  // down, and a registered process is not reaped (its id not reused) before
  // it is killed.
  interrupted.store(true);
  r.mu.lock();
  r.dying = true;
  for (const auto& [id, e] : r.entries) {
    if (e.path.empty()) cleanUp(e);
  }
  for (const auto& [id, e] : r.entries) {
    if (!e.path.empty()) cleanUp(e);
  }
  std::vector<std::function<void()>> calls;
  for (const auto& [id, e] : r.entries) {
    if (e.call) calls.push_back(e.call);
  }
  r.calling = !calls.empty();
  r.mu.unlock();
  // Unlocked, so that the threads a call waits for can release what they
  // hold; the owner of a call waits in Release until the calls are done.
  for (const auto& call : calls) call();
  {
    std::lock_guard lock(r.mu);
    r.calling = false;
  }
  r.calls_done.notify_all();
  // Threads that made a file or a process just before the cleanup and are
  // on their way to registering it undo it themselves (see add); a moment
  // lets them get there.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);  // not reached: the default action ends the process
}

}  // namespace

void InstallInterruptHandling() {
  static std::once_flag once;
  std::call_once(once, [] {
    sigset_t set = handledSignals();
    if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
    // Work cut short by the cleanup fails, and a thread may then end the
    // process with an ordinary exit status before the signal does: it waits
    // for the signal instead, so that callers still see the interrupt.
    std::atexit([] {
      if (interrupted.load()) {
        for (;;) ::pause();
      }
    });
    std::thread([set] {
      for (;;) {
        int sig = 0;
        if (::sigwait(&set, &sig) == 0) cleanUpAndDie(sig);
      }
    }).detach();
  });
}

InterruptCleanup InterruptCleanup::Path(std::string path) {
  if (path.empty()) return {};
  return InterruptCleanup(add(Entry{std::move(path), 0, false, {}}));
}

InterruptCleanup InterruptCleanup::Process(pid_t pid, bool whole_group) {
  if (pid <= 0) return {};
  return InterruptCleanup(add(Entry{"", pid, whole_group, {}}));
}

InterruptCleanup InterruptCleanup::Call(std::function<void()> fn) {
  if (!fn) return {};
  return InterruptCleanup(add(Entry{"", 0, false, std::move(fn)}));
}

InterruptCleanup& InterruptCleanup::operator=(InterruptCleanup&& other) noexcept {
  if (this != &other) {
    Release();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void InterruptCleanup::Release() {
  if (id_ == 0) return;
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  if (auto it = r.entries.find(id_); it != r.entries.end() && it->second.call) {
    // What the call uses must stay until it has returned.
    r.calls_done.wait(lock, [&] { return !r.calling; });
  }
  r.entries.erase(id_);
  id_ = 0;
}

bool Interrupted() { return interrupted.load(); }

std::size_t RegisteredInterruptCleanups() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  return r.entries.size();
}

}  // namespace quillet::base
