// A headless Chromium driven over its DevTools pipe. Each Browser has a
// fresh folder of its own in the temporary location holding its profile and
// everything else it writes (its home, cache, configuration and temporary
// files point there, so nothing lands in the user's home or beside other
// programs' files); closing it ends the browser process and everything it
// started, reaps it, and removes that folder. The connection may be used by
// several threads at once (see devtools.h).
#ifndef QUILLET_SRC_COMPILERS_BROWSER_H_
#define QUILLET_SRC_COMPILERS_BROWSER_H_

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/base/error.h"
#include "src/base/file_system.h"
#include "src/base/interrupt.h"
#include "src/compilers/devtools.h"

namespace quillet::compilers {

// The environment variable that names the browser executable to launch.
inline constexpr char kBrowserOverrideVar[] = "QUILLET_BROWSER";

// Executable names looked for on PATH when the override is not set, in order.
inline constexpr const char* kBrowserNames[] = {"chromium", "chromium-browser", "google-chrome",
                                                "google-chrome-stable"};

struct BrowserLocation {
  std::string path;
  bool from_override = false;  // named by kBrowserOverrideVar
};

// The browser to launch: the override variable's value when it is not empty
// (a path, or a name looked up on PATH), else the first of kBrowserNames on
// PATH. The error names what was searched and the override variable.
base::Result<BrowserLocation> FindBrowser();

struct BrowserOptions {
  std::string executable;
  bool no_sandbox = false;
  // How long the browser may take to start and answer its first command.
  std::chrono::milliseconds start_timeout{30'000};
};

// The command line a browser is started with, profile folder included.
std::vector<std::string> BrowserCommandLine(const BrowserOptions& options,
                                            const std::string& profile_dir);

// The variables (NAME, value) a browser whose folder is `browser_dir` is
// started with beside the caller's environment: its home, configuration,
// cache, data, runtime and temporary folders, all inside `browser_dir`.
std::vector<std::pair<std::string, std::string>> BrowserEnvironment(const std::string& browser_dir);

class Browser {
 public:
  // Starts the browser and waits until it answers on its DevTools pipe. An
  // error means the browser could not be started or went away before it was
  // ready (its exit status and the end of its output are in the message);
  // nothing is left behind in that case. A browser that is up but does not
  // answer within options.start_timeout is returned with version() holding
  // "the browser did not answer within <limit>".
  static base::Result<std::unique_ptr<Browser>> Launch(const BrowserOptions& options);

  // Closes the browser if Close has not been called.
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // The connection, already past its first exchange.
  DevToolsConnection& devtools() { return *devtools_; }

  // The browser's reply to Browser.getVersion, or the protocol error it gave.
  const base::Result<nlohmann::json>& version() const { return version_; }

  // True once the DevTools connection has failed (the browser exited or
  // closed its pipe): nothing more can be converted with it.
  bool dead() const { return devtools_ == nullptr || devtools_->broken(); }

  // Kills the browser's process group at once, from any thread; Close (or
  // the destructor) still reaps it and removes its folder.
  void Kill();

  pid_t pid() const { return pid_; }
  const std::string& profileDir() const { return profile_dir_; }

  // Ends the browser together with its process group (a browser whose pipe
  // broke is given a grace period to exit by itself first, so that its exit
  // status can be reported). Always reaps the process and removes the
  // browser's folder.
  void Close();

 private:
  Browser() = default;
  // The last part of what the browser wrote on its output streams.
  std::string outputTail() const;
  // Ends and reaps the browser process (see Close), keeping the profile folder.
  void stopProcess();
  // Waits up to `grace` for the process to exit, without reaping it.
  bool waitExited(std::chrono::milliseconds grace);

  pid_t pid_ = -1;
  base::UniqueFd pidfd_;
  std::string profile_dir_;
  std::string output_path_;
  // What an interrupt removes and kills while the browser is up.
  base::InterruptCleanup profile_cleanup_;
  base::InterruptCleanup process_cleanup_;
  std::unique_ptr<DevToolsConnection> devtools_;
  base::Result<nlohmann::json> version_ = nlohmann::json::object();
  std::optional<base::Error> exit_error_;  // how the process ended, when not with status 0
  bool closed_ = false;
};

}  // namespace quillet::compilers

#endif  // QUILLET_SRC_COMPILERS_BROWSER_H_
