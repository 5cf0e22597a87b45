// The update command: replace the running executable with the latest
// release's build. Its error goes back to the parser, which prints it with
// the usage text.
#include "src/cli/console.h"
#include "src/cli/handlers.h"
#include "src/cli/root.h"
#include "src/store/self_update.h"

namespace quillet::cli {

base::Status runUpdate(Command&, const Args&) {
  ProcessConsole console;
  store::SelfUpdateOptions options;
  options.current = Version;
  options.print = [&console](std::string_view line) { console.Err(line); };
  return store::SelfUpdate(options);
}

}  // namespace quillet::cli
