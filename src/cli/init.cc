// The init command: download the released templates and write a fresh
// registry.
#include "src/cli/console.h"
#include "src/cli/handlers.h"
#include "src/cli/install_commands.h"

namespace quillet::cli {

void runInit(Command&, const Args&) {
  ProcessConsole out;
  exitWith(initialize(out, InstallFlags{initVersion, initForce}));
}

}  // namespace quillet::cli
