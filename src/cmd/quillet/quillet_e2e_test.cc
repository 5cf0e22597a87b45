// Runs the built quillet binary the way a user does.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/store/installer_testing.h"
#include "src/store/self_update.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace {

using Outcome = quillet::testing::ProcessResult;

// Runs quillet with `args`, standard input closed and both outputs piped.
Outcome runQuillet(const std::vector<std::string>& args, const std::string& binary = QUILLET_BINARY) {
  // The path goes first as the program's own name, yet the usage texts expected below say plain
  // "quillet" wherever the binary is kept.
  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), args.begin(), args.end());
  return quillet::testing::RunProcess(argv);
}

// The subcommand and the flag word the line differently: only the flag's has "version" in it. The
// values dev, none and unknown are the fallbacks in main.cc, so the test expects a build that
// defines none of the three macros.
TEST(QuilletBinaryTest, VersionLines) {
  Outcome v = runQuillet({"version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "quillet dev (commit: none, built: unknown)\n");
  EXPECT_EQ(v.err, "");
  Outcome f = runQuillet({"--version"});
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.out, "quillet version dev (commit: none, built: unknown)\n");
}

// A wrong number of arguments prints the error and then the command's usage; an unknown command
// prints only a hint to ask for help. Both go to standard error with status 1.
TEST(QuilletBinaryTest, ParserFailuresExitOne) {
  Outcome g = runQuillet({"generate", "a.json", "b.json"});
  EXPECT_EQ(g.status, 1);
  EXPECT_EQ(g.out, "");
  // Only the opening is compared, because the rest of the usage text follows it.
  EXPECT_TRUE(g.err.starts_with("Error: accepts at most 1 arg(s), received 2\nUsage:\n"
                                "  quillet generate <file> [flags]\n"))
      << g.err;

  Outcome c = runQuillet({"config", "set", "only-one"});
  EXPECT_EQ(c.status, 1);
  EXPECT_TRUE(c.err.starts_with("Error: accepts 2 arg(s), received 1\nUsage:\n"
                                "  quillet config set <key> <value> [flags]\n"))
      << c.err;

  Outcome u = runQuillet({"foo"});
  EXPECT_EQ(u.status, 1);
  EXPECT_EQ(u.out, "");
  EXPECT_EQ(u.err, "Error: unknown command \"foo\" for \"quillet\"\nRun 'quillet --help' for usage.\n");
}

// No arguments at all gives the same text as --help, on standard output. An unknown word after a
// command group prints the group's help with status 0, whereas an unknown word at the top level
// fails with 1.
TEST(QuilletBinaryTest, HelpExitsZero) {
  Outcome root = runQuillet({});
  EXPECT_EQ(root.status, 0);
  EXPECT_NE(root.out.find("Generate resumes from structured data using templates.\n\nUsage:\n"
                          "  quillet [command]\n"),
            std::string::npos)
      << root.out;
  EXPECT_EQ(root.err, "");
  EXPECT_EQ(runQuillet({"--help"}).out, root.out);

  Outcome group = runQuillet({"templates", "foo"});
  EXPECT_EQ(group.status, 0);
  EXPECT_TRUE(group.out.starts_with("Manage templates\n\nUsage:\n  quillet templates [command]\n"))
      << group.out;
}

// Extra words after a command that takes none are ignored: the handler
// runs. Here the list finds no templates in an empty environment.
TEST(QuilletBinaryTest, ExtraArgumentsAreIgnored) {
  // Declared first because the later objects take their paths from it; destroyed last, it also
  // outlives them.
  quillet::testing::TempDir home;
  quillet::testing::ScopedEnv h("HOME", home.path().string());
  quillet::testing::ScopedEnv x("XDG_CONFIG_HOME", home.Join("config"));
  quillet::testing::ScopedEnv t("RESUME_TEMPLATES_DIR", home.Join("none"));
  quillet::testing::ScopedCwd cwd(home.path());
  // A copy outside the checkout, so that the bundled templates are out of reach.
  quillet::testing::PlaceFile(QUILLET_BINARY, home.path() / "quillet");
  Outcome o = runQuillet({"templates", "list", "extra"}, home.Join("quillet"));
  EXPECT_EQ(o.out, "");
  // The command's own heading shows that the handler ran: a complaint from the parser would have
  // begun with "Error:". The status of 1 comes from the listing, which finds no templates.
  EXPECT_TRUE(o.err.starts_with("  quillet templates list\n")) << o.err;
  EXPECT_NE(o.err.find("Error listing templates: "), std::string::npos) << o.err;
  EXPECT_EQ(o.status, 1);
}

TEST(QuilletBinaryTest, BashCompletionScriptWorks) {
  Outcome o = runQuillet({"completion", "bash"});
  ASSERT_EQ(o.status, 0);
  quillet::testing::TempDir dir;
  std::string script = dir.WriteFile("quillet.bash", o.out);
  // Plays the part of Tab after "quillet gen": bash would fill COMP_WORDS with the words and
  // COMP_CWORD with the index of the one being completed, here 1 for "gen". The function leaves
  // its matches in COMPREPLY, and complete -p prints the registration. The two options keep the
  // user's own start-up files out of the result.
  std::string cmd = "bash --norc --noprofile -c 'source " + script +
                    " && COMP_WORDS=(quillet gen) COMP_CWORD=1 && _quillet && echo \"${COMPREPLY[*]}\" "
                    "&& complete -p quillet'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The steps are joined by &&, so a failure in any of them, sourcing included, ends bash with a
  // status other than zero.
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(out, "generate\ncomplete -F _quillet quillet\n");
}

}  // namespace

namespace {

// A private home and configuration folder, and no bundled templates in reach.
class IsolatedUser : public ::testing::Test {
 protected:
  // Must stay the first member: the initializers below read its path, and members are built in
  // order of declaration and destroyed in reverse.
  quillet::testing::TempDir home_;
  quillet::testing::ScopedEnv h_{"HOME", home_.path().string()};
  quillet::testing::ScopedEnv x_{"XDG_CONFIG_HOME", home_.Join("config")};
  quillet::testing::ScopedEnv t_{"RESUME_TEMPLATES_DIR", home_.Join("no-assets")};
  // Given no value rather than a path, so that a folder set in the tester's own shell plays no
  // part.
  quillet::testing::ScopedEnv a_{"RESUME_ASSETS_DIR", std::nullopt};
  quillet::testing::ScopedCwd cwd_{home_.path()};

  // Runs a copy of quillet kept outside the checkout, so that asset search
  // from the executable's folder cannot reach the bundled templates.
  Outcome run(const std::vector<std::string>& args) {
    // Copied on the first call and reused after that, so a test can run once and then put a
    // preview server beside the copy.
    std::string copy = home_.Join("bin-copy/quillet");
    if (!std::filesystem::exists(copy)) {
      std::filesystem::create_directories(home_.path() / "bin-copy");
      quillet::testing::PlaceFile(QUILLET_BINARY, copy);
    }
    return runQuillet(args, copy);
  }

  // Follows XDG_CONFIG_HOME as set above. Reading the text before and after a command shows
  // whether a failed one changed the registry.
  std::string configText() { return quillet::testing::ReadFile(home_.Join("config/quillet/config.yaml")); }
};

// Second line of the heading that commands print to standard error, directly under their name.
constexpr const char* kRule = "  ────────────────────────────────────────\n";

TEST_F(IsolatedUser, ConfigSetAndShow) {
  // One argument with a comma and a space in it must be saved as a YAML list, hence the line break
  // expected right after "templates:".
  Outcome set = run({"config", "set", "defaults.templates", "b, a"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "");
  EXPECT_NE(set.err.find("  ✓ Set defaults.templates"), std::string::npos) << set.err;
  EXPECT_NE(configText().find("defaults:\n    templates:\n"), std::string::npos) << configText();

  Outcome bad = run({"config", "set", "defaults.bogus", "x"});
  EXPECT_EQ(bad.status, 1);
  // The whole text is compared, so a newly supported key has to be added here too. Unlike config
  // show, this failure prints no heading.
  EXPECT_EQ(bad.err,
            "  ✗ Unknown config key: defaults.bogus\n"
            "    Supported keys: defaults.templates, defaults.latex_engine, defaults.output_dir, "
            "timeouts.browser_start, timeouts.page_load, timeouts.page_settle, timeouts.print, timeouts.tex, "
            "timeouts.ai_request\n");

  Outcome show = run({"config", "show"});
  EXPECT_EQ(show.status, 0);
  EXPECT_TRUE(show.err.starts_with(std::string("  quillet config show\n") + kRule)) << show.err;
  EXPECT_NE(show.err.find("  ℹ Config: " + home_.Join("config/quillet/config.yaml")), std::string::npos) << show.err;
}

TEST_F(IsolatedUser, AddListRemoveATemplateFolder) {
  home_.WriteFile("tpl/mine/metadata.yml", "name: mine\ndisplay_name: Mine\nformat: html\n");
  home_.WriteFile("tpl/mine/template.html", "<p>{{.Contact.Name}}</p>\n");

  // The folder is given relative to the working directory, which is home_; the answer, compared in
  // full, names it by its absolute path.
  Outcome add = run({"templates", "add", "tpl/mine"});
  EXPECT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.err, std::string("  quillet templates add\n") + kRule + "  ✓ Registered template \"mine\" (html) " +
                         home_.Join("tpl/mine") + "\n");
  std::string saved = configText();

  // The same folder a second time is an error, not a silent success.
  Outcome again = run({"templates", "add", "tpl/mine"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(configText(), saved);  // a failed command leaves the registry as it was

  Outcome list = run({"templates", "list", "ignored-word"});
  EXPECT_EQ(list.status, 0) << list.err;
  // Templates are listed under their format, with the display name first and the registered name
  // in brackets.
  EXPECT_NE(list.err.find("  HTML Templates\n  ✓ Mine (mine)\n"), std::string::npos) << list.err;

  // The part after the colon is a version. One that is not registered must fail, not fall back to
  // the version that is; the removal below still finds the template.
  Outcome wrong = run({"templates", "remove", "mine:v9"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("  ✗ template \"mine\" version \"v9\" not found in config\n"), std::string::npos)
      << wrong.err;

  Outcome remove = run({"templates", "remove", "mine"});
  EXPECT_EQ(remove.status, 0) << remove.err;
  EXPECT_NE(remove.err.find("  ✓ Unregistered template \"mine\"\n"), std::string::npos) << remove.err;
  EXPECT_TRUE(quillet::testing::ReadFile(home_.Join("tpl/mine/template.html")).size() > 0);  // files stay
}

TEST_F(IsolatedUser, APreviewServerThatGivesNoVersionIsNamedAndRefused) {
  run({"version"});  // places the copy
  // Prints hello whatever it is asked, so it can be run but never gives a version.
  std::string server = home_.WriteFile("bin-copy/quillet-preview", "#!/bin/sh\necho hello\n");
  chmod(server.c_str(), 0755);
  home_.WriteFile("r.json", "{}");
  Outcome version = run({"version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out,
            "quillet dev (commit: none, built: unknown)\n"
            "quillet-preview (version unknown: it printed \"hello\" for its version)\n");
  // The version command only warns about such a server and still exits with 0; preview, which
  // would depend on it, refuses with 1 and names the server's path.
  EXPECT_NE(version.err.find("not from one build; run quillet update"), std::string::npos) << version.err;
  Outcome preview = run({"preview", "r.json"});
  EXPECT_EQ(preview.status, 1);
  EXPECT_NE(preview.err.find("the preview server " + server + " does not say its version (it printed \"hello\""),
            std::string::npos)
      << preview.err;

  // Without its execute bit the server cannot be started at all. The version command still
  // succeeds, and only the start of its line is compared, because the reason given after it
  // differs from the case above.
  chmod(server.c_str(), 0644);
  Outcome unrunnable = run({"version"});
  EXPECT_EQ(unrunnable.status, 0);
  EXPECT_NE(unrunnable.out.find("quillet-preview (version unknown: "), std::string::npos) << unrunnable.out;
}

TEST_F(IsolatedUser, EnginesListsWhatIsOnPath) {
  // A PATH holding only a fake lualatex.
  std::string bin = home_.WriteFile("bin/lualatex", "#!/bin/sh\nexit 0\n");
  chmod(bin.c_str(), 0755);
  // Replaces the whole PATH, so that a TeX installed on the machine is not found. The copy of
  // quillet is started by its full path and does not need it.
  quillet::testing::ScopedEnv path("PATH", home_.Join("bin"));
  Outcome o = run({"templates", "engines"});
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.err.find("  ✓ Found 1 LaTeX engine(s)\n    lualatex (default - will be used if no engine is "
                       "specified)\n"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("    quillet generate resume.json -t modern-latex --latex-engine lualatex\n"),
            std::string::npos);

  // Nested over the first replacement and pointing to a folder that does not exist. Finding no
  // engine is reported as advice on installing one, with status 0, not as a failure.
  quillet::testing::ScopedEnv empty("PATH", home_.Join("nothing-here"));
  Outcome none = run({"templates", "engines"});
  EXPECT_EQ(none.status, 0);
  EXPECT_NE(none.err.find("  ✗ No LaTeX engines found on your system.\n\n  ℹ To install LaTeX, use one of the "
                          "following:\n    TeX Live:   https://tug.org/texlive/\n"),
            std::string::npos)
      << none.err;
}

}  // namespace

namespace {

using quillet::store::testing::BuildTarGz;
using quillet::store::testing::Dir;
using quillet::store::testing::FakeGitHub;
using quillet::store::testing::File;

// The template download commands against a loopback server playing GitHub.
class InstallCommands : public ::testing::Test {
 protected:
  // Must come before the two members below, which take their paths from its root.
  FakeGitHub github_;
  quillet::testing::ScopedEnv home_{"HOME", github_.root().Join("home")};
  quillet::testing::ScopedCwd cwd_{github_.root().path()};

  Outcome run(const std::vector<std::string>& args) {
    // Copied only when absent, so a run after an update starts whatever the update left in bin.
    std::string copy = github_.root().Join("bin/quillet");
    if (!std::filesystem::exists(copy)) {
      std::filesystem::create_directories(github_.root().path() / "bin");
      quillet::testing::PlaceFile(QUILLET_BINARY, copy);
    }
    return runQuillet(args, copy);
  }
  std::string config() { return quillet::testing::ReadFile(github_.app_dir() + "/config.yaml"); }
};

TEST_F(InstallCommands, InstallPlacesAndRegistersTemplates) {
  github_.ServeArchive("v1.4.0", quillet::store::testing::SampleTemplatesArchive());
  Outcome o = run({"templates", "install", "--version", "1.4.0"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");
  // The release tag carries a "v" that the installed folder does not: tag v1.4.0 goes into
  // modern-html/1.4.0.
  std::string dir = github_.app_dir() + "/templates/modern-html/1.4.0";
  EXPECT_NE(o.err.find("  ✓ Installed modern-html:1.4.0 " + dir + "\n"), std::string::npos) << o.err;
  EXPECT_TRUE(std::filesystem::exists(dir + "/template.html"));
  // Only template folders belong here; a loose README.md must not land among them.
  EXPECT_FALSE(std::filesystem::exists(github_.app_dir() + "/templates/README.md"));
  EXPECT_NE(config().find("name: modern-html"), std::string::npos) << config();
  EXPECT_NE(config().find("name: classic-latex"), std::string::npos) << config();
  EXPECT_TRUE(github_.TempLeftovers().empty());

  // Again without --force: nothing is replaced and the registry stays as it was.
  std::string before = config();
  // "v1.4.0" and "1.4.0" name the same version, so this finds it already installed and still
  // succeeds.
  Outcome again = run({"templates", "install", "--version", "v1.4.0"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err.find("Installed"), std::string::npos) << again.err;
  EXPECT_EQ(config(), before);
}

TEST_F(InstallCommands, EscapingArchiveIsRefusedAndNothingIsInstalled) {
  // The valid template stands ahead of the entry that climbs out of the folder, so the checks
  // below also show that nothing unpacked before the refusal is kept.
  github_.ServeArchive("v2.0.0", BuildTarGz({Dir("good/"), File("good/metadata.yml", "format: html\n"),
                                              File("../evil", "x")}));
  Outcome o = run({"templates", "install", "--version", "2.0.0"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("invalid tar entry path: ../evil"), std::string::npos) << o.err;
  EXPECT_FALSE(std::filesystem::exists(github_.app_dir() + "/templates/good"));
  EXPECT_FALSE(std::filesystem::exists(github_.root().Join("evil")));
  // Nothing was registered either: the configuration file was not even created.
  EXPECT_FALSE(std::filesystem::exists(github_.app_dir() + "/config.yaml"));
  EXPECT_TRUE(github_.TempLeftovers().empty());
}

TEST_F(InstallCommands, UnknownVersionReportsTheAddress) {
  // No archive is served for this version, so the server answers 404. The address in the message
  // shows the "v" being put before the requested 9.9.9.
  Outcome o = run({"templates", "install", "--version", "9.9.9"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("failed to download templates: HTTP 404 (url: " + github_.server().url() +
                       "/tovad/quillet/releases/download/v9.9.9/templates.tar.gz)"),
            std::string::npos)
      << o.err;
}

TEST_F(InstallCommands, InitUsesTheLatestRelease) {
  // The version to install comes from tag_name: v3.1.0 leads to the archive served under that tag
  // and to a folder and registry entry named 3.1.0.
  github_.ServeLatest(R"({"tag_name":"v3.1.0","name":"ignored"})");
  github_.ServeArchive("v3.1.0", quillet::store::testing::SampleTemplatesArchive());
  Outcome o = run({"init"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(o.err.starts_with("  quillet init\n")) << o.err;
  EXPECT_TRUE(std::filesystem::exists(github_.app_dir() + "/templates/classic-latex/3.1.0/template.tex"));
  EXPECT_NE(config().find("version: 3.1.0"), std::string::npos) << config();
}

}  // namespace

namespace {

// `quillet update` replaces a copy of the executable and of its preview
// server kept in a temporary folder, never the built ones.
class UpdateCommand : public InstallCommands {
 protected:
  // Publishes a release of both programs. Each checksum is passed apart from its body, so that a
  // test can announce one that does not match what is served.
  void ServeRelease(const std::string& tag, const std::string& body, const std::string& checksum,
                    const std::string& preview_body, const std::string& preview_checksum) {
    std::string base = github_.server().url();
    std::string listing;
    std::string assets;
    // Serves one program and adds it to both lists. A sum "ab" for the name "x" becomes the line
    // "ab  x", with the two spaces that sha256sum writes. The JSON entry ends in a comma, which is
    // valid only because the entry for checksums.txt always comes after it.
    auto add = [&](const std::string& name, const std::string& asset_body, const std::string& sum) {
      github_.server().Serve("/assets/" + name, 200, asset_body);
      listing += sum + "  " + name + "\n";
      assets += R"({"name":")" + name + R"(","browser_download_url":")" + base + "/assets/" + name + R"("},)";
    };
    add(quillet::store::SelfUpdateAssetName(), body, checksum);
    add(quillet::store::PreviewAssetName(), preview_body, preview_checksum);
    // Served after both calls to add, when the list holds both sums.
    github_.server().Serve("/assets/checksums.txt", 200, listing);
    github_.ServeLatest(R"({"tag_name":")" + tag + R"(","assets":[)" + assets +
                        R"({"name":"checksums.txt","browser_download_url":")" + base + R"(/assets/checksums.txt"}]})");
  }
  // The preview server lives beside quillet, in the same bin folder.
  std::string preview() { return github_.root().Join("bin/quillet-preview"); }
};

TEST_F(UpdateCommand, VerifiedDownloadsReplaceBothPrograms) {
  const std::string next = "#!/bin/sh\necho next release\n";
  const std::string next_preview = "#!/bin/sh\necho next preview\n";
  ServeRelease("v99.0.0", next, quillet::store::SHA256Hex(next), next_preview,
               quillet::store::SHA256Hex(next_preview));
  // The call places only quillet in bin, so the update also has to put a preview server where
  // there was none.
  Outcome o = run({"update"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(quillet::testing::ReadFile(github_.root().Join("bin/quillet")), next);
  EXPECT_EQ(quillet::testing::ReadFile(preview()), next_preview);
  EXPECT_NE(o.err.find("v99.0.0"), std::string::npos) << o.err;
}

TEST_F(UpdateCommand, ChecksumMismatchLeavesBothProgramsAlone) {
  const std::string next = "#!/bin/sh\necho next release\n";
  const std::string next_preview = "#!/bin/sh\necho next preview\n";
  // The first round spoils quillet's own download, the second the preview server's. In the second,
  // quillet's download is valid and must still not be installed, so both have to be verified
  // before either is replaced.
  for (bool second : {false, true}) {
    SCOPED_TRACE(second ? "preview server tampered" : "quillet tampered");
    if (second) {
      // The announced sum belongs to the preview server's real body, not to the one served here.
      ServeRelease("v99.0.0", next, quillet::store::SHA256Hex(next), "#!/bin/sh\necho tampered\n",
                   quillet::store::SHA256Hex(next_preview));
    } else {
      // Sixty-four characters is the length of a SHA-256 in hex, so the list stays well formed and
      // the mismatch lies in the comparison alone.
      ServeRelease("v99.0.0", "#!/bin/sh\necho tampered\n", std::string(64, '0'), next_preview,
                   quillet::store::SHA256Hex(next_preview));
    }
    // Run for its side effect: it places the copy of quillet, whose contents are read below before
    // the update.
    Outcome first = run({"version"});
    ASSERT_EQ(first.status, 0);
    // Any contents serve as the installed preview server, since only its bytes are compared; in
    // the second round it is already there.
    if (!std::filesystem::exists(preview())) quillet::testing::PlaceFile(QUILLET_BINARY, preview());
    std::string before = quillet::testing::ReadFile(github_.root().Join("bin/quillet"));
    std::string preview_before = quillet::testing::ReadFile(preview());
    Outcome o = run({"update"});
    EXPECT_EQ(o.status, 1);
    std::string asset = second ? quillet::store::PreviewAssetName() : quillet::store::SelfUpdateAssetName();
    EXPECT_TRUE(o.err.starts_with("Error: checksum mismatch for " + asset + ": ")) << o.err;
    EXPECT_NE(o.err.find(" (nothing was replaced)\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("Usage:\n  quillet update [flags]\n"), std::string::npos) << o.err;
    EXPECT_EQ(quillet::testing::ReadFile(github_.root().Join("bin/quillet")), before);
    EXPECT_EQ(quillet::testing::ReadFile(preview()), preview_before);
    EXPECT_TRUE(github_.TempLeftovers().empty());
    // A directory is listed in no fixed order, hence the sort. Exactly these two names means that
    // no partial download or backup was left beside the programs.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(github_.root().Join("bin"))) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"quillet", "quillet-preview"}));
  }
}

}  // namespace
