// Child processes for the compilers: executable lookup on the search path,
// starting a program from an argument vector (never through a shell) with a
// chosen set of inherited file descriptors, and running one to completion
// with its output captured.
#ifndef QUILLET_SRC_COMPILERS_PROCESS_H_
#define QUILLET_SRC_COMPILERS_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/base/error.h"
#include "src/base/syserror.h"

namespace quillet::compilers {

// "<op> <path>: <reason>" for a failed system call, in the wording Go's os
// package uses ("open /x: no such file or directory").
using base::SysError;

// Finds `file` the way a shell does: a name containing a slash is checked as
// it is; otherwise each directory of $PATH is searched for an executable
// regular file of that name. Relative PATH entries (including empty ones,
// which mean ".") are skipped, so that a program is never picked up from
// whatever the working folder happens to be.
// Error: `exec: "<file>": executable file not found in $PATH`.
base::Result<std::string> LookPath(std::string_view file);

struct SpawnOptions {
  // argv[0] is resolved with LookPath; a relative path with a slash is taken
  // relative to the caller's working folder, not to `dir`.
  std::vector<std::string> argv;
  // Working folder of the child; empty keeps the caller's.
  std::string dir;
  // (child fd, parent fd): the child sees each parent descriptor under the
  // child number. Child descriptors 0, 1 and 2 that are not listed are
  // connected to /dev/null; every other descriptor of the parent stays closed
  // in the child.
  std::vector<std::pair<int, int>> fds;
  // Puts the child at the head of a new process group, so that it and its
  // own children can be signalled together.
  bool new_process_group = false;
  // The child's whole environment as NAME=value entries; empty means the
  // caller's own.
  std::vector<std::string> env;
};

// Starts the child; returns its process id. Error: "fork/exec <path>: <reason>".
base::Result<pid_t> Spawn(const SpawnOptions& options);

// Waits for the child (retrying on EINTR) and describes how it ended: ok for
// exit status 0, else "exit status <n>" or "signal: <name>".
base::Status WaitProcess(pid_t pid);

struct CapturedOutput {
  std::string out;
  std::string err;
};

// How long a captured run may take: past it the program and everything it
// started are killed. The error then reads "timed out after <limit>" and is
// ErrTimedOut.
inline const base::Error ErrTimedOut = base::Error::Sentinel("timed out");

struct RunOptions {
  // Working folder of the child; empty keeps the caller's.
  std::string dir;
  // The child's whole environment (NAME=value); empty means the caller's.
  std::vector<std::string> env;
  // Zero means no limit.
  std::chrono::milliseconds timeout{0};
};

// Runs argv with its standard input empty and its standard output and error
// captured whole in memory, and waits for it. The status is an error when the
// program could not be started or did not exit with status 0; the output is
// filled in either way. The program runs in a process group of its own, which
// is killed as a whole on a timeout or an interrupt, so nothing it started
// outlives the run.
base::Status RunCaptured(const std::vector<std::string>& argv, const RunOptions& options, CapturedOutput* output);
base::Status RunCaptured(const std::vector<std::string>& argv, const std::string& dir,
                         CapturedOutput* output);

// The caller's environment with each NAME=value of `overrides` put in place
// of the caller's NAME (or added).
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& overrides);

// "1m30s", "2s", "250ms": a limit as people read it (Go's duration form).
std::string FormatLimit(std::chrono::milliseconds limit);

}  // namespace quillet::compilers

#endif  // QUILLET_SRC_COMPILERS_PROCESS_H_
