// The init command: download the released templates and write a fresh
// registry.
#include "src/cli/console_output.h"
#include "src/cli/handlers.h"
#include "src/store/install_commands.h"

namespace quillet::cli {

void runInit(Command&, const Args&) {
  ConsoleOutput out;
  exitWith(store::RunInit(out, store::InstallFlags{initVersion, initForce}));
}

}  // namespace quillet::cli
