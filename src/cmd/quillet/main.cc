// The quillet executable: records the build metadata and runs the command
// line.
#include "src/base/interrupt.h"
#include "src/cli/root.h"

#ifndef QUILLET_VERSION
#define QUILLET_VERSION "dev"
#endif
#ifndef QUILLET_COMMIT
#define QUILLET_COMMIT "none"
#endif
#ifndef QUILLET_BUILD_DATE
#define QUILLET_BUILD_DATE "unknown"
#endif

namespace {
// Set by release builds (CMake's QUILLET_VERSION, QUILLET_COMMIT, QUILLET_BUILD_DATE).
constexpr const char* version = QUILLET_VERSION;
constexpr const char* commit = QUILLET_COMMIT;
constexpr const char* date = QUILLET_BUILD_DATE;
}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: Ctrl-C then removes the temporary folders of a
  // conversion in progress.
  quillet::base::InstallInterruptHandling();
  quillet::cli::Version = version;
  quillet::cli::Commit = commit;
  quillet::cli::BuildDate = date;
  if (!quillet::cli::Execute(argc, argv)) return 1;
  return 0;
}
