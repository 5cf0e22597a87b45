/*
 * Finds programs and runs them as child processes, turning their ends into a Status. The capturing
 * path makes two pipes, hands their write ends to Spawn, drains the read ends until both close or
 * the limit passes, then signals the child's process group and reaps the child through
 * WaitProcess. Spawn resolves a bare name with LookPath and gives back a pid that must be waited
 * for once, or a zombie remains. The state read from outside is the process's own: its
 * environment, PATH and working directory.
 */
#include "src/compilers/process.h"

#include "src/base/file_system.h"
#include "src/base/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

extern char** environ;

namespace quillet::compilers {

namespace {

// 0 when `path` is an executable regular file, else an errno value.
int checkExecutable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EACCES;
  // AT_EACCESS tests the effective ids, which exec goes by; plain access() would test the real
  // ones.
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

// Spawn needs this because the child changes to `options.dir` before exec: "bin/tool" started from
// /work must stay /work/bin/tool. If the working directory cannot be read, the path comes back
// unchanged.
std::string absoluteFromCwd(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return path;
  return std::string(buf) + "/" + path;
}

}  // namespace

// A name with a slash is checked and returned as given, so it may be relative; a name found
// through PATH comes back absolute. An empty name skips the search and ends in the "not found"
// error.
base::Result<std::string> LookPath(std::string_view file) {
  std::string name(file);
  if (name.find('/') != std::string::npos) {
    if (int e = checkExecutable(name); e != 0) {
      return base::Fail(base::Errorf("exec: \"{}\": {}", name, base::ErrnoText(e)));
    }
    return name;
  }
  const char* path_env = std::getenv("PATH");
  std::string_view path = path_env ? path_env : "";
  if (!name.empty()) {
    size_t start = 0;
    // `start` passes the end only after the last entry: for "/bin:/usr/bin" (13 bytes) it goes 0,
    // 5, 14.
    while (start <= path.size()) {
      size_t end = path.find(':', start);
      if (end == std::string_view::npos) end = path.size();
      std::string_view dir = path.substr(start, end - start);
      start = end + 1;
      // Empty and relative entries are skipped, so the result never depends on the working
      // directory.
      if (dir.empty() || dir[0] != '/') continue;
      std::string candidate = std::string(dir) + "/" + name;
      if (checkExecutable(candidate) == 0) return candidate;
    }
  }
  return base::Fail(base::Errorf("exec: \"{}\": executable file not found in $PATH", name));
}

base::Result<pid_t> Spawn(const SpawnOptions& options) {
  if (options.argv.empty()) return base::Fail(base::Error("fork/exec: no program given"));
  const std::string& program = options.argv[0];
  std::string path;
  if (program.find('/') != std::string::npos) {
    path = absoluteFromCwd(program);
  } else {
    auto found = LookPath(program);
    if (!found) return base::Fail(found.error());
    path = *found;
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);

  // Parent descriptors are first moved above every child number, so that one
  // mapping cannot overwrite the source of another; the copies are
  // close-on-exec and dup2 into the child number clears that flag.
  std::vector<base::UniqueFd> copies;
  bool mapped[3] = {false, false, false};
  int failure = 0;
  for (const auto& [child_fd, parent_fd] : options.fds) {
    // Copies are numbered from 16 up, so child numbers must stay below that. Swapping 1 and 2 then
    // works: the sources become, say, 16 and 17, and neither dup2 destroys the other's.
    int copy = ::fcntl(parent_fd, F_DUPFD_CLOEXEC, 16);
    if (copy < 0) {
      failure = errno;
      break;
    }
    copies.emplace_back(copy);
    posix_spawn_file_actions_adddup2(&actions, copy, child_fd);
    if (child_fd >= 0 && child_fd < 3) mapped[child_fd] = true;
  }
  // Standard descriptors without a mapping get /dev/null instead of the parent's own; a child of
  // RunCaptured thus reads end of file on stdin at once.
  for (int fd = 0; fd < 3; ++fd) {
    if (!mapped[fd]) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  }
  if (!options.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.dir.c_str());

  // Blocked and ignored signals survive exec, so both are reset; a child that inherited an ignored
  // SIGPIPE would not be ended by writing to a closed pipe.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  if (options.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 makes the child's pid its group id, which is what lets RunCaptured signal `-pid`.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> argv;
  argv.reserve(options.argv.size() + 1);
  for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // A non-empty `env` replaces the whole environment; EnvironmentWith builds one that keeps the
  // inherited entries.
  if (!options.env.empty()) {
    envp.reserve(options.env.size() + 1);
    for (const auto& e : options.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  if (failure == 0) {
    // posix_spawn returns the error number itself and does not report through errno.
    failure = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.empty() ? environ : envp.data());
  }

  // A copy of a pipe's write end left open here would keep the reader from ever seeing end of
  // file.
  copies.clear();
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (failure != 0) return base::Fail(base::Errorf("fork/exec {}: {}", path, base::ErrnoText(failure)));
  return pid;
}

base::Status WaitProcess(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return base::Fail(base::Errorf("wait: {}", base::ErrnoText(errno)));
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return base::Fail(base::Errorf("exit status {}", WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    const char* name = strsignal(WTERMSIG(status));
    std::string text = name != nullptr ? name : std::to_string(WTERMSIG(status));
    // Lowercases the first letter, so SIGKILL reads "signal: killed".
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return base::Fail(base::Errorf("signal: {}", text));
  }
  return base::Fail(base::Errorf("wait status {}", status));
}

// Whole names are compared, up to the "=": "PATH=/x" replaces "PATH=/bin" but leaves "PATHS=1".
// Overrides go last, in their given order.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry = *e;
    bool replaced = false;
    for (const auto& o : overrides) replaced = replaced || nameOf(o) == nameOf(entry);
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

// 90500 ms splits into m=1, s=30, frac=500; "30.500s" loses its trailing zeros and the result is
// "1m30.5s". 3600000 ms gives "1h0m0s".
std::string FormatLimit(std::chrono::milliseconds limit) {
  long long ms = limit.count();
  if (ms < 1000) return fmt::format("{}ms", ms);
  long long h = ms / 3'600'000, m = ms / 60'000 % 60, s = ms / 1000 % 60, frac = ms % 1000;
  std::string sec = frac == 0 ? fmt::format("{}s", s) : fmt::format("{}.{:03d}s", s, frac);
  while (frac != 0 && sec[sec.size() - 2] == '0') sec.erase(sec.size() - 2, 1);
  if (h > 0) return fmt::format("{}h{}m{}", h, m, sec);
  if (m > 0) return fmt::format("{}m{}", m, sec);
  return sec;
}

base::Status RunCaptured(const std::vector<std::string>& argv, const std::string& dir,
                         CapturedOutput* output) {
  return RunCaptured(argv, RunOptions{.dir = dir}, output);
}

// Text is appended to `output` as it arrives, so what was read before a failure or timeout stays
// there.
base::Status RunCaptured(const std::vector<std::string>& argv, const RunOptions& run, CapturedOutput* output) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return base::Fail(SysError("pipe", "", errno));
  base::UniqueFd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return base::Fail(SysError("pipe", "", errno));
  base::UniqueFd err_r(err_pipe[0]), err_w(err_pipe[1]);
  SpawnOptions options;
  options.argv = argv;
  options.dir = run.dir;
  options.env = run.env;
  options.fds = {{1, out_w.get()}, {2, err_w.get()}};
  options.new_process_group = true;
  auto pid = Spawn(options);
  // The parent's write ends must close before the loop, or the reads would never reach end of
  // file.
  out_w.Reset();
  err_w.Reset();
  if (!pid) return base::Fail(pid.error());
  auto cleanup = base::InterruptCleanup::Process(*pid, /*whole_group=*/true);

  using Clock = std::chrono::steady_clock;
  const bool limited = run.timeout.count() > 0;
  const Clock::time_point deadline = Clock::now() + run.timeout;
  bool timed_out = false;

  // Both streams are drained together so that a child filling one pipe never
  // blocks while we wait on the other.
  struct pollfd fds[2] = {{out_r.get(), POLLIN, 0}, {err_r.get(), POLLIN, 0}};
  std::string* sinks[2] = {&output->out, &output->err};
  int open_streams = 2;
  char buf[65536];
  while (open_streams > 0) {
    int wait_ms = -1;
    if (limited) {
      // Rounding up turns 0.4 ms left into a 1 ms wait; rounding down would make poll spin with 0.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        timed_out = true;
        break;
      }
      // A longer wait is capped at what poll can take; the loop then works out the rest again.
      wait_ms = static_cast<int>(std::min<long long>(left, INT_MAX));
    }
    int n = ::poll(fds, 2, wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        // poll ignores negative descriptors; the UniqueFd still owns and closes the real one.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  if (timed_out) {
    // The whole group: an engine that hangs is often a helper it started
    // (a font tool, dvipdfmx) and that one must go too. The pipes are not
    // read any further, since a helper that left the group may hold them.
    ::kill(-*pid, SIGKILL);
    // Released before the reap, since afterwards the pid may belong to another process.
    cleanup.Release();
    (void)WaitProcess(*pid);
    // ErrTimedOut in the chain lets callers tell a timeout from a program that failed.
    return base::Fail(base::Error::WithCause(
        fmt::format("timed out after {}", FormatLimit(run.timeout)), ErrTimedOut));
  }
  // Helpers still in the group once the program has ended (a daemon it
  // forked and forgot) are not ours to leave running. The program is waited
  // for without being reaped first, so that its id, and with it the group's,
  // cannot have been given to another process when the group is signalled.
  siginfo_t info;
  while (::waitid(P_PID, static_cast<id_t>(*pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  ::kill(-*pid, SIGKILL);
  cleanup.Release();
  // Reports the program's own end: a zombie keeps its exit status, so the group's SIGKILL does not
  // alter it.
  return WaitProcess(*pid);
}

}  // namespace quillet::compilers
