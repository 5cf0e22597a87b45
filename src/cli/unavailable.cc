/*
 * Reports that a command is missing from this build, then exits with status 1.
 */
#include <cstdio>
#include <cstdlib>

#include "src/cli/handlers.h"
#include "src/ui/console.h"

namespace quillet::cli {

void notAvailable(const Command& cmd) {
  ui::Errorf("{} is not available in this build", cmd.CommandPath());
  std::fflush(stdout);
  std::exit(1);
}

}  // namespace quillet::cli
