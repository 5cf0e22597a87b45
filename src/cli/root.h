// The quillet command line: the command tree, its flags and the entry into
// it.
#ifndef QUILLET_SRC_CLI_ROOT_H_
#define QUILLET_SRC_CLI_ROOT_H_

#include <memory>
#include <string>
#include <vector>

#include "src/base/error.h"
#include "src/cli/command.h"

namespace quillet::cli {

// Build metadata, copied in by the entry point before Execute.
extern std::string Version;
extern std::string Commit;
extern std::string BuildDate;

// "<Version> (commit: <Commit>, built: <BuildDate>)".
std::string VersionText();

// Builds the tree and runs the command line of the process (argv[0] is the
// program). Returns the error the parser printed; handlers that fail end
// the process themselves with exit status 1.
base::Status Execute(int argc, char** argv);

// The whole tree with the root's version set, every flag bound to its
// variable (which is reset to the flag's default). Each call binds the
// variables anew, so one tree should be used at a time.
std::unique_ptr<Command> newRootCmd();

// Adds the commands under the root, with their flags: init, generate,
// templates, config, ai, update and version. (Help lists them sorted.)
void initRootCmd(Command& root);

}  // namespace quillet::cli

#endif  // QUILLET_SRC_CLI_ROOT_H_
