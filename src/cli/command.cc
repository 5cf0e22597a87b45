/*
 * Turns a command line into a call on one node of a tree of commands, and builds the help text for
 * that tree. Execute first completes the tree with InitDefaults, then find walks down by command
 * words, leaving flags in the argument list, and execute on the chosen command parses those flags,
 * runs the checks and calls the handler. Parents own their children, while children hold a raw
 * pointer back; lookups of persistent flags, writers and pre-run hooks climb that pointer, so the
 * nearest setting wins.
 */
#include "src/cli/command.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <fmt/format.h>

#include "src/base/gofmt.h"
#include "src/cli/completion.h"
#include "src/cli/strconv.h"

namespace quillet::cli {
namespace {

// Help lists subcommand names in a column at least this wide.
constexpr size_t kMinNamePadding = 11;
// Suggestions for an unknown command are names within this edit distance.
constexpr size_t kSuggestionDistance = 2;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trimRight(std::string_view s) {
  size_t end = s.size();
  while (end > 0 && std::isspace(static_cast<unsigned char>(s[end - 1]))) --end;
  return std::string(s.substr(0, end));
}

bool hasAvailable(const std::vector<const Flag*>& flags) {
  return std::any_of(flags.begin(), flags.end(), [](const Flag* f) { return !f->hidden(); });
}

void writeStdout(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void writeStderr(std::string_view text) {
  // Flushing stdout first keeps the two streams in order when both go to the same terminal, since
  // stdout may still hold buffered text.
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

PositionalArgs ExactArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> base::Status {
    if (static_cast<int>(args.size()) != n) {
      return base::Fail(base::Errorf("accepts {} arg(s), received {}", n, args.size()));
    }
    return {};
  };
}

PositionalArgs MaximumNArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> base::Status {
    if (static_cast<int>(args.size()) > n) {
      return base::Fail(base::Errorf("accepts at most {} arg(s), received {}", n, args.size()));
    }
    return {};
  };
}

PositionalArgs ArbitraryArgs() {
  return [](const Command&, const std::vector<std::string>&) -> base::Status { return {}; };
}

PositionalArgs NoArgs() {
  return [](const Command& cmd, const std::vector<std::string>& args) -> base::Status {
    if (!args.empty()) {
      return base::Fail(base::Errorf("unknown command {} for {}", base::GoQuote(args[0]),
                                     base::GoQuote(cmd.CommandPath())));
    }
    return {};
  };
}

Command::Command(std::string use, std::string short_help, std::string long_help)
    : use_(std::move(use)), short_(std::move(short_help)), long_(std::move(long_help)) {}

// Takes ownership and sets the child's back pointer, on which paths, inherited flags and writers
// depend. The returned reference survives later additions, because growing the vector moves the
// unique_ptrs and not the commands.
Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

Command& Command::AddCommand(std::string use, std::string short_help, std::string long_help) {
  return AddCommand(
      std::make_unique<Command>(std::move(use), std::move(short_help), std::move(long_help)));
}

Command& Command::SetRun(RunFunc run) {
  run_ = std::move(run);
  // execute tries run_e_ first, so a handler left there would win over the new one.
  run_e_ = nullptr;
  return *this;
}

Command& Command::SetPersistentPreRunE(RunEFunc run) {
  persistent_pre_run_e_ = std::move(run);
  return *this;
}

Command& Command::SetRunE(RunEFunc run) {
  run_e_ = std::move(run);
  run_ = nullptr;
  return *this;
}

Command& Command::SetArgs(PositionalArgs rule) {
  args_rule_ = std::move(rule);
  return *this;
}

Command& Command::SetVersion(std::string version) {
  version_ = std::move(version);
  return *this;
}

Command& Command::SetHidden(bool hidden) {
  hidden_ = hidden;
  return *this;
}

Command& Command::SetDisableFlagsInUseLine(bool disable) {
  disable_flags_in_use_line_ = disable;
  return *this;
}

std::string Command::Name() const {
  size_t blank = use_.find(' ');
  return use_.substr(0, blank);
}

std::string Command::CommandPath() const {
  if (parent_ == nullptr) return Name();
  return parent_->CommandPath() + " " + Name();
}

std::string Command::UseLine() const {
  std::string line = parent_ == nullptr ? use_ : parent_->CommandPath() + " " + use_;
  if (!disable_flags_in_use_line_ && line.find("[flags]") == std::string::npos &&
      (hasAvailable(LocalFlags()) || hasAvailable(InheritedFlags()))) {
    line += " [flags]";
  }
  return line;
}

Command& Command::Root() { return parent_ == nullptr ? *this : parent_->Root(); }

const Command& Command::Root() const { return parent_ == nullptr ? *this : parent_->Root(); }

std::vector<Command*> Command::Commands() const {
  std::vector<Command*> out;
  for (const auto& c : children_) out.push_back(c.get());
  std::stable_sort(out.begin(), out.end(),
                   [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return out;
}

// Compares names exactly, including case, and finds hidden commands too, so hiding affects
// listings but not dispatch. With duplicate names the first one added wins.
Command* Command::FindCommand(std::string_view name) const {
  for (const auto& c : children_) {
    if (c->Name() == name) return c.get();
  }
  return nullptr;
}

// Calls HasAvailableSubCommands, which calls back here for the children, so a group counts as
// available once some command below it does.
bool Command::IsAvailableCommand() const {
  if (hidden_) return false;
  if (parent_ != nullptr && parent_->help_command_ == this) return false;
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(),
                     [](const auto& c) { return c->IsAvailableCommand(); });
}

// The command's own flags come first, then persistent flags from here up to the root. LocalFlags
// and InheritedFlags follow the same order, so help shows the flag that parsing would set.
Flag* Command::LookupFlag(std::string_view name) const {
  if (Flag* f = flags_.Lookup(name)) return f;
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (Flag* f = c->persistent_flags_.Lookup(name)) return f;
  }
  return nullptr;
}

Flag* Command::LookupShorthand(char shorthand) const {
  if (Flag* f = flags_.LookupShorthand(shorthand)) return f;
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (Flag* f = c->persistent_flags_.LookupShorthand(shorthand)) return f;
  }
  return nullptr;
}

bool Command::Changed(std::string_view name) const {
  const Flag* f = LookupFlag(name);
  return f != nullptr && f->changed();
}

std::vector<const Flag*> Command::LocalFlags() const {
  std::vector<const Flag*> out;
  auto add = [&out](const FlagSet& set) {
    for (const auto& f : set.flags()) {
      bool seen = std::any_of(out.begin(), out.end(),
                              [&](const Flag* g) { return g->name() == f->name(); });
      if (!seen) out.push_back(f.get());
    }
  };
  add(flags_);
  add(persistent_flags_);
  return out;
}

std::vector<const Flag*> Command::InheritedFlags() const {
  std::vector<const Flag*> local = LocalFlags();
  std::vector<const Flag*> out;
  for (const Command* c = parent_; c != nullptr; c = c->parent_) {
    for (const auto& f : c->persistent_flags_.flags()) {
      auto same = [&](const Flag* g) { return g->name() == f->name(); };
      // Skips names already taken lower down: a local flag hides an ancestor's, and a nearer
      // ancestor, visited first, hides a farther one.
      if (std::none_of(local.begin(), local.end(), same) &&
          std::none_of(out.begin(), out.end(), same)) {
        out.push_back(f.get());
      }
    }
  }
  return out;
}

size_t Command::namePadding() const {
  size_t widest = 0;
  for (const auto& c : children_) widest = std::max(widest, c->Name().size());
  return std::max(widest, kMinNamePadding);
}

std::string Command::UsageString() const {
  std::string out = "Usage:";
  const bool subcommands = HasAvailableSubCommands();
  if (Runnable()) out += "\n  " + UseLine();
  if (subcommands) out += "\n  " + CommandPath() + " [command]";
  if (subcommands) {
    out += "\n\nAvailable Commands:";
    const size_t padding = namePadding();
    for (const Command* c : Commands()) {
      // The help command is never available by IsAvailableCommand, so it is let through here by
      // its pointer.
      if (!c->IsAvailableCommand() && c != help_command_) continue;
      out += fmt::format("\n  {:<{}} {}", c->Name(), padding, c->short_help());
    }
  }
  std::vector<const Flag*> local = LocalFlags();
  if (hasAvailable(local)) out += "\n\nFlags:\n" + trimRight(FlagUsages(local));
  std::vector<const Flag*> inherited = InheritedFlags();
  if (hasAvailable(inherited)) out += "\n\nGlobal Flags:\n" + trimRight(FlagUsages(inherited));
  if (subcommands) {
    out += fmt::format("\n\nUse \"{} [command] --help\" for more information about a command.",
                       CommandPath());
  }
  out += '\n';
  return out;
}

// A command with neither a handler nor children gets its text alone, with no usage block; when it
// has no text either, the result is empty.
std::string Command::HelpString() const {
  std::string out;
  const std::string& text = long_.empty() ? short_ : long_;
  if (!text.empty()) out = trimRight(text) + "\n\n";
  if (Runnable() || HasSubCommands()) out += UsageString();
  return out;
}

void Command::PrintOut(std::string_view text) const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->out_) return c->out_(text);
  }
  writeStdout(text);
}

void Command::PrintErr(std::string_view text) const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->err_) return c->err_(text);
  }
  writeStderr(text);
}

// Runs once per command, and a later call on the same command returns before reaching its
// children. Build the whole tree first, or late children miss their help flag.
void Command::InitDefaults() {
  if (defaults_done_) return;
  defaults_done_ = true;
  if (parent_ == nullptr && HasSubCommands() && FindCommand("help") == nullptr) {
    auto help = std::make_unique<Command>(
        "help [command]", "Help about any command",
        fmt::format("Help provides help for any command in the application.\n"
                    "Simply type {} help [path to command] for full details.",
                    Name()));
    help->SetRun([this](Command& cmd, const std::vector<std::string>& args) {
      // Topics go through the same walk as a real command line, so "help ai review" reaches the
      // review command. The walk can fail only at the root; extra words below a found command are
      // ignored.
      auto found = find(args);
      if (!found) {
        cmd.PrintErr(fmt::format("Unknown help topic {}\n", GoQuoteListBackquoted(args)));
        PrintErr(UsageString());
        return;
      }
      found->cmd->PrintOut(found->cmd->HelpString());
    });
    help_command_ = &AddCommand(std::move(help));
  }
  if (parent_ == nullptr && HasSubCommands() && FindCommand("completion") == nullptr) {
    AddCommand(newCompletionCommand(*this));
  }
  if (parent_ == nullptr && !version_.empty() && LookupFlag("version") == nullptr) {
    // When the letter is already in use, '\0' is passed in its place, so an application's own -v
    // keeps its meaning.
    flags_.Bool("version", LookupShorthand('v') ? '\0' : 'v', false, "version for " + Name());
  }
  if (LookupFlag("help") == nullptr) {
    flags_.Bool("help", LookupShorthand('h') ? '\0' : 'h', false, "help for " + Name());
  }
  // Children come last, so that the help and completion commands added above get their help flags
  // as well.
  for (auto& c : children_) c->InitDefaults();
}

// Consumes command words one level at a time and leaves flags in the list for execute to parse.
// For "ai -p openai review", the root takes "ai"; ai then knows that -p has a value, skips
// "openai" and takes "review". The review command is returned with "-p openai".
base::Result<Command::Found> Command::find(std::vector<std::string> args) {
  // The index of the first word that is neither a flag nor a flag's value,
  // judged by the flags `cmd` accepts; args.size() when there is none.
  auto firstWord = [](const Command& cmd, const std::vector<std::string>& a) -> size_t {
    for (size_t i = 0; i < a.size(); ++i) {
      const std::string& s = a[i];
      // Ending the scan here stops the walk, so no word after "--" can name a subcommand.
      if (s == "--") break;
      if (s.empty()) continue;
      if (s[0] != '-') return i;
      // A value joined by '=' is part of this word, so the next word must not be skipped.
      if (s.find('=') != std::string::npos) continue;
      const Flag* f = nullptr;
      if (s.size() > 2 && s[1] == '-') {
        f = cmd.LookupFlag(std::string_view(s).substr(2));
      } else if (s.size() == 2) {
        f = cmd.LookupShorthand(s[1]);
      } else {
        continue;  // combined short flags such as -abc
      }
      // An unknown flag is taken to have a value, as a known one that needs one.
      if (f == nullptr || f->TakesValue()) ++i;
    }
    return a.size();
  };

  Command* cmd = this;
  while (true) {
    size_t i = firstWord(*cmd, args);
    if (i == args.size()) break;
    Command* child = cmd->FindCommand(args[i]);
    if (child == nullptr) break;
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
    cmd = child;
  }
  // Here a leftover word is an error: cmd is still the root, no child matched, and no rule was set
  // to judge arguments. Elsewhere such words stay in the list for the argument rule and the
  // handler.
  if (cmd->args_rule_ == nullptr && cmd->parent_ == nullptr && cmd->HasSubCommands()) {
    size_t i = firstWord(*cmd, args);
    if (i < args.size()) {
      return base::Fail(base::Errorf("unknown command {} for {}{}", base::GoQuote(args[i]),
                                     base::GoQuote(cmd->CommandPath()), cmd->suggestionsFor(args[i])));
    }
  }
  return Found{cmd, std::move(args)};
}

// Matches an available name by edit distance or by prefix, both ignoring case: "confg" is one edit
// from "config", while "temp" is five from "templates" but begins it. Returns an empty string when
// nothing is close, so the caller can append the result as it is.
std::string Command::suggestionsFor(std::string_view typed) const {
  std::string out;
  const std::string typed_lower = lower(typed);
  for (const Command* c : Commands()) {
    if (!c->IsAvailableCommand()) continue;
    const std::string name = c->Name();
    if (Levenshtein(typed, name, /*ignore_case=*/true) <= kSuggestionDistance ||
        lower(name).starts_with(typed_lower)) {
      out += "\t" + name + "\n";
    }
  }
  if (out.empty()) return out;
  return "\n\nDid you mean this?\n" + out;
}

base::Result<std::vector<std::string>> Command::parseFlags(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  auto set = [](Flag& f, std::string_view value) -> base::Status {
    if (auto st = f.Set(value); !st) {
      return base::Fail(base::Errorf("invalid argument {} for {} flag: {}", base::GoQuote(value),
                                     base::GoQuote(f.DisplayName()), st.error().message()));
    }
    return {};
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        args.end());
      break;
    }
    if (s.size() < 2 || s[0] != '-') {
      positional.push_back(s);
      continue;
    }
    if (s[1] == '-') {
      std::string_view body = std::string_view(s).substr(2);
      // body has at least one character, because "--" itself was handled above.
      if (body[0] == '-' || body[0] == '=') {
        return base::Fail(base::Errorf("bad flag syntax: {}", s));
      }
      size_t eq = body.find('=');
      std::string_view name = body.substr(0, eq);
      Flag* f = LookupFlag(name);
      if (f == nullptr) return base::Fail(base::Errorf("unknown flag: --{}", name));
      base::Status st;
      if (eq != std::string_view::npos) {
        st = set(*f, body.substr(eq + 1));
      } else if (!f->TakesValue()) {
        st = set(*f, "true");
      } else if (i + 1 < args.size()) {
        // The next word is taken whatever it looks like, even "--" or another flag, and the
        // increment keeps the loop from reading it twice.
        st = set(*f, args[++i]);
      } else {
        return base::Fail(base::Errorf("flag needs an argument: {}", s));
      }
      if (!st) return base::Fail(st.error());
      continue;
    }
    std::string_view shorts = std::string_view(s).substr(1);
    // Letters are handled from the left until one takes the rest as its value. With -n a plain
    // switch and -o taking a value, "-no=out" sets n, then gives o "out", as "-noout" does.
    while (!shorts.empty()) {
      const char c = shorts[0];
      Flag* f = LookupShorthand(c);
      if (f == nullptr) {
        return base::Fail(base::Errorf("unknown shorthand flag: '{}' in -{}", c, shorts));
      }
      base::Status st;
      // The '=' form applies to switches as well, which is how "-w=false" reaches Set with
      // "false".
      if (shorts.size() > 2 && shorts[1] == '=') {
        st = set(*f, shorts.substr(2));
        shorts = {};
      } else if (!f->TakesValue()) {
        st = set(*f, "true");
        shorts.remove_prefix(1);
      } else if (shorts.size() > 1) {
        st = set(*f, shorts.substr(1));
        shorts = {};
      } else if (i + 1 < args.size()) {
        st = set(*f, args[++i]);
        shorts = {};
      } else {
        return base::Fail(base::Errorf("flag needs an argument: '{}' in -{}", c, shorts));
      }
      if (!st) return base::Fail(st.error());
    }
  }
  return positional;
}

Command& Command::MarkFlagsMutuallyExclusive(std::vector<std::string> names) {
  exclusive_groups_.push_back(std::move(names));
  return *this;
}

// Reports the first group with two or more changed flags. Sorting makes the choice independent of
// the order of the MarkFlagsMutuallyExclusive calls. The group is printed in its declared order,
// the set flags by name.
base::Status Command::checkExclusiveFlags() const {
  // Groups are checked in the order of their printed names, as cobra does.
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  for (const auto& names : exclusive_groups_) groups.emplace_back(fmt::format("{}", fmt::join(names, " ")), names);
  std::sort(groups.begin(), groups.end());
  for (const auto& [list, names] : groups) {
    std::vector<std::string> set;
    for (const std::string& n : names) {
      if (Changed(n)) set.push_back(n);
    }
    if (set.size() < 2) continue;
    std::sort(set.begin(), set.end());
    return base::Fail(base::Error(fmt::format(
        "if any flags in the group [{}] are set none of the others can be; [{}] were all set", list,
        fmt::join(set, " "))));
  }
  return {};
}

// The order of the steps decides what the user sees. Flags are parsed first, so a bad flag wins
// over --help; help and version come before the argument rule, so they work with any number of
// arguments.
base::Status Command::execute(const std::vector<std::string>& args, bool* help) {
  auto positional = parseFlags(args);
  if (!positional) return base::Fail(positional.error());
  if (const Flag* f = LookupFlag("help"); f != nullptr && f->BoolValue()) {
    *help = true;
    return {};
  }
  if (parent_ == nullptr && !version_.empty()) {
    if (const Flag* f = LookupFlag("version"); f != nullptr && f->BoolValue()) {
      PrintOut(fmt::format("{} version {}\n", Name(), version_));
      return {};
    }
  }
  if (!Runnable()) {
    *help = true;
    return {};
  }
  if (args_rule_) {
    if (auto st = args_rule_(*this, *positional); !st) return st;
  }
  if (auto st = checkExclusiveFlags(); !st) return st;
  // Climbs from the command itself and stops at the first hook, so an ancestor's hook does not run
  // when a nearer one is set. The hook receives the command being run, not the one that owns it.
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (!c->persistent_pre_run_e_) continue;
    if (auto st = c->persistent_pre_run_e_(*this, *positional); !st) return st;
    break;
  }
  if (run_e_) return run_e_(*this, *positional);
  run_(*this, *positional);
  return {};
}

base::Status Command::Execute(const std::vector<std::string>& args) {
  // Must precede find, which needs the help command and the flag definitions to tell words from
  // values.
  InitDefaults();
  auto found = find(args);
  if (!found) {
    PrintErr(fmt::format("Error: {}\n", found.error().message()));
    PrintErr(fmt::format("Run '{} --help' for usage.\n", CommandPath()));
    return base::Fail(found.error());
  }
  Command& cmd = *found->cmd;
  bool help = false;
  base::Status st = cmd.execute(found->args, &help);
  if (help) {
    cmd.PrintOut(cmd.HelpString());
    return {};
  }
  if (!st) {
    cmd.PrintErr(fmt::format("Error: {}\n", st.error().message()));
    cmd.PrintErr(cmd.UsageString() + "\n");
  }
  return st;
}

}  // namespace quillet::cli
