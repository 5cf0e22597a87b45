/*
 * Checks the shell scripts built from the command tree in two ways. The bash script is run: the
 * fixture writes it to a temporary directory, and a driver in a real bash fills the completion
 * variables, calls the script's function and prints one candidate per line. The zsh, fish and
 * PowerShell scripts are searched as text for expected entries, and so is bash in the quoting
 * test. Most expectations follow the tree from newRootCmd, so a command or flag added there can
 * mean a change here.
 */
#include "src/cli/completion.h"

#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "src/cli/root.h"
#include "testing/temp_dir.h"

namespace quillet::cli {
namespace {

// Single quotes stop all expansion in the shell, and a quote inside is written as '\'' to close,
// escape and reopen. So it's becomes 'it'\''s'. Complete relies on this when it quotes a driver
// that already holds quoted words.
std::string shellWord(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a command and returns what it printed on standard output.
std::string capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Sources the bash script in a real bash and asks its completion function
// for the last of `words` (the words before it being already typed).
class BashCompletionTest : public ::testing::Test {
 protected:
  // The script sits beside files/, not in it, so it cannot turn up among the file names offered.
  // The two names begin with different letters, so a one-letter prefix picks out one of them.
  void SetUp() override {
    auto root = newRootCmd();
    script_ = dir_.WriteFile("quillet.bash", BashCompletion(*root));
    dir_.WriteFile("files/resume.json", "{}");
    dir_.WriteFile("files/notes.txt", "");
  }

  std::vector<std::string> Complete(const std::vector<std::string>& words) {
    std::string array;
    for (const std::string& w : words) array += shellWord(w) + " ";
    // The doubled braces are fmt's escape for single ones. COMP_WORDS and COMP_CWORD are what bash
    // sets before it calls a completion function; for quillet and "te" the index is 1. The steps
    // are joined by &&, so a failed one prints no candidates.
    std::string driver = fmt::format(
        "cd {} && source {} && COMP_WORDS=({}) && COMP_CWORD={} && _quillet && "
        "for w in \"${{COMPREPLY[@]}}\"; do printf '%s\\n' \"$w\"; done",
        shellWord(dir_.Join("files")), shellWord(script_), array, words.size() - 1);
    // Standard error is merged in, so a complaint from bash shows up as an unexpected line and
    // fails the case. The two options keep the user's startup files from changing the outcome.
    std::string out = capture("bash --norc --noprofile -c " + shellWord(driver) + " 2>&1");
    return lines(out);
  }

  quillet::testing::TempDir dir_;
  std::string script_;
};

TEST_F(BashCompletionTest, OffersCommandsFlagsAndValues) {
  using V = std::vector<std::string>;
  struct Case {
    V words;
    V want;
  };
  const V root_cmds = {"ai", "batch", "completion", "config", "convert", "generate", "help",
                       "init", "preview", "templates", "update", "version"};
  // An empty last word asks for everything possible at that place. A value after '=' comes in two
  // shapes: as one word, where "--paper=l" must come back as "--paper=letter", and as separate
  // words around "=", the way bash splits a line, where the bare value is expected.
  const Case cases[] = {
      {{"quillet", ""}, root_cmds},
      {{"quillet", "te"}, {"templates"}},
      {{"quillet", "templates", ""}, {"add", "engines", "install", "list", "remove", "update", "validate"}},
      {{"quillet", "config", "s"}, {"set", "show"}},
      {{"quillet", "--"}, {"--help", "--version"}},
      {{"quillet", "generate", "--"},
       {"--dry-run", "--help", "--latex-engine", "--locale", "--log-format", "--max-pages", "--output-dir", "--paper", "--schema", "--template", "--watch"}},
      {{"quillet", "generate", "-"},
       {"--dry-run", "--help", "--latex-engine", "--locale", "--log-format", "--max-pages", "--output-dir", "--paper", "--schema", "--template", "--watch",
        "-e", "-h", "-o", "-t"}},
      {{"quillet", "generate", "--paper", ""}, {"a4", "letter"}},
      {{"quillet", "generate", "--paper=l"}, {"--paper=letter"}},
      {{"quillet", "generate", "--w"}, {"--watch"}},
      {{"quillet", "pr"}, {"preview"}},
      {{"quillet", "preview", "--"},
       {"--help", "--latex-engine", "--locale", "--log-format", "--max-pages", "--paper", "--port", "--template"}},
      {{"quillet", "preview", "--paper", ""}, {"letter", "a4"}},
      // --port takes a value: what follows it is not a flag name.
      {{"quillet", "preview", "--port", "8080", "r"}, {"resume.json"}},
      {{"quillet", "generate", "--latex-engine", ""}, {"auto", "lualatex", "pdflatex", "xelatex"}},
      {{"quillet", "generate", "-e", "x"}, {"xelatex"}},
      {{"quillet", "generate", "--latex-engine=pdf"}, {"--latex-engine=pdflatex"}},
      {{"quillet", "generate", "--latex-engine", "=", "lua"}, {"lualatex"}},
      {{"quillet", "ai", "--provider", ""}, {"anthropic", "google", "ollama", "openai"}},
      {{"quillet", "ai", "-p", "openai", "review", "--"},
       {"--help", "--model", "--ollama-host", "--provider"}},
      {{"quillet", "ai", "optimize", "--o"}, {"--ollama-host", "--output"}},
      {{"quillet", "templates", "install", "--"}, {"--force", "--help", "--version"}},
      {{"quillet", "help", ""},
       {"ai", "batch", "completion", "config", "convert", "generate", "init", "preview", "templates", "update",
        "version"}},
      {{"quillet", "batch", "--"},
       {"--help", "--jobs", "--latex-engine", "--locale", "--log-format", "--max-pages", "--output-dir", "--paper", "--shard", "--skip-done", "--template"}},
      {{"quillet", "batch", "--paper", ""}, {"a4", "letter"}},
      {{"quillet", "preview", "--log-format", ""}, {"auto", "json", "text"}},
      {{"quillet", "convert", "--to", ""}, {"jsonresume", "quillet"}},
      {{"quillet", "convert", "-"}, {"--force", "--help", "--output", "--to", "-h", "-o"}},
      {{"quillet", "completion", ""}, {"bash", "fish", "powershell", "zsh"}},
      // Positional arguments and flag values without a list are file names.
      {{"quillet", "generate", ""}, {"notes.txt", "resume.json"}},
      {{"quillet", "generate", "r"}, {"resume.json"}},
      {{"quillet", "generate", "-o", "n"}, {"notes.txt"}},
      {{"quillet", "generate", "--dry-run", "-t", "x", "n"}, {"notes.txt"}},
      // After "--" everything is an argument.
      {{"quillet", "generate", "--", "-"}, {}},
  };
  for (const Case& c : cases) {
    V got = Complete(c.words);
    V want = c.want;
    // Both sides are sorted, so the order of candidates is not tested.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    // EXPECT lets the remaining cases run, and the closing bar makes a trailing empty word visible
    // in the message.
    EXPECT_EQ(got, want) << fmt::format("{}", fmt::join(c.words, " ")) << "|";
  }
}

// The other shells are not on the build machine; check that the scripts
// carry the tree and quote help texts safely for their shell.
TEST(CompletionScriptTest, ScriptsCarryTheTree) {
  auto root = newRootCmd();
  // The same tree serves all the generators. InitDefaults works once per command, so repeated
  // calls add no second help flag or command.
  const std::string zsh = ZshCompletion(*root, true);
  EXPECT_NE(zsh.find("compdef _quillet quillet"), std::string::npos);
  EXPECT_NE(zsh.find("'init:Initialize quillet: create config and install default templates'"),
            std::string::npos);
  EXPECT_NE(zsh.find("'--latex-engine:LaTeX engine (auto, xelatex, pdflatex, lualatex)'"),
            std::string::npos);
  // The long and short spellings share one entry, keyed by command path and flag, so both offer
  // the same values.
  EXPECT_NE(zsh.find("('quillet generate|--latex-engine'|'quillet generate|-e') values=('auto' "
                     "'xelatex' 'pdflatex' 'lualatex') ;;"),
            std::string::npos);
  // The watch flag and the preview command, whose --port takes a value.
  EXPECT_NE(zsh.find("'preview:Show a resume in the browser, reloaded on every change'"), std::string::npos);
  EXPECT_NE(zsh.find("'--watch:Keep running and render again on every change, one JSON line per render'"),
            std::string::npos);
  // These are the flags of preview that take a value; --help is absent because it takes none.
  EXPECT_NE(zsh.find("vflags=('--latex-engine' '-e' '--locale' '--log-format' '--max-pages' '--paper' '--port' '--template' '-t')"), std::string::npos);
  const std::string zsh_plain = ZshCompletion(*root, false);
  EXPECT_EQ(zsh_plain.find("Initialize quillet:"), std::string::npos);
  EXPECT_NE(zsh_plain.find("'init'"), std::string::npos);

  const std::string fish = FishCompletion(*root, true);
  // The condition is a quoted string inside a quoted string, so its inner quotes carry a backslash
  // in the script; the second backslash here is C++ escaping.
  EXPECT_NE(fish.find("complete -c quillet -n '__quillet_at \\'quillet generate\\'' -s e -l "
                      "'latex-engine' -x -a 'auto xelatex pdflatex lualatex' -d 'LaTeX engine "
                      "(auto, xelatex, pdflatex, lualatex)'"),
            std::string::npos)
      << fish;
  EXPECT_NE(fish.find("complete -c quillet -n '__quillet_at \\'quillet ai review\\'' -s p -l "
                      "'provider' -x -a 'anthropic openai google ollama'"),
            std::string::npos);
  EXPECT_NE(fish.find("complete -c quillet -n '__quillet_at \\'quillet\\'' -f -a 'templates' -d "
                      "'Manage templates'"),
            std::string::npos);

  EXPECT_NE(fish.find("complete -c quillet -n '__quillet_at \\'quillet generate\\'' -l 'watch' -d 'Keep running"),
            std::string::npos);
  EXPECT_NE(fish.find("complete -c quillet -n '__quillet_at \\'quillet\\'' -f -a 'preview' -d"), std::string::npos);

  const std::string ps = PowerShellCompletion(*root, true);
  EXPECT_NE(ps.find("@{ N = '--watch'; D = 'Keep running"), std::string::npos);
  EXPECT_NE(ps.find("'quillet preview' = @('--latex-engine', '-e', '--locale', '--log-format', '--max-pages', '--paper', '--port', '--template', '-t')"), std::string::npos);
  EXPECT_NE(ps.find("Register-ArgumentCompleter -Native -CommandName 'quillet'"), std::string::npos);
  EXPECT_NE(ps.find("'quillet templates' = @(@{ N = 'add'; D = 'Register a template directory by "
                    "reference' }"),
            std::string::npos);
  EXPECT_NE(ps.find("'quillet generate --latex-engine' = @('auto', 'xelatex', 'pdflatex', "
                    "'lualatex')"),
            std::string::npos);
}

TEST(CompletionScriptTest, QuotesHelpTextsForEachShell) {
  Command root("app", "App");
  // The empty handler makes the command runnable, and so available. The help text itself holds one
  // backslash and plain double quotes, the rest being C++ escaping.
  root.AddCommand("it's", "Don't \"panic\" \\ now").SetRun([](Command&, const std::vector<std::string>&) {});
  EXPECT_NE(BashCompletion(root).find("'it'\\''s'"), std::string::npos);
  EXPECT_NE(ZshCompletion(root, true).find("'it'\\''s:Don'\\''t \"panic\" \\ now'"), std::string::npos);
  // Inside fish single quotes a backslash is special, so it is doubled, and a quote is escaped in
  // place rather than by closing the string.
  EXPECT_NE(FishCompletion(root, true).find("-a 'it\\'s' -d 'Don\\'t \"panic\" \\\\ now'"),
            std::string::npos);
  // PowerShell writes a quote inside single quotes as two, and leaves the backslash alone.
  EXPECT_NE(PowerShellCompletion(root, true).find("@{ N = 'it''s'; D = 'Don''t \"panic\" \\ now' }"),
            std::string::npos);
}

}  // namespace
}  // namespace quillet::cli
