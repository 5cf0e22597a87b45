// What the command layer prints for machines: JSON documents on standard
// output, the error envelope, and progress notes meant only for a person at
// a terminal.
#ifndef QUILLET_SRC_CLI_JSON_OUTPUT_H_
#define QUILLET_SRC_CLI_JSON_OUTPUT_H_

#include <string>
#include <string_view>

#include "src/base/error.h"

namespace quillet::cli {

// Prints a value's JSON text (encoded with no prefix and two blanks of
// indentation per level) and a newline on standard output. When the
// encoding failed, prints the envelope for "failed to marshal JSON: <cause>"
// and exits with status 1 instead.
void outputJSON(const base::Result<std::string>& encoded);

// Prints {"error":"<message>"} (compact) and a newline on standard output,
// then ends the process with exit status 1.
[[noreturn]] void outputError(const base::Error& err);
[[noreturn]] void outputError(std::string_view message);

// Prints the message and a newline on standard error, but only when
// standard error is a terminal.
void stderrLog(std::string_view message);

// The error envelope's text, without the newline.
std::string errorEnvelope(std::string_view message);

// Appends `s` as a JSON string literal the way Go's encoding/json writes
// it: <, > and & as \u003c, \u003e, \u0026; U+2028 and U+2029 escaped;
// bytes that are not UTF-8 as \ufffd.
void appendJSONString(std::string& out, std::string_view s);

}  // namespace quillet::cli

#endif  // QUILLET_SRC_CLI_JSON_OUTPUT_H_
