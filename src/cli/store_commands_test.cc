/*
 * Runs the template and config dialogues against a throwaway home, registry and assets folder,
 * then compares the printed lines, the exit status and often the text of config.yaml. The fixture
 * points the environment and the working directory into one temporary folder, so a registry saved
 * by a test is the one the dialogue loads, and what a dialogue saves can be read back. One
 * recording console turns each call into a line of text for exact comparison, while a second keeps
 * just the problems, for the check of the bundled templates. Tests that expect a refusal also
 * check that config.yaml is unchanged or was never created.
 */
#include "src/cli/store_commands.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/store/registry.h"
#include "testing/relocate.h"
#include "testing/temp_dir.h"

namespace quillet::cli {
namespace {

namespace fs = std::filesystem;
using quillet::testing::ReadFile;
using quillet::testing::ScopedCwd;
using quillet::testing::ScopedEnv;
using quillet::testing::TempDir;
using store::Config;
using store::LoadConfig;
using store::SaveConfig;
using store::TimeoutKey;
using store::kTimeoutKeys;

// Renders each call as the console would print it without colours.
class Lines : public Console {
 public:
  // Adds two lines, the title and a rule of 40 box-drawing characters. body() recognises the
  // header by that rule, so a change to its first characters or its indent must be made there too.
  void Header(std::string_view name) override {
    add("  " + std::string(name));
    std::string rule = "  ";
    for (int i = 0; i < 40; ++i) rule += "\u2500";
    add(rule);
  }
  void Section(std::string_view label) override { add("  " + std::string(label)); }
  void PhaseOk(std::string_view message, std::string_view detail) override {
    // The separating space is added only when there is a detail, so a message without one ends
    // cleanly: "Set defaults.templates" with an empty value has no trailing blank in the expected
    // text.
    add("  \u2713 " + std::string(message) + (detail.empty() ? "" : " " + std::string(detail)));
  }
  void Info(std::string_view m) override { add("  \u2139 " + std::string(m)); }
  void Warn(std::string_view m) override { add("  \u26a0 " + std::string(m)); }
  void Error(std::string_view m) override { add("  \u2717 " + std::string(m)); }
  void Detail(std::string_view m) override { add("    " + std::string(m)); }
  void Blank() override { add(""); }
  // Plain text is marked with its stream; these dialogues write none.
  void Out(std::string_view text) override { add("stdout: " + std::string(text)); }
  void Err(std::string_view text) override { add("stderr: " + std::string(text)); }
  bool Interactive() const override { return false; }

  // Returns a reference to the stored vector, so begin() and end() from two separate calls belong
  // to the same container; body() builds a new vector on each call.
  const std::vector<std::string>& lines() const { return lines_; }
  // The lines after the header.
  std::vector<std::string> body() const {
    // Drops the first two lines only when the second is a rule. A dialogue that prints no header
    // therefore gets its lines back whole, and the size test keeps the index valid when fewer than
    // two lines were recorded.
    if (lines_.size() >= 2 && lines_[1].starts_with("  \u2500")) return {lines_.begin() + 2, lines_.end()};
    return lines_;
  }

 private:
  void add(std::string line) { lines_.push_back(std::move(line)); }
  std::vector<std::string> lines_;
};

using Want = std::vector<std::string>;

// The Timeouts section of `config show` when config.yaml sets no limit.
Want defaultTimeoutLines() {
  // Durations are in Go's form, which spells out the zero lower units: one minute is 1m0s. The
  // closing empty string is the blank line before the Templates section, so the caller can join
  // that section on directly.
  return {"  Timeouts",
          "    browser_start: 30s (default)",
          "    page_load: 1m0s (default)",
          "    page_settle: 10s (default)",
          "    print: 2m0s (default)",
          "    tex: 5m0s (default)",
          "    ai_request: 10m0s (default)",
          ""};
}

// Takes the first list by value and extends that copy, which lets calls be nested to put the
// timeout lines between two other blocks.
Want concat(Want a, const Want& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Gives each test its own folder tree: the registry under xdg, the home under home and the bundled
// templates under assets/templates. No config.yaml exists until a test writes one or a dialogue
// saves it.
class CommandsTest : public ::testing::Test {
 protected:
  std::string configPath() const { return root_.Join("xdg/quillet/config.yaml"); }
  // Writes metadata.yml and, unless `file` is empty, a one-placeholder template beside it, then
  // returns the folder's full path. An empty `file` sets up a folder whose template file is
  // absent.
  std::string makeTemplate(const std::string& rel, const std::string& metadata, const std::string& file) const {
    root_.WriteFile(rel + "/metadata.yml", metadata);
    if (!file.empty()) root_.WriteFile(rel + "/" + file, "{{.Contact.Name}}");
    return root_.Join(rel);
  }

  // Must stay the first member. The ones below build their values from it, and since members are
  // destroyed in reverse order, the working directory and the variables are put back before the
  // folder goes away.
  TempDir root_;
  ScopedEnv home_{"HOME", root_.Join("home")};
  ScopedEnv xdg_{"XDG_CONFIG_HOME", root_.Join("xdg")};
  // Names the parent of templates/, not that folder itself, which is why tests create bundled
  // templates under assets/templates/.
  ScopedEnv templates_dir_{"RESUME_TEMPLATES_DIR", root_.Join("assets")};
  // nullopt unsets the variable, so a value from the developer's own shell can't influence what is
  // found.
  ScopedEnv assets_dir_{"RESUME_ASSETS_DIR", std::nullopt};
  ScopedCwd cwd_{root_.path()};
};

// The folder names sort a to d, but the expected groups come out as c, d, b, a, so a listing in
// plain folder order would fail. Where metadata.yml gives no name or display_name, the folder name
// stands in for both, as in "c-html (c-html)".
TEST_F(CommandsTest, ListGroupsByType) {
  makeTemplate("assets/templates/a-docx", "format: docx\n", "template.xml");
  makeTemplate("assets/templates/b-md", "format: markdown\ndescription: Plain text\n", "template.md");
  makeTemplate("assets/templates/c-html", "format: html\n", "template.html");
  makeTemplate("assets/templates/d-tex", "format: latex\ndisplay_name: Classic\n", "template.tex");
  // This folder lies outside assets, so only its registry entry leads to it. It is listed with the
  // entry's version, modern-html:v1.2.0, while the bundled ones show a bare name.
  std::string reg = makeTemplate("reg/modern", "name: modern-html\ndisplay_name: Modern\nformat: html\n"
                                 "description: Clean and modern\n", "template.html");
  Config cfg;
  cfg.templates = {{"modern-html", "v1.2.0", reg}};
  // Has to come before the dialogue runs, because the listing takes registered templates from the
  // saved file and not from this object.
  ASSERT_TRUE(SaveConfig(cfg));

  Lines out;
  EXPECT_EQ(templatesList(out), 0);
  EXPECT_EQ(out.lines()[0], "  quillet templates list");
  EXPECT_EQ(out.body(), (Want{
                            "",
                            "  HTML Templates",
                            "  \u2713 Modern (modern-html:v1.2.0)",
                            "    Clean and modern",
                            "  \u2713 c-html (c-html)",
                            "",
                            "  LaTeX Templates (PDF)",
                            "  \u2713 Classic (d-tex)",
                            "",
                            "  Markdown Templates",
                            "  \u2713 b-md (b-md)",
                            "    Plain text",
                            "",
                            "  Word Templates",
                            "  \u2713 a-docx (a-docx)",
                            "",
                            "  \u2139 Usage:",
                            "    quillet generate resume.json -t modern-html",
                            "    quillet generate resume.json -t modern-html:1.0.0",
                        }));
}

TEST_F(CommandsTest, ListNamesTheHostsATemplateLoadsFrom) {
  makeTemplate("assets/templates/web", "format: html\nnetwork_hosts: [fonts.example.com, cdn.example.org]\n",
               "template.html");
  Lines out;
  EXPECT_EQ(templatesList(out), 0);
  // Kept in a variable because body() returns a fresh vector each time; iterators taken from two
  // calls could not be compared.
  const Want body = out.body();
  auto at = std::find(body.begin(), body.end(), "  \u2713 web (web)");
  ASSERT_NE(at, body.end());
  // ASSERT ends the test here if the template is the last line, so the dereference below can't
  // read past the end.
  ASSERT_NE(at + 1, body.end());
  EXPECT_EQ(*(at + 1), "    Loads from the network when printed: https://fonts.example.com, https://cdn.example.org");
}

TEST_F(CommandsTest, ListWithNothingFails) {
  // Elsewhere the test returns at once and passes without checking anything.
  if (!quillet::testing::InRelocatedCopy()) return;
  Lines out;
  EXPECT_EQ(templatesList(out), 1);
  // One element, not three: the hints about RESUME_TEMPLATES_DIR and the expected config belong to
  // the same Error call, joined by line breaks.
  EXPECT_EQ(out.body(), (Want{"  \u2717 Error listing templates: templates not found; run: quillet init\n"
                              "  Or set RESUME_TEMPLATES_DIR to a directory containing a templates/ folder.\n"
                              "  Expected config: " + root_.Join("xdg") + "/quillet/config.yaml"}));
}

// Each row gives a file and the check lines it should cause. Either \documentclass or
// \begin{document} is enough to count as LaTeX, and an html tag with attributes counts as a full
// page. Extensions are matched by case, so .TEX is unknown, and the dot in "dir.d/noext" belongs
// to the folder and yields an empty extension. An unknown type gets a warning in place of the
// "appears valid" line.
TEST_F(CommandsTest, Validate) {
  const std::string kSyntax = "  \u26a0 Template doesn't appear to use Go template syntax";
  struct Case {
    std::string file;
    std::string content;
    Want checks;  // the lines between "Validating" and "Template size"
  } cases[] = {
      {"a.tex", "\\documentclass{article}{{.Name}}", {"  \u2713 LaTeX template appears valid"}},
      {"b.ltx", "plain",
       {"  \u26a0 Template doesn't appear to be a LaTeX document", kSyntax, "  \u2713 LaTeX template appears valid"}},
      {"c.tex", "\\begin{document}", {kSyntax, "  \u2713 LaTeX template appears valid"}},
      {"d.html", "<!DOCTYPE html>{{.X}}", {"  \u2713 HTML template appears valid"}},
      {"e.html", "<div>{{.X}}</div>",
       {"  \u26a0 Template appears to be a fragment (no DOCTYPE or html tag)", "  \u2713 HTML template appears valid"}},
      {"f.html", "<html lang=en>", {kSyntax, "  \u2713 HTML template appears valid"}},
      {"g.md", "# {{.Name}}", {"  \u2713 Markdown template appears valid"}},
      {"h.md", "", {kSyntax, "  \u2713 Markdown template appears valid"}},
      {"i.TEX", "\\documentclass", {"  \u26a0 Unknown template type: .TEX"}},
      {"dir.d/noext", "x", {"  \u26a0 Unknown template type: "}},
  };
  for (const auto& c : cases) {
    std::string path = root_.WriteFile("v/" + c.file, c.content);
    Lines out;
    // The argument is relative while the expected text holds the full path, so this also covers
    // resolving against the working directory. The status is 0 for each row, warnings or not.
    EXPECT_EQ(templatesValidate(out, "v/" + c.file), 0) << c.file;
    Want want = {"  \u2139 Validating " + path};
    want.insert(want.end(), c.checks.begin(), c.checks.end());
    // Counts bytes of the file's content: "plain" gives 5 and the empty h.md gives 0.
    want.push_back(fmt::format("  \u2139 Template size: {} bytes", c.content.size()));
    want.push_back("  \u2713 Validation complete");
    EXPECT_EQ(out.body(), want) << c.file;
    EXPECT_EQ(out.lines()[0], "  quillet templates validate");
  }
}

TEST_F(CommandsTest, ValidateFailures) {
  Lines missing;
  EXPECT_EQ(templatesValidate(missing, "nope.tex"), 1);
  EXPECT_EQ(missing.body(), (Want{"  \u2139 Validating " + root_.Join("nope.tex"),
                                  "  \u2717 Template file not found: " + root_.Join("nope.tex")}));
  // A folder with a template's extension exists on disk, yet it must be reported as not found,
  // because only a file will do.
  fs::create_directories(root_.path() / "adir.html");
  Lines dir;
  EXPECT_EQ(templatesValidate(dir, "adir.html"), 1);
  EXPECT_EQ(dir.body().back(), "  \u2717 Template file not found: " + root_.Join("adir.html"));
  // Hides the fixture's HOME until the test ends. The path with ~ then can't be expanded, and the
  // dialogue stops before its "Validating" line, which needs the resolved path.
  ScopedEnv no_home("HOME", std::nullopt);
  Lines unresolved;
  EXPECT_EQ(templatesValidate(unresolved, "~/x.tex"), 1);
  EXPECT_EQ(unresolved.body(), (Want{"  \u2717 Error resolving template path: $HOME is not defined"}));
}

TEST_F(CommandsTest, AddSaysWhichHostsATemplateReachesAndRefusesOtherNames) {
  std::string dir = makeTemplate("home/tpl/webfont",
                                 "format: html\nnetwork_hosts: [' Fonts.Example.com ']\n", "template.html");
  Lines out;
  EXPECT_EQ(templatesAdd(out, dir), 0);
  EXPECT_EQ(out.body(), (Want{"  \u26a0 Template \"webfont\" loads from the network when printed: "
                              "https://fonts.example.com",
                              "  \u2713 Registered template \"webfont\" (html) " + dir}));

  // By now the file holds the webfont entry, so comparing against this copy shows that the refused
  // template was not added and the earlier entry was not lost.
  std::string before = ReadFile(configPath());
  std::string local = makeTemplate("home/tpl/local", "format: html\nnetwork_hosts: [localhost]\n", "template.html");
  Lines refused;
  EXPECT_EQ(templatesAdd(refused, local), 1);
  EXPECT_EQ(refused.body(), (Want{"  \u2717 Template refused: network host \"localhost\" is not a host name such "
                                  "as fonts.example.com"}));
  EXPECT_EQ(ReadFile(configPath()), before);
}

// "~/tpl/fancy/" must end up as the full path with no trailing slash. The name comes from the
// folder because metadata.yml has none, and "HTML" is recognised in capitals but printed as
// written.
TEST_F(CommandsTest, AddRegistersByReference) {
  std::string dir = makeTemplate("home/tpl/fancy", "format: HTML\n", "template.html");
  Lines out;
  EXPECT_EQ(templatesAdd(out, "~/tpl/fancy/"), 0);
  EXPECT_EQ(out.lines()[0], "  quillet templates add");
  EXPECT_EQ(out.body(), (Want{"  \u2713 Registered template \"fancy\" (HTML) " + dir}));
  // Pins the file's exact layout: an entry with no version has no version line, and unset defaults
  // are written as {}.
  EXPECT_EQ(ReadFile(configPath()), "defaults: {}\ntemplates:\n    - name: fancy\n      path: " + dir + "\n");

  // The same folder again: the registry's own message, and the file untouched.
  std::string before = ReadFile(configPath());
  Lines again;
  // The full path and the earlier ~ form give the same name with the same empty version, and that
  // pair is what makes an entry a duplicate.
  EXPECT_EQ(templatesAdd(again, dir), 1);
  EXPECT_EQ(again.body(),
            (Want{"  \u2717 template \"fancy\" version \"\" already registered (path: " + dir + ")"}));
  EXPECT_EQ(ReadFile(configPath()), before);
}

// Each folder breaks one rule, and each must produce a single line and status 1. The checks cover
// the folder, metadata.yml, its format field and then the template file.
TEST_F(CommandsTest, AddChecksTheFolder) {
  fs::create_directories(root_.path() / "empty");
  makeTemplate("noformat", "name: x\n", "");
  makeTemplate("nofile", "format: markdown\n", "");
  // template.tex is present but metadata.yml asks for main.tex, so the error shows that a named
  // file is required and the usual name is no fallback.
  makeTemplate("customfile", "format: latex\ntemplate_file: main.tex\n", "template.tex");
  makeTemplate("badyaml", "format: [\n", "");
  makeTemplate("badtype", "name: [a]\nformat: html\n", "");
  // Exists on purpose: the template pointing to it must be refused for leaving its folder, not
  // because the file can't be found.
  root_.WriteFile("outside.html", "{{.Contact.Name}}");
  makeTemplate("escaping", "format: html\ntemplate_file: ../outside.html\n", "");
  struct Case {
    std::string arg;
    std::string want;
  } cases[] = {
      {"missing", "  \u2717 Directory does not exist: " + root_.Join("missing")},
      {"empty", "  \u2717 Template directory is missing metadata.yml: " + root_.Join("empty")},
      {"noformat", "  \u2717 metadata.yml is missing required 'format' field"},
      {"nofile", "  \u2717 Template file not found: " + root_.Join("nofile/template.md")},
      {"customfile", "  \u2717 Template file not found: " + root_.Join("customfile/main.tex")},
      {"escaping", "  \u2717 Template file refused: template file ../outside.html is outside the template folder " +
                       root_.Join("escaping")},
      {"badtype",
       "  \u2717 Failed to parse metadata.yml: yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string"},
  };
  for (const auto& c : cases) {
    Lines out;
    EXPECT_EQ(templatesAdd(out, c.arg), 1) << c.arg;
    EXPECT_EQ(out.body(), Want{c.want}) << c.arg;
  }
  Lines bad;
  EXPECT_EQ(templatesAdd(bad, "badyaml"), 1);
  ASSERT_EQ(bad.body().size(), 1u);
  // Only the start is compared, so the test doesn't depend on the line number or on the parser's
  // wording after it.
  EXPECT_TRUE(bad.body()[0].starts_with("  \u2717 Failed to parse metadata.yml: yaml: line ")) << bad.body()[0];
  // Runs after the whole set of refusals, so a registry created by even one of them would be
  // caught here.
  EXPECT_FALSE(fs::exists(configPath()));
}

// With a format it doesn't know, the dialogue has no template file to look for, so a folder
// holding only metadata.yml is accepted with a warning. The entry takes its name from
// metadata.yml, "printable", and not from the folder "pdfish".
TEST_F(CommandsTest, AddWithUnknownFormatWarnsAndRegisters) {
  std::string dir = makeTemplate("pdfish", "name: printable\nformat: pdf\n", "");
  Lines out;
  EXPECT_EQ(templatesAdd(out, "pdfish"), 0);
  EXPECT_EQ(out.body(), (Want{"  \u26a0 Unknown format \"pdf\" in metadata.yml",
                              "  \u2713 Registered template \"printable\" (pdf) " + dir}));
  auto cfg = LoadConfig();
  ASSERT_TRUE(cfg);
  ASSERT_EQ(cfg->templates.size(), 1u);
  EXPECT_EQ(cfg->templates[0].name, "printable");
}

// The folder itself is fine; only the registry can't be parsed. Adding must fail and leave the
// text as it was, since saving a fresh registry would wipe entries that the user could still
// repair by hand.
TEST_F(CommandsTest, AddDoesNotOverwriteABrokenRegistry) {
  makeTemplate("ok", "format: html\n", "template.html");
  root_.WriteFile("xdg/quillet/config.yaml", "templates: [\n");
  Lines out;
  EXPECT_EQ(templatesAdd(out, "ok"), 1);
  ASSERT_EQ(out.body().size(), 1u);
  EXPECT_TRUE(out.body()[0].starts_with("  \u2717 Failed to load config: failed to parse config: yaml: line "))
      << out.body()[0];
  EXPECT_EQ(ReadFile(configPath()), "templates: [\n");
}

TEST_F(CommandsTest, Remove) {
  Config cfg;
  // Two versions share a name so that removing one can be told apart from removing the name, and
  // "keep" shows that unrelated entries survive. The paths need not exist, because removal goes by
  // name and version.
  cfg.templates = {{"modern-html", "v1.0.0", "/a"}, {"modern-html", "v2.0.0", "/b"}, {"keep", "", "/k"}};
  ASSERT_TRUE(SaveConfig(cfg));
  std::string before = ReadFile(configPath());

  Lines missing;
  // The name is registered but this version is not, so nothing is removed and the message gives
  // both. For an unknown bare name, as at the end of the test, the message leaves the version out.
  EXPECT_EQ(templatesRemove(missing, "modern-html:v9"), 1);
  EXPECT_EQ(missing.body(), (Want{"  \u2717 template \"modern-html\" version \"v9\" not found in config"}));
  EXPECT_EQ(ReadFile(configPath()), before);

  Lines one;
  // Surrounding spaces are trimmed before the name and version are compared and printed.
  EXPECT_EQ(templatesRemove(one, " modern-html:v1.0.0 "), 0);
  EXPECT_EQ(one.lines()[0], "  quillet templates remove");
  EXPECT_EQ(one.body(), (Want{"  \u2713 Unregistered template \"modern-html:v1.0.0\""}));
  Lines all;
  // v1.0.0 is already gone, so the bare name takes v2.0.0 with it and leaves just "keep".
  EXPECT_EQ(templatesRemove(all, "modern-html"), 0);
  EXPECT_EQ(all.body(), (Want{"  \u2713 Unregistered template \"modern-html\""}));
  auto after = LoadConfig();
  ASSERT_TRUE(after);
  ASSERT_EQ(after->templates.size(), 1u);
  EXPECT_EQ(after->templates[0].name, "keep");

  Lines ghost;
  EXPECT_EQ(templatesRemove(ghost, "ghost"), 1);
  EXPECT_EQ(ghost.body(), (Want{"  \u2717 template \"ghost\" not found in config"}));
}

// Missing folders and unregistered defaults are warnings, so the status stays 0. The default
// "modern-html" has no version and is satisfied by the 1.0.0 entry, while "ghost:v1" matches
// nothing. The warning puts a "v" before the version, so an entry without one reads (v).
TEST_F(CommandsTest, ConfigShow) {
  std::string present = makeTemplate("reg/modern", "format: html\n", "template.html");
  Config cfg;
  cfg.defaults.templates = {"modern-html", "ghost:v1"};
  cfg.defaults.latex_engine = "xelatex";
  cfg.templates = {{"modern-html", "1.0.0", present}, {"old", "", root_.Join("deleted")}};
  ASSERT_TRUE(SaveConfig(cfg));
  Lines out;
  EXPECT_EQ(configShow(out), 0);
  EXPECT_EQ(out.lines()[0], "  quillet config show");
  EXPECT_EQ(out.body(), concat(concat(Want{
                            "  \u2139 Config: " + configPath(),
                            "",
                            "  Defaults",
                            "    templates: modern-html, ghost:v1",
                            "    latex_engine: xelatex",
                            "    output_dir: (current directory)",
                            "",
                            }, defaultTimeoutLines()), Want{
                            "  Templates",
                            "    modern-html \u2192 " + present + " [ok]",
                            "    old \u2192 " + root_.Join("deleted") + " [missing]",
                            "",
                            "  Warnings",
                            "  \u26a0 template \"old\" (v): path does not exist: " + root_.Join("deleted"),
                            "  \u26a0 default template \"ghost:v1\" is not registered",
                        }));
}

// Covers three states in turn: no registry yet, one that can't be parsed, and no place to look for
// one. Only the first returns 0, with built-in values shown in brackets and no Warnings section.
TEST_F(CommandsTest, ConfigShowEmptyAndFailing) {
  Lines empty;
  EXPECT_EQ(configShow(empty), 0);
  EXPECT_EQ(empty.body(), concat(concat(Want{"  \u2139 Config: " + configPath(), "", "  Defaults", "    templates: (all)",
                                "    latex_engine: (auto-detect)", "    output_dir: (current directory)", ""},
                                defaultTimeoutLines()), Want{"  Templates", "  \u26a0 No templates registered"}));
  // Showing the configuration must not create it.
  EXPECT_FALSE(fs::exists(configPath()));

  // The path is printed before the file is loaded, so the user learns which file to mend even
  // though the load fails.
  root_.WriteFile("xdg/quillet/config.yaml", "defaults: [x]\n");
  Lines bad;
  EXPECT_EQ(configShow(bad), 1);
  EXPECT_EQ(bad.body(), (Want{"  \u2139 Config: " + configPath(),
                              "  \u2717 Failed to load config: failed to parse config: yaml: unmarshal errors:\n"
                              "  line 1: cannot unmarshal !!seq into store.Defaults"}));

  // With neither variable set there is no path for the registry. The dialogue fails before its
  // "Config:" line, and the broken file left from the step above plays no part.
  ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv no_home("HOME", std::nullopt);
  Lines nowhere;
  EXPECT_EQ(configShow(nowhere), 1);
  EXPECT_EQ(nowhere.body(), (Want{"  \u2717 Could not determine config path"}));
}

// The rows run in order on one registry, and each lists the whole state expected after it, so
// moving or removing a row changes what the later ones must hold. Spaces around list items are
// dropped when stored but printed as typed, and "a,,b" keeps its empty middle item. An empty value
// clears the setting, giving an empty list and not a list of one empty name.
TEST_F(CommandsTest, ConfigSet) {
  struct Case {
    std::string key, value;
    std::string line;
    std::vector<std::string> templates;
    std::string engine, output;
  } cases[] = {
      {"defaults.templates", "modern-html, modern-latex", "  \u2713 Set defaults.templates modern-html, modern-latex",
       {"modern-html", "modern-latex"}, "", ""},
      {"defaults.templates", "a,,b", "  \u2713 Set defaults.templates a,,b", {"a", "", "b"}, "", ""},
      {"defaults.latex_engine", "lualatx", "  \u2713 Set defaults.latex_engine lualatx", {"a", "", "b"}, "lualatx", ""},
      {"defaults.output_dir", "~/cv-out", "  \u2713 Set defaults.output_dir " + root_.Join("home/cv-out"),
       {"a", "", "b"}, "lualatx", root_.Join("home/cv-out")},
      {"defaults.templates", "", "  \u2713 Set defaults.templates", {}, "lualatx", root_.Join("home/cv-out")},
      {"defaults.latex_engine", "", "  \u2713 Set defaults.latex_engine", {}, "", root_.Join("home/cv-out")},
      {"defaults.output_dir", "", "  \u2713 Set defaults.output_dir", {}, "", ""},
  };
  for (const auto& c : cases) {
    Lines out;
    EXPECT_EQ(configSet(out, c.key, c.value), 0) << c.key << "=" << c.value;
    // No header for config set.
    EXPECT_EQ(out.lines(), Want{c.line}) << c.key << "=" << c.value;
    // Loaded afresh from disk for each row, which shows that the change was saved and that the
    // other defaults kept their values.
    auto cfg = LoadConfig();
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->defaults.templates, c.templates) << c.key << "=" << c.value;
    EXPECT_EQ(cfg->defaults.latex_engine, c.engine) << c.key << "=" << c.value;
    EXPECT_EQ(cfg->defaults.output_dir, c.output) << c.key << "=" << c.value;
  }
  // Cleared settings vanish from the file instead of staying behind as empty strings.
  EXPECT_EQ(ReadFile(configPath()), "defaults: {}\ntemplates: []\n");
}

TEST_F(CommandsTest, ConfigSetFailuresWriteNothing) {
  Lines unknown;
  // Keys are matched by case, so this spelling is unknown even though defaults.templates exists.
  EXPECT_EQ(configSet(unknown, "Defaults.Templates", "x"), 1);
  EXPECT_EQ(unknown.lines(),
            (Want{"  \u2717 Unknown config key: Defaults.Templates",
                  "    Supported keys: defaults.templates, defaults.latex_engine, defaults.output_dir, "
                  "timeouts.browser_start, timeouts.page_load, timeouts.page_settle, timeouts.print, timeouts.tex, "
                  "timeouts.ai_request"}));
  EXPECT_FALSE(fs::exists(configPath()));

  {
    // The inner block gives HOME back before the next step. A path that can't be expanded is
    // refused before any registry is written.
    ScopedEnv no_home("HOME", std::nullopt);
    Lines unresolved;
    EXPECT_EQ(configSet(unresolved, "defaults.output_dir", "~/x"), 1);
    EXPECT_EQ(unresolved.lines(), (Want{"  \u2717 Failed to resolve path: $HOME is not defined"}));
    EXPECT_FALSE(fs::exists(configPath()));
  }

  // The wrong type sits in a different setting from the one being changed. The whole file has to
  // load first, so the change fails and the text stays as it was.
  root_.WriteFile("xdg/quillet/config.yaml", "defaults:\n  templates: 5\n");
  Lines bad;
  EXPECT_EQ(configSet(bad, "defaults.latex_engine", "xelatex"), 1);
  EXPECT_EQ(bad.lines(), (Want{"  \u2717 Failed to load config: failed to parse config: yaml: unmarshal errors:\n"
                               "  line 2: cannot unmarshal !!int `5` into []string"}));
  EXPECT_EQ(ReadFile(configPath()), "defaults:\n  templates: 5\n");
}

// The registry keeps the text as typed, less surrounding spaces, while config show prints it in
// normal form: "90s" is stored as 90s and shown as 1m30s. As in the defaults test, the rows build
// on each other; the last one clears tex, which brings back its default and the "(default)" mark.
TEST_F(CommandsTest, ConfigSetTimeouts) {
  struct Case {
    std::string key, value;
    std::string line;          // what config set prints
    std::string stored;        // the text kept under timeouts, "" when none
    std::string shown;         // the key's line in config show
  } cases[] = {
      {"timeouts.tex", "90s", "  \u2713 Set timeouts.tex 90s", "90s", "    tex: 1m30s"},
      {"timeouts.tex", " 2m ", "  \u2713 Set timeouts.tex 2m", "2m", "    tex: 2m0s"},
      {"timeouts.ai_request", "1h30m", "  \u2713 Set timeouts.ai_request 1h30m", "1h30m",
       "    ai_request: 1h30m0s"},
      {"timeouts.page_settle", "500ms", "  \u2713 Set timeouts.page_settle 500ms", "500ms",
       "    page_settle: 500ms"},
      {"timeouts.tex", "", "  \u2713 Set timeouts.tex", "", "    tex: 5m0s (default)"},
  };
  for (const auto& c : cases) {
    Lines out;
    EXPECT_EQ(configSet(out, c.key, c.value), 0) << c.key << "=" << c.value;
    EXPECT_EQ(out.lines(), Want{c.line}) << c.key << "=" << c.value;
    auto cfg = LoadConfig();
    ASSERT_TRUE(cfg) << cfg.error().message();
    // Cuts off the prefix, so "timeouts.tex" becomes "tex", the form in which the key table names
    // it.
    const std::string field = c.key.substr(std::string_view("timeouts.").size());
    for (const TimeoutKey& k : kTimeoutKeys) {
      if (k.key == field) {
        // Each table entry holds a pointer to its member in the settings, so the stored text can
        // be read by key without a branch for each limit.
        EXPECT_EQ(cfg->timeouts.*k.text, c.stored) << c.key << "=" << c.value;
      }
    }
    Lines show;
    ASSERT_EQ(configShow(show), 0);
    // Looks for the entire line, so a limit that has been set but is still marked "(default)"
    // would not match.
    EXPECT_NE(std::find(show.lines().begin(), show.lines().end(), c.shown), show.lines().end())
        << c.key << "=" << c.value;
  }
  // The page limits stay set, in the order of the section.
  auto limits = LoadConfig()->Timeouts();
  ASSERT_TRUE(limits);
  // 1h30m is 90 minutes; here the stored texts are checked as parsed durations.
  EXPECT_EQ(limits->ai_request, std::chrono::minutes(90));
  EXPECT_EQ(limits->page_settle, std::chrono::milliseconds(500));
  EXPECT_EQ(limits->tex, base::Timeouts{}.tex);
  // page_settle comes first although ai_request was set before it: the file follows the fixed
  // order of the keys, not the order of the changes.
  EXPECT_EQ(ReadFile(configPath()),
            "defaults: {}\ntemplates: []\ntimeouts:\n    page_settle: 500ms\n    ai_request: 1h30m\n");
}

TEST_F(CommandsTest, BadTimeoutsAreRefusedNamingTheKey) {
  struct Case {
    std::string key, value, error;
  } cases[] = {
      {"timeouts.tex", "5 minutes",
       "  \u2717 Invalid value: timeouts.tex: time: unknown unit \" minutes\" in duration \"5 minutes\""},
      {"timeouts.print", "120", "  \u2717 Invalid value: timeouts.print: time: missing unit in duration \"120\""},
      {"timeouts.page_load", "0s", "  \u2717 Invalid value: timeouts.page_load: must be at least 1ms, got \"0s\""},
      {"timeouts.page_load", "-1m",
       "  \u2717 Invalid value: timeouts.page_load: must be at least 1ms, got \"-1m\""},
      {"timeouts.ai_request", "300us",
       "  \u2717 Invalid value: timeouts.ai_request: must be at least 1ms, got \"300us\""},
      // The top of the range would overflow the clock when added to it.
      {"timeouts.browser_start", "2562047h",
       "  \u2717 Invalid value: timeouts.browser_start: must be at most 24h, got \"2562047h\""},
      {"timeouts.tex", "24h0m0.001s",
       "  \u2717 Invalid value: timeouts.tex: must be at most 24h, got \"24h0m0.001s\""},
  };
  for (const auto& c : cases) {
    Lines out;
    EXPECT_EQ(configSet(out, c.key, c.value), 1) << c.value;
    EXPECT_EQ(out.lines(), Want{c.error}) << c.value;
  }
  Lines unknown;
  EXPECT_EQ(configSet(unknown, "timeouts.latex", "1m"), 1);
  EXPECT_EQ(unknown.lines()[0], "  \u2717 Unknown config key: timeouts.latex");
  // Checks the folder and not just the file, so even creating an empty place for the registry
  // would fail the test.
  EXPECT_FALSE(fs::exists(root_.Join("xdg/quillet")));

  // Written by hand: the registry does not load, and the message names the
  // key (and the line of a key that names no limit).
  struct File {
    std::string text, error;
  } files[] = {
      {"timeouts:\n    tex: 5 minutes\n",
       "failed to parse config: timeouts.tex: time: unknown unit \" minutes\" in duration \"5 minutes\""},
      {"timeouts:\n    ai_request: 0\n", "failed to parse config: timeouts.ai_request: must be at least 1ms, got \"0\""},
      {"timeouts:\n    tex: 1m\n    latex: 1m\n",
       "failed to parse config: yaml: unmarshal errors:\n  line 3: field latex not found in type store.TimeoutSettings"},
      {"timeouts: 5m\n",
       "failed to parse config: yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `5m` into "
       "store.TimeoutSettings"},
  };
  for (const auto& f : files) {
    root_.WriteFile("xdg/quillet/config.yaml", f.text);
    Lines show;
    EXPECT_EQ(configShow(show), 1) << f.text;
    // The last line is compared because the registry's path is printed before the load fails.
    EXPECT_EQ(show.body().back(), "  \u2717 Failed to load config: " + f.error) << f.text;
    Lines set;
    // Setting an unrelated key must fail as well: saving over a file that didn't load would lose
    // what was written by hand.
    EXPECT_EQ(configSet(set, "defaults.latex_engine", "xelatex"), 1) << f.text;
    EXPECT_EQ(ReadFile(configPath()), f.text);
  }
}

// Every bundled template file passes `templates validate` without a warning.
// Tests run from the repository's root folder.
class ProblemsOutput : public Console {
 public:
  void Header(std::string_view) override {}
  void Section(std::string_view) override {}
  void PhaseOk(std::string_view, std::string_view) override {}
  void Info(std::string_view) override {}
  // Warnings and errors are kept, as is plain text on either stream; headers, progress and details
  // are dropped, so an empty list means nothing was complained about.
  void Warn(std::string_view m) override { problems.emplace_back(m); }
  void Error(std::string_view m) override { problems.emplace_back(m); }
  void Detail(std::string_view) override {}
  void Blank() override {}
  void Out(std::string_view m) override { problems.emplace_back(m); }
  void Err(std::string_view m) override { problems.emplace_back(m); }
  bool Interactive() const override { return false; }
  std::vector<std::string> problems;
};

// Uses plain TEST because the fixture would move the working directory into its temporary folder,
// and the bundled templates are found relative to the current one.
TEST(BundledValidateTest, EveryTemplateFilePasses) {
  const fs::path templates = fs::current_path() / "templates";
  for (const char* file : {"modern-html/template.html", "classic-html/template.html", "modern-latex/template.tex",
                           "modern-markdown/template.md"}) {
    SCOPED_TRACE(file);
    ProblemsOutput out;
    EXPECT_EQ(templatesValidate(out, (templates / file).string()), 0);
    // front() is evaluated only when the expectation fails, and then the list has at least one
    // element.
    EXPECT_TRUE(out.problems.empty()) << out.problems.front();
  }
  // Word templates have no text check of their own; the command still accepts them.
  ProblemsOutput out;
  // Only the status is checked, since an .xml file is free to cause a warning about its type.
  EXPECT_EQ(templatesValidate(out, (templates / "modern-docx/template.xml").string()), 0);
}

}  // namespace
}  // namespace quillet::cli
