// A plain line logger in the manner of Go's standard logger: each line goes
// to standard error prefixed with the local date and time
// ("2024/05/01 10:00:00 "), with a line feed added when it has none.
#ifndef ORVANE_AGENT_PROVIDER_LINE_LOGGER_H_
#define ORVANE_AGENT_PROVIDER_LINE_LOGGER_H_

#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace orvane::agent::provider {

class LineLogger {
 public:
  virtual ~LineLogger() = default;
  // Writes one line (the text without the prefix). Safe from any thread.
  virtual void Print(std::string_view line) = 0;

  template <typename... Args>
  void Printf(fmt::format_string<Args...> format, Args&&... args) {
    Print(fmt::format(format, std::forward<Args>(args)...));
  }
};

// One line as the standard logger writes it: "YYYY/MM/DD HH:MM:SS " (the
// given local time), the text, and a line feed unless it ends with one.
std::string FormatStandardLine(const std::tm& local, std::string_view line);

// The process's standard logger (standard error, date and time prefix).
std::shared_ptr<LineLogger> StandardLogger();

// Replaces the standard logger (tests capture lines this way); nullptr
// restores the original one.
void SetStandardLogger(std::shared_ptr<LineLogger> logger);

// Keeps every line it is given; for tests.
class RecordingLineLogger : public LineLogger {
 public:
  void Print(std::string_view line) override {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace orvane::agent::provider

#endif  // ORVANE_AGENT_PROVIDER_LINE_LOGGER_H_
