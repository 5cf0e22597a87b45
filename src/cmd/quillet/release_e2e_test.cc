// A release made by scripts/release, installed and updated the way a new
// user outside the repository would: the release folder is served on
// loopback as GitHub's release hosts, HOME is fresh, and the programs run
// from a folder of their own.
//
// scripts/release runs once for the suite with --from-build, packaging the
// programs of this build as they are: building a release inside a test would
// take minutes.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "src/store/installer_testing.h"
#include "src/store/self_update.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Outcome = quillet::testing::ProcessResult;
using quillet::testing::ReadFile;
using quillet::testing::ScopedEnv;

constexpr const char* kTag = "v99.1.0";

// Whether two files hold the same bytes, read a piece at a time (the
// programs run to hundreds of megabytes under the sanitizers).
bool sameBytes(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (true) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount()) return false;
    if (!std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
    if (fa.gcount() == 0) return true;
  }
}

// The SHA-256 of a file, read a piece at a time.
std::string fileDigest(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  quillet::store::Sha256 digest;
  std::vector<char> buf(1 << 20);
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    digest.Update(std::string_view(buf.data(), static_cast<size_t>(in.gcount())));
  }
  return digest.HexDigest();
}

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ReleaseTest : public ::testing::Test {
 protected:
  // The release folder, made once.
  static void SetUpTestSuite() {
    release_root_ = new quillet::testing::TempDir();
    release_ = release_root_->Join("release");
    Outcome made = quillet::testing::RunProcess(
        {QUILLET_SOURCE_DIR "/scripts/release", "--from-build", QUILLET_BUILD_DIR, "--out", release_, kTag});
    release_output_ = made.out + made.err;
    release_status_ = made.status;
  }
  static void TearDownTestSuite() {
    delete release_root_;
    release_root_ = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(release_status_, 0) << release_output_;
    quillet_ = github_.root().Join("home/.local/bin/quillet");
    preview_ = github_.root().Join("home/.local/bin/quillet-preview");
    fs::create_directories(fs::path(quillet_).parent_path());
    fs::create_directories(github_.root().Join("home/work"));
  }

  // Publishes the release folder as release `tag`, as GitHub lists it, each
  // asset streamed from its file; `replace` serves that asset from another
  // file.
  void Publish(const std::string& tag, const std::string& replace = "", const std::string& replacement = "") {
    std::string assets;
    for (const std::string& name : listing(release_)) {
      std::string path = "/tovad/quillet/releases/download/" + tag + "/" + name;
      std::string file = name == replace ? replacement : release_ + "/" + name;
      github_.server().Get(path, [file](const httplib::Request&, httplib::Response& res) {
        auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
        res.set_content_provider(static_cast<size_t>(fs::file_size(file)), "application/octet-stream",
                                 [in](size_t offset, size_t length, httplib::DataSink& sink) {
                                   std::vector<char> buf(std::min<size_t>(length, 1 << 20));
                                   in->seekg(static_cast<std::streamoff>(offset));
                                   in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
                                   return in->gcount() > 0 &&
                                          sink.write(buf.data(), static_cast<size_t>(in->gcount()));
                                 });
      });
      if (!assets.empty()) assets += ",";
      assets += R"({"name":")" + name + R"(","browser_download_url":")" + github_.server().url() + path + R"("})";
    }
    github_.ServeLatest(R"({"tag_name":")" + tag + R"(","assets":[)" + assets + "]}");
  }

  // Runs the installed quillet in the user's work folder, away from the
  // checkout and its bundled templates.
  Outcome Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {quillet_};
    argv.insert(argv.end(), args.begin(), args.end());
    return quillet::testing::RunProcess(argv, github_.root().Join("home/work"));
  }

  // An older installation: this build's quillet with other bytes at its end
  // (where a program's loader never looks), and a preview server reporting
  // an older version.
  void InstallOlderBuild() {
    // A copy of its own (not a link to the release's file, which the
    // appended bytes would change).
    fs::copy_file(release_ + "/" + quillet::store::SelfUpdateAssetName(), quillet_, fs::copy_options::overwrite_existing);
    std::ofstream(quillet_, std::ios::app | std::ios::binary) << "older build";
    std::ofstream(preview_) << "#!/bin/sh\necho 'quillet 99.0.0 (commit: 0ld, built: 2026-01-01T00:00:00Z)'\n";
    ::chmod(quillet_.c_str(), 0755);
    ::chmod(preview_.c_str(), 0755);
  }

  static quillet::testing::TempDir* release_root_;
  static std::string release_;
  static std::string release_output_;
  static int release_status_;

  quillet::store::testing::FakeGitHub github_;
  ScopedEnv home_{"HOME", github_.root().Join("home")};
  ScopedEnv templates_{"RESUME_TEMPLATES_DIR", std::nullopt};
  ScopedEnv assets_{"RESUME_ASSETS_DIR", std::nullopt};
  std::string quillet_;
  std::string preview_;
};

quillet::testing::TempDir* ReleaseTest::release_root_ = nullptr;
std::string ReleaseTest::release_;
std::string ReleaseTest::release_output_;
int ReleaseTest::release_status_ = -1;

TEST_F(ReleaseTest, HoldsTheAssetsInitAndUpdateLookFor) {
  const std::string q = quillet::store::SelfUpdateAssetName();
  const std::string p = quillet::store::PreviewAssetName();
  EXPECT_EQ(listing(release_), (std::vector<std::string>{"checksums.txt", q, p, "templates.tar.gz"}));
  EXPECT_EQ(ReadFile(release_ + "/checksums.txt"),
            fileDigest(release_ + "/" + q) + "  " + q + "\n" + fileDigest(release_ + "/" + p) + "  " + p + "\n" +
                fileDigest(release_ + "/templates.tar.gz") + "  templates.tar.gz\n");
  EXPECT_TRUE(sameBytes(release_ + "/" + q, QUILLET_BINARY));
  EXPECT_NE(release_output_.find("wrote " + release_ + " (" + kTag + "):"), std::string::npos) << release_output_;

  // A second release into the same folder is refused and changes nothing.
  Outcome again = quillet::testing::RunProcess(
      {QUILLET_SOURCE_DIR "/scripts/release", "--from-build", QUILLET_BUILD_DIR, "--out", release_, kTag});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
  EXPECT_EQ(listing(release_).size(), 4u);
  EXPECT_FALSE(fs::exists(release_ + ".partial"));
}

TEST_F(ReleaseTest, InitInstallsTheReleasedTemplatesThatGenerateUses) {
  Publish(kTag);
  InstallOlderBuild();
  fs::copy_file(release_ + "/" + quillet::store::PreviewAssetName(), preview_, fs::copy_options::overwrite_existing);
  fs::copy_file(QUILLET_SOURCE_DIR "/examples/resume.json", github_.root().Join("home/work/resume.json"));

  // Outside the checkout nothing is found before init.
  Outcome before = Run({"generate", "resume.json", "-t", "modern-html", "-o", "out"});
  EXPECT_EQ(before.status, 1) << before.err;

  Outcome init = Run({"init"});
  ASSERT_EQ(init.status, 0) << init.err;
  const std::string installed = github_.app_dir() + "/templates/modern-html/99.1.0";
  EXPECT_NE(init.err.find("  ✓ Installed modern-html:99.1.0 " + installed + "\n"), std::string::npos) << init.err;
  EXPECT_TRUE(fs::exists(installed + "/template.html"));

  Outcome gen = Run({"generate", "resume.json", "-t", "modern-html", "-o", "out"});
  ASSERT_EQ(gen.status, 0) << gen.err;
  std::vector<std::string> pdfs;
  for (const auto& e : fs::recursive_directory_iterator(github_.root().Join("home/work/out"))) {
    if (e.path().extension() == ".pdf") pdfs.push_back(e.path().string());
  }
  ASSERT_EQ(pdfs.size(), 1u) << gen.err;
  Outcome text = quillet::testing::RunProcess({"pdftotext", pdfs[0], "-"});
  ASSERT_EQ(text.status, 0);
  std::string name = ReadFile(QUILLET_SOURCE_DIR "/examples/resume.json");
  // The example's contact name, as the template prints it.
  size_t at = name.find("\"name\": \"");
  ASSERT_NE(at, std::string::npos);
  name = name.substr(at + 9, name.find('"', at + 9) - at - 9);
  EXPECT_NE(text.out.find(name), std::string::npos) << text.out;
}

TEST_F(ReleaseTest, UpdateReplacesBothProgramsWithTheRelease) {
  Publish(kTag);
  InstallOlderBuild();

  // The two programs disagree, and both commands say so.
  Outcome version = Run({"version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out,
            "quillet dev (commit: none, built: unknown)\n"
            "quillet-preview 99.0.0 (commit: 0ld, built: 2026-01-01T00:00:00Z)\n");
  EXPECT_NE(version.err.find("run quillet update"), std::string::npos) << version.err;
  fs::copy_file(QUILLET_SOURCE_DIR "/examples/resume.json", github_.root().Join("home/work/resume.json"));
  Outcome preview = Run({"preview", "resume.json", "--port", "0"});
  EXPECT_EQ(preview.status, 1);
  EXPECT_NE(preview.err.find("the preview server " + preview_ + " is version 99.0.0"), std::string::npos)
      << preview.err;
  EXPECT_NE(preview.err.find("run quillet update"), std::string::npos) << preview.err;

  Outcome update = Run({"update"});
  ASSERT_EQ(update.status, 0) << update.err;
  EXPECT_NE(update.err.find(std::string("updated: vdev -> ") + kTag), std::string::npos) << update.err;
  EXPECT_TRUE(sameBytes(quillet_, release_ + "/" + quillet::store::SelfUpdateAssetName()));
  EXPECT_TRUE(sameBytes(preview_, release_ + "/" + quillet::store::PreviewAssetName()));
  EXPECT_EQ(listing(fs::path(quillet_).parent_path()), (std::vector<std::string>{"quillet", "quillet-preview"}));
  EXPECT_TRUE(github_.TempLeftovers().empty());

  Outcome after = Run({"version"});
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(after.out, "quillet dev (commit: none, built: unknown)\n");
  EXPECT_EQ(after.err, "");
}

TEST_F(ReleaseTest, UpdateRunByThePreviewServerReplacesEachProgramWithItsOwnAsset) {
  Publish(kTag);
  InstallOlderBuild();
  fs::copy_file(release_ + "/" + quillet::store::PreviewAssetName(), preview_, fs::copy_options::overwrite_existing);
  std::ofstream(preview_, std::ios::app | std::ios::binary) << "older build";
  Outcome update = quillet::testing::RunProcess({preview_, "update"}, github_.root().Join("home/work"));
  ASSERT_EQ(update.status, 0) << update.err;
  EXPECT_TRUE(sameBytes(quillet_, release_ + "/" + quillet::store::SelfUpdateAssetName()));
  EXPECT_TRUE(sameBytes(preview_, release_ + "/" + quillet::store::PreviewAssetName()));
}

TEST_F(ReleaseTest, ACorruptedSecondAssetLeavesBothProgramsUntouched) {
  // The preview server's asset with one byte changed in its middle.
  const std::string corrupted = github_.root().Join("corrupted");
  fs::copy_file(release_ + "/" + quillet::store::PreviewAssetName(), corrupted);
  {
    std::fstream f(corrupted, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(fs::file_size(corrupted) / 2));
    f.put('\x5a');
  }
  ASSERT_FALSE(sameBytes(corrupted, release_ + "/" + quillet::store::PreviewAssetName()));
  Publish(kTag, quillet::store::PreviewAssetName(), corrupted);
  InstallOlderBuild();
  const std::string quillet_before = fileDigest(quillet_);
  const std::string preview_before = fileDigest(preview_);

  Outcome update = Run({"update"});
  EXPECT_EQ(update.status, 1);
  EXPECT_TRUE(update.err.starts_with("Error: checksum mismatch for " + quillet::store::PreviewAssetName() + ": "))
      << update.err;
  EXPECT_NE(update.err.find("(nothing was replaced)"), std::string::npos) << update.err;
  EXPECT_EQ(fileDigest(quillet_), quillet_before);
  EXPECT_EQ(fileDigest(preview_), preview_before);
  EXPECT_EQ(listing(fs::path(quillet_).parent_path()), (std::vector<std::string>{"quillet", "quillet-preview"}));
  EXPECT_TRUE(github_.TempLeftovers().empty());
}

}  // namespace
