// The preview command's work: start the server, tell the user where it is,
// and serve until the process is interrupted (Ctrl-C removes the temporary
// folder and stops the browser, as for a run).
#ifndef QUILLET_SRC_PREVIEW_SERVE_H_
#define QUILLET_SRC_PREVIEW_SERVE_H_

#include "src/preview/server.h"

namespace quillet::preview {

// Prints the console header and the address (the address alone also on
// standard output); a failure to start is an error line and exit status 1.
void Serve(const PreviewOptions& options);

}  // namespace quillet::preview

#endif  // QUILLET_SRC_PREVIEW_SERVE_H_
