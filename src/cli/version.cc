/*
 * Prints the program name and version text through the command's own output.
 */
#include <fmt/format.h>

#include "src/cli/handlers.h"
#include "src/cli/root.h"

namespace quillet::cli {

void runVersion(Command& cmd, const Args&) {
  cmd.PrintOut(fmt::format("quillet {}\n", VersionText()));
}

}  // namespace quillet::cli
