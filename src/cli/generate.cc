// The generate command: one JSON resume in, a native document and a PDF
// per template out, reported as JSON on standard output.
#include "src/cli/handlers.h"

namespace quillet::cli {

void runGenerate(Command& cmd, const Args&) { notAvailable(cmd); }

}  // namespace quillet::cli
