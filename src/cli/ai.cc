// The ai commands: review, optimize and create, on the provider chosen by
// the group's persistent flags.
#include "src/cli/ai_commands.h"
#include "src/cli/console_output.h"
#include "src/cli/handlers.h"

namespace quillet::cli {
namespace {

ai::ProviderOptions providerOptions() { return ai::ProviderOptions{aiProvider, aiModel, aiOllamaHost}; }

}  // namespace

void runAIReview(Command&, const Args& args) {
  exitWith(aiReview(args.at(0), providerOptions(), processAIConsole()));
}

void runAIOptimize(Command&, const Args& args) {
  exitWith(aiOptimize(args.at(0), aiOptimizeJob, aiOptimizeOutput, providerOptions(), processAIConsole()));
}

void runAICreate(Command&, const Args& args) {
  exitWith(aiCreate(args.at(0), aiCreateOutput, providerOptions(), processAIConsole()));
}

}  // namespace quillet::cli
