// The structured logger of a generation run: one JSON object per line,
//   {"level":"info","ts":1734520000.123456,"msg":"Rendering template","template":"modern-html"}
// at information level and above. A fatal entry is written and then ends the
// process with exit status 1.
#ifndef QUILLET_SRC_BASE_LOG_H_
#define QUILLET_SRC_BASE_LOG_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "src/base/error.h"

namespace quillet::base {

// One key/value pair of a log entry.
struct LogField {
  using Value = std::variant<std::string, int64_t, double, bool>;
  std::string key;
  Value value;

  LogField(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  LogField(std::string k, std::string_view v) : key(std::move(k)), value(std::string(v)) {}
  LogField(std::string k, const char* v) : key(std::move(k)), value(std::string(v)) {}
  LogField(std::string k, int v) : key(std::move(k)), value(int64_t{v}) {}
  LogField(std::string k, int64_t v) : key(std::move(k)), value(v) {}
  LogField(std::string k, size_t v) : key(std::move(k)), value(static_cast<int64_t>(v)) {}
  LogField(std::string k, double v) : key(std::move(k)), value(v) {}
  LogField(std::string k, bool v) : key(std::move(k)), value(v) {}
  // An error is logged under its key with its message.
  LogField(std::string k, const Error& e) : key(std::move(k)), value(e.message()) {}
};

enum class LogLevel { kDebug, kInfo, kWarn, kError, kFatal };

class Logger {
 public:
  // Writes to `out` (standard error by default) entries at `min_level` and above.
  explicit Logger(std::FILE* out = stderr, LogLevel min_level = LogLevel::kInfo);

  // A logger that writes nothing (fatal entries still end the process).
  static Logger Discard();

  void Debug(std::string_view msg, std::initializer_list<LogField> fields = {}) const;
  void Info(std::string_view msg, std::initializer_list<LogField> fields = {}) const;
  void Warn(std::string_view msg, std::initializer_list<LogField> fields = {}) const;
  void Error(std::string_view msg, std::initializer_list<LogField> fields = {}) const;
  // Writes the entry, then exits the process with status 1.
  [[noreturn]] void Fatal(std::string_view msg, std::initializer_list<LogField> fields = {}) const;

  // Formats one entry as it would be written (without the newline); for tests.
  static std::string FormatEntry(LogLevel level, double ts, std::string_view msg,
                                 std::initializer_list<LogField> fields);

 private:
  void write(LogLevel level, std::string_view msg, std::initializer_list<LogField> fields) const;
  std::FILE* out_;
  LogLevel min_level_;
};

}  // namespace quillet::base

#endif  // QUILLET_SRC_BASE_LOG_H_
