// The config commands: show the registry, set one default.
#include "src/cli/console.h"
#include "src/cli/handlers.h"
#include "src/cli/store_commands.h"

namespace quillet::cli {

void runConfigShow(Command&, const Args&) {
  ProcessConsole out;
  exitWith(configShow(out));
}

void runConfigSet(Command&, const Args& args) {
  ProcessConsole out;
  exitWith(configSet(out, args.at(0), args.at(1)));
}

}  // namespace quillet::cli
