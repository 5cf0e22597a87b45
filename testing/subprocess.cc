/*
 * Starts child processes and inspects running ones through /proc. RunProcess forks with a pipe for
 * each output stream, reads both until they close and only then collects the exit status. The
 * other functions share no state with it and work for any process, not just a child.
 */
#include "testing/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>

namespace quillet::testing {

namespace {

// The pointers lead into the strings of v, which must stay alive and unchanged while they are
// used. The null at the end is what the exec functions stop at.
std::vector<char*> pointers(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (auto& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv_in, const std::string& cwd,
                         const std::vector<std::string>* env_in) {
  // Copies, because exec wants pointers to non-const characters. Making them before the fork
  // leaves the child nothing to allocate.
  std::vector<std::string> argv = argv_in;
  std::vector<std::string> env = env_in ? *env_in : std::vector<std::string>{};
  std::vector<char*> argp = pointers(argv);
  std::vector<char*> envp = pointers(env);
  int out_pipe[2], err_pipe[2];
  if (argv.empty() || pipe(out_pipe) != 0) return {};
  if (pipe(err_pipe) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return {};
  }
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(err_pipe[0]);
    // A folder that cannot be entered gives status 126, and a program that cannot be started 127.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    if (env_in) {
      execvpe(argp[0], argp.data(), envp.data());
    } else {
      execvp(argp[0], argp.data());
    }
    _exit(127);
  }
  // The parent must give up its write ends, or the reads below would not see the end of the output
  // after the child exits.
  close(out_pipe[1]);
  close(err_pipe[1]);
  ProcessResult r;
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return r;
  }
  // Both pipes are read as data comes, so a child filling one cannot block.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[4096];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, so -1 takes this pipe out while the other is still
        // read.
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
    }
  }
  for (const pollfd& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // An exit with 3 gives 3; death by a signal gives -1, the same value as when nothing could be
  // started.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

bool ProcessEnds(pid_t pid) {
  auto running = [pid] {
    // Signal 0 sends nothing and only tests whether the process can be signalled. A zombie still
    // passes, hence the look at its state below.
    if (::kill(pid, 0) != 0) return false;
    int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[512];
    ssize_t got = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (got <= 0) return false;
    // The state follows the command name in parentheses; Z is a zombie.
    return std::string_view(buf, static_cast<size_t>(got)).find(") Z ") == std::string_view::npos;
  };
  // 200 rounds of 25 ms make the five seconds; a process that has already ended costs no sleep.
  for (int i = 0; i < 200 && running(); ++i) ::usleep(25'000);
  return !running();
}

int ProcessesMentioning(const std::string& text) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    // Read with plain calls: a process that ends while it is read makes the
    // read fail (ESRCH), which a stream would turn into an exception.
    int fd = ::open((e.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    // Skips entries without a command line, such as /proc/meminfo, and processes that have just
    // gone.
    if (fd < 0) continue;
    std::string cmdline;
    char buf[4096];
    for (;;) {
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got <= 0) break;
      cmdline.append(buf, static_cast<size_t>(got));
    }
    ::close(fd);
    // The arguments are separated by zero bytes, not spaces, so a text that spans two arguments is
    // not found.
    if (cmdline.find(text) != std::string::npos) ++n;
  }
  return n;
}

}  // namespace quillet::testing
