/*
 * Feeds whole command lines to a sample command tree and compares what comes back: the status, the
 * captured standard output and standard error, the command that ran and the variables its flags
 * fill. Tree builds the sample and routes output and handlers into its own members, so a test
 * reads the results from the object it ran. A new command line gets a new Tree, because captured
 * text is appended and a parsed flag leaves its mark in the bound variable and in Changed. The
 * last test runs no command line and queries the tree directly, after InitDefaults.
 */
#include "src/cli/command.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace quillet::cli {
namespace {

// A small tree that exercises every parser feature:
//
//   app --version
//   ├── run <file>         at most 1 arg; -o string, -t strings, -d bool, -q bool
//   ├── group              no handler; persistent -l/--level (default "info")
//   │   ├── leaf <a> <b>   exactly 2 args; --x bool
//   │   └── fail           handler returns an error
//   ├── plain              any args
//   └── secret             hidden
struct Tree {
  // Its handlers, writers and flags hold pointers to this Tree and its members, so a Tree has to
  // stay at the address where it was built.
  std::unique_ptr<Command> root;
  // Collects the text the command tree would otherwise write to the process's own streams; writers
  // append, so the order of several writes is kept.
  std::string out, err;
  // What the last handler saw.
  std::string ran;
  // Positional arguments as the handler received them, after flags, flag values and command words
  // were taken out.
  std::vector<std::string> args;
  // Targets of the flags registered below. The parser writes through their addresses, so a test
  // can check a parsed value without asking the tree.
  std::string output, level;
  std::vector<std::string> tags;
  bool dry = false, quiet = false, x = false;

  // Wires the tree to this object. Output is set on the root alone and reaches the subcommands
  // too, since a command without its own writer uses its parent's.
  Tree() {
    // The blanks after "Long text." are deliberate: kRootHelp expects them to be trimmed and the
    // usage block to follow after one empty line.
    root = std::make_unique<Command>("app", "The app.", "App does things.\n\nLong text.  ");
    root->SetVersion("1.2.3 (commit: abc)");
    root->SetOut([this](std::string_view s) { out.append(s); });
    root->SetErr([this](std::string_view s) { err.append(s); });
    // Shared by the handlers that succeed. It captures the Tree pointer by value, so the copies
    // stored in the commands stay valid after this local is gone.
    auto record = [this](Command& cmd, const std::vector<std::string>& a) {
      ran = cmd.CommandPath();
      args = a;
    };

    Command& run = root->AddCommand("run <file>", "Run a file");
    run.SetArgs(MaximumNArgs(1)).SetRun(record);
    run.Flags().String(&output, "out", 'o', "", "Output directory");
    run.Flags().StringList(&tags, "tag", 't', {}, "Tags");
    run.Flags().Bool(&dry, "dry", 'd', false, "Dry run");
    run.Flags().Bool(&quiet, "quiet", 'q', false, "Quiet");
    // These values are suggestions for completion scripts, not a list of permitted ones: the flag
    // tests below set --out to "dir" and expect it to be accepted.
    run.Flags().SetCompletions("out", {"one", "two"});

    // Has no handler, so running it prints help. The level flag is persistent: `group` lists it
    // under "Flags", its children under "Global Flags".
    Command& group = root->AddCommand("group", "A group");
    group.PersistentFlags().String(&level, "level", 'l', "info", "Log level");
    Command& leaf = group.AddCommand("leaf <a> <b>", "Leaf with two args");
    leaf.SetArgs(ExactArgs(2)).SetRun(record);
    // '\0' stands for no shorthand; kLeafUsage then expects blanks where "-x, " would be, which
    // keeps the long names aligned.
    leaf.Flags().Bool(&x, "x", '\0', false, "Ex");
    // Records its path before failing, so a test can tell an error returned by the handler from
    // one that stopped the command line before the handler ran.
    group.AddCommand("fail", "Always fails").SetRunE([this](Command& cmd, const std::vector<std::string>&) -> base::Status {
      ran = cmd.CommandPath();
      return base::Fail(base::Error("boom"));
    });

    root->AddCommand("plain", "Any args").SetRun(record);
    // Hidden but runnable: it must be missing from help and suggestions, yet `app secret` has to
    // reach the handler.
    root->AddCommand("secret", "Hidden").SetHidden(true).SetRun(record);
  }

  // True when Execute returned no error. Help, version and an unknown help topic count as success,
  // although the last one writes to standard error.
  bool Run(std::vector<std::string> a) { return root->Execute(a).has_value(); }
};

// Covers what InitDefaults adds to the tree: the completion and help commands and the help and
// version flags. `secret` is absent because it is hidden, and the usage line has no "[flags]" form
// because the root has no handler.
const char kRootHelp[] =
    "App does things.\n"
    "\n"
    "Long text.\n"
    "\n"
    "Usage:\n"
    "  app [command]\n"
    "\n"
    "Available Commands:\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  group       A group\n"
    "  help        Help about any command\n"
    "  plain       Any args\n"
    "  run         Run a file\n"
    "\n"
    "Flags:\n"
    "  -h, --help      help for app\n"
    "  -v, --version   version for app\n"
    "\n"
    "Use \"app [command] --help\" for more information about a command.\n";

// Shows how flags are laid out: sorted by long name, with the value type after the name (nothing
// for a bool), and texts aligned three blanks after the longest entry, "--tag strings". Empty and
// false defaults are not printed.
const char kRunUsage[] =
    "Usage:\n"
    "  app run <file> [flags]\n"
    "\n"
    "Flags:\n"
    "  -d, --dry           Dry run\n"
    "  -h, --help          help for run\n"
    "  -o, --out string    Output directory\n"
    "  -q, --quiet         Quiet\n"
    "  -t, --tag strings   Tags\n";

// The command texts start in the same column as in kRootHelp, though the longest name here has
// four letters: "fail" gets 8 blanks where "completion" gets 2, 12 characters both times. The name
// column thus has a minimum width.
const char kGroupUsage[] =
    "Usage:\n"
    "  app group [command]\n"
    "\n"
    "Available Commands:\n"
    "  fail        Always fails\n"
    "  leaf        Leaf with two args\n"
    "\n"
    "Flags:\n"
    "  -h, --help           help for group\n"
    "  -l, --level string   Log level (default \"info\")\n"
    "\n"
    "Use \"app group [command] --help\" for more information about a command.\n";

// Local and inherited flags are aligned separately: the text column of "Flags" follows "--help",
// that of "Global Flags" follows "--level string".
const char kLeafUsage[] =
    "Usage:\n"
    "  app group leaf <a> <b> [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for leaf\n"
    "      --x      Ex\n"
    "\n"
    "Global Flags:\n"
    "  -l, --level string   Log level (default \"info\")\n";

// One command line with its complete expected output. Both streams are compared in full, so a row
// with an empty string also demands that nothing was written there.
struct Case {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  bool ok;
  std::string ran = {};  // the handler expected to run, if any
};

// Checks output, status and handler for one command line after another. An error with usage ends
// in an extra empty line, hence the "\n" appended to the usage constants in those rows; an unknown
// word under the root prints a hint instead of the usage.
TEST(CommandTest, CommandLines) {
  // A command without a long help shows its short help above the usage block.
  const std::string run_help = std::string("Run a file\n\n") + kRunUsage;
  const std::string group_help = std::string("A group\n\n") + kGroupUsage;
  // Some rows pin down precedence. `run -dh x y z` prints help although three arguments break the
  // limit of one, so help is answered before the argument rule. In `-dx` the parser has already
  // consumed d when it meets x, so the message says "in -x", just as for a plain `-x`.
  const Case cases[] = {
      // Help and version.
      {{}, kRootHelp, "", true},
      {{"--help"}, kRootHelp, "", true},
      {{"-h"}, kRootHelp, "", true},
      {{"help"}, kRootHelp, "", true},
      {{"help", "run"}, run_help, "", true},
      {{"run", "--help"}, run_help, "", true},
      {{"run", "-dh", "x", "y", "z"}, run_help, "", true},
      {{"help", "group", "leaf"}, std::string("Leaf with two args\n\n") + kLeafUsage, "", true},
      {{"--version"}, "app version 1.2.3 (commit: abc)\n", "", true},
      {{"-v"}, "app version 1.2.3 (commit: abc)\n", "", true},
      // A group prints its help, for an unknown word too.
      {{"group"}, group_help, "", true},
      {{"group", "nope"}, group_help, "", true},
      {{"group", "-l", "debug"}, group_help, "", true},
      // Unknown commands at the root, with suggestions.
      {{"nope"}, "", "Error: unknown command \"nope\" for \"app\"\nRun 'app --help' for usage.\n", false},
      {{"rn"}, "",
       "Error: unknown command \"rn\" for \"app\"\n\nDid you mean this?\n\trun\n\n"
       "Run 'app --help' for usage.\n",
       false},
      {{"GROUP"}, "",
       "Error: unknown command \"GROUP\" for \"app\"\n\nDid you mean this?\n\tgroup\n\n"
       "Run 'app --help' for usage.\n",
       false},
      {{"p"}, "",
       "Error: unknown command \"p\" for \"app\"\n\nDid you mean this?\n\tplain\n\n"
       "Run 'app --help' for usage.\n",
       false},
      // Hidden commands are not suggested, but run.
      {{"secre"}, "", "Error: unknown command \"secre\" for \"app\"\nRun 'app --help' for usage.\n", false},
      {{"secret"}, "", "", true, "app secret"},
      {{"help", "nope"}, "",
       std::string("Unknown help topic [`nope`]\n") +
           "Usage:\n  app [command]\n\nAvailable Commands:\n"
           "  completion  Generate the autocompletion script for the specified shell\n"
           "  group       A group\n  help        Help about any command\n"
           "  plain       Any args\n  run         Run a file\n\n"
           "Flags:\n  -h, --help      help for app\n  -v, --version   version for app\n\n"
           "Use \"app [command] --help\" for more information about a command.\n",
       true},
      // Argument rules.
      {{"run", "a", "b"}, "", std::string("Error: accepts at most 1 arg(s), received 2\n") + kRunUsage + "\n", false},
      {{"group", "leaf", "a"}, "", std::string("Error: accepts 2 arg(s), received 1\n") + kLeafUsage + "\n", false},
      {{"group", "leaf", "a", "b"}, "", "", true, "app group leaf"},
      {{"plain", "1", "2", "3"}, "", "", true, "app plain"},
      // Flag errors.
      {{"run", "--bogus"}, "", std::string("Error: unknown flag: --bogus\n") + kRunUsage + "\n", false},
      {{"run", "-x"}, "", std::string("Error: unknown shorthand flag: 'x' in -x\n") + kRunUsage + "\n", false},
      {{"run", "-dx"}, "", std::string("Error: unknown shorthand flag: 'x' in -x\n") + kRunUsage + "\n", false},
      {{"run", "--out"}, "", std::string("Error: flag needs an argument: --out\n") + kRunUsage + "\n", false},
      {{"run", "-o"}, "", std::string("Error: flag needs an argument: 'o' in -o\n") + kRunUsage + "\n", false},
      {{"run", "-do"}, "", std::string("Error: flag needs an argument: 'o' in -o\n") + kRunUsage + "\n", false},
      {{"run", "--dry=maybe"}, "",
       std::string("Error: invalid argument \"maybe\" for \"-d, --dry\" flag: strconv.ParseBool: "
                   "parsing \"maybe\": invalid syntax\n") +
           kRunUsage + "\n",
       false},
      {{"run", "-t", "a\"b"}, "",
       std::string("Error: invalid argument \"a\\\"b\" for \"-t, --tag\" flag: parse error on line 1, "
                   "column 2: bare \" in non-quoted-field\n") +
           kRunUsage + "\n",
       false},
      {{"run", "---x"}, "", std::string("Error: bad flag syntax: ---x\n") + kRunUsage + "\n", false},
      {{"--bogus"}, "", std::string("Error: unknown flag: --bogus\n") +
           "Usage:\n  app [command]\n\nAvailable Commands:\n"
           "  completion  Generate the autocompletion script for the specified shell\n"
           "  group       A group\n  help        Help about any command\n"
           "  plain       Any args\n  run         Run a file\n\n"
           "Flags:\n  -h, --help      help for app\n  -v, --version   version for app\n\n"
           "Use \"app [command] --help\" for more information about a command.\n\n",
       false},
      // The version flag belongs to the root only.
      {{"plain", "--version"}, "", "Error: unknown flag: --version\nUsage:\n  app plain [flags]\n\nFlags:\n  -h, --help   help for plain\n\n", false},
      // A handler's error is printed with the usage.
      {{"group", "fail"}, "",
       "Error: boom\nUsage:\n  app group fail [flags]\n\nFlags:\n  -h, --help   help for fail\n\n"
       "Global Flags:\n  -l, --level string   Log level (default \"info\")\n\n",
       false, "app group fail"},
  };
  // The tree is built inside the loop; a shared one would carry the output and flag values of one
  // row into the next.
  for (const Case& c : cases) {
    Tree t;
    bool ok = t.Run(c.args);
    std::string line = fmt::format("app {}", fmt::join(c.args, " "));
    EXPECT_EQ(ok, c.ok) << line;
    EXPECT_EQ(t.out, c.out) << line;
    EXPECT_EQ(t.err, c.err) << line;
    // For rows that leave `ran` empty this proves that no handler ran, for instance after a failed
    // argument rule.
    EXPECT_EQ(t.ran, c.ran) << line;
  }
}

// Checks which words become flag values and which stay positional. The rows all run `app run`, so
// a difference in the results comes from the spelling of the flags alone.
TEST(CommandTest, FlagFormsAndPositionalArguments) {
  struct FlagCase {
    std::vector<std::string> args;
    std::vector<std::string> positional;
    std::string output;
    std::vector<std::string> tags;
    bool dry;
    bool quiet;
  };
  // In `-qdo x`, q and d are switches and o takes the next word, giving output "x". In `-odir` the
  // rest of the word is the value, and `-o=dir` drops the "=". List flags split at commas outside
  // double quotes and add up: `-t b,a -t a` gives b, a, a, while `"x,y",z` gives two tags.
  // `-h=false` sets the help flag without asking for help.
  const FlagCase cases[] = {
      {{"run", "f.json"}, {"f.json"}, "", {}, false, false},
      {{"run", "--out=dir", "f"}, {"f"}, "dir", {}, false, false},
      {{"run", "--out", "dir"}, {}, "dir", {}, false, false},
      {{"run", "-o", "dir"}, {}, "dir", {}, false, false},
      {{"run", "-odir"}, {}, "dir", {}, false, false},
      {{"run", "-o=dir"}, {}, "dir", {}, false, false},
      // A value may start with a dash.
      {{"run", "-o", "-d"}, {}, "-d", {}, false, false},
      {{"run", "--out="}, {}, "", {}, false, false},
      {{"run", "-dq"}, {}, "", {}, true, true},
      {{"run", "-qdo", "x"}, {}, "x", {}, true, true},
      {{"run", "--dry=false", "-q=true"}, {}, "", {}, false, true},
      {{"run", "-t", "b,a", "-t", "a"}, {}, "", {"b", "a", "a"}, false, false},
      {{"run", "--tag=\"x,y\",z"}, {}, "", {"x,y", "z"}, false, false},
      // Flags may come before the command word and after positionals.
      {{"run", "f", "-d"}, {"f"}, "", {}, true, false},
      {{"-h=false", "run", "f"}, {"f"}, "", {}, false, false},
      // "--" ends flags; a lone "-" is positional.
      {{"run", "--", "-d"}, {"-d"}, "", {}, false, false},
      {{"run", "-"}, {"-"}, "", {}, false, false},
      // A later occurrence of a string flag wins.
      {{"run", "-o", "a", "--out", "b"}, {}, "b", {}, false, false},
  };
  for (const FlagCase& c : cases) {
    Tree t;
    std::string line = fmt::format("app {}", fmt::join(c.args, " "));
    // Stops the test on a failed parse, because the values below would then mean nothing, and
    // shows the parser's message.
    ASSERT_TRUE(t.Run(c.args)) << line << "\n" << t.err;
    EXPECT_EQ(t.ran, "app run") << line;
    EXPECT_EQ(t.args, c.positional) << line;
    EXPECT_EQ(t.output, c.output) << line;
    EXPECT_EQ(t.tags, c.tags) << line;
    EXPECT_EQ(t.dry, c.dry) << line;
    EXPECT_EQ(t.quiet, c.quiet) << line;
  }
}

// A persistent flag has to work between the command words, after the last one and behind the
// positionals, and must give the same level and arguments in the three places.
TEST(CommandTest, PersistentFlagsReachDescendantsWherePlaced) {
  for (const std::vector<std::string>& args : {
           std::vector<std::string>{"group", "-l", "debug", "leaf", "a", "b"},
           std::vector<std::string>{"group", "leaf", "--level", "debug", "a", "b"},
           std::vector<std::string>{"group", "leaf", "a", "b", "-ldebug"},
       }) {
    Tree t;
    std::string line = fmt::format("app {}", fmt::join(args, " "));
    ASSERT_TRUE(t.Run(args)) << line << "\n" << t.err;
    EXPECT_EQ(t.ran, "app group leaf") << line;
    EXPECT_EQ(t.level, "debug") << line;
    EXPECT_EQ(t.args, (std::vector<std::string>{"a", "b"})) << line;
    // Changed is asked on leaf although group defines the flag, which checks that the lookup
    // climbs to the ancestor.
    EXPECT_TRUE(t.root->FindCommand("group")->FindCommand("leaf")->Changed("level")) << line;
  }
  // Without the flag, the variable holds the default and the flag does not count as changed; the
  // value alone could not tell a default from a typed "info".
  Tree t;
  ASSERT_TRUE(t.Run({"group", "leaf", "a", "b"}));
  EXPECT_EQ(t.level, "info");
  EXPECT_FALSE(t.root->FindCommand("group")->FindCommand("leaf")->Changed("level"));
  // A persistent flag is unknown above the command that defines it.
  Tree u;
  // `run` is a sibling of `group`, not a descendant, so the flag is unknown there. The usage text
  // follows the error, which is why the next check cuts at the first line break.
  EXPECT_FALSE(u.Run({"run", "--level", "x"}));
  EXPECT_EQ(u.err.substr(0, u.err.find('\n')), "Error: unknown flag: --level");
}

TEST(CommandTest, NamesPathsAndAvailability) {
  Tree t;
  // The help command looked up below comes from this call; without it FindCommand would return
  // nullptr and the test would dereference it.
  t.root->InitDefaults();
  Command* leaf = t.root->FindCommand("group")->FindCommand("leaf");
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->Name(), "leaf");
  EXPECT_EQ(leaf->CommandPath(), "app group leaf");
  EXPECT_EQ(leaf->UseLine(), "app group leaf <a> <b> [flags]");
  EXPECT_EQ(&leaf->Root(), t.root.get());
  EXPECT_TRUE(t.root->FindCommand("group")->IsAvailableCommand());
  EXPECT_FALSE(t.root->FindCommand("secret")->IsAvailableCommand());
  // Help is listed in help texts but is not "available"; code that walks the tree has to ask for
  // it separately, as the completion generators do.
  EXPECT_FALSE(t.root->FindCommand("help")->IsAvailableCommand());
  std::vector<std::string> names;
  for (const Command* c : t.root->Commands()) names.push_back(c->Name());
  // Commands() is sorted by name and includes hidden commands, so callers that show names to a
  // user have to filter them.
  EXPECT_EQ(names, (std::vector<std::string>{"completion", "group", "help", "plain", "run", "secret"}));
  // Defaults are added once.
  t.root->InitDefaults();
  // A second InitDefaults must change nothing, since both Execute and the completion generators
  // call it on the same tree.
  EXPECT_EQ(t.root->Commands().size(), names.size());
}

}  // namespace
}  // namespace quillet::cli
