// The init command: download the released templates and write a fresh
// registry.
#include "src/cli/handlers.h"

namespace quillet::cli {

void runInit(Command& cmd, const Args&) { notAvailable(cmd); }

}  // namespace quillet::cli
