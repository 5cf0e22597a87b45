/*
 * Runs the whole self-update against a local HTTP server and a scratch folder, so no test needs
 * the network or touches a real installation. The fixture lays down an old quillet and an old
 * quillet-preview, points TMPDIR and the API address at its own folder and server, and serves new
 * builds with matching checksums. A test then publishes a release document, bends one response or
 * path where it wants a failure, and calls the updater. What counts afterwards is the returned
 * message, the printed text, the bytes of both programs and the exact contents of the folders.
 */
#include "src/store/self_update.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace quillet::store {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using quillet::testing::ReadFile;
using quillet::testing::ScopedEnv;
using quillet::testing::TempDir;

// The literal is split after \x7f because a hex escape takes in as many hex digits as follow it,
// and the E of ELF is one.
constexpr const char* kNewBuild = "\x7f" "ELF new build of quillet";
constexpr const char* kOldBuild = "\x7f" "ELF old build of quillet";
constexpr const char* kNewPreview = "\x7f" "ELF new build of quillet-preview";
constexpr const char* kOldPreview = "\x7f" "ELF old build of quillet-preview";

// Directory iteration has no defined order, so the names are sorted to let tests compare against a
// fixed sequence.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A release server and a copy of "the executable" in a folder of its own.
class SelfUpdateTest : public ::testing::Test {
 protected:
  // The environment is set in the initialiser list, from the folder and server built before it.
  // The body then fills in both old programs and the answers for a good download; a release
  // document is left to each test.
  SelfUpdateTest()
      : tmp_env_("TMPDIR", root_.Join("tmp")), api_env_("QUILLET_GITHUB_API_URL", server_.url()) {
    // TMPDIR already names this folder, but only this call creates it. expectUntouched also lists
    // it, and directory_iterator throws on a missing folder.
    fs::create_directories(root_.Join("tmp"));
    exe_ = root_.WriteFile("bin/quillet", kOldBuild);
    fs::permissions(exe_, fs::perms(0755));
    preview_ = root_.WriteFile("bin/quillet-preview", kOldPreview);
    fs::permissions(preview_, fs::perms(0755));
    asset_ = SelfUpdateAssetName();
    preview_asset_ = PreviewAssetName();
    server_.Serve("/downloads/" + asset_, 200, kNewBuild);
    server_.Serve("/downloads/" + preview_asset_, 200, kNewPreview);
    // The first line belongs to another asset, so the updater has to find its digest by name and
    // cannot simply take the first line.
    server_.Serve("/downloads/checksums.txt", 200,
                  SHA256Hex("other") + "  quillet-plan9-mips\n" + SHA256Hex(kNewBuild) + "  " + asset_ + "\n" +
                      SHA256Hex(kNewPreview) + "  " + preview_asset_ + "\n");
  }

  // The latest-release answer with the given tag and assets (name → path on this server).
  void serveRelease(const std::string& tag, const std::vector<std::pair<std::string, std::string>>& assets) {
    // The JSON is joined without escaping, so tags, names and paths passed in must not contain
    // quotes or backslashes.
    std::string json = R"({"tag_name":")" + tag + R"(","name":"Release","assets":[)";
    for (size_t i = 0; i < assets.size(); ++i) {
      if (i > 0) json += ",";
      // An empty path stays an empty address instead of becoming the server's base address; the
      // "asset without address" case depends on that.
      std::string url = assets[i].second.empty() ? "" : server_.url() + assets[i].second;
      json += R"({"name":")" + assets[i].first + R"(","size":1,"browser_download_url":")" + url + R"("})";
    }
    json += "]}";
    server_.Serve("/repos/tovad/quillet/releases/latest", 200, json, "application/json");
  }
  void serveFullRelease(const std::string& tag) {
    serveRelease(tag, {{"quillet-plan9-mips", "/downloads/other"},
                       {asset_, "/downloads/" + asset_},
                       {preview_asset_, "/downloads/" + preview_asset_},
                       {"checksums.txt", "/downloads/checksums.txt"}});
  }

  // Leaves the preview path and both asset names empty, so these runs also cover the defaults: the
  // preview server is looked for beside exe_, and the assets are those of this build.
  base::Status update(const std::string& current) {
    // Output is appended, so a test that calls update more than once must clear printed_ between
    // runs if it checks the text.
    return SelfUpdate({.current = current, .executable = exe_, .asset_name = "", .print = [this](std::string_view s) {
                         printed_ += s;
                       }});
  }

  // Both executables are untouched and no temporary file is left anywhere.
  void expectUntouched() {
    // Comparing bytes catches a replaced program, while the two exact listings catch leftovers: a
    // download in tmp, or a temporary file or kept hard link in bin.
    EXPECT_EQ(ReadFile(exe_), kOldBuild);
    EXPECT_EQ(ReadFile(preview_), kOldPreview);
    EXPECT_THAT(listing(root_.Join("tmp")), IsEmpty());
    EXPECT_THAT(listing(root_.Join("bin")), ::testing::ElementsAre("quillet", "quillet-preview"));
  }

  // Declaration order matters here: tmp_env_ is initialised from root_ and api_env_ from server_,
  // so both sources must come first. Destruction runs in reverse, so the variables' guards go
  // before the things they point at.
  TempDir root_;
  quillet::testing::HttpServer server_;
  ScopedEnv tmp_env_;
  ScopedEnv api_env_;
  std::string exe_;
  std::string preview_;
  std::string asset_;
  std::string preview_asset_;
  std::string printed_;
};

TEST_F(SelfUpdateTest, AssetNameNamesThisBuild) {
  EXPECT_THAT(asset_, StartsWith("quillet-"));
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(asset_, "quillet-linux-amd64");
#elif defined(__linux__) && defined(__aarch64__)
  EXPECT_EQ(asset_, "quillet-linux-arm64");
#elif defined(__APPLE__) && defined(__aarch64__)
  EXPECT_EQ(asset_, "quillet-darwin-arm64");
#endif
  // Other tests compute their expected digests with SHA256Hex itself, where a mistake could cancel
  // out. This fixed digest of "abc" ties the function to the standard.
  EXPECT_EQ(SHA256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(SelfUpdateTest, AlreadyUpToDate) {
  // The release tag carries a "v" and the running version may or may not, so both spellings have
  // to count as equal to v0.14.0.
  for (const char* current : {"0.14.0", "v0.14.0"}) {
    SCOPED_TRACE(current);
    printed_.clear();
    serveFullRelease("v0.14.0");
    ASSERT_TRUE(update(current));
    EXPECT_EQ(printed_, "already up to date\n");
  }
  // Checked after both rounds: an up-to-date program must stop at the release document and fetch
  // no build.
  EXPECT_EQ(server_.CountRequests("/downloads/" + asset_), 0u);
  expectUntouched();
}

TEST_F(SelfUpdateTest, ReplacesBothExecutablesWithTheVerifiedBuilds) {
  serveFullRelease("v0.15.0");
  // A development build matches no release tag, so it is always updated. The message puts "v"
  // before whatever the version is, hence "vdev" below.
  auto st = update("dev");
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(printed_, "updated: vdev -> v0.15.0\n");
  EXPECT_EQ(ReadFile(exe_), kNewBuild);
  EXPECT_EQ(ReadFile(preview_), kNewPreview);
  // Downloads start life as ordinary temporary files, so the mode is checked as well as the bytes:
  // without the execute bits the new programs could not be started.
  EXPECT_EQ(fs::status(exe_).permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(preview_).permissions(), fs::perms(0755));
  EXPECT_THAT(listing(root_.Join("tmp")), IsEmpty());
  EXPECT_THAT(listing(root_.Join("bin")), ::testing::ElementsAre("quillet", "quillet-preview"));
}

TEST_F(SelfUpdateTest, AMissingPreviewServerIsInstalledBesideTheProgram) {
  // With no old preview server there is nothing to keep under a hard link, and its absence must
  // not count as a failure.
  fs::remove(preview_);
  serveFullRelease("v0.15.0");
  auto st = update("0.14.0");
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(ReadFile(exe_), kNewBuild);
  EXPECT_EQ(ReadFile(preview_), kNewPreview);
  EXPECT_THAT(listing(root_.Join("bin")), ::testing::ElementsAre("quillet", "quillet-preview"));
}

// quillet itself is sound in every case here and only the preview server's asset is at fault,
// which shows that neither program is installed before both have been verified.
TEST_F(SelfUpdateTest, AFaultInTheSecondAssetReplacesNeither) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::string error;
  };
  const std::string good = SHA256Hex(kNewBuild) + "  " + asset_ + "\n";
  const std::vector<Case> cases = {
      {"corrupted download",
       [&] { server_.Serve("/downloads/" + preview_asset_, 200, "\x7f" "ELF cut sho"); },
       "checksum mismatch for " + preview_asset_ + ": expected " + SHA256Hex(kNewPreview) + ", got " +
           SHA256Hex("\x7f" "ELF cut sho")},
      {"no checksum line",
       [&] { server_.Serve("/downloads/checksums.txt", 200, good); },
       "no checksum for \"" + preview_asset_ + "\" in checksums.txt"},
      {"download fails",
       [&] { server_.Serve("/downloads/" + preview_asset_, 500, "oops"); },
       "download of " + preview_asset_ + " returned status 500"},
      {"not in the release",
       [&] {
         // Lists quillet and the checksums but not the preview server, so the failure comes from
         // the release document and not from a download.
         serveRelease("v0.15.0", {{asset_, "/downloads/" + asset_}, {"checksums.txt", "/downloads/checksums.txt"}});
       },
       "no asset named \"" + preview_asset_ + "\" found in release v0.15.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each setup overwrites one of these answers, so all of them are put back to good ones before
    // the next case breaks its own. Calling setup earlier would undo the fault.
    serveFullRelease("v0.15.0");
    server_.Serve("/downloads/" + preview_asset_, 200, kNewPreview);
    server_.Serve("/downloads/checksums.txt", 200, good + SHA256Hex(kNewPreview) + "  " + preview_asset_ + "\n");
    c.setup();
    printed_.clear();
    auto st = update("0.14.0");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.error);
    // The half-done marker is reserved for an update that changed something and could not undo it;
    // a refusal before installation must not carry it.
    EXPECT_FALSE(base::Is(st.error(), ErrUpdateHalfDone));
    EXPECT_EQ(printed_, "");
    expectUntouched();
  }
}

TEST_F(SelfUpdateTest, FollowsAssetRedirectsAndAcceptsBinaryModeChecksums) {
  // GitHub sends asset downloads to its object store with a redirect.
  server_.Redirect("/downloads/" + asset_, "/objects/blob-1", 302);
  // The new build is reached here only by following the redirect from the address in the release
  // document.
  server_.Serve("/objects/blob-1", 200, kNewBuild);
  // Upper-case digits, the "*" of binary mode and CRLF line ends are combined in one listing. The
  // digest must still equal the lower-case one computed from the download, and the "\r" must not
  // become part of the asset name.
  std::string upper = SHA256Hex(kNewBuild);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  server_.Serve("/downloads/checksums.txt", 200,
                upper + " *" + asset_ + "\r\n" + SHA256Hex(kNewPreview) + " *" + preview_asset_ + "\r\n");
  serveFullRelease("v0.15.0");
  auto st = update("0.14.0");
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(printed_, "updated: v0.14.0 -> v0.15.0\n");
  EXPECT_EQ(ReadFile(exe_), kNewBuild);
}

TEST_F(SelfUpdateTest, UnverifiedDownloadsAreRefused) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> assets;  // besides this build's
    std::string checksums;                                     // served when not empty
    std::string error;
  };
  const std::string good_line = SHA256Hex(kNewBuild) + "  " + asset_ + "\n";
  // Every case spoils the evidence for quillet's own asset. In "digest differs" the listing holds
  // the digest of "tampered" while the server sends kNewBuild, so the message must show the first
  // as expected and the second as got.
  const std::vector<Case> cases = {
      {"no checksums asset", {}, "", "no asset named \"checksums.txt\" found in release v0.15.0"},
      {"no line for this build",
       {{"checksums.txt", "/downloads/checksums.txt"}},
       SHA256Hex(kNewBuild) + "  quillet-other-arch\n",
       "no checksum for \"" + asset_ + "\" in checksums.txt"},
      {"malformed line",
       {{"checksums.txt", "/downloads/checksums.txt"}},
       "deadbeef  " + asset_ + "\n",
       "no checksum for \"" + asset_ + "\" in checksums.txt"},
      {"digest differs",
       {{"checksums.txt", "/downloads/checksums.txt"}},
       SHA256Hex("tampered") + "  " + asset_ + "\n",
       "checksum mismatch for " + asset_ + ": expected " + SHA256Hex("tampered") + ", got " + SHA256Hex(kNewBuild)},
      {"checksums missing on the server",
       {{"checksums.txt", "/downloads/gone.txt"}},
       "",
       "checksums download returned status 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto assets = c.assets;
    // Both inserts go to the front, so the second puts quillet ahead of the preview server and the
    // case's own assets come last.
    assets.insert(assets.begin(), {preview_asset_, "/downloads/" + preview_asset_});
    assets.insert(assets.begin(), {asset_, "/downloads/" + asset_});
    serveRelease("v0.15.0", assets);
    if (!c.checksums.empty()) {
      // The preview server's correct line is added to every listing, so an error can only concern
      // quillet. Cases with no listing text either omit the asset or point it at a path that was
      // never served, which gives the 404.
      server_.Serve("/downloads/checksums.txt", 200,
                    c.checksums + SHA256Hex(kNewPreview) + "  " + preview_asset_ + "\n");
    }
    auto st = update("0.14.0");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.error);
    EXPECT_EQ(printed_, "");
    expectUntouched();
  }
}

TEST_F(SelfUpdateTest, ReleaseAndDownloadFailures) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::string error;  // prefix
  };
  // Each setup replaces the latest-release answer, so no case inherits the release of the one
  // before it and no reset is needed in the loop.
  const std::vector<Case> cases = {
      {"rate limited",
       [&] { server_.Serve("/repos/tovad/quillet/releases/latest", 403, R"({"message":"rate limit"})"); },
       "GitHub API returned status 403"},
      {"not json", [&] { server_.Serve("/repos/tovad/quillet/releases/latest", 200, "<html>"); },
       "parsing release info: invalid character '<'"},
      {"no asset for this platform",
       [&] { serveRelease("v0.15.0", {{"quillet-plan9-mips", "/x"}, {"checksums.txt", "/downloads/checksums.txt"}}); },
       "no asset named \"" + SelfUpdateAssetName() + "\" found in release v0.15.0"},
      {"asset without address",
       [&] { serveRelease("v0.15.0", {{SelfUpdateAssetName(), ""}, {"checksums.txt", "/downloads/checksums.txt"}}); },
       "no asset named \"" + SelfUpdateAssetName() + "\" found in release v0.15.0"},
      {"download 404",
       [&] {
         // The path /downloads/missing is never served, so the release looks complete and the
         // failure appears only when the build is fetched.
         serveRelease("v0.15.0", {{SelfUpdateAssetName(), "/downloads/missing"},
                                  {preview_asset_, "/downloads/" + preview_asset_},
                                  {"checksums.txt", "/downloads/checksums.txt"}});
       },
       "download of " + SelfUpdateAssetName() + " returned status 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.setup();
    auto st = update("0.14.0");
    ASSERT_FALSE(st);
    // Only the beginning is compared, because the parser may add detail after the offending
    // character.
    EXPECT_THAT(st.error().message(), StartsWith(c.error));
    expectUntouched();
  }

  // The inner block ends the server's life but keeps its address, which gives a well-formed URL
  // that nobody answers.
  std::string dead;
  {
    quillet::testing::HttpServer gone;
    dead = gone.url();
  }
  // Takes the place of the fixture's API address until the end of the test.
  ScopedEnv api("QUILLET_GITHUB_API_URL", dead);
  auto offline = update("0.14.0");
  ASSERT_FALSE(offline);
  EXPECT_THAT(offline.error().message(), StartsWith("fetching release info: Get \"" + dead));
  expectUntouched();
}

TEST_F(SelfUpdateTest, AFailedReplacementPutsTheOldPreviewServerBack) {
  serveFullRelease("v0.15.0");
  // A folder where the executable should be: its rename fails after the
  // preview server's has succeeded.
  const std::string folder = root_.Join("bin/quillet.d");
  // The path is a populated directory, and rename cannot put a regular file over a directory, so
  // the second installation step fails reliably.
  root_.WriteFile("bin/quillet.d/keep", "x");
  auto st = SelfUpdate({.current = "0.14.0",
                        .executable = folder,
                        .asset_name = "",
                        .print = [](std::string_view) {},
                        .preview_executable = preview_});
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(), StartsWith("replacing executable: rename "));
  // The old preview server could be restored, so the failure is an ordinary one and not a
  // half-done update.
  EXPECT_FALSE(base::Is(st.error(), ErrUpdateHalfDone));
  EXPECT_EQ(ReadFile(preview_), kOldPreview);
  EXPECT_THAT(listing(root_.Join("tmp")), IsEmpty());
  // An exact listing also shows that the hard link that kept the old preview server is gone.
  EXPECT_THAT(listing(root_.Join("bin")), ::testing::ElementsAre("quillet", "quillet-preview", "quillet.d"));

  // Without a preview server before, there is none after.
  fs::remove(preview_);
  st = SelfUpdate({.current = "0.14.0", .executable = folder, .print = [](std::string_view) {}});
  ASSERT_FALSE(st);
  EXPECT_THAT(listing(root_.Join("bin")), ::testing::ElementsAre("quillet", "quillet.d"));
  EXPECT_THAT(listing(root_.Join("tmp")), IsEmpty());
}

TEST_F(SelfUpdateTest, TemporaryFileGoesBesideTheExecutableAcrossFileSystems) {
  struct stat shm, here;
  // A rename crosses file systems only when the device numbers differ, so the test needs /dev/shm
  // to exist on another device than the scratch folder.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(root_.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "no second file system to cross";
  }
  // Borrowing the scratch folder's name keeps runs with different scratch folders apart in the
  // shared /dev/shm.
  const fs::path shm_tmp = fs::path("/dev/shm") / root_.path().filename();
  fs::create_directories(shm_tmp);
  ScopedEnv tmp("TMPDIR", shm_tmp.string());
  serveFullRelease("v0.15.0");
  auto st = update("0.14.0");
  // EXPECT rather than ASSERT, so that a failure still reaches remove_all at the end and leaves
  // nothing in /dev/shm.
  EXPECT_TRUE(st) << st.error().message();
  EXPECT_EQ(ReadFile(exe_), kNewBuild);
  EXPECT_EQ(ReadFile(preview_), kNewPreview);
  EXPECT_THAT(listing(shm_tmp), IsEmpty());
  EXPECT_THAT(listing(root_.Join("bin")), ::testing::ElementsAre("quillet", "quillet-preview"));
  fs::remove_all(shm_tmp);
}

}  // namespace
}  // namespace quillet::store
