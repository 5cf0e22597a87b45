// The templates commands: list, validate, install, update, add, remove and
// engines, each a short console dialogue on standard error.
#include "src/cli/handlers.h"

namespace quillet::cli {

void runTemplatesList(Command& cmd, const Args&) { notAvailable(cmd); }
void runTemplatesValidate(Command& cmd, const Args&) { notAvailable(cmd); }
void runTemplatesInstall(Command& cmd, const Args&) { notAvailable(cmd); }
void runTemplatesUpdate(Command& cmd, const Args&) { notAvailable(cmd); }
void runTemplatesAdd(Command& cmd, const Args&) { notAvailable(cmd); }
void runTemplatesRemove(Command& cmd, const Args&) { notAvailable(cmd); }
void runTemplatesEngines(Command& cmd, const Args&) { notAvailable(cmd); }

}  // namespace quillet::cli
