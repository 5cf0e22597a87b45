// The ai commands' work, apart from ending the process: read the input file,
// call the AI tools, write or print what comes back, and return the exit
// status (0 or 1).
//
// create and optimize talk to a person with console lines (src/ui); review
// keeps standard output for its report alone and reports failures as plain
// lines on standard error.
#ifndef QUILLET_SRC_CLI_AI_COMMANDS_H_
#define QUILLET_SRC_CLI_AI_COMMANDS_H_

#include <functional>
#include <string>
#include <string_view>

#include "src/ai/provider.h"
#include "src/base/error.h"

namespace quillet::cli {

struct AIConsole {
  std::function<void(std::string_view)> out;  // standard output
  std::function<void(std::string_view)> err;  // plain text on standard error
  // Shows a progress line on standard error while a model works (only
  // sensible when standard error is a terminal).
  bool progress = false;
};

// The process's own streams; progress when standard error is a terminal.
AIConsole processAIConsole();

int aiCreate(const std::string& input, const std::string& output, const ai::ProviderOptions& opts,
             const AIConsole& console);
int aiOptimize(const std::string& input, const std::string& job, const std::string& output,
               const ai::ProviderOptions& opts, const AIConsole& console);
int aiReview(const std::string& input, const ai::ProviderOptions& opts, const AIConsole& console);

// The default output path: the input's folder joined with its file name
// minus the extension (the final dot on) plus `suffix`.
std::string aiDefaultOutput(const std::string& input, std::string_view suffix);

// The whole file, or "open <path>: <reason>" / "read <path>: <reason>".
base::Result<std::string> aiReadFile(const std::string& path);

// Writes `data` to `path` with mode 0644, replacing any file there.
base::Status aiWriteFile(const std::string& path, std::string_view data);

}  // namespace quillet::cli

#endif  // QUILLET_SRC_CLI_AI_COMMANDS_H_
