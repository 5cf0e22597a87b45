// The ai commands: review, optimize and create, on the provider chosen by
// the group's persistent flags.
#include <fmt/format.h>

#include "src/base/duration.h"
#include "src/cli/ai_commands.h"
#include "src/cli/console.h"
#include "src/cli/handlers.h"
#include "src/store/registry.h"

namespace quillet::cli {
namespace {

// The flags, and the request limit of config.yaml. A registry that does not
// load leaves the default limit, with a warning: the AI commands do not
// otherwise need the registry, so they do not fail on it.
ai::ProviderOptions providerOptions(Console& console) {
  ai::ProviderOptions opts{aiProvider, aiModel, aiOllamaHost};
  auto config = store::LoadConfig();
  if (!config) {
    console.Err(fmt::format("warning: {}; using the default timeouts.ai_request of {}\n", config.error().message(),
                            base::FormatDuration(opts.RequestTimeout)));
    return opts;
  }
  if (auto limits = config->Timeouts()) opts.RequestTimeout = limits->ai_request;
  return opts;
}

}  // namespace

void runAIReview(Command&, const Args& args) {
  ProcessConsole console;
  exitWith(aiReview(args.at(0), providerOptions(console), console));
}

void runAIOptimize(Command&, const Args& args) {
  ProcessConsole console;
  exitWith(aiOptimize(args.at(0), aiOptimizeJob, aiOptimizeOutput, providerOptions(console), console));
}

void runAICreate(Command&, const Args& args) {
  ProcessConsole console;
  exitWith(aiCreate(args.at(0), aiCreateOutput, providerOptions(console), console));
}

}  // namespace quillet::cli
