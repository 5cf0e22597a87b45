// quillet-preview: the quillet command line with the preview server in it.
// `quillet preview` hands over to this program (see src/preview/CMakeLists.txt
// for why the server is not in quillet itself); every other command runs
// here as it does there.
#include "src/base/interrupt.h"
#include "src/cli/handlers.h"
#include "src/cli/root.h"
#include "src/preview/serve.h"

#ifndef QUILLET_VERSION
#define QUILLET_VERSION "dev"
#endif
#ifndef QUILLET_COMMIT
#define QUILLET_COMMIT "none"
#endif
#ifndef QUILLET_BUILD_DATE
#define QUILLET_BUILD_DATE "unknown"
#endif

int main(int argc, char** argv) {
  quillet::base::InstallInterruptHandling();
  quillet::cli::Version = QUILLET_VERSION;
  quillet::cli::Commit = QUILLET_COMMIT;
  quillet::cli::BuildDate = QUILLET_BUILD_DATE;
  quillet::cli::previewServe = [](const quillet::cli::PreviewRequest& r) {
    quillet::preview::Serve({.input_file = r.input_file,
                             .template_ref = r.template_ref,
                             .port = r.port,
                             .latex_engine = r.latex_engine,
                             .paper = r.paper,
                             .locale = r.locale,
                             .max_pages = r.max_pages});
  };
  if (!quillet::cli::Execute(argc, argv)) return 1;
  return 0;
}
