// The commands that change config.yaml, run as real processes side by side:
// every change each one reports as made must be in the registry afterwards.
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/store/registry.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

// The process environment, a null-terminated array of NAME=value strings. POSIX leaves its
// declaration to the program.
extern char** environ;

namespace quillet::cli {
namespace {

namespace fs = std::filesystem;
using quillet::testing::ProcessResult;
using quillet::testing::ReadFile;
using quillet::testing::ScopedEnv;
using quillet::testing::TempDir;
using ::testing::HasSubstr;

// Gives the child processes and the test itself the same registry under dir_: the children find it
// through env_, and load() through a temporary change of this process's own environment.
class ConcurrentRegistryTest : public ::testing::Test {
 protected:
  // quillet with the registry in this test's folder.
  ProcessResult run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {QUILLET_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return quillet::testing::RunProcess(argv, dir_.path().string(), &env_);
  }

  // Runs every command at once, each in a process of its own.
  std::vector<ProcessResult> runTogether(const std::vector<std::vector<std::string>>& commands) const {
    // Sized before any thread starts, so each thread writes only its own element, without a lock,
    // and results[i] belongs to commands[i].
    std::vector<ProcessResult> results(commands.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < commands.size(); ++i) {
      // i is copied because the loop goes on changing it; the rest is captured by reference and
      // outlives the threads, which are joined below.
      threads.emplace_back([&, i] { results[i] = run(commands[i]); });
    }
    for (auto& t : threads) t.join();
    return results;
  }

  std::string configPath() const { return dir_.Join("xdg/quillet/config.yaml"); }

  store::Config load() const {
    // This changes the environment of the whole test process, so load() is called only after
    // runTogether() has joined its threads.
    ScopedEnv xdg("XDG_CONFIG_HOME", dir_.Join("xdg"));
    auto cfg = store::LoadConfig();
    // A failed load is recorded as a test failure and an empty config returned, so the caller's
    // checks still run.
    EXPECT_TRUE(cfg) << cfg.error().message();
    return cfg ? *cfg : store::Config{};
  }

  void SetUp() override {
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry(*e);
      // The "=" in each prefix limits the match to the exact name: HOMEPAGE=x would be kept. The
      // two old entries are dropped because a name listed twice would leave it open which value
      // counts.
      if (!entry.starts_with("XDG_CONFIG_HOME=") && !entry.starts_with("HOME=")) env_.emplace_back(entry);
    }
    env_.push_back("XDG_CONFIG_HOME=" + dir_.Join("xdg"));
    env_.push_back("HOME=" + dir_.Join("home"));
  }

  TempDir dir_;
  // Filled in SetUp() and only read afterwards, which lets several threads call run() together.
  std::vector<std::string> env_;
};

// Every process changes the same file, so one that wrote back an outdated copy would erase
// another's entry, and a name would be missing here.
TEST_F(ConcurrentRegistryTest, TenTemplatesAddedAtOnceAreAllKept) {
  std::vector<std::vector<std::string>> adds;
  for (int i = 0; i < 10; ++i) {
    std::string folder = "tpl/t" + std::to_string(i);
    // The name given here, not the folder, is what the registry is checked for and what the second
    // round removes by.
    dir_.WriteFile(folder + "/metadata.yml", "name: t" + std::to_string(i) + "\nformat: html\n");
    dir_.WriteFile(folder + "/template.html", "{{ .Contact.Name }}");
    adds.push_back({"templates", "add", dir_.Join(folder)});
  }
  // The second round depends on the first: it removes the ten entries just added and expects an
  // empty list.
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      // Removing them all at once, too.
      adds.clear();
      for (int i = 0; i < 10; ++i) adds.push_back({"templates", "remove", "t" + std::to_string(i)});
    }
    auto results = runTogether(adds);
    for (const auto& r : results) EXPECT_EQ(r.status, 0) << r.err;
    store::Config cfg = load();
    std::vector<std::string> names;
    for (const auto& e : cfg.templates) names.push_back(e.name);
    if (round == 0) {
      EXPECT_THAT(names, ::testing::UnorderedElementsAre("t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9"));
    } else {
      EXPECT_THAT(names, ::testing::IsEmpty());
    }
  }
  // The lock file and the registry, nothing half-written beside them.
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir_.Join("xdg/quillet"))) files.push_back(e.path().filename());
  EXPECT_THAT(files, ::testing::UnorderedElementsAre("config.yaml", "config.yaml.lock"));
}

TEST_F(ConcurrentRegistryTest, TwoKeysSetAtOnceAreBothKept) {
  for (int trial = 0; trial < 12; ++trial) {
    // Each trial starts without a file, so the processes also compete to create it. Removing a
    // file that is not there is no error, which covers the first trial.
    fs::remove(configPath());
    // The engine and the limit differ in each trial (engine0 and 1m, then engine1 and 2m), so a
    // value left from an earlier trial cannot pass.
    const std::string engine = "engine" + std::to_string(trial);
    const std::string limit = std::to_string(trial + 1) + "m";
    auto results = runTogether({{"config", "set", "defaults.latex_engine", engine},
                                {"config", "set", "timeouts.tex", limit},
                                {"config", "set", "defaults.templates", "a,b"}});
    for (const auto& r : results) ASSERT_EQ(r.status, 0) << r.err;
    store::Config cfg = load();
    EXPECT_EQ(cfg.defaults.latex_engine, engine) << "trial " << trial;
    EXPECT_EQ(cfg.timeouts.tex, limit) << "trial " << trial;
    // The single argument "a,b" is stored as a list of two names.
    EXPECT_EQ(cfg.defaults.templates, (std::vector<std::string>{"a", "b"})) << "trial " << trial;
  }
}

// Read-only and linked registries, through the command a user types.
TEST_F(ConcurrentRegistryTest, ReadOnlyRegistryIsRefusedAndALinkIsWrittenThrough) {
  const std::string text = "defaults:\n    latex_engine: xelatex\ntemplates: []\n";
  dir_.WriteFile("xdg/quillet/config.yaml", text);
  ASSERT_EQ(::chmod(configPath().c_str(), 0444), 0);
  ProcessResult r = run({"config", "set", "defaults.latex_engine", "lualatex"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Failed to save config: failed to write config: open " + configPath() +
                               ": permission denied"));
  // A refused change must leave the content as it was, and the mode too, which would show if the
  // file had been replaced by a new one.
  EXPECT_EQ(ReadFile(configPath()), text);
  struct stat st;
  ASSERT_EQ(::stat(configPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);

  // A dangling link (a dotfile manager's, say) gets its target created and
  // stays a link.
  fs::remove(configPath());
  fs::create_directories(dir_.Join("dotfiles"));
  // A relative target is resolved from the link's own folder, so ../../ leads from xdg/quillet
  // back to dir_. The dotfiles folder exists, the file in it does not yet.
  fs::create_symlink("../../dotfiles/quillet.yaml", configPath());
  r = run({"config", "set", "defaults.latex_engine", "lualatex"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(configPath()));
  EXPECT_EQ(ReadFile(dir_.Join("dotfiles/quillet.yaml")), "defaults:\n    latex_engine: lualatex\ntemplates: []\n");

  // A link into a folder that does not exist is refused, and stays.
  fs::remove(configPath());
  fs::create_symlink(dir_.Join("gone/quillet.yaml"), configPath());
  r = run({"config", "set", "defaults.latex_engine", "lualatex"});
  EXPECT_EQ(r.status, 1);
  // The message names the target that could not be opened as well as the link, since the user
  // knows only the link's path.
  EXPECT_THAT(r.err, HasSubstr("failed to write config: open " + dir_.Join("gone/quillet.yaml") +
                               ": no such file or directory (the symbolic link " + configPath() +
                               " points there)"));
  EXPECT_TRUE(fs::is_symlink(configPath()));
  // The missing folder must not be created on the way to the failure.
  EXPECT_FALSE(fs::exists(dir_.Join("gone")));
}

}  // namespace
}  // namespace quillet::cli
