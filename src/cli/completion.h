// Shell completion scripts generated from a command tree.
//
// Each script carries the tree's command names, flags and flag values in
// its own tables, so completing never runs the program. Positional
// arguments of commands without subcommands, and values of flags without a
// list of values, complete as file names.
#ifndef QUILLET_SRC_CLI_COMPLETION_H_
#define QUILLET_SRC_CLI_COMPLETION_H_

#include <memory>
#include <string>

#include "src/cli/command.h"

namespace quillet::cli {

// The scripts for the tree under `root` (whose defaults are added first).
// With `descriptions` false, commands and flags are offered without their
// help texts.
std::string BashCompletion(Command& root);
std::string ZshCompletion(Command& root, bool descriptions);
std::string FishCompletion(Command& root, bool descriptions);
std::string PowerShellCompletion(Command& root, bool descriptions);

// The `completion` command with one subcommand per shell, printing that
// shell's script for the tree `root` on standard output.
std::unique_ptr<Command> newCompletionCommand(Command& root);

}  // namespace quillet::cli

#endif  // QUILLET_SRC_CLI_COMPLETION_H_
