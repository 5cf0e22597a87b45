// The config commands: show the registry, set one default.
#include "src/cli/handlers.h"

namespace quillet::cli {

void runConfigShow(Command& cmd, const Args&) { notAvailable(cmd); }
void runConfigSet(Command& cmd, const Args&) { notAvailable(cmd); }

}  // namespace quillet::cli
