// Interrupting the quillet binary in the middle of a PDF conversion.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quillet::testing::TempDir;

// A folder that cannot be opened counts as empty: with an error code the iterator starts at its
// end instead of throwing.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  return names;
}

// Runs the real program in a forked child, waits until a browser process names the profile folder
// on its command line, then sends SIGINT and checks how the child ended and what it left.
TEST(InterruptTest, CtrlCDuringAConversionRemovesItsTemporaryFoldersAndStopsTheBrowser) {
  TempDir dir;
  const fs::path tmp = dir.path() / "tmp";
  fs::create_directories(tmp);
  const std::string out = dir.Join("out");
  const std::string source = fs::current_path().string();  // tests run in the checkout

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The environment changes only on the child's side of the fork. Status 127 is reached only if
  // execl fails.
  if (pid == 0) {
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::setenv("HOME", dir.Join("home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", dir.Join("home/.config").c_str(), 1);
    ::setenv("RESUME_TEMPLATES_DIR", source.c_str(), 1);
    // Opened for reading and writing because one descriptor serves as input, output and error.
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(QUILLET_BINARY, "quillet", "generate", "examples/resume.json", "-o", out.c_str(), "-t",
            "modern-html", static_cast<char*>(nullptr));
    ::_exit(127);
  }

  // Wait until the browser runs on its profile folder, then interrupt.
  std::string profile;
  // The folder and the process using it can appear at different moments, so both are polled for.
  // The path found stays in profile for the check after the interrupt.
  bool running = quillet::testing::Eventually(
      [&] {
        for (const auto& name : entries(tmp)) {
          if (name.starts_with("quillet-browser-")) profile = (tmp / name).string();
        }
        return !profile.empty() && quillet::testing::ProcessesMentioning("--user-data-dir=" + profile) > 0;
      },
      std::chrono::seconds(60));
  // Has to come before the assertion, which leaves the test at once and would leave the child
  // running.
  if (!running) ::kill(pid, SIGKILL);
  ASSERT_TRUE(running) << "the browser never started";
  ASSERT_EQ(::kill(pid, SIGINT), 0);

  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // True only if the signal itself ended the process; catching SIGINT and then calling exit(130)
  // would fail here.
  ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_THAT(entries(tmp), ::testing::IsEmpty());
  // waitpid covers only the direct child, so the browser's processes get up to ten seconds to
  // disappear.
  EXPECT_TRUE(quillet::testing::Eventually([&] { return quillet::testing::ProcessesMentioning("--user-data-dir=" + profile) == 0; },
                         std::chrono::seconds(10)))
      << "browser processes outlived the interrupt";
}

TEST(InterruptTest, CtrlCDuringParallelConversionsLeavesNothingBehind) {
  TempDir dir;
  const fs::path tmp = dir.path() / "tmp";
  fs::create_directories(tmp);
  const std::string out = dir.Join("out");
  const std::string source = fs::current_path().string();  // tests run in the checkout

  // Two pages whose images never come, and a TeX run that does not end.
  httplib::Server server;
  // Counts image requests; 2 means both pages are loading. Atomic because server threads add to it
  // while the test thread polls.
  std::atomic<int> waiting = 0;
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  server.Get("/hang.png", [&](const httplib::Request&, httplib::Response& res) {
    ++waiting;
    std::unique_lock lock(mu);
    // The predicate covers a release that comes before the wait, and the time limit lets the
    // handler return even without one.
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
    res.set_content("", "image/png");
  });
  // Bound before the thread starts because the page text below needs the port number.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  // Released and stopped on every way out of the test.
  struct Stop {
    std::function<void()> f;
    // stop is declared after the server, mutex and thread, so it is destroyed before them;
    // destroying a thread that is still joinable would terminate the program.
    ~Stop() { f(); }
  } stop{[&] {
    {
      // Set under the mutex so that a handler about to sleep cannot miss the wake-up.
      std::lock_guard lock(mu);
      released = true;
    }
    cv.notify_all();
    server.stop();
    // Comes last: the serving thread cannot finish while handlers are still held.
    serving.join();
  }};
  const std::string page = "<p>{{ .Contact.Name }}</p><img src=\"http://127.0.0.1:" + std::to_string(port) +
                           "/hang.png\">";
  for (const char* name : {"a-page", "b-page"}) {
    dir.WriteFile(std::string("assets/templates/") + name + "/metadata.yml", "format: html\n");
    dir.WriteFile(std::string("assets/templates/") + name + "/template.html", page);
  }
  dir.WriteFile("assets/templates/c-tex/metadata.yml", "format: latex\n");
  dir.WriteFile("assets/templates/c-tex/template.tex", "\\documentclass{article}\\begin{document}x\\end{document}\n");
  // exec replaces the shell with a copy of sleep under the test's own folder, so searching for
  // that path finds this run and not another sleep on the machine.
  const std::string engine = dir.WriteFile("bin/slow-tex", "#!/bin/sh\nexec \"$(dirname \"$0\")/tex-sleep\" 60\n");
  fs::copy_file("/bin/sleep", dir.Join("bin/tex-sleep"));
  fs::permissions(engine, fs::perms::owner_all);

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::setenv("HOME", dir.Join("home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", dir.Join("home/.config").c_str(), 1);
    ::setenv("RESUME_TEMPLATES_DIR", dir.Join("assets").c_str(), 1);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    // The templates folder is the test's own here, while the resume still comes from the checkout.
    const std::string resume = source + "/examples/resume.json";
    ::execl(QUILLET_BINARY, "quillet", "generate", resume.c_str(), "-o", out.c_str(), "-t", "a-page,b-page,c-tex",
            "-e", engine.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }

  // Both pages loading in the one browser and the TeX run going: interrupt.
  bool running = quillet::testing::Eventually(
      [&] { return waiting.load() == 2 && quillet::testing::ProcessesMentioning(dir.Join("bin/tex-sleep")) > 0; },
      std::chrono::seconds(60));
  if (!running) ::kill(pid, SIGKILL);
  ASSERT_TRUE(running) << "the conversions never ran side by side";
  ASSERT_EQ(::kill(pid, SIGINT), 0);

  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_THAT(entries(tmp), ::testing::IsEmpty());
  // Searches for the whole temporary folder because this test does not record the profile's name.
  EXPECT_TRUE(quillet::testing::Eventually([&] { return quillet::testing::ProcessesMentioning(tmp.string()) == 0; }, std::chrono::seconds(10)))
      << "browser processes outlived the interrupt";
  EXPECT_TRUE(quillet::testing::Eventually([&] { return quillet::testing::ProcessesMentioning(dir.Join("bin/tex-sleep")) == 0; }, std::chrono::seconds(10)))
      << "the TeX run outlived the interrupt";
}

}  // namespace
