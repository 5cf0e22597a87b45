/*
 * Exercises the installer in stages: path and host helpers, archive extraction, the latest-release
 * query, and whole installs. The extraction cases build archives in memory and unpack them into a
 * temporary folder, then look at content and mode bits on disk. The network cases put a
 * testing::FakeGitHub in the place of the release hosts, call LatestVersion or Install, and check
 * the returned value or exact error text as well as what was left in the application and temporary
 * folders. Environment variables and the umask belong to the whole process, so scoped guards set
 * them and undo them in reverse order of declaration; a guard declared later overrides an earlier
 * one until its scope ends.
 */
#include "src/store/installer.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "src/store/installer_testing.h"
#include "src/store/self_update.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace quillet::store {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::Dir;
using testing::File;
using testing::TarEntry;
using quillet::testing::ReadFile;
using quillet::testing::ScopedEnv;
using quillet::testing::TempDir;

// Feeds the archive to extractTarGz from memory. The std::string carries its own length, so the
// NUL bytes of a compressed archive do not cut it short.
base::Status extract(const std::string& bytes, const fs::path& dest) {
  std::istringstream in(bytes);
  return extractTarGz(in, dest.string());
}

// Uses lstat so that a symbolic link would show its own mode instead of its target's. A missing
// path gives 0, which makes a mode comparison fail instead of reading an unfilled struct. The
// value includes the file type bits, so callers mask it with 07777, which keeps the permission,
// set-ID and sticky bits.
mode_t modeOf(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode;
}

// Names of the entries directly in `dir`, sorted.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  // With an error code the iterator over a missing folder is simply the end iterator, so the
  // result is an empty list and not an exception. An empty listing therefore does not prove that
  // the folder exists.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  // Directory iteration has no defined order; ElementsAre compares position by position and needs
  // this sort.
  std::sort(names.begin(), names.end());
  return names;
}

// Sets the umask for one scope. umask() returns the previous mask as it installs the new one,
// which is what the destructor puts back. The mask applies to every thread of the process, so
// files created elsewhere during the scope are affected too.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t m) : old_(::umask(m)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

// ---------------------------------------------------------------------------
// Paths and hosts

TEST(InstallerPathsTest, FollowTheApplicationFolder) {
  TempDir home;
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", home.Join("cfg"));
    EXPECT_EQ(ConfigDir(), home.Join("cfg/quillet/templates"));
    EXPECT_EQ(VersionedTemplateDir("modern-html", "1.4.0"), home.Join("cfg/quillet/templates/modern-html/1.4.0"));
  }
  // The block above has ended, so its override is already undone. With neither variable to derive
  // a folder from, both functions must answer "" and not a relative path such as
  // templates/modern-html/1.4.0.
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(ConfigDir(), "");
  EXPECT_EQ(VersionedTemplateDir("modern-html", "1.4.0"), "");
}

TEST(InstallerPathsTest, HostsAreOverridable) {
  {
    ScopedEnv api("QUILLET_GITHUB_API_URL", std::nullopt);
    // A value made up of white space is empty after trimming and counts as not set, so the default
    // host applies.
    ScopedEnv dl("QUILLET_GITHUB_DOWNLOAD_URL", "  ");
    EXPECT_EQ(GitHubAPIBase(), "https://api.github.com");
    EXPECT_EQ(GitHubDownloadBase(), "https://github.com");
  }
  // The path part /gh has to survive while the final slash goes, because request paths are
  // appended with their own leading slash: /gh/ would otherwise give /gh//repos/...
  ScopedEnv api("QUILLET_GITHUB_API_URL", "http://mirror.local:8080/gh/");
  ScopedEnv dl("QUILLET_GITHUB_DOWNLOAD_URL", " http://dl.local ");
  EXPECT_EQ(GitHubAPIBase(), "http://mirror.local:8080/gh");
  EXPECT_EQ(GitHubDownloadBase(), "http://dl.local");
}

// ---------------------------------------------------------------------------
// extractTarGz

TEST(ExtractTarGzTest, WritesFoldersAndFilesWithTheirContent) {
  TempDir dest;
  // File modes pass through the umask, so it is fixed to make the expected values independent of
  // the shell that runs the test: 0755 and 0600 have no bits in 022 and come out unchanged.
  UmaskGuard umask(022);
  auto st = extract(testing::BuildTarGz({
                        Dir("tpl/"),
                        File("tpl/metadata.yml", "name: tpl\n"),
                        File("tpl/scaffold/word/document.xml", "<w/>", 0600),  // parents created
                        File("tpl/run.sh", "#!/bin/sh\n", 0755),
                        File("./tpl/dot.txt", "dot"),
                    }),
                    dest.path());
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(ReadFile(dest.path() / "tpl/metadata.yml"), "name: tpl\n");
  EXPECT_EQ(ReadFile(dest.path() / "tpl/scaffold/word/document.xml"), "<w/>");
  EXPECT_EQ(ReadFile(dest.path() / "tpl/dot.txt"), "dot");
  // The archive has no entry of its own for tpl/scaffold, so this is the mode given to a parent
  // folder created on the way to a file.
  EXPECT_EQ(modeOf(dest.path() / "tpl/scaffold") & 07777, 0755u);
  EXPECT_EQ(modeOf(dest.path() / "tpl/scaffold/word/document.xml") & 07777, 0600u);
  EXPECT_EQ(modeOf(dest.path() / "tpl/run.sh") & 07777, 0755u);
}

TEST(ExtractTarGzTest, RefusesEntriesLeavingTheDestination) {
  // A name is judged after cleaning, not by its first characters: tpl/../../evil reduces to
  // ../evil and is refused although it starts inside the destination.
  for (const char* name : {"../evil", "tpl/../../evil", "..", "tpl/../../../etc/passwd"}) {
    SCOPED_TRACE(name);
    TempDir root;
    // The destination sits one level down so that ../evil would land in root, still inside the
    // temporary folder, where the check below can look for it.
    fs::create_directories(root.path() / "dest");
    auto st = extract(testing::BuildTarGz({File("ok.txt", "fine"), File(name, "owned")}), root.path() / "dest");
    ASSERT_FALSE(st);
    // The message quotes the name as it stands in the archive, not its cleaned form.
    EXPECT_EQ(st.error().message(), std::string("invalid tar entry path: ") + name);
    EXPECT_FALSE(fs::exists(root.path() / "evil"));
  }
}

TEST(ExtractTarGzTest, AbsoluteNamesLandBelowTheDestination) {
  TempDir dest;
  auto st = extract(testing::BuildTarGz({File("/abs/file.txt", "inside")}), dest.path());
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(ReadFile(dest.path() / "abs/file.txt"), "inside");
}

TEST(ExtractTarGzTest, SkipsLinksDevicesAndOtherTypes) {
  TempDir dest;
  // The second field of a link entry is its target. after.txt comes last on purpose: reading it
  // correctly shows that skipping an entry leaves the stream at the next header.
  auto st = extract(testing::BuildTarGz({
                        File("tpl/metadata.yml", "name: tpl\n"),
                        {"tpl/passwd", "/etc/passwd", TarEntry::Kind::kSymlink, 0777},
                        {"tpl/hard", "tpl/metadata.yml", TarEntry::Kind::kHardlink, 0644},
                        {"tpl/fifo", "", TarEntry::Kind::kFifo, 0644},
                        {"tpl/null", "", TarEntry::Kind::kCharDevice, 0666},
                        File("tpl/after.txt", "still read"),
                    }),
                    dest.path());
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_THAT(listing(dest.path() / "tpl"), ElementsAre("after.txt", "metadata.yml"));
  EXPECT_EQ(ReadFile(dest.path() / "tpl/after.txt"), "still read");
}

TEST(ExtractTarGzTest, NeverSetsSpecialOrWorldWritableBits) {
  TempDir dest;
  // With no umask, any bit that is missing from a file's mode was removed by the extraction
  // itself.
  UmaskGuard umask(0);
  struct Case {
    const char* name;
    mode_t perm;
    mode_t want;
  };
  // Group write is kept and world write is not: 0666 becomes 0664, and 07777 loses 07000 and 0002,
  // leaving 0775.
  const std::vector<Case> cases = {
      {"setuid", 04755, 0755}, {"setgid", 02755, 0755}, {"sticky", 01644, 0644},
      {"world-writable", 0666, 0664}, {"everything", 07777, 0775}, {"plain", 0640, 0640},
  };
  std::vector<TarEntry> entries;
  for (const Case& c : cases) entries.push_back(File(c.name, "x", c.perm));
  auto st = extract(testing::BuildTarGz(entries), dest.path());
  ASSERT_TRUE(st) << st.error().message();
  for (const Case& c : cases) {
    EXPECT_EQ(modeOf(dest.path() / c.name) & 07777, c.want) << c.name;
  }
}

TEST(ExtractTarGzTest, CopiesAtMostFiftyMiBOfAnEntry) {
  TempDir dest;
  // The entry is 4096 bytes over the limit, so the last byte, z, lies in the part that must not be
  // written.
  std::string big(static_cast<size_t>(kMaxEntryBytes) + 4096, 'a');
  big.back() = 'z';
  auto st = extract(testing::BuildTarGz({File("big.bin", big), File("next.txt", "next")}), dest.path());
  ASSERT_TRUE(st) << st.error().message();
  // This is 50 * 1024 * 1024 written out, so a change of kMaxEntryBytes fails here instead of
  // moving the expectation along with it.
  EXPECT_EQ(fs::file_size(dest.path() / "big.bin"), 52428800u);
  // The next entry is found only if the unwritten 4096 bytes were still consumed from the stream.
  EXPECT_EQ(ReadFile(dest.path() / "next.txt"), "next");
}

TEST(ExtractTarGzTest, BrokenStreams) {
  const std::string good = testing::SampleTemplatesArchive();
  struct Case {
    const char* what;
    std::string bytes;
    std::string prefix;
  };
  // Two zero blocks of 512 bytes are a valid, empty tar, so what is refused is the missing gzip
  // layer. The count constructor is needed because a literal would end at its first NUL.
  std::string plain_tar(1024, '\0');
  // No input at all reports EOF, while a header that breaks off after gzip's two magic bytes
  // reports an unexpected EOF. For the archive cut in half the expected prefix is short, as it
  // leaves open which layer notices the damage first.
  const std::vector<Case> cases = {
      {"empty", "", "failed to create gzip reader: EOF"},
      {"short", "\x1f\x8b", "failed to create gzip reader: unexpected EOF"},
      {"not gzip", plain_tar, "failed to create gzip reader: gzip: invalid header"},
      {"truncated gzip", good.substr(0, good.size() / 2), "failed to "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dest;
    auto st = extract(c.bytes, dest.path());
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().message(), StartsWith(c.prefix));
  }
}

// ---------------------------------------------------------------------------
// LatestVersion

TEST(LatestVersionTest, Answers) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    std::string want_tag;
    std::string want_error;  // prefix
  };
  // An empty want_error marks a success. The 403 case has a well-formed JSON body without a tag,
  // so it shows that the status is judged before the body; otherwise the answer would be "no
  // release tag found". Tags come back as published: no v is added to 2.0.0 and none is removed
  // from v1.4.0.
  const std::vector<Case> cases = {
      {"tag", 200, R"({"tag_name":"v1.4.0","name":"Release 1.4.0","assets":[]})", "v1.4.0", ""},
      {"tag without v", 200, R"({"tag_name":"2.0.0"})", "2.0.0", ""},
      {"no tag", 200, R"({"name":"x"})", "", "no release tag found"},
      {"empty tag", 200, R"({"tag_name":""})", "", "no release tag found"},
      {"rate limited", 403, R"({"message":"API rate limit exceeded"})", "", "failed to query latest release: HTTP 403"},
      {"not found", 404, "Not Found", "", "failed to query latest release: HTTP 404"},
      {"not json", 200, "<html>", "", "failed to parse release response: invalid character '<'"},
      {"wrong type", 200, R"({"tag_name":14})", "", "failed to parse release response: json: cannot unmarshal number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeGitHub gh;
    gh.ServeLatest(c.body, c.status);
    auto tag = LatestVersion();
    if (c.want_error.empty()) {
      ASSERT_TRUE(tag) << tag.error().message();
      EXPECT_EQ(*tag, c.want_tag);
    } else {
      ASSERT_FALSE(tag);
      EXPECT_THAT(tag.error().message(), StartsWith(c.want_error));
    }
  }
}

TEST(LatestVersionTest, TransportFailureKeepsTheCause) {
  std::string dead;
  {
    // The server lives just long enough to supply an address; once the block ends, a request to it
    // is expected to fail in transport and not with an HTTP status.
    quillet::testing::HttpServer gone;
    dead = gone.url();
  }
  ScopedEnv api("QUILLET_GITHUB_API_URL", dead);
  auto tag = LatestVersion();
  ASSERT_FALSE(tag);
  EXPECT_THAT(tag.error().message(),
              StartsWith("failed to query latest release: Get \"" + dead + "/repos/tovad/quillet/releases/latest\": "));
  // The underlying error must stay reachable as an object, not merely as text within the message.
  ASSERT_NE(tag.error().cause(), nullptr);
}

// ---------------------------------------------------------------------------
// Install

class InstallTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so no test sees the served files or installed
  // templates of another.
  testing::FakeGitHub gh_;

  std::string installed(const std::string& rel) const { return gh_.app_dir() + "/templates/" + rel; }
};

TEST_F(InstallTest, InstallsEachTopLevelFolderUnderItsVersion) {
  for (const char* version : {"1.4.0", "v1.4.0"}) {
    SCOPED_TRACE(version);
    // Hides the fixture's gh_ for this round. Each spelling of the version needs an empty
    // application folder: both mean 1.4.0, so in a shared folder the second round would find
    // everything installed and place nothing.
    testing::FakeGitHub gh;
    gh.ServeArchive("v1.4.0", testing::SampleTemplatesArchive());
    auto placed = Install({.version = version, .force = false});
    ASSERT_TRUE(placed) << placed.error().message();
    const std::string root = gh.app_dir() + "/templates";
    ASSERT_EQ(placed->size(), 2u);
    // In name order, the README left out.
    EXPECT_EQ((*placed)[0].name, "classic-latex");
    EXPECT_EQ((*placed)[0].version, "1.4.0");
    EXPECT_EQ((*placed)[0].path, root + "/classic-latex/1.4.0");
    EXPECT_EQ((*placed)[1].name, "modern-html");
    EXPECT_EQ((*placed)[1].path, root + "/modern-html/1.4.0");
    EXPECT_EQ(ReadFile(root + "/modern-html/1.4.0/metadata.yml"), "name: modern-html\nformat: html\n");
    EXPECT_THAT(listing(root), ElementsAre("classic-latex", "modern-html"));
    EXPECT_THAT(gh.TempLeftovers(), IsEmpty());
    // Both templates come from a single download of the archive.
    EXPECT_EQ(gh.server().CountRequests(testing::FakeGitHub::ArchivePath("v1.4.0")), 1u);
  }
}

TEST_F(InstallTest, FollowsTheDownloadRedirect) {
  // GitHub answers release downloads with a redirect to its asset store.
  gh_.server().Redirect(testing::FakeGitHub::ArchivePath("v2.0.0"), "/assets/12345", 302);
  // The archive exists only at the redirect's target, so success requires following the redirect.
  // The checksum is that of the final body.
  gh_.server().Serve("/assets/12345", 200, testing::SampleTemplatesArchive());
  gh_.ServeChecksums("v2.0.0", SHA256Hex(testing::SampleTemplatesArchive()) + "  templates.tar.gz\n");
  auto placed = Install({.version = "2.0.0"});
  ASSERT_TRUE(placed) << placed.error().message();
  EXPECT_EQ(placed->size(), 2u);
}

TEST_F(InstallTest, AnArchiveThatDoesNotMatchTheReleaseIsNotUnpacked) {
  const std::string archive = testing::SampleTemplatesArchive();
  struct Case {
    const char* what;
    std::string checksums;  // nothing served when empty
    std::string error;  // for a missing listing: the address, added below
  };
  // The second case lists the correct digest under another file's name: the lookup goes by name,
  // so a matching digest elsewhere in the list does not count.
  const std::vector<Case> cases = {
      {"digest differs", SHA256Hex("other") + "  templates.tar.gz\n",
       "failed to verify templates: checksum mismatch for templates.tar.gz: expected " + SHA256Hex("other") +
           ", got " + SHA256Hex(archive)},
      {"no line for the archive", SHA256Hex(archive) + "  quillet-linux-amd64\n",
       "failed to verify templates: no checksum for templates.tar.gz in checksums.txt"},
      {"no checksums", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeGitHub gh;
    // Served directly instead of through ServeArchive, so that each case decides what
    // checksums.txt says, or that there is none.
    gh.server().Serve(testing::FakeGitHub::ArchivePath("v3.0.0"), 200, archive);
    if (!c.checksums.empty()) gh.ServeChecksums("v3.0.0", c.checksums);
    // The missing-listing message contains this round's server address, which is not known when
    // the table is built.
    const std::string expected = c.checksums.empty()
                                     ? "failed to verify templates: checksums.txt: HTTP 404 (url: " + gh.server().url() +
                                           testing::FakeGitHub::ChecksumsPath("v3.0.0") + ")"
                                     : c.error;
    auto placed = Install({.version = "3.0.0"});
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().message(), expected);
    // Verification comes before anything is created in the application folder, so not even
    // templates/ may exist.
    EXPECT_FALSE(fs::exists(gh.app_dir() + "/templates"));
    EXPECT_THAT(gh.TempLeftovers(), IsEmpty());
  }
}

TEST_F(InstallTest, SecondInstallSkipsUnlessForced) {
  gh_.ServeArchive("v1.0.0", testing::SampleTemplatesArchive());
  ASSERT_TRUE(Install({.version = "1.0.0"}));
  const std::string meta = installed("modern-html/1.0.0/metadata.yml");
  // The edit is a marker that tells a kept folder from a replaced one. The temporary stream closes
  // at the end of the statement, so the text is on disk before the next Install.
  std::ofstream(meta) << "edited by the user\n";

  auto again = Install({.version = "1.0.0"});
  ASSERT_TRUE(again) << again.error().message();
  // Having nothing to do is a success with an empty list, not an error.
  EXPECT_THAT(*again, IsEmpty());
  EXPECT_EQ(ReadFile(meta), "edited by the user\n");

  auto forced = Install({.version = "1.0.0", .force = true});
  ASSERT_TRUE(forced) << forced.error().message();
  EXPECT_EQ(forced->size(), 2u);
  EXPECT_EQ(ReadFile(meta), "name: modern-html\nformat: html\n");
  // The old folder put aside during the replacement is gone.
  EXPECT_THAT(listing(installed("modern-html")), ElementsAre("1.0.0"));
  EXPECT_THAT(gh_.TempLeftovers(), IsEmpty());
}

TEST_F(InstallTest, DownloadFailures) {
  // No checksums are served either, yet the error must name the archive.
  gh_.server().Serve(testing::FakeGitHub::ArchivePath("v9.9.9"), 404, "Not Found", "text/plain");
  auto missing = Install({.version = "9.9.9"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to download templates: HTTP 404 (url: " + gh_.server().url() +
                                           "/tovad/quillet/releases/download/v9.9.9/templates.tar.gz)");

  std::string dead;
  {
    quillet::testing::HttpServer gone;
    dead = gone.url();
  }
  // Declared after the fixture's own setup, so it takes precedence for the rest of the test.
  ScopedEnv download("QUILLET_GITHUB_DOWNLOAD_URL", dead);
  auto offline = Install({.version = "1.0.0"});
  ASSERT_FALSE(offline);
  EXPECT_THAT(offline.error().message(), StartsWith("failed to download templates: Get \"" + dead));
  EXPECT_FALSE(fs::exists(gh_.app_dir() + "/templates"));
  EXPECT_THAT(gh_.TempLeftovers(), IsEmpty());
}

TEST_F(InstallTest, BadArchivesInstallNothing) {
  const std::string good = testing::SampleTemplatesArchive();
  struct Case {
    const char* what;
    std::string archive;
    std::string error;
  };
  // In the first case a valid entry precedes the escaping one, so extraction fails after it has
  // begun writing; none of that may reach the application folder.
  const std::vector<Case> cases = {
      {"escaping entry",
       testing::BuildTarGz({File("modern-html/metadata.yml", "name: x\n"), File("../evil", "owned")}),
       "failed to extract templates: invalid tar entry path: ../evil"},
      {"truncated", good.substr(0, good.size() - 40), "failed to extract templates: "},
      {"not gzip", "<html>rate limited</html>", "failed to extract templates: failed to create gzip reader: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The error expected below comes from extraction and not from verification, so the archive
    // served here has to match its listed checksum even though it is damaged.
    gh_.ServeArchive("v1.0.0", c.archive);
    auto placed = Install({.version = "1.0.0"});
    ASSERT_FALSE(placed);
    EXPECT_THAT(placed.error().message(), StartsWith(c.error));
    EXPECT_FALSE(fs::exists(gh_.app_dir() + "/templates"));
    EXPECT_FALSE(fs::exists(gh_.root().path() / "evil"));
    EXPECT_FALSE(fs::exists(gh_.root().path() / "tmp/evil"));
    EXPECT_THAT(gh_.TempLeftovers(), IsEmpty());
  }
}

TEST_F(InstallTest, LinksInTheArchiveAreDropped) {
  gh_.ServeArchive("v1.0.0", testing::BuildTarGz({
                                 File("modern-html/metadata.yml", "name: modern-html\n"),
                                 {"modern-html/secret", "/etc/shadow", TarEntry::Kind::kSymlink, 0777},
                                 {"linked", "/etc", TarEntry::Kind::kSymlink, 0777},
                             }));
  auto placed = Install({.version = "1.0.0"});
  ASSERT_TRUE(placed) << placed.error().message();
  // The top-level link "linked" is dropped while unpacking and so is not taken for a second
  // template.
  ASSERT_EQ(placed->size(), 1u);
  EXPECT_EQ((*placed)[0].name, "modern-html");
  EXPECT_THAT(listing(installed("modern-html/1.0.0")), ElementsAre("metadata.yml"));
}

TEST_F(InstallTest, RequiresAVersionAndAConfigFolder) {
  auto no_version = Install({.version = ""});
  ASSERT_FALSE(no_version);
  EXPECT_EQ(no_version.error().message(), "version is required");

  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  auto no_dir = Install({.version = "1.0.0"});
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().message(), "could not determine config directory");
  // Both preconditions are checked before any network access.
  EXPECT_EQ(gh_.server().requests().size(), 0u);
}

TEST_F(InstallTest, AnInstalledFileInTheWayFailsThatTemplateOnly) {
  gh_.ServeArchive("v1.0.0", testing::SampleTemplatesArchive());
  // A plain file where modern-html's version folder goes.
  fs::create_directories(installed("modern-html"));
  // A plain file does not count as an installed version, so the template is not skipped; without
  // force the move is attempted and fails. Blocking modern-html, the second in name order, lets
  // classic-latex be placed first.
  std::ofstream(installed("modern-html/1.0.0")) << "not a folder";
  auto placed = Install({.version = "1.0.0"});
  ASSERT_FALSE(placed);
  EXPECT_THAT(placed.error().message(),
              StartsWith("failed to move template modern-html to " + installed("modern-html/1.0.0") + ": "));
  // The template before it in name order stays installed.
  EXPECT_TRUE(fs::exists(installed("classic-latex/1.0.0/metadata.yml")));
  EXPECT_THAT(gh_.TempLeftovers(), IsEmpty());
}

TEST_F(InstallTest, MovesAcrossFileSystems) {
  // /dev/shm is a memory file system on Linux; the application folder is not.
  struct stat shm, app;
  // The || chain reads st_dev only after both stat calls have succeeded. Equal device numbers mean
  // one file system, where a plain rename works and the copying path would go untested.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(gh_.root().path().c_str(), &app) != 0 || shm.st_dev == app.st_dev) {
    GTEST_SKIP() << "no second file system to cross";
  }
  quillet::testing::TempDir other;  // only for a unique name
  const fs::path shm_tmp = fs::path("/dev/shm") / other.path().filename();
  fs::create_directories(shm_tmp);
  // Moves the temporary folder to the memory file system while the application folder stays where
  // it is, so a rename between them cannot work.
  ScopedEnv tmp("TMPDIR", shm_tmp.string());

  gh_.ServeArchive("v1.0.0", testing::SampleTemplatesArchive());
  // The first install covers a copy into a free place, the forced one a copy that replaces an
  // existing folder.
  ASSERT_TRUE(Install({.version = "1.0.0"}));
  auto forced = Install({.version = "1.0.0", .force = true});
  ASSERT_TRUE(forced) << forced.error().message();
  EXPECT_EQ(forced->size(), 2u);
  EXPECT_EQ(ReadFile(installed("classic-latex/1.0.0/template.tex")), "\\documentclass{article}{{.Contact.Name}}\n");
  // Nothing staged is left beside the destination or in the temporary folder.
  EXPECT_THAT(listing(installed("classic-latex")), ElementsAre("1.0.0"));
  EXPECT_THAT(listing(shm_tmp), IsEmpty());
  // TempDir owns the folder whose name was borrowed, not this one, so it has to be removed by
  // hand.
  fs::remove_all(shm_tmp);
}

TEST_F(InstallTest, ASlowDownloadIsWaitedFor) {
  const std::string archive = testing::SampleTemplatesArchive();
  gh_.server().Get(testing::FakeGitHub::ArchivePath("v1.0.0"), [archive](const httplib::Request&,
                                                                        httplib::Response& res) {
    // The content provider runs after this handler has returned, so the position must outlive the
    // handler's locals. The provider's captures are const, but the value behind the shared pointer
    // can still advance; the archive is captured by copy for the same lifetime reason.
    auto offset = std::make_shared<size_t>(0);
    res.set_chunked_content_provider("application/octet-stream", [archive, offset](size_t, httplib::DataSink& sink) {
      // The provider is called again and again until done() reports the end of the body.
      if (*offset >= archive.size()) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a slow link
      // A quarter plus one byte means at most four pieces: 1000 bytes would go out as 251, 251,
      // 251 and 247. The min keeps the last piece within the archive.
      size_t n = std::min<size_t>(archive.size() - *offset, archive.size() / 4 + 1);
      bool ok = sink.write(archive.data() + *offset, n);
      *offset += n;
      // A false result tells httplib to stop sending, for instance when the client has gone away.
      return ok;
    });
  });
  // The archive is served by a handler of its own, so its checksum has to be listed separately or
  // verification would refuse it.
  gh_.ServeChecksums("v1.0.0", SHA256Hex(archive) + "  templates.tar.gz\n");
  auto placed = Install({.version = "1.0.0"});
  ASSERT_TRUE(placed) << placed.error().message();
  EXPECT_EQ(placed->size(), 2u);
}

}  // namespace
}  // namespace quillet::store
