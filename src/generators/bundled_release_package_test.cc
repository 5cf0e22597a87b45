// scripts/package-templates: the release archive of the bundled templates is
// the same byte for byte on every run, holds one folder per template, and is
// what the installer installs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "src/generators/bundled_testing.h"
#include "src/generators/catalogue.h"
#include "src/store/installer.h"
#include "src/store/installer_testing.h"
#include "testing/temp_dir.h"

namespace quillet::generators {
namespace {

namespace fs = std::filesystem;
using bundled::Quote;
using quillet::testing::ReadFile;
using quillet::testing::TempDir;

const std::vector<std::string> kBundled = {"classic-html", "modern-docx", "modern-html", "modern-latex",
                                           "modern-markdown"};

// A copy of the script and the templates, so that the archive is written
// into a folder of the test's own instead of the repository's dist/.
class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(repo_.Join("scripts"));
    fs::copy(bundled::RepoRoot() / "scripts/package-templates", repo_.Join("scripts/package-templates"));
    fs::copy(bundled::RepoRoot() / "templates", repo_.Join("templates"), fs::copy_options::recursive);
  }

  int Package(const std::string& version) {
    return std::system((Quote(repo_.Join("scripts/package-templates")) + " " + Quote(version) + " >/dev/null 2>&1").c_str());
  }
  std::string Archive() const { return ReadFile(repo_.Join("dist/templates.tar.gz")); }

  TempDir repo_;
};

TEST_F(PackageTest, SameBytesOnEveryRun) {
  ASSERT_EQ(Package("v1.2.3"), 0);
  std::string first = Archive();
  ASSERT_FALSE(first.empty());
  // New modification times, a different umask and editor litter change nothing.
  fs::last_write_time(repo_.Join("templates/modern-html/template.html"),
                      fs::file_time_type::clock::now() - std::chrono::hours(30));
  fs::permissions(repo_.Join("templates/modern-latex/template.tex"), fs::perms::group_write, fs::perm_options::add);
  std::ofstream(repo_.Join("templates/modern-html/.template.html.swp")) << "x";
  std::ofstream(repo_.Join("templates/modern-html/template.html~")) << "x";
  ASSERT_EQ(Package("1.2.3"), 0);  // the leading v is added
  EXPECT_EQ(Archive(), first);

  std::string listing = bundled::Run("tar -tzvf " + Quote(repo_.Join("dist/templates.tar.gz")));
  EXPECT_EQ(listing.find(".swp"), std::string::npos);
  EXPECT_EQ(listing.find("template.html~"), std::string::npos);
  EXPECT_EQ(listing.find("rw-rw"), std::string::npos) << listing;
  std::string names = bundled::Run("tar -tzf " + Quote(repo_.Join("dist/templates.tar.gz")) + " | cut -d/ -f1 | uniq");
  EXPECT_EQ(names, "VERSION\nclassic-html\nmodern-docx\nmodern-html\nmodern-latex\nmodern-markdown\n");
}

TEST_F(PackageTest, RefusesABadVersion) {
  EXPECT_NE(Package(""), 0);
  EXPECT_NE(Package("latest"), 0);
  EXPECT_NE(Package("1.2"), 0);
  EXPECT_FALSE(fs::exists(repo_.Join("dist/templates.tar.gz")));
}

TEST_F(PackageTest, TheInstallerInstallsTheArchive) {
  ASSERT_EQ(Package("v1.2.3"), 0);
  store::testing::FakeGitHub github;
  github.ServeArchive("v1.2.3", Archive());
  auto placed = store::Install({.version = "1.2.3"});
  ASSERT_TRUE(placed) << placed.error().message();
  std::vector<std::string> names;
  for (const auto& t : *placed) {
    names.push_back(t.name);
    EXPECT_EQ(t.version, "1.2.3");
    auto loaded = loadTemplateFromFS(t.path, t.name);
    ASSERT_TRUE(loaded) << t.name << ": " << loaded.error().message();
    EXPECT_EQ(loaded->name, t.name);
  }
  EXPECT_EQ(names, kBundled);
  EXPECT_TRUE(fs::is_regular_file(fs::path(store::VersionedTemplateDir("modern-docx", "1.2.3")) /
                                  "docx_scaffold/word/numbering.xml"));
  // The page the Word template's PDF is printed from travels with it.
  EXPECT_TRUE(fs::is_regular_file(fs::path(store::VersionedTemplateDir("modern-docx", "1.2.3")) / "print.html"));
}

}  // namespace
}  // namespace quillet::generators
