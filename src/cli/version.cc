// The version command: this program's build, and the preview server's when
// it differs (the two are installed and updated together, and a pair from
// different builds should be visible at once).
#include <cstdlib>

#include <fmt/format.h>

#include "src/cli/console.h"
#include "src/cli/handlers.h"
#include "src/cli/root.h"

namespace quillet::cli {

void runVersion(Command& cmd, const Args&) {
  std::string text = fmt::format("quillet {}\n", VersionText());
  // Inside quillet-preview itself there is nothing to compare, nor when
  // another quillet is asking this one.
  if (previewServe == nullptr && std::getenv(kVersionQueryEnv) == nullptr) {
    PreviewProgram server = findPreviewProgram();
    if (server.found && (server.error || server.version != VersionText())) {
      text += server.error ? fmt::format("quillet-preview (version unknown: {})\n", server.error->message())
                           : fmt::format("quillet-preview {}\n", server.version);
      cmd.PrintOut(text);
      ProcessConsole console;
      console.Warn(fmt::format("quillet and quillet-preview are not from one build; {}", kMismatchFix));
      return;
    }
  }
  cmd.PrintOut(text);
}

}  // namespace quillet::cli
