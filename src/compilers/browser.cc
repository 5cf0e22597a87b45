#include "src/compilers/browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "src/base/file_system.h"
#include "src/compilers/process.h"
#include "src/utils/paths.h"

namespace quillet::compilers {

namespace {

// How long a browser whose pipe broke may take to exit before it is killed.
constexpr std::chrono::milliseconds kCloseGrace{5000};
// How much of the browser's own output an error quotes.
constexpr size_t kOutputTailBytes = 2000;

std::string trimSpace(std::string s) {
  const char* ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace

base::Result<BrowserLocation> FindBrowser() {
  const char* override_path = std::getenv(kBrowserOverrideVar);
  if (override_path != nullptr && *override_path != '\0') {
    auto found = LookPath(override_path);
    if (!found) return base::Fail(found.error());
    return BrowserLocation{*found, true};
  }
  std::string searched;
  for (const char* name : kBrowserNames) {
    if (auto found = LookPath(name)) return BrowserLocation{*found, false};
    if (!searched.empty()) searched += ", ";
    searched += name;
  }
  return base::Fail(base::Errorf(
      "no Chromium browser found: looked for {} on PATH; set {} to the path of a Chromium "
      "executable",
      searched, kBrowserOverrideVar));
}

std::vector<std::string> BrowserCommandLine(const BrowserOptions& options,
                                            const std::string& profile_dir) {
  std::vector<std::string> argv = {
      options.executable,
      "--headless",
      "--remote-debugging-pipe",
      "--user-data-dir=" + profile_dir,
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      // Nothing a conversion needs: no crash reporter (which writes beside
      // the profile and keeps helper processes), extensions or default apps.
      "--disable-breakpad",
      "--disable-extensions",
      "--disable-default-apps",
      "--no-default-browser-check",
      "--mute-audio",
      // Pages of one run print side by side; none of them is in front, and a
      // page in the background must not have its timers or rendering slowed.
      "--disable-background-timer-throttling",
      "--disable-backgrounding-occluded-windows",
      "--disable-renderer-backgrounding",
      // Every page is opened over the protocol in a browser context of its
      // own, and each context gets a window: no start-up window (whose new
      // tab page alone cost a single run about a third of its time), and no
      // omnibox pop-ups, which each window would otherwise load as two web
      // pages in a renderer of their own (about half of a batch's work).
      // Names of features a browser does not have are ignored.
      "--no-startup-window",
      "--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup",
  };
  if (options.no_sandbox) argv.push_back("--no-sandbox");
  return argv;
}

std::vector<std::pair<std::string, std::string>> BrowserEnvironment(const std::string& browser_dir) {
  const std::string home = browser_dir + "/home";
  return {
      {"HOME", home},
      {"XDG_CONFIG_HOME", home + "/.config"},
      {"XDG_CACHE_HOME", home + "/.cache"},
      {"XDG_DATA_HOME", home + "/.local/share"},
      {"XDG_STATE_HOME", home + "/.local/state"},
      {"XDG_RUNTIME_DIR", browser_dir + "/run"},
      {"TMPDIR", browser_dir + "/tmp"},
  };
}

base::Result<std::unique_ptr<Browser>> Browser::Launch(const BrowserOptions& options) {
  std::unique_ptr<Browser> browser(new Browser());

  auto made = base::MakeTempFolder(utils::JoinPath(base::TempDir(), "quillet-browser-XXXXXX"));
  if (!made) return base::Fail(made.error());
  browser->profile_dir_ = std::move(*made);
  browser->profile_cleanup_ = base::InterruptCleanup::Path(browser->profile_dir_);
  browser->output_path_ = browser->profile_dir_ + "/browser-output.log";
  auto environment = BrowserEnvironment(browser->profile_dir_);
  std::error_code ec;
  for (const auto& [name, dir] : environment) {
    if (name == "HOME") continue;  // made with the folders below it
    std::filesystem::create_directories(dir, ec);
    // Programs refuse a runtime folder that others can enter.
    if (!ec) std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
    if (ec) {
      auto err = SysError("mkdir", dir, ec.value());
      browser->Close();
      return base::Fail(err);
    }
  }

  base::UniqueFd output(::open(browser->output_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!output.valid()) {
    auto err = SysError("open", browser->output_path_, errno);
    browser->Close();
    return base::Fail(err);
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    auto err = SysError("socketpair", "", errno);
    browser->Close();
    return base::Fail(err);
  }

  SpawnOptions spawn;
  spawn.argv = BrowserCommandLine(options, browser->profile_dir_);
  base::UniqueFd child_end(pair[1]);
  spawn.fds = {{1, output.get()}, {2, output.get()}, {3, child_end.get()}, {4, child_end.get()}};
  spawn.new_process_group = true;
  std::vector<std::string> overrides;
  for (const auto& [name, value] : environment) overrides.push_back(name + "=" + value);
  spawn.env = EnvironmentWith(overrides);
  auto pid = Spawn(spawn);
  output.Reset();
  child_end.Reset();
  browser->devtools_ = std::make_unique<DevToolsConnection>(pair[0]);
  if (!pid) {
    browser->Close();
    return base::Fail(pid.error());
  }
  browser->pid_ = *pid;
  browser->process_cleanup_ = base::InterruptCleanup::Process(*pid, /*whole_group=*/true);
  browser->pidfd_.Reset(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));

  // The browser is ready once it answers; a browser that cannot start closes
  // the pipe by exiting.
  browser->version_ = browser->devtools_->Call("Browser.getVersion", nlohmann::json::object(), {},
                                               DevToolsConnection::Clock::now() + options.start_timeout);
  if (!browser->version_ && base::Is(browser->version_.error(), ErrDevToolsTimeout)) {
    browser->version_ = base::Fail(base::Errorf("the browser did not answer within {} (the browser start limit)",
                                                FormatLimit(options.start_timeout)));
    return browser;
  }
  if (browser->devtools_->broken()) {
    browser->stopProcess();
    std::string reason = "the browser exited before it was ready";
    if (browser->exit_error_) reason += " (" + browser->exit_error_->message() + ")";
    if (std::string tail = browser->outputTail(); !tail.empty()) reason += ": " + tail;
    browser->Close();
    return base::Fail(base::Error(reason));
  }
  return browser;
}

Browser::~Browser() { Close(); }

std::string Browser::outputTail() const {
  std::string text;
  base::UniqueFd fd(::open(output_path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return text;
  off_t size = ::lseek(fd.get(), 0, SEEK_END);
  off_t from = size > static_cast<off_t>(kOutputTailBytes) ? size - kOutputTailBytes : 0;
  ::lseek(fd.get(), from, SEEK_SET);
  char buf[4096];
  for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  return trimSpace(std::move(text));
}

bool Browser::waitExited(std::chrono::milliseconds grace) {
  if (!pidfd_.valid()) {
    // Without a process descriptor the exit can only be awaited outright.
    siginfo_t info;
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }
  auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    struct pollfd pfd = {pidfd_.get(), POLLIN, 0};
    int n = ::poll(&pfd, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

void Browser::Kill() {
  // Not yet reaped, so the group id cannot have been reused.
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

void Browser::Close() {
  if (closed_) return;
  closed_ = true;
  stopProcess();
  devtools_.reset();
  if (!profile_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(profile_dir_, ec);
  }
  profile_cleanup_.Release();
}

void Browser::stopProcess() {
  if (pid_ > 0) {
    // A browser that is still up is not asked to quit: a polite quit saves
    // its profile, which is removed right after, and costs a good part of a
    // short conversion. One whose pipe broke is gone already, or about to
    // be: waiting lets its exit status be read.
    if (devtools_ && devtools_->broken()) waitExited(kCloseGrace);
    // The exited browser is not reaped yet, so its process group id cannot
    // have been reused: whatever is left in the group (helpers that outlived
    // it, or the browser itself when it did not quit) is killed.
    ::kill(-pid_, SIGKILL);
    process_cleanup_.Release();
    if (auto waited = WaitProcess(pid_); !waited) exit_error_ = waited.error();
    pid_ = -1;
  }
  pidfd_.Reset();
}

}  // namespace quillet::compilers
