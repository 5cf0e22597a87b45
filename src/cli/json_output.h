// What the command layer prints for machines: JSON documents on standard
// output, the error envelope, and progress notes meant only for a person at
// a terminal.
#ifndef QUILLET_SRC_CLI_JSON_OUTPUT_H_
#define QUILLET_SRC_CLI_JSON_OUTPUT_H_

#include <string>
#include <string_view>

#include "src/base/error.h"
#include "src/base/json_codec.h"

namespace quillet::cli {

// Prints JSON text already encoded with two blanks of indentation per level,
// and a newline, on standard output. When the encoding failed, prints the
// envelope for "failed to marshal JSON: <cause>" and exits with status 1.
void outputEncodedJSON(const base::Result<std::string>& encoded);

// Encodes `value` (a described record, list, map or scalar) with Go's rules
// and two blanks of indentation, and prints it as outputEncodedJSON does.
template <typename T>
void outputJSON(const T& value) {
  outputEncodedJSON(base::MarshalJSON(value, "  "));
}

// Prints {"error":"<message>"} (compact) and a newline on standard output,
// then ends the process with exit status 1.
[[noreturn]] void outputError(const base::Error& err);
[[noreturn]] void outputError(std::string_view message);

// Shows the message on the status line of standard error, which progress
// redraws in place, when standard error is a terminal; nothing otherwise.
void stderrLog(std::string_view message);

// The error envelope's text, without the newline.
std::string errorEnvelope(std::string_view message);

}  // namespace quillet::cli

#endif  // QUILLET_SRC_CLI_JSON_OUTPUT_H_
