/*
 * Builds the error envelope and sends JSON text to standard output through ProcessConsole.
 * Reporting an error ends the process with status 1, while progress notes go to the status line of
 * standard error and stay out of the JSON.
 */
#include "src/cli/json_output.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "src/base/json.h"
#include "src/base/log.h"
#include "src/cli/console.h"

namespace quillet::cli {
namespace {

void writeStdout(std::string_view text) { ProcessConsole().Out(text); }

}  // namespace

std::string errorEnvelope(std::string_view message) {
  std::string out = "{\"error\":";
  base::AppendJSONString(out, message);
  out += '}';
  return out;
}

void outputEncodedJSON(const base::Result<std::string>& encoded) {
  // outputError does not return, so the dereference below is reached only with a value.
  if (!encoded) outputError(base::Wrap(encoded.error(), "failed to marshal JSON"));
  writeStdout(*encoded + "\n");
}

void outputError(const base::Error& err) { outputError(std::string_view(err.message())); }

void outputError(std::string_view message) {
  writeStdout(errorEnvelope(message) + "\n");
  std::exit(1);
}

void stderrLog(std::string_view message) { base::StatusLine::Stderr().Show(message); }

}  // namespace quillet::cli
