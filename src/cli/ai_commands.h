// The ai commands' work, apart from ending the process: read the input file,
// call the AI tools, write or print what comes back, and return the exit
// status (0 or 1).
//
// create and optimize talk to a person with console lines; review keeps
// standard output for its report alone and reports failures as plain lines
// on standard error. A progress line is drawn on standard error while a model
// works when the console is interactive.
#ifndef QUILLET_SRC_CLI_AI_COMMANDS_H_
#define QUILLET_SRC_CLI_AI_COMMANDS_H_

#include <string>
#include <string_view>

#include "src/ai/provider.h"
#include "src/base/error.h"
#include "src/cli/console.h"

namespace quillet::cli {

int aiCreate(const std::string& input, const std::string& output, const ai::ProviderOptions& opts,
             Console& console);
int aiOptimize(const std::string& input, const std::string& job, const std::string& output,
               const ai::ProviderOptions& opts, Console& console);
int aiReview(const std::string& input, const ai::ProviderOptions& opts, Console& console);

// The default output path: the input's folder joined with its file name
// minus the extension (the final dot on) plus `suffix`.
std::string aiDefaultOutput(const std::string& input, std::string_view suffix);

}  // namespace quillet::cli

#endif  // QUILLET_SRC_CLI_AI_COMMANDS_H_
