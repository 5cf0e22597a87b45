/*
 * Drives the install, update and init dialogues against a fake release server and a config
 * directory belonging to the test. The fixture serves release v1.2.0 by default, and tests replace
 * the lookup answer or the archive to bring about a case. RecordingOutput turns what a command
 * prints into plain strings, so a test can compare the whole dialogue, order included. Most of the
 * remaining checks look at the exit status, the registry read back from disk and the template
 * folders, because a failed command must leave the registry as it was.
 */
#include "src/cli/install_commands.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/store/installer_testing.h"
#include "src/store/registry.h"
#include "testing/temp_dir.h"

namespace quillet::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using quillet::testing::ReadFile;
using store::Config;
using store::LoadConfig;
using store::LockConfig;
using store::SaveConfig;
using store::testing::FakeGitHub;

// Each call as one line: "<Operation>|<message>[|<detail>]".
class RecordingOutput : public Console {
 public:
  void Header(std::string_view name) override { add("Header", name); }
  void Section(std::string_view label) override { add("Section", label); }
  // An empty detail leaves out the second bar, so a line without a detail does not end in "|".
  void PhaseOk(std::string_view message, std::string_view detail) override {
    lines.push_back(detail.empty() ? fmt::format("PhaseOk|{}", message)
                                   : fmt::format("PhaseOk|{}|{}", message, detail));
  }
  void Info(std::string_view message) override { add("Info", message); }
  void Warn(std::string_view message) override { add("Warn", message); }
  void Error(std::string_view message) override { add("Error", message); }
  void Detail(std::string_view message) override { add("Detail", message); }
  void Blank() override { lines.push_back("Blank"); }
  void Out(std::string_view text) override { add("Out", text); }
  void Err(std::string_view text) override { add("Err", text); }
  bool Interactive() const override { return false; }

  // Lines pile up over calls. A test that runs a second command either clears them or hands that
  // command a recorder of its own.
  std::vector<std::string> lines;

 private:
  void add(std::string_view op, std::string_view text) { lines.push_back(fmt::format("{}|{}", op, text)); }
};

class InstallCommandsTest : public ::testing::Test {
 protected:
  // The tag has a leading v while the installed folders and registry entries do not: v1.2.0 ends
  // up as version 1.2.0. Tests may call either Serve function again to change the answer.
  void SetUp() override {
    gh_.ServeLatest(R"({"tag_name":"v1.2.0"})");
    gh_.ServeArchive("v1.2.0", store::testing::SampleTemplatesArchive());
  }

  std::string configPath() const { return gh_.app_dir() + "/config.yaml"; }
  // The version is the folder name, so it is given without the leading v.
  std::string dir(const std::string& name, const std::string& version = "1.2.0") const {
    return gh_.app_dir() + "/templates/" + name + "/" + version;
  }
  // A registry with one template the user registered and a default engine.
  void writeUserRegistry() {
    // WriteFile gives back the file's path, while a registry entry points at the folder holding
    // it, hence parent_path below.
    std::string mine = gh_.root().WriteFile("mine/metadata.yml", "name: mine\nformat: html\n");
    Config cfg;
    // The version is empty, so names() shows this entry as "mine:". A failing ASSERT leaves only
    // this helper; the calling test goes on.
    ASSERT_TRUE(cfg.Add("mine", "", fs::path(mine).parent_path().string()));
    cfg.defaults.latex_engine = "lualatex";
    ASSERT_TRUE(SaveConfig(cfg));
  }
  // A registry that does not load fails the test here and yields an empty Config, so the caller's
  // checks can still run without dereferencing an error.
  Config registry() const {
    auto cfg = LoadConfig();
    EXPECT_TRUE(cfg) << cfg.error().message();
    return cfg ? *cfg : Config{};
  }
  // Counts downloads of the v1.2.0 archive only. Zero shows that a command stopped before it began
  // to install.
  size_t archiveRequests() const { return gh_.server().CountRequests(FakeGitHub::ArchivePath("v1.2.0")); }

  FakeGitHub gh_;
  RecordingOutput out_;
};

// Keeps the registry's own order, so comparisons also pin where new entries are placed.
std::vector<std::string> names(const Config& cfg) {
  std::vector<std::string> out;
  for (const auto& e : cfg.templates) out.push_back(e.name + ":" + e.version);
  return out;
}

// ---------------------------------------------------------------------------
// templates install

TEST_F(InstallCommandsTest, InstallLatestRegistersWhatWasPlaced) {
  // Starting from a registry with content shows that install adds to it: the user's entry stays
  // first and the new ones follow.
  writeUserRegistry();
  EXPECT_EQ(templatesInstall(out_, {}), 0);
  EXPECT_THAT(out_.lines, ElementsAre("Header|quillet templates install", "Info|Checking for latest release...",
                                      "Info|Downloading templates (v1.2.0)...",
                                      "PhaseOk|Installed classic-latex:1.2.0|" + dir("classic-latex"),
                                      "PhaseOk|Installed modern-html:1.2.0|" + dir("modern-html")));
  Config cfg = registry();
  EXPECT_THAT(names(cfg), ElementsAre("mine:", "classic-latex:1.2.0", "modern-html:1.2.0"));
  // Index 2 is modern-html, after mine and classic-latex.
  EXPECT_EQ(cfg.templates[2].path, dir("modern-html"));
  // The engine survives because install saves the registry it loaded, with its defaults, and not a
  // new one.
  EXPECT_EQ(cfg.defaults.latex_engine, "lualatex");
}

TEST_F(InstallCommandsTest, InstallAndInitSayWhichTemplatesReachTheNetwork) {
  using store::testing::Dir;
  using store::testing::File;
  // One template for each outcome: webfont declares valid hosts, broken declares an address where
  // a host name is required, and plain declares none.
  gh_.ServeArchive("v1.2.0", store::testing::BuildTarGz({
                                 Dir("webfont/"),
                                 File("webfont/metadata.yml",
                                      "name: webfont\nformat: html\nnetwork_hosts: [Fonts.Example.com, cdn.example.org]\n"),
                                 File("webfont/template.html", "<p>{{.Contact.Name}}</p>\n"),
                                 Dir("broken/"),
                                 File("broken/metadata.yml", "format: html\nnetwork_hosts: [127.0.0.1]\n"),
                                 Dir("plain/"),
                                 File("plain/metadata.yml", "format: html\n"),
                             }));
  // The lines come sorted by name, not in archive order: webfont is first in the archive and last
  // here. Fonts.Example.com is shown in lower case. The broken template is still placed and
  // reported as installed, with its metadata error as a warning right after it, and plain gets no
  // warning.
  const std::vector<std::string> expected = {
      "PhaseOk|Installed broken:1.2.0|" + dir("broken"),
      "Warn|Template \"broken\" will not load: template broken: network host \"127.0.0.1\" is not a host name "
      "such as fonts.example.com",
      "PhaseOk|Installed plain:1.2.0|" + dir("plain"),
      "PhaseOk|Installed webfont:1.2.0|" + dir("webfont"),
      "Warn|Template \"webfont\" loads from the network when printed: https://fonts.example.com, "
      "https://cdn.example.org",
  };
  EXPECT_EQ(templatesInstall(out_, {}), 0);
  // Skips the header, the release lookup and the download line, which other tests cover.
  EXPECT_EQ(std::vector<std::string>(out_.lines.begin() + 3, out_.lines.end()), expected);

  out_.lines.clear();
  // Force is needed: the install above registered three templates, so init would otherwise stop at
  // "Already initialized" without printing these lines.
  EXPECT_EQ(initialize(out_, {.version = "", .force = true}), 0);
  std::vector<std::string> init_lines;
  // Drops the lines that only init prints, such as "Config created", so both commands can be held
  // to the same expectation.
  for (const std::string& l : out_.lines) {
    if (l.starts_with("PhaseOk|Installed") || l.starts_with("Warn|")) init_lines.push_back(l);
  }
  EXPECT_EQ(init_lines, expected);
  // The empty string is what tells the caller to print no warning at all.
  EXPECT_EQ(networkNotice("x", {}), "");
}

TEST_F(InstallCommandsTest, InstallTwiceSkipsThenForceReplaces) {
  RecordingOutput first;
  // A version given by flag skips the release lookup, so no "Checking" line appears in this test.
  ASSERT_EQ(templatesInstall(first, {.version = "1.2.0"}), 0);
  const std::string saved = ReadFile(configPath());

  // Versions already on disk are not among the placed templates, so nothing is printed after the
  // download line.
  EXPECT_EQ(templatesInstall(out_, {.version = "1.2.0"}), 0);
  EXPECT_THAT(out_.lines,
              ElementsAre("Header|quillet templates install", "Info|Downloading templates (1.2.0)..."));
  // The second run still loads and saves the registry. Equal bytes show that it added nothing and
  // that a load and save leave the text unchanged.
  EXPECT_EQ(ReadFile(configPath()), saved);

  RecordingOutput forced;
  // The tag is written with its v this time and still leads to the same 1.2.0 folders.
  EXPECT_EQ(templatesInstall(forced, {.version = "v1.2.0", .force = true}), 0);
  EXPECT_THAT(forced.lines, ElementsAre("Header|quillet templates install", "Info|Downloading templates (v1.2.0)...",
                                        "PhaseOk|Installed classic-latex:1.2.0|" + dir("classic-latex"),
                                        "PhaseOk|Installed modern-html:1.2.0|" + dir("modern-html")));
  // Force places both templates again, but adding a name and version already registered makes no
  // second entry.
  EXPECT_THAT(names(registry()), ElementsAre("classic-latex:1.2.0", "modern-html:1.2.0"));
}

TEST_F(InstallCommandsTest, InstallFailuresWriteNoRegistry) {
  writeUserRegistry();
  const std::string before = ReadFile(configPath());

  // Without a version, a failed lookup ends the command before any download. The hint names the
  // full subcommand, here "templates install".
  gh_.ServeLatest(R"({"message":"API rate limit exceeded"})", 403);
  RecordingOutput no_latest;
  EXPECT_EQ(templatesInstall(no_latest, {}), 1);
  EXPECT_THAT(no_latest.lines,
              ElementsAre("Header|quillet templates install", "Info|Checking for latest release...",
                          "Error|Cannot determine version for template download.",
                          "Detail|Specify a version with --version, e.g.: quillet templates install --version 1.0.0"));

  RecordingOutput unknown_tag;
  // The flag lacks the v, yet the address asked for contains v7.0.0: the installer adds it.
  EXPECT_EQ(templatesInstall(unknown_tag, {.version = "7.0.0"}), 1);
  EXPECT_THAT(unknown_tag.lines,
              ElementsAre("Header|quillet templates install", "Info|Downloading templates (7.0.0)...",
                          "Error|failed to download templates: HTTP 404 (url: " + gh_.server().url() +
                              "/tovad/quillet/releases/download/v7.0.0/templates.tar.gz)"));

  // An entry whose path leads out of the target folder makes the extraction fail, and the
  // installer's message is printed as it is.
  gh_.ServeArchive("v6.6.6", store::testing::BuildTarGz({store::testing::File("../evil", "x")}));
  RecordingOutput evil;
  EXPECT_EQ(templatesInstall(evil, {.version = "6.6.6"}), 1);
  EXPECT_EQ(evil.lines.back(), "Error|failed to extract templates: invalid tar entry path: ../evil");

  // All three runs return before the registry is locked or loaded, so the file must be the same
  // byte for byte.
  EXPECT_EQ(ReadFile(configPath()), before);
}

TEST_F(InstallCommandsTest, UnreadableRegistryIsReplacedAndKeptAside) {
  // Nothing has been saved yet in this test, so the directory for the registry has to be made
  // first.
  fs::create_directories(gh_.app_dir());
  const std::string broken = "defaults: [unclosed\n";
  gh_.root().WriteFile("config/quillet/config.yaml", broken);

  EXPECT_EQ(templatesInstall(out_, {.version = "1.2.0"}), 0);
  // Five lines: the header, the download, two installed templates and the warning. The warning
  // comes last because the old file is set aside only when the new registry is about to be saved.
  ASSERT_EQ(out_.lines.size(), 5u);
  // Only the two ends of the warning are checked, as the parser's own wording stands between them.
  EXPECT_THAT(out_.lines[4], ::testing::StartsWith("Warn|Existing config could not be read (failed to parse config: "));
  EXPECT_THAT(out_.lines[4], ::testing::EndsWith("; kept as " + configPath() + ".bak"));
  EXPECT_THAT(names(registry()), ElementsAre("classic-latex:1.2.0", "modern-html:1.2.0"));
  // The old file is renamed, not rewritten, so the copy holds exactly the text that could not be
  // parsed.
  EXPECT_EQ(ReadFile(configPath() + ".bak"), broken);
}

// ---------------------------------------------------------------------------
// templates update

TEST_F(InstallCommandsTest, UpdateReplacesAndCountsEveryEntry) {
  writeUserRegistry();
  ASSERT_EQ(templatesInstall(out_, {.version = "1.2.0"}), 0);
  // The temporary stream closes at the end of the statement, so the stale text is on disk before
  // the update starts.
  std::ofstream(dir("modern-html") + "/metadata.yml") << "stale\n";

  RecordingOutput update;
  EXPECT_EQ(templatesUpdate(update), 0);
  // The closing count covers the whole registry: mine and the two release templates make 3, though
  // only two were updated.
  EXPECT_THAT(update.lines,
              ElementsAre("Header|quillet templates update", "Info|Checking for latest release...",
                          "Info|Latest release: v1.2.0", "Info|Downloading templates (v1.2.0)...",
                          "PhaseOk|Updated classic-latex:1.2.0|" + dir("classic-latex"),
                          "PhaseOk|Updated modern-html:1.2.0|" + dir("modern-html"),
                          "PhaseOk|Templates updated|3 template(s) registered"));
  // Update forces the installation, so a version already on disk is replaced. Without force the
  // stale file would have been skipped.
  EXPECT_EQ(ReadFile(dir("modern-html") + "/metadata.yml"), "name: modern-html\nformat: html\n");
  EXPECT_THAT(names(registry()), ElementsAre("mine:", "classic-latex:1.2.0", "modern-html:1.2.0"));
}

TEST_F(InstallCommandsTest, UpdateFailures) {
  // Unlike install, update takes no version, so it prints the cause of the failed lookup and no
  // hint about --version.
  gh_.ServeLatest(R"({"message":"rate limited"})", 403);
  EXPECT_EQ(templatesUpdate(out_), 1);
  EXPECT_THAT(out_.lines, ElementsAre("Header|quillet templates update", "Info|Checking for latest release...",
                                      "Error|Failed to determine latest version: failed to query latest release: "
                                      "HTTP 403"));

  gh_.ServeLatest(R"({"tag_name":"v3.0.0"})");
  gh_.ServeArchive("v3.0.0", "not an archive at all");
  RecordingOutput bad;
  EXPECT_EQ(templatesUpdate(bad), 1);
  EXPECT_EQ(bad.lines.back(),
            "Error|Failed to install templates: failed to extract templates: failed to create gzip reader: gzip: "
            "invalid header");
  // The test started without a registry, and neither failure may create one.
  EXPECT_FALSE(fs::exists(configPath()));
}

// ---------------------------------------------------------------------------
// init

TEST_F(InstallCommandsTest, InitOnAFreshMachine) {
  // No registry file exists yet. Loading then gives an empty registry and no error, which lets
  // init go on without force.
  EXPECT_EQ(initialize(out_, {}), 0);
  EXPECT_THAT(out_.lines,
              ElementsAre("Header|quillet init", "Info|Checking for latest release...",
                          "Info|Downloading templates (v1.2.0)...",
                          "PhaseOk|Installed classic-latex:1.2.0|" + dir("classic-latex"),
                          "PhaseOk|Installed modern-html:1.2.0|" + dir("modern-html"),
                          "PhaseOk|Config created|" + configPath(),
                          "Info|Registered 2 template(s), default: modern-html"));
  Config cfg = registry();
  EXPECT_THAT(names(cfg), ElementsAre("classic-latex:1.2.0", "modern-html:1.2.0"));
  EXPECT_THAT(cfg.defaults.templates, ElementsAre("modern-html"));
  EXPECT_EQ(cfg.defaults.latex_engine, "");
}

// Another command registers a template while init downloads (it holds no
// lock then): init's new registry keeps it beside the installed ones.
TEST_F(InstallCommandsTest, InitKeepsWhatWasRegisteredDuringTheDownload) {
  std::string mine = fs::path(gh_.root().WriteFile("mine/metadata.yml", "name: mine\nformat: html\n")).parent_path();
  // The handler captures this string by reference, so it has to live until init returns.
  std::string archive = store::testing::SampleTemplatesArchive();
  // The handler plays the other command: it registers mine while init is waiting for the archive,
  // after init has already seen an empty registry.
  gh_.server().Get(FakeGitHub::ArchivePath("v1.2.0"), [&](const httplib::Request&, httplib::Response& res) {
    // Taking the lock here also checks the order inside init, which must not hold it during the
    // download.
    auto lock = LockConfig();
    ASSERT_TRUE(lock) << lock.error().message();
    auto cfg = LoadConfig();
    ASSERT_TRUE(cfg);
    ASSERT_TRUE(cfg->Add("mine", "", mine));
    ASSERT_TRUE(SaveConfig(*cfg));
    res.set_content(archive, "application/gzip");
  });
  EXPECT_EQ(initialize(out_, {}), 0);
  Config cfg = registry();
  // mine comes last because init appends the late entries after the templates it installed.
  EXPECT_THAT(names(cfg), ElementsAre("classic-latex:1.2.0", "modern-html:1.2.0", "mine:"));
  EXPECT_THAT(cfg.defaults.templates, ElementsAre("modern-html"));
}

TEST_F(InstallCommandsTest, InitWhenAlreadyInitialisedChangesNothing) {
  writeUserRegistry();
  const std::string before = ReadFile(configPath());
  EXPECT_EQ(initialize(out_, {}), 0);
  EXPECT_THAT(out_.lines, ElementsAre("Header|quillet init", "Info|Checking for latest release...",
                                      "Info|Already initialized (1 template(s) registered)",
                                      "Detail|Config: " + configPath(), "Detail|Use --force to re-initialize"));
  // The version is chosen before the registry is examined, so one lookup is made even though
  // nothing is downloaded.
  EXPECT_EQ(gh_.server().CountRequests(FakeGitHub::LatestPath()), 1u);
  EXPECT_EQ(archiveRequests(), 0u);
  EXPECT_EQ(ReadFile(configPath()), before);

  // Offline, the release lookup comes first and fails the command.
  gh_.ServeLatest("{}", 503);
  RecordingOutput offline;
  EXPECT_EQ(initialize(offline, {}), 1);
  EXPECT_THAT(offline.lines,
              ElementsAre("Header|quillet init", "Info|Checking for latest release...",
                          "Error|Cannot determine version for template download.",
                          "Detail|Specify a version with --version, e.g.: quillet init --version 1.0.0"));
}

TEST_F(InstallCommandsTest, InitForceStartsANewRegistry) {
  writeUserRegistry();
  // Force skips both the search for installed versions and the second reading of the registry, so
  // the new one holds just the placed templates and mine is dropped.
  EXPECT_EQ(initialize(out_, {.version = "v1.2.0", .force = true}), 0);
  EXPECT_THAT(out_.lines, ElementsAre("Header|quillet init", "Info|Downloading templates (v1.2.0)...",
                                      "PhaseOk|Installed classic-latex:1.2.0|" + dir("classic-latex"),
                                      "PhaseOk|Installed modern-html:1.2.0|" + dir("modern-html"),
                                      "PhaseOk|Config created|" + configPath(),
                                      "Info|Registered 2 template(s), default: modern-html"));
  Config cfg = registry();
  EXPECT_THAT(names(cfg), ElementsAre("classic-latex:1.2.0", "modern-html:1.2.0"));
  // The lualatex setting goes too, since a forced init starts from an empty Config.
  EXPECT_EQ(cfg.defaults.latex_engine, "");
  EXPECT_THAT(cfg.defaults.templates, ElementsAre("modern-html"));
  // The user's own folder is left alone.
  EXPECT_TRUE(fs::exists(gh_.root().Join("mine/metadata.yml")));
}

TEST_F(InstallCommandsTest, InitAfterTheRegistryWasDeletedRegistersInstalledTemplates) {
  ASSERT_EQ(initialize(out_, {.version = "1.2.0"}), 0);
  // Only the registry goes; the template folders stay on disk.
  fs::remove(configPath());

  RecordingOutput again;
  // The installer skips both versions, so init finds them on disk and reports "Registered" where a
  // first run says "Installed".
  EXPECT_EQ(initialize(again, {.version = "1.2.0"}), 0);
  EXPECT_THAT(again.lines, ElementsAre("Header|quillet init", "Info|Downloading templates (1.2.0)...",
                                       "PhaseOk|Registered classic-latex:1.2.0|" + dir("classic-latex"),
                                       "PhaseOk|Registered modern-html:1.2.0|" + dir("modern-html"),
                                       "PhaseOk|Config created|" + configPath(),
                                       "Info|Registered 2 template(s), default: modern-html"));
  EXPECT_THAT(names(registry()), ElementsAre("classic-latex:1.2.0", "modern-html:1.2.0"));
}

TEST_F(InstallCommandsTest, InitFailures) {
  // The text is valid YAML, but templates is a map where a list is needed. Install would set such
  // a file aside; init gives up before it downloads anything.
  gh_.root().WriteFile("config/quillet/config.yaml", "templates: {not: a list}\n");
  EXPECT_EQ(initialize(out_, {.version = "1.2.0"}), 1);
  ASSERT_EQ(out_.lines.size(), 2u);
  EXPECT_THAT(out_.lines[1], ::testing::StartsWith("Error|Failed to load existing config: failed to parse config: "));
  EXPECT_EQ(archiveRequests(), 0u);

  // With the bad file gone, init gets as far as the download, which then fails for the unknown
  // version.
  fs::remove(configPath());
  RecordingOutput missing;
  EXPECT_EQ(initialize(missing, {.version = "5.0.0"}), 1);
  EXPECT_EQ(missing.lines.back(), "Error|Failed to install templates: failed to download templates: HTTP 404 (url: " +
                                      gh_.server().url() + "/tovad/quillet/releases/download/v5.0.0/templates.tar.gz)");
  EXPECT_FALSE(fs::exists(configPath()));

  // With neither variable set there is no place for the registry and its path is empty. The
  // version is given by flag because the lookup would otherwise come before that check.
  quillet::testing::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  quillet::testing::ScopedEnv home("HOME", std::nullopt);
  RecordingOutput no_dir;
  EXPECT_EQ(initialize(no_dir, {.version = "1.2.0"}), 1);
  EXPECT_THAT(no_dir.lines, ElementsAre("Header|quillet init", "Error|Could not determine config directory"));
}

}  // namespace
}  // namespace quillet::cli
