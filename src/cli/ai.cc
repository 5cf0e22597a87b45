// The ai commands: review, optimize and create, on the provider chosen by
// the group's persistent flags.
#include "src/cli/handlers.h"

namespace quillet::cli {

void runAIReview(Command& cmd, const Args&) { notAvailable(cmd); }
void runAIOptimize(Command& cmd, const Args&) { notAvailable(cmd); }
void runAICreate(Command& cmd, const Args&) { notAvailable(cmd); }

}  // namespace quillet::cli
