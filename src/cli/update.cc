// The update command: replace the running executable with the latest
// release's build.
#include "src/cli/handlers.h"

namespace quillet::cli {

base::Status runUpdate(Command& cmd, const Args&) { notAvailable(cmd); }

}  // namespace quillet::cli
