// Durations written the way Go writes them: "90s", "1m30s", "500ms",
// "1h2m3.5s". config.yaml takes its time limits in this form, so the
// parser and the printer follow Go's time.ParseDuration and
// time.Duration.String exactly (errors included), and a value read here
// means what it would mean to Go.
#ifndef QUILLET_SRC_BASE_DURATION_H_
#define QUILLET_SRC_BASE_DURATION_H_

#include <chrono>
#include <string>
#include <string_view>

#include "src/base/error.h"

namespace quillet::base {

// A signed sequence of decimal numbers, each with an optional fraction and a
// unit ("ns", "us", "µs", "μs", "ms", "s", "m", "h"): "300ms", "-1.5h",
// "2h45m". "0" alone needs no unit. Errors, with the text quoted as Go does:
//   time: invalid duration "<text>"          (syntax, or beyond ±292 years)
//   time: missing unit in duration "<text>"
//   time: unknown unit "<unit>" in duration "<text>"
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// Go's Duration.String: "0s", "1.5µs", "500ms", "1m30s", "10m0s",
// "1h0m0s"; the largest unit is the hour.
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace quillet::base

#endif  // QUILLET_SRC_BASE_DURATION_H_
