// Interrupting the quillet binary in the middle of a PDF conversion.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quillet::testing::TempDir;

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  return names;
}

// Processes whose command line mentions `text`.
int processesMentioning(const std::string& text) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find(text) != std::string::npos) ++n;
  }
  return n;
}

// Polls `done` every 20 ms until it holds or `limit` passes.
template <typename F>
bool eventually(F done, std::chrono::seconds limit) {
  auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(InterruptTest, CtrlCDuringAConversionRemovesItsTemporaryFoldersAndStopsTheBrowser) {
  TempDir dir;
  const fs::path tmp = dir.path() / "tmp";
  fs::create_directories(tmp);
  const std::string out = dir.Join("out");
  const std::string source = fs::current_path().string();  // tests run in the checkout

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("TMPDIR", tmp.c_str(), 1);
    ::setenv("HOME", dir.Join("home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", dir.Join("home/.config").c_str(), 1);
    ::setenv("RESUME_TEMPLATES_DIR", source.c_str(), 1);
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
  bool running = eventually(
      [&] {
        for (const auto& name : entries(tmp)) {
          if (name.starts_with("quillet-browser-")) profile = (tmp / name).string();
        }
        return !profile.empty() && processesMentioning("--user-data-dir=" + profile) > 0;
      },
      std::chrono::seconds(60));
  if (!running) ::kill(pid, SIGKILL);
  ASSERT_TRUE(running) << "the browser never started";
  ASSERT_EQ(::kill(pid, SIGINT), 0);

  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_THAT(entries(tmp), ::testing::IsEmpty());
  EXPECT_TRUE(eventually([&] { return processesMentioning("--user-data-dir=" + profile) == 0; },
                         std::chrono::seconds(10)))
      << "browser processes outlived the interrupt";
}

}  // namespace
