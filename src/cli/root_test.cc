/*
 * Checks the real command tree from outside: what it prints, which command lines it refuses, which
 * handler a line reaches and what ends up in the flag variables. A RealTree catches both output
 * streams in strings and runs a command line. Tests whose lines could reach a handler that ends
 * the process first call RecordHandlers, so the run just notes the command and its arguments;
 * help, version and completion run for real. The flag variables are shared by all trees and reset
 * by building one, so they have to be read before the next tree is built.
 */
#include "src/cli/root.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "src/cli/handlers.h"

namespace quillet::cli {
namespace {

// The real tree, with output captured and, when asked, every handler
// replaced by one that records what it was given.
struct RealTree {
  std::unique_ptr<Command> root = newRootCmd();
  // Both strings grow with each run on the same tree, so a test that compares whole output needs a
  // new tree for each command line.
  std::string out, err;
  // Path of the command whose recording handler ran, such as "quillet ai optimize". It stays empty
  // when the parser refuses the line, which is how the tests tell that no handler was reached.
  std::string ran;
  std::vector<std::string> args;

  // The callbacks keep the address of this object, so it must stay where it was created; after a
  // move they would still write to the old place.
  RealTree() {
    root->SetOut([this](std::string_view s) { out.append(s); });
    root->SetErr([this](std::string_view s) { err.append(s); });
  }

  // Walks down from the root one word at a time and gives nullptr as soon as a word names no
  // command. For "config set" the first round cuts out 0 to 6, the second starts at 7 and runs to
  // the end at 10; start then becomes 11, past the size, and the loop ends. An empty path gives
  // the root.
  Command* Find(std::string_view path) {
    Command* c = root.get();
    size_t start = 0;
    while (start < path.size()) {
      size_t end = path.find(' ', start);
      if (end == std::string_view::npos) end = path.size();
      c = c->FindCommand(path.substr(start, end - start));
      if (c == nullptr) return nullptr;
      start = end + 1;
    }
    return c;
  }

  // Replaces the handlers of the commands that would end the process.
  void RecordHandlers() {
    // Comes first so that the built-in help and completion commands are in the tree during the
    // walk and go through the filter in recordBelow.
    root->InitDefaults();
    recordBelow(*root);
  }

  bool Run(std::vector<std::string> a) { return root->Execute(a).has_value(); }

 private:
  void recordBelow(Command& cmd) {
    for (Command* c : cmd.Commands()) {
      // Groups such as ai stay without a handler: giving them one would turn a bare "quillet ai"
      // from a help page into a run. Help and the scripts below completion keep their real
      // handlers, as they print to the captured streams. Parent() can be followed here, since c
      // was reached as a child of cmd.
      if (c->Runnable() && c->Name() != "help" && c->Parent()->Name() != "completion") {
        // Swaps the handler and nothing else, so argument rules and flag parsing still apply
        // before it. CommandTable relies on this for update too, whose handler was set with
        // SetRunE.
        c->SetRun([this](Command& self, const std::vector<std::string>& a) {
          ran = self.CommandPath();
          args = a;
        });
      }
      // Goes on below groups and runnable commands alike; without it, commands like "templates
      // list" would keep their real handlers.
      recordBelow(*c);
    }
  }
};

// The command and the flag print different lines: the flag adds the word "version" after the name.
// findPreviewProgram counts on the command's form, since it takes the version from whatever
// follows "quillet " on the first line.
TEST(RootTest, VersionCommandAndFlag) {
  RealTree t;
  ASSERT_TRUE(t.Run({"version"}));
  EXPECT_EQ(t.out, "quillet dev (commit: none, built: unknown)\n");
  RealTree u;
  ASSERT_TRUE(u.Run({"--version"}));
  EXPECT_EQ(u.out, "quillet version dev (commit: none, built: unknown)\n");
  RealTree v;
  ASSERT_TRUE(v.Run({"version", "extra", "words"}));
  EXPECT_EQ(v.out, "quillet dev (commit: none, built: unknown)\n");
}

TEST(RootTest, VersionTextFollowsBuildMetadata) {
  // The build metadata is shared by the whole test program, so the old values are kept and put
  // back; VersionCommandAndFlag expects the defaults.
  const std::string saved[] = {Version, Commit, BuildDate};
  Version = "0.14.0";
  Commit = "abc123";
  BuildDate = "2026-01-02";
  // Must come after the assignments, because the root takes its version text while the tree is
  // built.
  RealTree t;
  ASSERT_TRUE(t.Run({"-v"}));
  RealTree u;
  ASSERT_TRUE(u.Run({"version"}));
  Version = saved[0];
  Commit = saved[1];
  BuildDate = saved[2];
  EXPECT_EQ(t.out, "quillet version 0.14.0 (commit: abc123, built: 2026-01-02)\n");
  EXPECT_EQ(u.out, "quillet 0.14.0 (commit: abc123, built: 2026-01-02)\n");
}

// Commands appear in alphabetical order, not in that of initRootCmd, and include help and
// completion, which initRootCmd does not add. Names are padded so that the descriptions start 12
// characters after the start of the name: "ai" gets ten spaces, "completion" two.
const char kRootUsage[] =
    "Usage:\n"
    "  quillet [command]\n"
    "\n"
    "Available Commands:\n"
    "  ai          AI-powered resume tools (review, optimize, create)\n"
    "  batch       Generate resumes from many JSON resume files at once\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  config      View and modify configuration\n"
    "  convert     Convert a resume from quillet, JSON Resume or Markdown to quillet or JSON Resume\n"
    "  generate    Generate resumes from a JSON resume file\n"
    "  help        Help about any command\n"
    "  init        Initialize quillet: create config and install default templates\n"
    "  preview     Show a resume in the browser, reloaded on every change\n"
    "  templates   Manage templates\n"
    "  update      Self-update quillet to the latest release\n"
    "  version     Print version\n"
    "\n"
    "Flags:\n"
    "  -h, --help      help for quillet\n"
    "  -v, --version   version for quillet\n"
    "\n"
    "Use \"quillet [command] --help\" for more information about a command.\n";

// Shared by the help test and the parser errors, which print the usage after the message. Each
// flag shows the kind of its value: strings for the repeatable --template, int for a number,
// nothing for a switch. The default "auto" is shown, while empty strings, zero and false are left
// out.
const char kGenerateUsage[] =
    "Usage:\n"
    "  quillet generate <file> [flags]\n"
    "\n"
    "Flags:\n"
    "      --dry-run               Validate and preview resume as JSON without generating files\n"
    "  -h, --help                  help for generate\n"
    "  -e, --latex-engine string   LaTeX engine (auto, xelatex, pdflatex, lualatex)\n"
    "      --locale string         Language of the printed words, a BCP 47 tag: fr, de-CH, zh-Hans (default: "
    "layout.locale, else en)\n"
    "      --log-format string     Log lines on standard error: text, json or auto (text on a terminal, else JSON) "
    "(default \"auto\")\n"
    "      --max-pages int         At most this many pages for every PDF, tightening the layout to fit (default: "
    "the resume's layout.max_pages, else no limit)\n"
    "  -o, --output-dir string     Root directory for generated resumes\n"
    "      --paper string          Paper size for every template, letter or a4 (default: the resume's "
    "layout.paper, else letter)\n"
    "      --schema                Output JSON schema for the resume input format\n"
    "  -t, --template strings      Template ref(s) as name or name:version\n"
    "      --watch                 Keep running and render again on every change, one JSON line per render\n";

// Close to generate's usage but not the same: --template takes one value here, so its kind is
// string, and --port shows no default because it is 0.
const char kPreviewUsage[] =
    "Usage:\n"
    "  quillet preview <file> [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help                  help for preview\n"
    "  -e, --latex-engine string   LaTeX engine (auto, xelatex, pdflatex, lualatex)\n"
    "      --locale string         Language of the printed words, a BCP 47 tag: fr, de-CH, zh-Hans (default: "
    "layout.locale, else en)\n"
    "      --log-format string     Log lines on standard error: text, json or auto (text on a terminal, else JSON) "
    "(default \"auto\")\n"
    "      --max-pages int         At most this many pages for every PDF, tightening the layout to fit (default: "
    "the resume's layout.max_pages, else no limit)\n"
    "      --paper string          Paper size for every template, letter or a4 (default: the resume's "
    "layout.paper, else letter)\n"
    "      --port int              Port to listen on at 127.0.0.1 (0 picks a free one)\n"
    "  -t, --template string       Template ref shown first, as name or name:version (default: the first one)\n";

// A whole help page rather than just the usage: templates has no long text, so the short one heads
// it. The same page is expected with and without an unknown word after the group.
const char kTemplatesHelp[] =
    "Manage templates\n"
    "\n"
    "Usage:\n"
    "  quillet templates [command]\n"
    "\n"
    "Available Commands:\n"
    "  add         Register a template directory by reference\n"
    "  engines     List available LaTeX engines on the system\n"
    "  install     Download and install templates to the config directory\n"
    "  list        List available templates\n"
    "  remove      Unregister a template (does not delete files)\n"
    "  update      Update default templates to the latest release\n"
    "  validate    Validate a template file\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for templates\n"
    "\n"
    "Use \"quillet templates [command] --help\" for more information about a command.\n";

const char kConfigSetUsage[] =
    "Usage:\n"
    "  quillet config set <key> <value> [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for set\n";

// Compares complete pages, so a change of wording in the command tree has to be copied here. The
// handlers are not replaced, because each of these lines ends in a help page before a command does
// its work.
TEST(RootTest, HelpTexts) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string root_help =
      "Write your resume once, print it everywhere. Generate resumes from structured data using "
      "templates.\n\n" +
      std::string(kRootUsage);
  // An unknown word is treated differently by level: after templates it yields the group's help
  // and success, while directly after quillet it is an error, as ParserErrors shows.
  const Case cases[] = {
      {{}, root_help},
      {{"--help"}, root_help},
      {{"help"}, root_help},
      {{"templates"}, kTemplatesHelp},
      {{"templates", "foo"}, kTemplatesHelp},
      {{"help", "templates"}, kTemplatesHelp},
      {{"generate", "--help"},
       "Generate resumes from a structured JSON data file using templates.\n\n"
       "Accepts .json resume files directly: quillet's own format, or a JSON Resume\n"
       "document, which is read through the same mapping as \"quillet convert\".\n"
       "For Markdown or plain text (.md, .txt), use \"quillet convert\" or\n"
       "\"quillet ai create\" to convert to JSON first.\n\n"
       "Each template produces both its native format and a PDF.\n\n"
       "Use --dry-run to validate and preview the resume without generating files.\n"
       "Use --schema to output the JSON schema for the resume input format.\n"
       "Use --watch to keep running and render again whenever the resume or a template changes.\n\n" +
           std::string(kGenerateUsage)},
      {{"preview", "--help"},
       "Serve a page on this machine that shows the resume in a template and reloads by\n"
       "itself whenever the resume file or the template changes.\n\n"
       "The page shows the rendered HTML (for HTML and Markdown templates) and the PDF\n"
       "(for every template), with a switcher for every available template. It listens on\n"
       "127.0.0.1 only and prints its address; Ctrl-C stops it. The documents are made\n"
       "as \"quillet generate\" makes them, with the same --paper and --latex-engine.\n\n"
       "Examples:\n"
       "  quillet preview resume.json\n"
       "  quillet preview resume.json -t modern-latex --port 8080\n"
       "  quillet preview resume.json --paper a4 -e lualatex\n\n" +
           std::string(kPreviewUsage)},
      {{"config", "set", "-h"},
       "Set a configuration value. Supported keys:\n"
       "  defaults.templates       Comma-separated list of default template names\n"
       "  defaults.latex_engine    Preferred LaTeX engine (xelatex, pdflatex, lualatex)\n"
       "  defaults.output_dir      Default output directory\n"
       "  timeouts.<key>           Time limit as a duration (90s, 2m, 500ms; empty for the default):\n"
       "                           browser_start, page_load, page_settle, print, tex, ai_request\n\n" +
           std::string(kConfigSetUsage)},
      {{"templates", "engines", "--help"},
       "List the LaTeX engines on your system that quillet can use (xelatex, pdflatex, lualatex)\n\n"
       "Usage:\n  quillet templates engines [flags]\n\nFlags:\n  -h, --help   help for engines\n"},
      {{"templates", "install", "--help"},
       "Download and install templates to the config directory\n\n"
       "Usage:\n  quillet templates install [flags]\n\nFlags:\n"
       "      --force            Overwrite existing templates\n"
       "  -h, --help             help for install\n"
       "      --version string   Template version to install (default: latest GitHub release)\n"},
      {{"init", "--help"},
       "Initialize quillet: create config and install default templates\n\n"
       "Usage:\n  quillet init [flags]\n\nFlags:\n"
       "      --force            Overwrite existing config and templates\n"
       "  -h, --help             help for init\n"
       "      --version string   Template version to install (default: latest GitHub release)\n"},
      {{"ai"},
       "AI-powered resume tools that use LLMs to review, optimize, and create resumes.\n\n"
       "Supports multiple providers: Anthropic (Claude), OpenAI (GPT), Google (Gemini), and Ollama "
       "(local).\n"
       "Provider is auto-detected from API keys (ANTHROPIC_API_KEY, OPENAI_API_KEY, "
       "GOOGLE_API_KEY)\n"
       "or falls back to Ollama.\n\n"
       "Usage:\n  quillet ai [command]\n\n"
       "Available Commands:\n"
       "  create      Convert plain text or Markdown to structured resume JSON via LLM\n"
       "  optimize    Optimize resume content using an LLM, optionally targeting a job "
       "description\n"
       "  review      Review and score a resume using specialist LLM agents\n\n"
       "Flags:\n"
       "  -h, --help                 help for ai\n"
       "  -m, --model string         Model name (uses provider default if omitted)\n"
       "      --ollama-host string   Ollama host URL (default \"http://localhost:11434\")\n"
       "  -p, --provider string      LLM provider (anthropic|openai|google|ollama; auto-detected "
       "from API keys)\n\n"
       "Use \"quillet ai [command] --help\" for more information about a command.\n"},
      {{"ai", "optimize", "--help"},
       "Optimize a resume by improving bullet points, adding metrics, and tailoring\n"
       "content for a specific role.\n\n"
       "If a job description is provided (via --job), the optimizer will incorporate\n"
       "relevant keywords and emphasize matching experience.\n\n"
       "Examples:\n"
       "  quillet ai optimize resume.json\n"
       "  quillet ai optimize resume.json --job \"Senior Go developer with 5+ years...\"\n"
       "  quillet ai optimize resume.json --job job-description.txt -o optimized.json\n\n"
       "Usage:\n  quillet ai optimize [file] [flags]\n\n"
       "Flags:\n"
       "  -h, --help            help for optimize\n"
       "  -j, --job string      Job description text or path to a file containing the job "
       "description\n"
       "  -o, --output string   Output JSON file path (default: <input>-optimized.json)\n\n"
       "Global Flags:\n"
       "  -m, --model string         Model name (uses provider default if omitted)\n"
       "      --ollama-host string   Ollama host URL (default \"http://localhost:11434\")\n"
       "  -p, --provider string      LLM provider (anthropic|openai|google|ollama; auto-detected "
       "from API keys)\n"},
  };
  for (const Case& c : cases) {
    // A new tree per case keeps the captured text and flags that were set, such as --help, from
    // leaking into the next.
    RealTree t;
    std::string line = fmt::format("quillet {}", fmt::join(c.args, " "));
    ASSERT_TRUE(t.Run(c.args)) << line << "\n" << t.err;
    EXPECT_EQ(t.out, c.out) << line;
    EXPECT_EQ(t.err, "") << line;
  }
}

TEST(RootTest, LongHelpOfAICreateAndReview) {
  RealTree t;
  ASSERT_TRUE(t.Run({"ai", "create", "-h"}));
  EXPECT_TRUE(t.out.starts_with(
      "Convert a freeform plain-text resume into structured JSON that can be\n"
      "used with 'quillet generate' to generate polished PDFs.\n\n"
      "The conversion uses an LLM to extract structured data from your plain text\n"
      "and map it to the resume schema. The generated JSON file can be reviewed\n"
      "and edited before generating output.\n\n"
      "Examples:\n"
      "  quillet ai create resume.txt\n"
      "  quillet ai create resume.txt -o my-resume.json\n"
      "  quillet ai create resume.txt -p anthropic -m claude-sonnet-4-6-20250514\n\n"
      "Usage:\n  quillet ai create [file.txt] [flags]\n"))
      << t.out;
  EXPECT_NE(t.out.find("  -o, --output string   Output JSON file path (default: same directory, "
                       ".json extension)\n"),
            std::string::npos);
  RealTree u;
  ASSERT_TRUE(u.Run({"help", "ai", "review"}));
  EXPECT_TRUE(u.out.starts_with(
      "Review a resume by delegating to four specialist sub-agents:\n\n"
      "  - content-analyst:  achievement quantity, metrics, specificity, impact\n"
      "  - writing-analyst:  succinctness, clarity, readability, grammar\n"
      "  - industry-analyst: industry-specific keywords, conventions, relevance\n"
      "  - format-analyst:   structure, section ordering, length, visual hierarchy\n\n"
      "Each agent scores its dimension 1-10 with bullet-point feedback.\n"
      "A coordinator synthesizes the results into a final report.\n\n"
      "Usage:\n  quillet ai review [file] [flags]\n"))
      << u.out;
}

// Each line must fail in the parser with exactly this text on standard error, nothing on standard
// output and no handler reached. An error inside a command is followed by its usage and an empty
// line; an unknown command at the root gets a pointer to --help instead.
TEST(RootTest, ParserErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // "generat" is close to one command, and "con" begins two, config and convert, so both are
  // suggested; "foo" gets no hint. In the messages on exclusive flags, the group is in the order
  // given to MarkFlagsMutuallyExclusive, while the flags that were set are sorted: [watch
  // dry-run], then [dry-run watch].
  const Case cases[] = {
      {{"generate", "a.json", "b.json"},
       "Error: accepts at most 1 arg(s), received 2\n" + std::string(kGenerateUsage) + "\n"},
      {{"config", "set", "only-one"},
       "Error: accepts 2 arg(s), received 1\n" + std::string(kConfigSetUsage) + "\n"},
      {{"config", "set", "defaults.output_dir"},
       "Error: accepts 2 arg(s), received 1\n" + std::string(kConfigSetUsage) + "\n"},
      {{"foo"}, "Error: unknown command \"foo\" for \"quillet\"\nRun 'quillet --help' for usage.\n"},
      {{"generat"},
       "Error: unknown command \"generat\" for \"quillet\"\n\nDid you mean this?\n\tgenerate\n\n"
       "Run 'quillet --help' for usage.\n"},
      {{"con"},
       "Error: unknown command \"con\" for \"quillet\"\n\nDid you mean this?\n\tconfig\n\tconvert\n\n"
       "Run 'quillet --help' for usage.\n"},
      {{"generate", "--bogus"}, "Error: unknown flag: --bogus\n" + std::string(kGenerateUsage) + "\n"},
      {{"generate", "--dry-run=perhaps"},
       "Error: invalid argument \"perhaps\" for \"--dry-run\" flag: strconv.ParseBool: parsing "
       "\"perhaps\": invalid syntax\n" +
           std::string(kGenerateUsage) + "\n"},
      {{"generate", "-o"},
       "Error: flag needs an argument: 'o' in -o\n" + std::string(kGenerateUsage) + "\n"},
      // --watch renders again and again; an inspection flag makes no sense with it.
      {{"generate", "r.json", "--watch", "--dry-run"},
       "Error: if any flags in the group [watch dry-run] are set none of the others can be; [dry-run watch] "
       "were all set\n" +
           std::string(kGenerateUsage) + "\n"},
      {{"generate", "--schema", "--watch"},
       "Error: if any flags in the group [watch schema] are set none of the others can be; [schema watch] "
       "were all set\n" +
           std::string(kGenerateUsage) + "\n"},
      {{"preview"}, "Error: accepts 1 arg(s), received 0\n" + std::string(kPreviewUsage) + "\n"},
      {{"preview", "r.json", "--port", "http"},
       "Error: invalid argument \"http\" for \"--port\" flag: strconv.ParseInt: parsing \"http\": invalid "
       "syntax\n" +
           std::string(kPreviewUsage) + "\n"},
  };
  for (const Case& c : cases) {
    RealTree t;
    // If a line were accepted by mistake, the real handler could end the test process; the
    // recorder turns that into a failed check of t.ran.
    t.RecordHandlers();
    std::string line = fmt::format("quillet {}", fmt::join(c.args, " "));
    EXPECT_FALSE(t.Run(c.args)) << line;
    EXPECT_EQ(t.out, "") << line;
    EXPECT_EQ(t.err, c.err) << line;
    EXPECT_EQ(t.ran, "") << line;
  }
}

// Each command's usage text, one-line help and argument rule.
TEST(RootTest, CommandTable) {
  struct Case {
    const char* path;
    const char* use;
    const char* short_help;
    int exact;  // -1: any number; -2: at most one; else exactly this many
  };
  const Case cases[] = {
      {"init", "init", "Initialize quillet: create config and install default templates", -1},
      {"generate", "generate <file>", "Generate resumes from a JSON resume file", -2},
      {"templates list", "list", "List available templates", -1},
      {"templates validate", "validate [file]", "Validate a template file", 1},
      {"templates install", "install", "Download and install templates to the config directory", -1},
      {"templates update", "update", "Update default templates to the latest release", -1},
      {"templates add", "add <path>", "Register a template directory by reference", 1},
      {"templates remove", "remove <name or name:version>",
       "Unregister a template (does not delete files)", 1},
      {"templates engines", "engines", "List available LaTeX engines on the system", -1},
      {"config show", "show", "Display the current configuration", -1},
      {"config set", "set <key> <value>", "Set a configuration value", 2},
      {"ai review", "review [file]", "Review and score a resume using specialist LLM agents", 1},
      {"ai optimize", "optimize [file]",
       "Optimize resume content using an LLM, optionally targeting a job description", 1},
      {"ai create", "create [file.txt]",
       "Convert plain text or Markdown to structured resume JSON via LLM", 1},
      {"update", "update", "Self-update quillet to the latest release", -1},
      {"version", "version", "Print version", -1},
  };
  for (const Case& c : cases) {
    RealTree probe;
    Command* cmd = probe.Find(c.path);
    ASSERT_NE(cmd, nullptr) << c.path;
    EXPECT_EQ(cmd->use(), c.use);
    EXPECT_EQ(cmd->short_help(), c.short_help);

    // Try 0 to 3 arguments and see which pass the rule.
    for (int n = 0; n <= 3; ++n) {
      // A fresh tree for each count, so that ran and args from an accepted call cannot pass for
      // the result of the next.
      RealTree t;
      t.RecordHandlers();
      std::vector<std::string> args;
      // Splits the path at single spaces. For "config set", end stops at the space, "config" is
      // added and word moves one past it; after "set", end is at the closing zero, word is put
      // there and the loop ends. Stepping past that zero would read beyond the string.
      for (const char* word = c.path; *word;) {
        const char* end = word;
        while (*end && *end != ' ') ++end;
        args.emplace_back(word, end);
        word = *end ? end + 1 : end;
      }
      for (int i = 0; i < n; ++i) args.push_back(fmt::format("arg{}", i));
      // Works out whether the rule admits n arguments. For generate, coded -2, 0 and 1 pass while
      // 2 and 3 fail; for config set just 2 passes. The negative codes cannot equal n, which
      // starts at 0, so the last comparison matters for exact counts alone.
      bool want = c.exact == -1 || (c.exact == -2 && n <= 1) || c.exact == n;
      bool ok = t.Run(args);
      EXPECT_EQ(ok, want) << c.path << " with " << n << " args: " << t.err;
      // A refused line must leave ran empty; an accepted one must reach this very command and not
      // its parent or a sibling.
      EXPECT_EQ(t.ran, want ? "quillet " + std::string(c.path) : "") << c.path << " " << n;
      if (want) {
        EXPECT_EQ(t.args.size(), static_cast<size_t>(n)) << c.path;
      }
    }
  }
  // The groups have no handler.
  RealTree t;
  // Being not runnable is what makes a bare group print its help, and what keeps recordBelow from
  // giving it a handler.
  for (const char* group : {"templates", "config", "ai"}) EXPECT_FALSE(t.Find(group)->Runnable());
  EXPECT_FALSE(t.root->Runnable());
}

TEST(RootTest, FlagsBindToPackageVariables) {
  RealTree t;
  t.RecordHandlers();
  // One line that mixes the ways to write a flag: a value after a space, after an equals sign, and
  // glued to the shorthand in -exelatex. --dry-run and --schema are accepted together, as each
  // excludes just --watch.
  ASSERT_TRUE(t.Run({"generate", "-t", "b, a", "--template=a", "-o", "out", "-exelatex", "--dry-run",
                     "--schema", "--paper", "a4", "cv.json"}))
      << t.err;
  EXPECT_EQ(t.ran, "quillet generate");
  EXPECT_EQ(t.args, (std::vector<std::string>{"cv.json"}));
  // Both uses of the flag add to the list, and commas split a value without trimming, hence the
  // leading space in " a".
  EXPECT_EQ(generateTemplateNames, (std::vector<std::string>{"b", " a", "a"}));
  EXPECT_EQ(generateOutputDir, "out");
  EXPECT_EQ(generateLatexEngine, "xelatex");
  EXPECT_EQ(generatePaper, "a4");
  EXPECT_TRUE(generateDryRun);
  EXPECT_TRUE(generateSchema);

  // A new tree resets every variable to its flag's default.
  RealTree u;
  u.RecordHandlers();
  ASSERT_TRUE(u.Run({"generate"}));
  EXPECT_TRUE(generateTemplateNames.empty());
  EXPECT_EQ(generateOutputDir, "");
  EXPECT_FALSE(generateDryRun);
  EXPECT_FALSE(generateSchema);

  RealTree a;
  a.RecordHandlers();
  // -p stands before the subcommand and --model after it; both belong to the ai group and are
  // accepted in either place.
  ASSERT_TRUE(a.Run({"ai", "-p", "openai", "optimize", "cv.json", "--model=gpt-x", "-j", "job.txt",
                     "-o", "o.json"}))
      << a.err;
  EXPECT_EQ(a.ran, "quillet ai optimize");
  EXPECT_EQ(aiProvider, "openai");
  EXPECT_EQ(aiModel, "gpt-x");
  EXPECT_EQ(aiOllamaHost, "http://localhost:11434");
  EXPECT_EQ(aiOptimizeJob, "job.txt");
  EXPECT_EQ(aiOptimizeOutput, "o.json");

  RealTree c;
  c.RecordHandlers();
  ASSERT_TRUE(c.Run({"ai", "create", "notes.txt", "--ollama-host", "http://gpu:11434", "-o", "r.json"}));
  EXPECT_EQ(aiOllamaHost, "http://gpu:11434");
  EXPECT_EQ(aiCreateOutput, "r.json");
  // The tree before this one set the provider to openai; building c cleared it.
  EXPECT_EQ(aiProvider, "");

  RealTree i;
  i.RecordHandlers();
  // With init, --version takes the following word as its value, whereas on the root it is a switch
  // that prints the version.
  ASSERT_TRUE(i.Run({"init", "--force", "--version", "v1.2.0"}));
  EXPECT_TRUE(initForce);
  EXPECT_EQ(initVersion, "v1.2.0");

  RealTree ti;
  ti.RecordHandlers();
  ASSERT_TRUE(ti.Run({"templates", "install", "--version=1.0.0", "--force"}));
  EXPECT_TRUE(templatesInstallForce);
  EXPECT_EQ(templatesInstallVersion, "1.0.0");
  // Changed tells a flag that was typed from one holding its default, and gives false, not an
  // error, for a name the command does not have.
  EXPECT_TRUE(ti.Find("templates install")->Changed("version"));
  EXPECT_FALSE(ti.Find("templates install")->Changed("bogus"));
}

// The scripts come from the real completion commands, which write to the captured output. Each is
// checked by its first line and by its naming one command of the tree, not in full.
TEST(RootTest, CompletionCommandPrintsScripts) {
  struct Case {
    const char* shell;
    const char* starts;
  };
  const Case cases[] = {
      {"bash", "# bash completion for quillet\n"},
      {"zsh", "#compdef quillet\n"},
      {"fish", "# fish completion for quillet\n"},
      {"powershell", "# powershell completion for quillet\n"},
  };
  for (const Case& c : cases) {
    RealTree t;
    ASSERT_TRUE(t.Run({"completion", c.shell})) << c.shell << t.err;
    EXPECT_TRUE(t.out.starts_with(c.starts)) << c.shell;
    EXPECT_NE(t.out.find("generate"), std::string::npos) << c.shell;
  }
  RealTree t;
  // Unlike templates, which answers an unknown word with help, the bash command refuses an
  // argument and reports it as an unknown command.
  EXPECT_FALSE(t.Run({"completion", "bash", "extra"}));
  EXPECT_TRUE(t.err.starts_with(
      "Error: unknown command \"extra\" for \"quillet completion bash\"\nUsage:\n"
      "  quillet completion bash\n"))
      << t.err;
}

}  // namespace
}  // namespace quillet::cli
