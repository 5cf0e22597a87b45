#include "src/base/file_system.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/faulty_file_system.h"
#include "testing/temp_dir.h"

namespace quillet::base {
namespace {

namespace fs = std::filesystem;
using quillet::testing::ReadFile;
using quillet::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void writeFile(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
}

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Renames between `root` and the rest of the tree fail as they would between
// two file systems (EXDEV), as if `root` were mounted from elsewhere.
class SeparateFileSystem : public FileSystem {
 public:
  explicit SeparateFileSystem(std::string root) : root_(std::move(root)) {}
  int Rename(const std::string& from, const std::string& to) override {
    if (inside(from) != inside(to)) {
      errno = EXDEV;
      return -1;
    }
    return FileSystem::Rename(from, to);
  }

 private:
  bool inside(const std::string& path) const { return path == root_ || path.starts_with(root_ + "/"); }
  std::string root_;
};

// A folder on a file system other than the temporary folder's: /dev/shm
// where that is a memory file system of its own, else a folder beside the
// temporary one that the file system seam keeps apart.
class OtherFileSystem {
 public:
  explicit OtherFileSystem(const fs::path& near) {
    struct stat shm {}, here {};
    if (::stat("/dev/shm", &shm) == 0 && ::stat(near.c_str(), &here) == 0 && shm.st_dev != here.st_dev) {
      path_ = fs::path("/dev/shm") / ("quillet-move-" + near.filename().string());
    } else {
      path_ = near.parent_path() / (near.filename().string() + "-other");
      separate_.emplace(path_.string());
      scoped_.emplace(*separate_);
    }
    fs::create_directories(path_);
  }
  ~OtherFileSystem() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  std::optional<SeparateFileSystem> separate_;
  std::optional<ScopedFileSystem> scoped_;
};

// The tree every move below carries: nested folders, modes, a symbolic link.
void makeTree(const fs::path& root) {
  fs::create_directories(root / "a" / "b");
  writeFile(root / "top.txt", "top");
  writeFile(root / "a" / "b" / "deep.txt", std::string(200 * 1024, 'x'));
  ::chmod((root / "top.txt").c_str(), 0640);
  ::chmod((root / "a").c_str(), 0750);
  fs::create_symlink("top.txt", root / "link");
}

TEST(MovePathTest, RenamesOnOneFileSystem) {
  TempDir d;
  makeTree(d.path() / "src");
  ASSERT_TRUE(MovePath(d.Join("src"), d.Join("dst")));
  EXPECT_FALSE(fs::exists(d.path() / "src"));
  EXPECT_EQ(ReadFile(d.path() / "dst" / "top.txt"), "top");
  EXPECT_TRUE(fs::is_symlink(d.path() / "dst" / "link"));  // a rename keeps everything
}

TEST(MovePathTest, CopiesAFolderAcrossFileSystems) {
  TempDir d;
  OtherFileSystem other(d.path());
  makeTree(other.path() / "src");

  auto st = MovePath((other.path() / "src").string(), d.Join("dst"));
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_FALSE(fs::exists(other.path() / "src"));
  EXPECT_EQ(ReadFile(d.path() / "dst" / "top.txt"), "top");
  EXPECT_EQ(ReadFile(d.path() / "dst" / "a" / "b" / "deep.txt"), std::string(200 * 1024, 'x'));
  EXPECT_EQ(modeOf(d.path() / "dst" / "top.txt"), 0640u);
  EXPECT_EQ(modeOf(d.path() / "dst" / "a"), 0750u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(d.path() / "dst" / "link")));  // only folders and files
  EXPECT_THAT(listing(d.path()), ElementsAre("dst"));                      // no staging left behind
}

TEST(MovePathTest, AFileAcrossFileSystemsReplacesTheTargetAsRenameWould) {
  TempDir d;
  OtherFileSystem other(d.path());
  writeFile(other.path() / "resume.pdf", "%PDF-new");
  const std::string target = d.WriteFile("out/resume.pdf", "%PDF-old");

  ASSERT_TRUE(MovePath((other.path() / "resume.pdf").string(), target));
  EXPECT_EQ(ReadFile(target), "%PDF-new");
  EXPECT_FALSE(fs::exists(other.path() / "resume.pdf"));
  EXPECT_THAT(listing(d.path() / "out"), ElementsAre("resume.pdf"));
}

TEST(MovePathTest, FailuresKeepTheSourceAndLeaveNothingBeside) {
  TempDir d;
  auto missing = MovePath(d.Join("nope"), d.Join("dst"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "rename " + d.Join("nope") + " " + d.Join("dst") + ": no such file or directory");

  OtherFileSystem other(d.path());
  makeTree(other.path() / "src");
  d.WriteFile("dst/occupied.txt", "kept");  // a folder that is not empty cannot be replaced
  auto st = MovePath((other.path() / "src").string(), d.Join("dst"));
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), HasSubstr("directory not empty"));
  EXPECT_EQ(ReadFile(other.path() / "src" / "top.txt"), "top");
  EXPECT_THAT(listing(d.path()), ElementsAre("dst"));
  EXPECT_THAT(listing(d.path() / "dst"), ElementsAre("occupied.txt"));
}

// A copy that fails part-way (the target's disk fills up) leaves the source
// whole, no target and no staging folder.
TEST(MovePathTest, AFailedCopyLeavesTheSourceAndNoTarget) {
  TempDir d;
  // Renames out of the source folder cross a file system (see SeparateFileSystem).
  class CrossingAndFull : public quillet::testing::FaultyFileSystem {
   public:
    explicit CrossingAndFull(std::string root) : root_(std::move(root)) { Fail(kWrite, ENOSPC, "deep.txt"); }
    int Rename(const std::string& from, const std::string& to) override {
      if (from.starts_with(root_ + "/") != to.starts_with(root_ + "/")) {
        errno = EXDEV;
        return -1;
      }
      return FaultyFileSystem::Rename(from, to);
    }

   private:
    std::string root_;
  } crossing(d.Join("other"));
  makeTree(d.path() / "other" / "src");
  fs::create_directories(d.path() / "out");
  base::ScopedFileSystem use(crossing);

  auto st = MovePath(d.Join("other/src"), d.Join("out/dst"));
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), ::testing::StartsWith("write " + d.Join("out") + "/.quillet-staging-"));
  EXPECT_THAT(st.error().message(), HasSubstr("/copy/a/b/deep.txt: no space left on device"));
  EXPECT_EQ(ReadFile(d.path() / "other" / "src" / "a" / "b" / "deep.txt"), std::string(200 * 1024, 'x'));
  EXPECT_TRUE(listing(d.path() / "out").empty());
}

}  // namespace
}  // namespace quillet::base
