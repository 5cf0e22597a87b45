/*
 * Exercises the template registry from small to large: splitting references, comparing versions,
 * editing a Config in memory, then loading, saving and locking it on disk. The in-memory tests
 * fill the entry list directly or go through Add, which checks the folder on disk first. The file
 * tests share a fixture that points XDG_CONFIG_HOME into a temporary folder, so that load, save
 * and lock meet at one private path. Error messages are compared as text, mostly in full, so
 * rewording one in the store breaks a test here. The last part forks a child under another user id
 * and needs root.
 */
#include "src/store/registry.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "src/store/fileio.h"
#include "testing/faulty_file_system.h"
#include "testing/temp_dir.h"

namespace quillet::store {
namespace {

namespace fs = std::filesystem;
using quillet::testing::ReadFile;
using quillet::testing::ScopedEnv;
using quillet::testing::TempDir;

// The outer blanks go first, then the last colon with text on both sides splits the reference.
// "a:b:c" gives "a:b" and "c", while ":v1" and "name:" have an empty side and stay whole as the
// name. Blanks next to the splitting colon survive, so "  spaced : 1 \t" gives "spaced " and " 1".
TEST(TemplateRefTest, SplitsAtTheLastInnerColon) {
  struct Case {
    const char* ref;
    const char* name;
    const char* version;
  } cases[] = {
      {"modern-html:v1.2.0", "modern-html", "v1.2.0"},
      {"modern-html", "modern-html", ""},
      {"a:b:c", "a:b", "c"},
      {":v1", ":v1", ""},
      {"name:", "name:", ""},
      {"  spaced : 1 \t", "spaced ", " 1"},
      {"", "", ""},
      {":", ":", ""},
  };
  for (const auto& c : cases) {
    auto [name, version] = ParseTemplateRef(c.ref);
    EXPECT_EQ(name, c.name) << c.ref;
    EXPECT_EQ(version, c.version) << c.ref;
  }
}

TEST(VersionTest, Parts) {
  struct Case {
    const char* v;
    int64_t a, b, c;
  } cases[] = {
      {"v1.10.0", 1, 10, 0}, {"2", 2, 0, 0},       {"1.2.3-beta", 1, 2, 0}, {"", 0, 0, 0},
      {"1.2.3.4", 1, 2, 0},  {"vv1", 0, 0, 0},     {"+1.-2.3", 1, -2, 3},   {"x.1", 0, 1, 0},
      {"1..3", 1, 0, 3},     {"V1.2", 0, 2, 0},    {"1.2.", 1, 2, 0},
      {"99999999999999999999.1", 0, 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseVersionParts(c.v), std::make_tuple(c.a, c.b, c.c)) << c.v;
  }
}

// The result is the difference of the first parts that differ, not just a sign: "3.1" against
// "1.5" gives 3 - 1 = 2, and patch 3 against 10 gives -7. A suffix turns its part into 0, which
// makes "1.2.3-rc1" equal to "1.2.0".
TEST(VersionTest, Compare) {
  EXPECT_GT(compareVersions("v1.10.0", "v1.9.9"), 0);
  EXPECT_LT(compareVersions("1.9.9", "1.10.0"), 0);
  EXPECT_EQ(compareVersions("1.2.3-rc1", "1.2.0"), 0);
  EXPECT_EQ(compareVersions("v2.0.0", "2.0.0"), 0);
  EXPECT_EQ(compareVersions("", "0.0.0"), 0);
  EXPECT_EQ(compareVersions("3.1", "1.5"), 2);
  EXPECT_EQ(compareVersions("1.2.3", "1.2.10"), -7);
  // The two ends of the int64_t range differ by more than the type can hold, so a plain
  // subtraction would overflow. Just the sign is checked here.
  EXPECT_LT(compareVersions("-9223372036854775808", "9223372036854775807"), 0);
  EXPECT_GT(compareVersions("9223372036854775807", "-9223372036854775808"), 0);
}

// A folder with a metadata.yml, as Add requires.
std::string templateDir(const TempDir& root, const std::string& rel) {
  // The folder comes into being through this write, so WriteFile has to make the missing parents.
  root.WriteFile(rel + "/metadata.yml", "format: html\n");
  return root.Join(rel);
}

TEST(ConfigTest, LookupPicksExactOrHighestVersion) {
  Config c;
  // Filling the list directly skips Add and its check on disk, which is why these paths need not
  // exist.
  c.templates = {{"modern", "v1.9.0", "/a"}, {"modern", "v1.10.0", "/b"}, {"modern", "", "/c"},
                 {"other", "v2.0.0", "/d"},  {"other", "2.0.0", "/e"}};
  // Compared as numbers, 1.10.0 is above 1.9.0; compared as text, "v1.9.0" would win. The entry
  // without a version counts as 0.0.0 and loses to both.
  EXPECT_EQ(c.Lookup("modern", "")->path, "/b");
  EXPECT_EQ(c.Lookup("modern", "v1.9.0")->path, "/a");
  // An asked-for version must match as text, so the missing "v" makes this a miss although the
  // numbers agree.
  EXPECT_FALSE(c.Lookup("modern", "1.9.0"));
  EXPECT_FALSE(c.Lookup("Modern", ""));
  // Equal numeric versions: the earlier entry wins.
  EXPECT_EQ(c.Lookup("other", "")->path, "/d");
  // Entries without a version tie at 0.0.0, and the first must still be found. A search that
  // starts from 0.0.0 and accepts only something higher would return nothing here.
  Config only_empty;
  only_empty.templates = {{"x", "", "/1"}, {"x", "", "/2"}};
  EXPECT_EQ(only_empty.Lookup("x", "")->path, "/1");
  EXPECT_FALSE(Config{}.Lookup("x", ""));
}

TEST(ConfigTest, AddResolvesAndRefusesDuplicates) {
  TempDir home;
  ScopedEnv env("HOME", home.path().string());
  templateDir(home, "tpl/x");
  Config c;
  // The stored path is the expanded one: "~" becomes HOME and the trailing slash is dropped, as
  // the check on List shows.
  ASSERT_TRUE(c.Add("x", "", "~/tpl/x/"));
  ASSERT_EQ(c.List().size(), 1u);
  EXPECT_EQ(c.List()[0].path, home.Join("tpl/x"));
  // A different version of the same name is fine; the same pair is not.
  ASSERT_TRUE(c.Add("x", "1.0.0", home.Join("tpl/x")));
  // Name and version together form the key. The empty version is a value of its own, so it
  // collides with the first entry and not with "1.0.0".
  auto dup = c.Add("x", "", home.Join("tpl/x"));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(),
            "template \"x\" version \"\" already registered (path: " + home.Join("tpl/x") + ")");
  // The refused call must leave the list as it was, with the two accepted entries.
  EXPECT_EQ(c.List().size(), 2u);
}

TEST(ConfigTest, AddNeedsARegularMetadataFile) {
  TempDir root;
  fs::create_directories(root.path() / "nometa");
  // Here metadata.yml exists but is a folder, so a bare check for existence would accept it.
  fs::create_directories(root.path() / "dirmeta/metadata.yml");
  Config c;
  for (const char* rel : {"nometa", "dirmeta", "missing"}) {
    auto st = c.Add("n", "", root.Join(rel));
    ASSERT_FALSE(st) << rel;
    EXPECT_EQ(st.error().message(), "template directory missing metadata.yml: " + root.Join(rel));
  }
  EXPECT_TRUE(c.List().empty());
  // Without HOME the "~" cannot be expanded, and the call fails on the path before it gets to look
  // for metadata.yml.
  ScopedEnv no_home("HOME", std::nullopt);
  auto st = c.Add("n", "", "~/x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "failed to resolve path: $HOME is not defined");
}

// With a version, Remove takes the entry of that name and version; with an empty one it takes each
// entry of the name. From four entries the first call leaves three, and the second drops both
// "v1.9.0" and the one without a version, leaving "keep".
TEST(ConfigTest, RemoveMatchesNameAndOptionalVersion) {
  Config c;
  c.templates = {{"modern", "v1.9.0", "/a"}, {"keep", "", "/k"}, {"modern", "v1.10.0", "/b"}, {"modern", "", "/c"}};
  ASSERT_TRUE(c.Remove("modern", "v1.10.0"));
  ASSERT_EQ(c.List().size(), 3u);
  ASSERT_TRUE(c.Remove("modern", ""));
  ASSERT_EQ(c.List().size(), 1u);
  EXPECT_EQ(c.List()[0].name, "keep");

  // The message mentions a version only when one was asked for, so the two misses read
  // differently.
  auto missing = c.Remove("modern", "v9");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "template \"modern\" version \"v9\" not found in config");
  auto absent = c.Remove("ghost", "");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message(), "template \"ghost\" not found in config");
  EXPECT_EQ(c.List().size(), 1u);
}

// Problems come in the order of the entries, followed by those of the default templates. Within
// one entry the duplicate report precedes the one about its path: the second "gone" yields both
// lines, the second "good" just the duplicate, since its folder is fine.
TEST(ConfigTest, ValidateReportsInOrder) {
  TempDir root;
  std::string good = templateDir(root, "good");
  fs::create_directories(root.path() / "empty");
  root.WriteFile("file", "x");
  Config c;
  c.templates = {
      {"good", "1.0.0", good},
      {"good", "1.0.0", good},
      {"empty", "v1.0.0", root.Join("empty")},
      {"gone", "", root.Join("gone")},
      {"file", "2", root.Join("file")},
      {"gone", "", root.Join("gone")},
  };
  // Defaults are matched by name alone: "good:9.9" passes although just 1.0.0 is registered, and
  // "gone" passes although its folder is missing. The quote in the last name checks that the
  // message escapes it.
  c.defaults.templates = {"good:9.9", "ghost:v1", "gone", "we\"ird"};
  std::vector<std::string> want = {
      "duplicate template entry: \"good\" version \"1.0.0\"",
      "template \"empty\" (vv1.0.0): missing metadata.yml at " + root.Join("empty"),
      "template \"gone\" (v): path does not exist: " + root.Join("gone"),
      "template \"file\" (v2): path does not exist: " + root.Join("file"),
      "duplicate template entry: \"gone\" version \"\"",
      "template \"gone\" (v): path does not exist: " + root.Join("gone"),
      "default template \"ghost:v1\" is not registered",
      "default template \"we\\\"ird\" is not registered",
  };
  EXPECT_EQ(c.Validate(), want);
  EXPECT_TRUE(Config{}.Validate().empty());
}

// A private configuration folder per test.
class RegistryFileTest : public ::testing::Test {
 protected:
  // Spelled out by hand rather than taken from ConfigPath(), so that the tests can hold the two
  // against each other.
  std::string configPath() const { return root_.Join("xdg/quillet/config.yaml"); }

  // Must stay declared before xdg_, whose initializer calls root_.Join. Members are destroyed in
  // reverse order, so the variable's guard also ends before the folder's.
  TempDir root_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", root_.Join("xdg")};
};

TEST_F(RegistryFileTest, PathFollowsTheApplicationFolder) {
  EXPECT_EQ(ConfigPath(), configPath());
  // These guards override the fixture's variable for the rest of the test. With neither variable
  // set there is no path: loading still gives an empty registry, but saving has nowhere to go and
  // must say so.
  ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(ConfigPath(), "");
  auto loaded = LoadConfig();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->templates.empty());
  auto saved = SaveConfig(Config{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "could not determine config path");
}

TEST_F(RegistryFileTest, MissingFileIsAnEmptyRegistry) {
  auto c = LoadConfig();
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_TRUE(c->List().empty());
  EXPECT_FALSE(c->Lookup("modern-html", ""));
  EXPECT_TRUE(c->Validate().empty());
  // Reading must not create anything; the folder first appears with a save.
  EXPECT_FALSE(fs::exists(root_.Join("xdg/quillet")));
}

TEST_F(RegistryFileTest, RoundTripsThroughTheFile) {
  std::string dir = templateDir(root_, "tpl/modern");
  Config c;
  ASSERT_TRUE(c.Add("modern", "1.0.0", dir));
  c.defaults.templates = {"modern", "a"};
  c.defaults.output_dir = "/out";
  ASSERT_TRUE(SaveConfig(c));

  struct stat st;
  ASSERT_EQ(::stat(configPath().c_str(), &st), 0);
  // The process mask can be read only by setting it, hence the pair of calls that puts it straight
  // back. The expected modes depend on it: a mask of 077 turns 0644 into 0600 and 0755 into 0700.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);
  ASSERT_EQ(::stat(root_.Join("xdg/quillet").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask);
  // Pins the exact text: the order of the keys, the indentation by four, and that an unset field
  // such as latex_engine is left out.
  EXPECT_EQ(ReadFile(configPath()),
            "defaults:\n"
            "    templates:\n"
            "        - modern\n"
            "        - a\n"
            "    output_dir: /out\n"
            "templates:\n"
            "    - name: modern\n"
            "      version: 1.0.0\n"
            "      path: " + dir + "\n");

  auto back = LoadConfig();
  ASSERT_TRUE(back) << back.error().message();
  // The empty version removes the 1.0.0 entry too. The defaults still list "modern" afterwards,
  // because Remove does not touch them.
  ASSERT_TRUE(back->Remove("modern", ""));
  ASSERT_TRUE(SaveConfig(*back));
  auto again = LoadConfig();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->templates.empty());
  EXPECT_EQ(again->defaults.templates, (std::vector<std::string>{"modern", "a"}));
  // Nothing but the registry is left in its folder.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root_.Join("xdg/quillet"))) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"config.yaml"});
}

TEST_F(RegistryFileTest, EmptyRecordKeepsBothKeys) {
  ASSERT_TRUE(SaveConfig(Config{}));
  // Both top-level keys are written even when there is nothing under them, as an empty map and an
  // empty list.
  EXPECT_EQ(ReadFile(configPath()), "defaults: {}\ntemplates: []\n");
  auto back = LoadConfig();
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->templates.empty());
  EXPECT_TRUE(back->defaults.templates.empty());
}

TEST_F(RegistryFileTest, BadFilesFailToLoad) {
  root_.WriteFile("xdg/quillet/config.yaml", "templates: [\n");
  auto syntax = LoadConfig();
  ASSERT_FALSE(syntax);
  // Only the start is compared, which leaves the line number and the parser's own wording open.
  EXPECT_TRUE(syntax.error().message().starts_with("failed to parse config: yaml: line ")) << syntax.error().message();

  root_.WriteFile("xdg/quillet/config.yaml", "templates:\n  - name: [a]\n");
  auto types = LoadConfig();
  ASSERT_FALSE(types);
  EXPECT_EQ(types.error().message(),
            "failed to parse config: yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into string");

  // The file has to go first, since a folder cannot be created under a name that a regular file
  // holds.
  fs::remove(configPath());
  fs::create_directories(configPath());
  auto dir = LoadConfig();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "failed to read config: read " + configPath() + ": is a directory");
  // A folder in the registry's place must be reported as an open error and left there, not
  // replaced.
  auto save = SaveConfig(Config{});
  ASSERT_FALSE(save);
  EXPECT_EQ(save.error().message(), "failed to write config: open " + configPath() + ": is a directory");
  EXPECT_TRUE(fs::is_directory(configPath()));
}

TEST_F(RegistryFileTest, ConfigFolderThatIsAFileFails) {
  root_.WriteFile("xdg/quillet", "not a folder");
  auto save = SaveConfig(Config{});
  ASSERT_FALSE(save);
  EXPECT_TRUE(save.error().message().starts_with("failed to create config directory: ")) << save.error().message();
  // A parent that is not a folder gives a different error from a missing file, so it must not pass
  // for an empty registry.
  auto load = LoadConfig();
  ASSERT_FALSE(load);
  EXPECT_EQ(load.error().message(), "failed to read config: open " + configPath() + ": not a directory");
}

// Writing in place would truncate the registry before the new bytes are
// down; a failed write must leave the previous file as it was.
TEST_F(RegistryFileTest, FailedWriteKeepsThePreviousRegistry) {
  const std::string old_text = "templates:\n    - name: precious\n      path: /p\n";
  root_.WriteFile("xdg/quillet/config.yaml", old_text);
  Config big;
  // Makes the new text far longer than the old one, so a partly replaced file would show.
  big.templates.assign(200, TemplateEntry{"entry", "1.0.0", "/some/long/path/to/a/template"});

  // Every write fails as on a file that may grow no further (EFBIG).
  base::Status st;
  {
    // The block limits the faulty file system to the save; the checks below read the real one
    // again. `use` refers to `faulty`, so it is declared after it and ends before it.
    quillet::testing::FaultyFileSystem faulty;
    faulty.Fail(quillet::testing::FaultyFileSystem::kWrite, EFBIG);
    base::ScopedFileSystem use(faulty);
    st = SaveConfig(big);
  }

  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().starts_with("failed to write config: write ")) << st.error().message();
  EXPECT_EQ(ReadFile(configPath()), old_text);
  // Whatever the failed save made beside the registry must be gone again.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root_.Join("xdg/quillet"))) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"config.yaml"});
}

TEST_F(RegistryFileTest, SavingKeepsALinkAndTheFileMode) {
  root_.WriteFile("dotfiles/config.yaml", "defaults: {}\ntemplates: []\n");
  fs::create_directories(root_.Join("xdg/quillet"));
  // The registry's path is a link to a file kept elsewhere. A save that renamed a new file over
  // this path would replace the link and leave the linked file stale.
  fs::create_symlink(root_.Join("dotfiles/config.yaml"), configPath());
  ::chmod(root_.Join("dotfiles/config.yaml").c_str(), 0600);
  Config c;
  c.defaults.latex_engine = "xelatex";
  ASSERT_TRUE(SaveConfig(c));
  EXPECT_TRUE(fs::is_symlink(configPath()));
  EXPECT_EQ(ReadFile(root_.Join("dotfiles/config.yaml")), "defaults:\n    latex_engine: xelatex\ntemplates: []\n");
  struct stat st;
  ASSERT_EQ(::stat(root_.Join("dotfiles/config.yaml").c_str(), &st), 0);
  // The mode of the existing file is kept; the 0644 of a newly made registry would open a private
  // file to others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// How a write meets what is already at the registry's path.
TEST_F(RegistryFileTest, ReadOnlyFilesAndLinks) {
  const std::string old_text = "defaults: {}\ntemplates: []\n";
  Config c;
  c.defaults.latex_engine = "xelatex";
  const std::string new_text = "defaults:\n    latex_engine: xelatex\ntemplates: []\n";
  fs::create_directories(root_.Join("xdg/quillet"));
  fs::create_directories(root_.Join("dotfiles/sub"));
  // Each row starts with nothing at the registry's path, builds its own obstacle in `setup`, and
  // then saves the same record.
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string error;   // "" when the save succeeds
    std::string target;  // the file holding the new text on success
  } cases[] = {
      {"read-only file (even for root)",
       [&] {
         // Root may open a 0444 file for writing, so an attempt to open it would not fail there.
         // The refusal has to come from the mode bits.
         root_.WriteFile("xdg/quillet/config.yaml", old_text);
         ::chmod(configPath().c_str(), 0444);
       },
       "failed to write config: open " + configPath() + ": permission denied", ""},
      {"dangling relative link, through a second link",
       [&] {
         // A relative link counts from the folder it lies in: the first leads from xdg/quillet to
         // dotfiles/hop.yaml, the second from dotfiles to sub/quillet.yaml. That file does not
         // exist yet, and the save must create it there with both links kept.
         fs::create_symlink("../../dotfiles/hop.yaml", configPath());
         fs::create_symlink("sub/quillet.yaml", root_.Join("dotfiles/hop.yaml"));
       },
       "", root_.Join("dotfiles/sub/quillet.yaml")},
      {"link to a read-only file",
       [&] {
         root_.WriteFile("dotfiles/ro.yaml", old_text);
         ::chmod(root_.Join("dotfiles/ro.yaml").c_str(), 0400 & ~0222);
         // The error names the file at the end of the link, which is the one whose mode is in the
         // way.
         fs::create_symlink(root_.Join("dotfiles/ro.yaml"), configPath());
       },
       "failed to write config: open " + root_.Join("dotfiles/ro.yaml") + ": permission denied", ""},
      {"link loop",
       [&] {
         // The two links point at each other, so following them never reaches a file. The error
         // then names the registry's own path.
         fs::create_symlink(root_.Join("dotfiles/b.yaml"), root_.Join("dotfiles/a.yaml"));
         fs::create_symlink(root_.Join("dotfiles/a.yaml"), root_.Join("dotfiles/b.yaml"));
         fs::create_symlink(root_.Join("dotfiles/a.yaml"), configPath());
       },
       "failed to write config: open " + configPath() + ": too many levels of symbolic links", ""},
  };
  for (const auto& c_ : cases) {
    // Removes the link itself and not what it points to. On the first pass there is nothing to
    // remove, which is no error.
    fs::remove(configPath());
    c_.setup();
    auto st = SaveConfig(c);
    if (c_.error.empty()) {
      ASSERT_TRUE(st) << c_.name << ": " << st.error().message();
      EXPECT_TRUE(fs::is_symlink(configPath())) << c_.name;
      EXPECT_EQ(ReadFile(c_.target), new_text) << c_.name;
      auto back = LoadConfig();
      ASSERT_TRUE(back) << c_.name;
      EXPECT_EQ(back->defaults.latex_engine, "xelatex") << c_.name;
    } else {
      ASSERT_FALSE(st) << c_.name;
      EXPECT_EQ(st.error().message(), c_.error) << c_.name;
      // is_regular_file follows links, and on the loop it would throw without the error code. With
      // it the result is false and the row skips the check of the old text.
      std::error_code ec;
      if (fs::is_regular_file(configPath(), ec)) {
        EXPECT_EQ(ReadFile(configPath()), old_text) << c_.name;
      }
    }
  }
}

TEST_F(RegistryFileTest, TheLockIsHeldByOneAtATime) {
  auto first = LockConfig();
  ASSERT_TRUE(first) << first.error().message();
  // The lock lives in a file of its own beside the registry, not on the registry itself.
  EXPECT_TRUE(fs::exists(root_.Join("xdg/quillet/config.yaml.lock")));
  std::atomic<bool> second_held{false};
  std::thread other([&] {
    auto second = LockConfig();  // its own open file: excluded like another process
    ASSERT_TRUE(second) << second.error().message();
    second_held = true;
  });
  // Gives the other thread time to reach the lock. If it has not started by then, the check below
  // still holds, so a slow machine cannot make the test fail here.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(second_held);
  // A holder that never lets go ends the wait with an error, not a hang.
  auto late = LockConfig(std::chrono::milliseconds(200));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "failed to lock config: lock " + root_.Join("xdg/quillet/config.yaml.lock") +
                                        ": still held by another process after 200ms");
  // Has to come before the join: the other thread waits for this lock, and joining first would
  // wait on it in turn.
  first = FileLock();  // releases
  other.join();
  EXPECT_TRUE(second_held);

  fs::remove(root_.Join("xdg/quillet/config.yaml.lock"));
  // Writing a file below this name turns the lock's path into a folder, which cannot be opened as
  // a lock file.
  root_.WriteFile("xdg/quillet/config.yaml.lock/x", "a folder in the way");
  auto blocked = LockConfig();
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(),
            "failed to lock config: open " + root_.Join("xdg/quillet/config.yaml.lock") + ": is a directory");
}

// What FileLock::Acquire gives a process of another user (nobody) on
// `path`: "" when it took the lock, else the error's message.
std::string lockAsNobody(const std::string& path, std::chrono::milliseconds limit) {
  // The child reports through this pipe, because its memory is separate from the parent's after
  // the fork.
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    // The group has to change first; once the user id is given up, the process may no longer
    // change its group. Exit code 2 tells the parent that the lock was not tried at all.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
    auto lock = FileLock::Acquire(path, limit);
    std::string message = lock ? "" : lock.error().message();
    (void)!::write(out[1], message.data(), message.size());
    // _exit skips the exit handlers and the destructors of objects copied from the test process,
    // which must run just once, in the parent.
    _exit(0);
  }
  ::close(out[1]);
  std::string message;
  char buf[512];
  // Reads until the write end is closed on both sides, which is why the parent closes its own copy
  // first. A taken lock sends no bytes, so the message stays empty.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) message.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child could not run as nobody";
  return message;
}

// A lock file root left behind (a run with sudo) does not block a user's
// config edits, and still excludes: the user's lock and root's are one.
TEST(FileLockTest, LockFileOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // The other user needs the search bit (0001) on each folder above the file. Without it the child
  // would fail on the path instead of the lock, so the test is skipped.
  for (auto p = dir.path().parent_path(); p != p.root_path(); p = p.parent_path()) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & 0001) == 0) GTEST_SKIP() << p << " is closed to other users";
  }
  const std::string path = dir.Join("config.yaml.lock");
  {
    auto made = FileLock::Acquire(path, std::chrono::milliseconds(200));  // created by root, mode 0644
    ASSERT_TRUE(made) << made.error().message();
    // Held by root: the other user waits and is told so.
    EXPECT_EQ(lockAsNobody(path, std::chrono::milliseconds(200)),
              "lock " + path + ": still held by another process after 200ms");
  }
  // Released: the other user takes it, though it may not write the file.
  EXPECT_EQ(lockAsNobody(path, std::chrono::milliseconds(200)), "");
  // Not even readable: a message that says what to do.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  // With mode 0600 the other user cannot open the file even for reading, so the call fails at once
  // on the open and does not wait for the lock.
  EXPECT_EQ(lockAsNobody(path, std::chrono::milliseconds(200)),
            "open " + path + ": permission denied (the lock file belongs to another user; remove it to go on)");
}

}  // namespace
}  // namespace quillet::store
