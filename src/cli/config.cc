// The config commands: show the registry, set one default.
#include "src/cli/console_output.h"
#include "src/cli/handlers.h"

namespace quillet::cli {

void runConfigShow(Command&, const Args&) {
  ConsoleOutput out;
  exitWith(store::RunConfigShow(out));
}

void runConfigSet(Command&, const Args& args) {
  ConsoleOutput out;
  exitWith(store::RunConfigSet(out, args.at(0), args.at(1)));
}

}  // namespace quillet::cli
