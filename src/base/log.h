// The structured logger of a generation run: one JSON object per line,
//   {"level":"info","ts":1734520000.123456,"msg":"Rendering template","template":"modern-html"}
// at information level and above. A fatal entry is written and then ends the
// process with exit status 1.
//
// It is a handler of the program's one logger interface
// (orvane/base/log.h): the same levels, the same attributes, the same
// Debug/Info/Warn/Error calls as the agent library's text logger; only the
// line format differs.
#ifndef QUILLET_SRC_BASE_LOG_H_
#define QUILLET_SRC_BASE_LOG_H_

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/log.h"
#include "src/base/error.h"

namespace quillet::base {

// One key/value pair of a log entry (strings, integers, floats, booleans,
// durations; an error is logged under its key with its message).
using LogField = orvane::base::LogAttr;

using orvane::base::LogLevel;

class Logger final : public orvane::base::Logger {
 public:
  // Writes to `out` (standard error by default) entries at `min_level` and above.
  explicit Logger(std::FILE* out = stderr, LogLevel min_level = LogLevel::kInfo);

  // A logger that writes nothing (fatal entries still end the process).
  static Logger Discard();

  bool Enabled(LogLevel level) const override;
  void Write(LogLevel level, std::string_view msg, const std::vector<LogField>& fields) const override;

  // Writes the entry, then exits the process with status 1.
  [[noreturn]] void Fatal(std::string_view msg, const std::vector<LogField>& fields = {}) const;

  // Formats one entry as it would be written (without the newline); for tests.
  static std::string FormatEntry(LogLevel level, double ts, std::string_view msg,
                                 std::initializer_list<LogField> fields);

 private:
  static std::string formatEntry(LogLevel level, double ts, std::string_view msg,
                                 const LogField* fields, std::size_t count);
  std::FILE* out_;
  LogLevel min_level_;
};

}  // namespace quillet::base

#endif  // QUILLET_SRC_BASE_LOG_H_
