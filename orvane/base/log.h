// A levelled key-value logger.
//
// Messages carry a level, a fixed text and ordered key-value attributes:
//
//   logger.Debug("agent loop started", {{"agent", name}, {"branch", branch}});
//
// The process-wide default writes text lines on standard error at level
// info and above; SetDefaultLogger replaces it. Loggers are used from many
// threads at once and must be safe for that.
#ifndef ORVANE_BASE_LOG_H_
#define ORVANE_BASE_LOG_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/base/error.h"

namespace orvane::base {

// kFatal is for loggers whose fatal entries end the process (quillet's
// generation log); the agent library never logs at it.
enum class LogLevel { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8, kFatal = 12 };

// "DEBUG", "INFO", "WARN", "ERROR", "FATAL".
std::string_view LogLevelName(LogLevel level);

// One attribute. Values keep their kind so that handlers (and tests) can
// tell a count from a text.
struct LogAttr {
  using Value = std::variant<std::string, std::int64_t, double, bool, std::chrono::nanoseconds>;

  LogAttr(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  LogAttr(std::string k, std::string_view v) : key(std::move(k)), value(std::string(v)) {}
  LogAttr(std::string k, const char* v) : key(std::move(k)), value(std::string(v)) {}
  LogAttr(std::string k, int v) : key(std::move(k)), value(std::int64_t{v}) {}
  LogAttr(std::string k, std::int64_t v) : key(std::move(k)), value(v) {}
  LogAttr(std::string k, std::size_t v) : key(std::move(k)), value(static_cast<std::int64_t>(v)) {}
  LogAttr(std::string k, double v) : key(std::move(k)), value(v) {}
  LogAttr(std::string k, bool v) : key(std::move(k)), value(v) {}
  LogAttr(std::string k, std::chrono::nanoseconds v) : key(std::move(k)), value(v) {}
  LogAttr(std::string k, const Error& e) : key(std::move(k)), value(e.message()) {}

  std::string key;
  Value value;
};

// The value as text: strings as they are, durations in Go's style ("1.5ms").
std::string FormatLogValue(const LogAttr::Value& value);

// The one logger interface of the program. A logger writes entries; it is
// not changed by doing so, so writing is a const operation (implementations
// guard their output themselves).
class Logger {
 public:
  virtual ~Logger() = default;
  virtual bool Enabled(LogLevel level) const = 0;
  // Writes one entry. Called only when Enabled(level) is true.
  virtual void Write(LogLevel level, std::string_view message, const std::vector<LogAttr>& attrs) const = 0;

  void Log(LogLevel level, std::string_view message, const std::vector<LogAttr>& attrs = {}) const {
    if (Enabled(level)) Write(level, message, attrs);
  }
  void Debug(std::string_view m, const std::vector<LogAttr>& a = {}) const { Log(LogLevel::kDebug, m, a); }
  void Info(std::string_view m, const std::vector<LogAttr>& a = {}) const { Log(LogLevel::kInfo, m, a); }
  void Warn(std::string_view m, const std::vector<LogAttr>& a = {}) const { Log(LogLevel::kWarn, m, a); }
  void Error(std::string_view m, const std::vector<LogAttr>& a = {}) const { Log(LogLevel::kError, m, a); }

 protected:
  Logger() = default;
  Logger(const Logger&) = default;
  Logger& operator=(const Logger&) = default;
};

// Writes entries as single text lines:
//   time=2024-05-01T10:00:00.000Z level=DEBUG msg="agent loop started" agent=a branch=main
// Values that contain blanks, quotes, '=' or control characters are quoted.
class TextLogger : public Logger {
 public:
  TextLogger(std::FILE* out, LogLevel min_level) : out_(out), min_(min_level) {}
  bool Enabled(LogLevel level) const override { return level >= min_; }
  void Write(LogLevel level, std::string_view message, const std::vector<LogAttr>& attrs) const override;

 private:
  mutable std::mutex mu_;
  std::FILE* out_;
  LogLevel min_;
};

// The process-wide default logger (a TextLogger on standard error at info
// level unless replaced).
std::shared_ptr<Logger> DefaultLogger();

// Replaces the default; nullptr restores the original one.
void SetDefaultLogger(std::shared_ptr<Logger> logger);

}  // namespace orvane::base

#endif  // ORVANE_BASE_LOG_H_
