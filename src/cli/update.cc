// The update command: replace quillet and its preview server with the latest
// release's builds, as one step. Its error goes back to the parser, which
// prints it with the usage text.
#include "src/cli/console.h"
#include "src/cli/handlers.h"
#include "src/cli/root.h"
#include "src/store/self_update.h"
#include "src/utils/paths.h"

namespace quillet::cli {

base::Status runUpdate(Command&, const Args&) {
  ProcessConsole console;
  store::SelfUpdateOptions options;
  options.current = Version;
  options.print = [&console](std::string_view line) { console.Err(line); };
  if (previewServe != nullptr) {
    // Run as quillet-preview: the program beside it is the quillet to
    // replace, and this one its preview server.
    auto dir = utils::GetExecutableDir();
    if (!dir) return base::Fail(base::Wrapf(dir.error(), "finding current executable: {}", dir.error()));
    options.executable = utils::JoinPath(*dir, "quillet");
    options.preview_executable = utils::JoinPath(*dir, store::kPreviewProgram);
  }
  auto st = store::SelfUpdate(options);
  if (st) return st;
  if (base::Is(st.error(), store::ErrUpdateHalfDone)) {
    return base::Fail(base::Wrapf(st.error(), "{}; {}", st.error(), kMismatchFix));
  }
  // Every other failure leaves both programs as they were; say so, since
  // the pair is what a user would worry about.
  return base::Fail(base::Wrapf(st.error(), "{} (nothing was replaced)", st.error()));
}

}  // namespace quillet::cli
