// A small command tree in the manner of Go's cobra.
//
// Each Command has a usage text ("generate <file>": its first word is the
// name), a one-line help, an optional long help, a rule on positional
// arguments, a handler, local flags and persistent flags (which every
// descendant accepts as well). The root command's Execute parses a command
// line and dispatches:
//
//   - words before the first flag-free positional that name subcommands walk
//     down the tree; flags may come anywhere, "--" ends flag parsing;
//   - -h/--help on any command, and the `help` command, print help text on
//     standard output; a command without a handler prints its help;
//   - the root's --version/-v (when a version is set) prints
//     "<name> version <text>";
//   - an unknown first word under the root fails with
//     `unknown command "foo" for "quillet"` and similar-name suggestions,
//     followed by "Run 'quillet --help' for usage.";
//   - any other parse error, a failing argument rule or a handler's error
//     prints "Error: <message>" and the command's usage on standard error.
//
// Execute returns the error it printed, so the entry point can exit with
// status 1.
#ifndef QUILLET_SRC_CLI_COMMAND_H_
#define QUILLET_SRC_CLI_COMMAND_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"
#include "src/cli/flag.h"

namespace quillet::cli {

class Command;

// A handler that reports its own failures (and ends the process itself).
using RunFunc = std::function<void(Command& cmd, const std::vector<std::string>& args)>;
// A handler whose error the parser prints with the command's usage.
using RunEFunc = std::function<base::Status(Command& cmd, const std::vector<std::string>& args)>;
// A rule on the positional arguments, checked before the handler runs.
using PositionalArgs =
    std::function<base::Status(const Command& cmd, const std::vector<std::string>& args)>;
// Receives output text.
using Writer = std::function<void(std::string_view text)>;

// "accepts %d arg(s), received %d".
PositionalArgs ExactArgs(int n);
// "accepts at most %d arg(s), received %d".
PositionalArgs MaximumNArgs(int n);
// Any number of arguments.
PositionalArgs ArbitraryArgs();
// None: the first one is reported as an unknown command.
PositionalArgs NoArgs();

class Command {
 public:
  Command(std::string use, std::string short_help, std::string long_help = {});
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Adds a subcommand and returns it.
  Command& AddCommand(std::unique_ptr<Command> child);
  // Shorthand for AddCommand(std::make_unique<Command>(...)).
  Command& AddCommand(std::string use, std::string short_help, std::string long_help = {});

  // Handlers; the last one set wins. A command without one is a group: it
  // prints its help when run.
  Command& SetRun(RunFunc run);
  Command& SetRunE(RunEFunc run);
  // Runs before the handler of this command and of every descendant (the
  // nearest one set wins), after the flags and arguments are checked; an
  // error is reported as a handler's error and the handler does not run.
  Command& SetPersistentPreRunE(RunEFunc run);
  // Without a rule, a command accepts any arguments (and the root reports an
  // unknown first word as an unknown command).
  Command& SetArgs(PositionalArgs rule);
  // Gives the root command a --version/-v flag printing this text.
  Command& SetVersion(std::string version);
  Command& SetHidden(bool hidden);
  // Leaves "[flags]" out of the usage line.
  Command& SetDisableFlagsInUseLine(bool disable);
  // Refuses a command line that sets more than one of the named flags,
  // after the argument rule and before the handler: "if any flags in the
  // group [a b] are set none of the others can be; [a b] were all set".
  Command& MarkFlagsMutuallyExclusive(std::vector<std::string> names);

  // Flags of this command only, and flags this command and its descendants
  // accept.
  FlagSet& Flags() { return flags_; }
  FlagSet& PersistentFlags() { return persistent_flags_; }

  const std::string& use() const { return use_; }
  const std::string& short_help() const { return short_; }
  const std::string& long_help() const { return long_; }
  const std::string& version() const { return version_; }
  bool hidden() const { return hidden_; }

  // The first word of the usage text.
  std::string Name() const;
  // The names from the root down to this command, joined by blanks.
  std::string CommandPath() const;
  // The command path's parent part followed by the usage text, plus
  // " [flags]" when the command has flags.
  std::string UseLine() const;

  Command* Parent() const { return parent_; }
  Command& Root();
  const Command& Root() const;
  // Subcommands in alphabetical order of their names.
  std::vector<Command*> Commands() const;
  // The subcommand with this name, or nullptr.
  Command* FindCommand(std::string_view name) const;

  bool Runnable() const { return run_ != nullptr || run_e_ != nullptr; }
  bool HasSubCommands() const { return !children_.empty(); }
  // Not hidden, and either runnable or with available subcommands; the
  // root's help command is never "available" (it is listed, not suggested).
  bool IsAvailableCommand() const;
  bool HasAvailableSubCommands() const;

  // A flag this command accepts: its own, its persistent ones, or an
  // ancestor's persistent ones (the nearest wins).
  Flag* LookupFlag(std::string_view name) const;
  Flag* LookupShorthand(char shorthand) const;
  // Whether the named flag was given on the command line.
  bool Changed(std::string_view name) const;
  // Its own and its own persistent flags; then the persistent flags it
  // inherits. Each list holds a name once.
  std::vector<const Flag*> LocalFlags() const;
  std::vector<const Flag*> InheritedFlags() const;

  // The usage block ("Usage:", commands, flags) and the full help text (long
  // help or short help, then the usage block).
  std::string UsageString() const;
  std::string HelpString() const;

  // Output channels; a command without its own writes where its parent does,
  // the root to the process's standard output and standard error.
  void SetOut(Writer out) { out_ = std::move(out); }
  void SetErr(Writer err) { err_ = std::move(err); }
  void PrintOut(std::string_view text) const;
  void PrintErr(std::string_view text) const;

  // Parses `args` (the command line without the program name) from this
  // command, runs the chosen command and prints any error; returns it.
  base::Status Execute(const std::vector<std::string>& args);

  // Adds what the parser provides to the tree, once: the help flag on every
  // command, the version flag on the root, and the root's `help` command.
  // Execute calls it; completion generators call it to see the whole tree.
  void InitDefaults();

 private:
  struct Found {
    Command* cmd;
    std::vector<std::string> args;
  };
  // Walks down the tree along the command words of `args`.
  base::Result<Found> find(std::vector<std::string> args);
  // Parses flags, answers help and version, checks the argument rule and
  // runs the handler. Sets *help when help text should be printed instead.
  base::Status execute(const std::vector<std::string>& args, bool* help);
  base::Result<std::vector<std::string>> parseFlags(const std::vector<std::string>& args);
  base::Status checkExclusiveFlags() const;
  std::string suggestionsFor(std::string_view typed) const;
  size_t namePadding() const;

  std::string use_;
  std::string short_;
  std::string long_;
  std::string version_;
  bool hidden_ = false;
  bool disable_flags_in_use_line_ = false;
  bool defaults_done_ = false;
  RunFunc run_;
  RunEFunc run_e_;
  RunEFunc persistent_pre_run_e_;
  PositionalArgs args_rule_;
  std::vector<std::vector<std::string>> exclusive_groups_;
  FlagSet flags_;
  FlagSet persistent_flags_;
  Command* parent_ = nullptr;
  Command* help_command_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  Writer out_;
  Writer err_;
};

}  // namespace quillet::cli

#endif  // QUILLET_SRC_CLI_COMMAND_H_
