/*
 * Formats log lines with a local time stamp and keeps the process-wide logger that callers fetch
 * or replace. One mutex guards the replacement, while the standard error logger has its own for
 * writing.
 */
#include "orvane/agent/provider/line_logger.h"

#include <cstdio>
#include <ctime>

namespace orvane::agent::provider {

std::string FormatStandardLine(const std::tm& local, std::string_view line) {
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string out(stamp);
  out.append(line);
  // The stamp ends in a space, so back() is valid even for an empty line, which comes out as the
  // stamp and a line feed.
  if (out.back() != '\n') out.push_back('\n');
  return out;
}

namespace {

class StderrLineLogger : public LineLogger {
 public:
  void Print(std::string_view line) override {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string out = FormatStandardLine(local, line);
    std::lock_guard<std::mutex> lock(mu_);
    std::fwrite(out.data(), 1, out.size(), stderr);
  }

 private:
  std::mutex mu_;
};

std::mutex g_mu;
std::shared_ptr<LineLogger>& current() {
  static std::shared_ptr<LineLogger> logger = std::make_shared<StderrLineLogger>();
  return logger;
}
// The first call fixes what counts as the original, so it must run before current() is ever
// replaced.
std::shared_ptr<LineLogger> original() {
  static std::shared_ptr<LineLogger> logger = current();
  return logger;
}

}  // namespace

std::shared_ptr<LineLogger> StandardLogger() {
  std::lock_guard<std::mutex> lock(g_mu);
  original();
  return current();
}

void SetStandardLogger(std::shared_ptr<LineLogger> logger) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto orig = original();
  current() = logger ? std::move(logger) : orig;
}

}  // namespace orvane::agent::provider
