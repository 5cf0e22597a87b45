/*
 * Checks the path functions, the purely textual ones with tables and the others against temporary
 * folders. Whatever the code reads from outside, such as HOME, XDG_CONFIG_HOME and the working
 * folder, is set by scoped objects inside the test that depends on it. The AssetPathTest fixture
 * starts with an application folder that holds nothing and with both asset variables unset, so a
 * test adds just the candidates it is about.
 */
#include "src/utils/paths.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace quillet::utils {
namespace {

using quillet::testing::ScopedCwd;
using quillet::testing::ScopedEnv;
using quillet::testing::TempDir;

TEST(PathsTest, CleanPath) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},          {"a/b/../c", "a/c"}, {"/a//b/", "/a/b"}, {"/../x", "/x"},
      {"../../x", "../../x"}, {"./", "."},     {"/", "/"},         {"a/./b/.", "a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(PathsTest, ParentDir) {
  // The empty path has no slash and so gives "." like any bare name.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {{"a", "."}, {"/a", "/"}, {"/a/b", "/a"}, {"a/b/c.yaml", "a/b"}, {"", "."}};
  for (const auto& c : cases) EXPECT_EQ(ParentDir(c.in), c.want) << c.in;
}

TEST(PathsTest, ResolvePath) {
  TempDir home;
  std::filesystem::create_directories(home.path() / "w");
  ScopedEnv env("HOME", home.path().string());
  // The working folder lies below the home folder, so a result shows which of the two was used: h
  // + "/w/x" for a relative path, h + "/cv" for a tilde.
  ScopedCwd cwd(home.path() / "w");
  const std::string h = home.path().string();
  EXPECT_EQ(*ResolvePath(""), "");
  EXPECT_EQ(*ResolvePath("relative/../x"), h + "/w/x");
  EXPECT_EQ(*ResolvePath("~"), h);
  EXPECT_EQ(*ResolvePath("~/cv"), h + "/cv");
  // Only the first character is looked at: no lookup of other users.
  EXPECT_EQ(*ResolvePath("~bob/cv"), h + "/bob/cv");
  EXPECT_EQ(*ResolvePath("/a/./b/"), "/a/b");
}

TEST(PathsTest, ResolvePathWithoutHomeFails) {
  ScopedEnv env("HOME", std::nullopt);
  auto r = ResolvePath("~/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "$HOME is not defined");
}

TEST(PathsTest, AppConfigDir) {
  {
    // HOME is left alone here because it is not read when the XDG variable has a value.
    ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg/conf");
    EXPECT_EQ(AppConfigDir(), "/xdg/conf/quillet");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(AppConfigDir(), "/home/u/.config/quillet");
  }
  {
    // With both unset UserConfigDir fails, and AppConfigDir reports that as "".
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(AppConfigDir(), "");
  }
}

class AssetPathTest : public ::testing::Test {
 protected:
  // Must stay the first member: the initializer of xdg_ calls root_.Join, and members are built in
  // the order of declaration.
  TempDir root_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", root_.Join("config")};
  ScopedEnv templates_{"RESUME_TEMPLATES_DIR", std::nullopt};
  ScopedEnv assets_{"RESUME_ASSETS_DIR", std::nullopt};
};

// Both folders hold the asset, so only the order of candidates decides. `rel` keeps its
// "templates/" part below the folder named by the variable.
TEST_F(AssetPathTest, TemplatesDirWinsOverAppDir) {
  root_.WriteFile("d/templates/classic/metadata.yml", "name: classic\n");
  root_.WriteFile("config/quillet/templates/classic/metadata.yml", "name: classic\n");
  ScopedEnv t("RESUME_TEMPLATES_DIR", root_.Join("d"));
  EXPECT_EQ(*ResolveAssetPath("templates/classic"), root_.Join("d/templates/classic"));
}

TEST_F(AssetPathTest, OnlyTemplatesDirConsultedWhenBothSet) {
  root_.WriteFile("a/templates/x/metadata.yml", "");
  // This folder is not created; a value that is not blank is enough to keep RESUME_ASSETS_DIR from
  // being read.
  ScopedEnv t("RESUME_TEMPLATES_DIR", root_.Join("empty"));
  ScopedEnv a("RESUME_ASSETS_DIR", root_.Join("a"));
  ScopedCwd cwd(root_.path());
  EXPECT_NE(*ResolveAssetPath("templates/x"), root_.Join("a/templates/x"));
}

TEST_F(AssetPathTest, BlankTemplatesDirFallsBackToAssetsDir) {
  root_.WriteFile("a/templates/x/metadata.yml", "");
  ScopedEnv t("RESUME_TEMPLATES_DIR", "  \t ");
  // The blanks around the folder name must be trimmed, or the path would not be found.
  ScopedEnv a("RESUME_ASSETS_DIR", " " + root_.Join("a") + " ");
  EXPECT_EQ(*ResolveAssetPath("templates/x"), root_.Join("a/templates/x"));
}

TEST_F(AssetPathTest, WalksUpFromWorkingDir) {
  root_.WriteFile("project/templates/t/metadata.yml", "");
  // "sub" has no templates of its own, so the first step of the walk misses and the second, in
  // "project", finds them.
  std::filesystem::create_directories(root_.path() / "project/sub");
  ScopedCwd cwd(root_.path() / "project/sub");
  EXPECT_EQ(*ResolveAssetPath("templates"), root_.Join("project/templates"));
}

TEST_F(AssetPathTest, NothingFoundGivesWorkingDirJoin) {
  std::filesystem::create_directories(root_.path() / "w");
  ScopedCwd cwd(root_.path() / "w");
  // The walk goes on through the real folders up to "/" and from the executable's folder, so the
  // name must be one that exists in none of them.
  std::string got = *ResolveAssetPath("no-such-asset-folder-xyz");
  EXPECT_EQ(got, root_.Join("w/no-such-asset-folder-xyz"));
  EXPECT_FALSE(DirExists(got));
  EXPECT_EQ(*ResolveAssetPath(""), "");
}

TEST_F(AssetPathTest, AbsoluteExistingPathReturnedAsIs) {
  std::string f = root_.WriteFile("abs/file.txt", "x");
  EXPECT_EQ(*ResolveAssetPath(f), f);
}

TEST(PathsTest, FileAndDirExistFollowLinks) {
  TempDir d;
  std::string file = d.WriteFile("real.yml", "x");
  std::filesystem::create_symlink(file, d.path() / "metadata.yml");
  // stat follows the link to a target that is not there and fails, which counts as false.
  std::filesystem::create_symlink(d.path() / "missing", d.path() / "dangling");
  EXPECT_TRUE(FileExists(d.Join("metadata.yml")));
  EXPECT_FALSE(FileExists(d.Join("dangling")));
  EXPECT_FALSE(FileExists(d.path().string()));
  EXPECT_TRUE(DirExists(d.path().string()));
  EXPECT_FALSE(DirExists(file));
}

TEST(PathsTest, EnsureDirCreatesAncestors) {
  TempDir d;
  std::string deep = d.Join("a/b/c");
  ASSERT_TRUE(EnsureDir(deep));
  EXPECT_TRUE(DirExists(deep));
  EXPECT_TRUE(EnsureDir(deep));  // existing is fine
  auto perms = std::filesystem::status(deep).permissions();
  // mkdir asks for 0755 and the umask can only take bits away, so write permission for others
  // cannot appear under any umask.
  EXPECT_EQ(perms & std::filesystem::perms::others_write, std::filesystem::perms::none);
  std::string file = d.WriteFile("f", "x");
  // The parent is a regular file, so the recursive call for it fails and no mkdir is tried.
  EXPECT_FALSE(EnsureDir(file + "/sub"));
}

TEST(PathsTest, ExecutableDirIsAbsoluteFolder) {
  auto dir = GetExecutableDir();
  ASSERT_TRUE(dir);
  // Where the test binary lies depends on the build, so only the form of the result is checked.
  EXPECT_EQ((*dir)[0], '/');
  EXPECT_TRUE(DirExists(*dir));
}

}  // namespace
}  // namespace quillet::utils
