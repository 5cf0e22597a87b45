// generate --watch: the run folder made once, one line of JSON on standard
// output per render, until the user interrupts it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "src/base/interrupt.h"
#include "src/base/log.h"
#include "src/cli/handlers.h"
#include "src/cli/json_output.h"
#include "src/compilers/latex.h"
#include "src/services/session.h"
#include "src/services/session_watch.h"

namespace quillet::cli {

namespace {

void printLine(std::string line) {
  line += '\n';
  // Above the status line when both streams are one terminal. Nobody is
  // reading any more when it fails: there is no point in rendering on.
  if (!base::StatusLine::Stderr().PrintTo(stdout, line)) std::exit(1);
}

void report(const base::Result<std::vector<services::GenerationResult>>& result) {
  // A render that Ctrl-C cut short did not fail: the process is ending, and
  // what it was making is being removed.
  if (base::Interrupted()) return;
  if (!result) {
    // A failed TeX run's output is what the user needs to fix the template;
    // a run ends with it as a fatal entry, the watch logs it and goes on.
    if (const base::Error* tex = compilers::FindTeXRunFailure(result.error())) {
      base::Logger(stderr, base::LogLevel::kInfo).Error(tex->message());
    }
    printLine(errorEnvelope(result.error().message()));
    return;
  }
  auto encoded = encodeGenerateResults(*result, "");
  printLine(encoded ? *encoded : errorEnvelope(base::Wrap(encoded.error(), "failed to marshal JSON").message()));
}

}  // namespace

void runGenerateWatch(services::GenerateOptions opts) {
  stderrLog("Generating resumes...");
  auto session = services::GenerationSession::Open(std::move(opts));
  if (!session) outputError(session.error());
  // Watching starts before the first render, so that a save made while it
  // runs is not missed.
  auto watch = services::SessionWatch::Start(**session);
  if (!watch) outputError(base::Wrap(watch.error(), "failed to watch for changes"));
  auto st = services::RunWatchLoop(**session, **watch, [](const auto& result) {
    report(result);
    stderrLog("Watching for changes (Ctrl-C to stop)...");
  });
  if (!st) outputError(base::Wrap(st.error(), "failed to watch for changes"));
}

}  // namespace quillet::cli
