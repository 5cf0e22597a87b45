// Runs a program the way a user does, for tests: standard input empty,
// standard output and error captured whole, the exit status kept.
#ifndef QUILLET_TESTING_SUBPROCESS_H_
#define QUILLET_TESTING_SUBPROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quillet::testing {

struct ProcessResult {
  std::string out;
  std::string err;
  int status = -1;  // the exit status; -1 when the program was killed or could not run
};

// Runs argv (argv[0] is the program's path, or a bare name looked up on PATH)
// in `cwd` (the caller's folder when empty). `env`, when given, is the
// child's whole environment ("NAME=value" entries); otherwise it inherits
// the caller's.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& cwd = {},
                         const std::vector<std::string>* env = nullptr);

// Whether the process `pid` has ended (gone, or a zombie waiting to be
// reaped), waiting up to five seconds for it: a process sent SIGKILL is not
// gone the moment kill() returns.
bool ProcessEnds(pid_t pid);

// How many running processes have `text` somewhere in their command line
// (a zombie's is empty, so those that ended are not counted).
int ProcessesMentioning(const std::string& text);

// Polls `done` every 20 ms until it holds (true) or `limit` passes (false):
// for what a killed process or a finished write makes true a moment later.
template <typename F>
bool Eventually(F done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace quillet::testing

#endif  // QUILLET_TESTING_SUBPROCESS_H_
