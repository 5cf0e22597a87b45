#include "src/preview/serve.h"

#include <cstdio>
#include <cstdlib>

#include "src/base/log.h"
#include "src/preview/server.h"
#include "src/ui/console.h"

namespace quillet::preview {

void Serve(const PreviewOptions& options) {
  ui::Header("quillet preview");
  auto server = PreviewServer::Start(options);
  if (!server) {
    ui::Error(server.error().message());
    std::exit(1);
  }
  const auto& t = (*server)->templates()[(*server)->initialTemplate()];
  ui::PhaseOk("Serving " + t.name, (*server)->url());
  ui::Info("Reloads on every change to " + options.input_file + " or the template; Ctrl-C stops");
  // The address alone on standard output, for whoever started the server;
  // above the status line when both streams are one terminal.
  base::StatusLine::Stderr().PrintTo(stdout, (*server)->url() + "\n");
  (*server)->Wait();
}

}  // namespace quillet::preview
