#include "src/base/log.h"

#include <chrono>
#include <cstdlib>

#include "src/base/json.h"

namespace quillet::base {

namespace {

std::string_view levelName(LogLevel l) {
  switch (l) {
    case LogLevel::kDebug: return "debug";
    case LogLevel::kInfo: return "info";
    case LogLevel::kWarn: return "warn";
    case LogLevel::kError: return "error";
    case LogLevel::kFatal: return "fatal";
  }
  return "info";
}

}  // namespace

Logger::Logger(std::FILE* out, LogLevel min_level) : out_(out), min_level_(min_level) {}

Logger Logger::Discard() { return Logger(nullptr, LogLevel::kFatal); }

bool Logger::Enabled(LogLevel level) const { return out_ != nullptr && level >= min_level_; }

std::string Logger::FormatEntry(LogLevel level, double ts, std::string_view msg,
                                std::initializer_list<LogField> fields) {
  return formatEntry(level, ts, msg, fields.begin(), fields.size());
}

std::string Logger::formatEntry(LogLevel level, double ts, std::string_view msg, const LogField* fields,
                                std::size_t count) {
  JSONWriter w;
  w.BeginObject();
  w.Key("level");
  w.String(levelName(level));
  w.Key("ts");
  w.Float(ts);
  w.Key("msg");
  w.String(msg);
  for (std::size_t i = 0; i < count; ++i) {
    const LogField& f = fields[i];
    w.Key(f.key);
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) {
            w.String(v);
          } else if constexpr (std::is_same_v<T, int64_t>) {
            w.Int(v);
          } else if constexpr (std::is_same_v<T, double>) {
            w.Float(v);
          } else if constexpr (std::is_same_v<T, bool>) {
            w.Bool(v);
          } else {
            // Durations in Go's style ("1.5s"), as the text logger writes them.
            w.String(orvane::base::FormatLogValue(f.value));
          }
        },
        f.value);
  }
  w.EndObject();
  return w.Take();
}

void Logger::Write(LogLevel level, std::string_view msg, const std::vector<LogField>& fields) const {
  if (out_ == nullptr) return;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  double ts = std::chrono::duration_cast<std::chrono::microseconds>(now).count() / 1e6;
  std::string line = formatEntry(level, ts, msg, fields.data(), fields.size());
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

void Logger::Fatal(std::string_view msg, const std::vector<LogField>& fields) const {
  if (out_ != nullptr) Log(LogLevel::kFatal, msg, fields);
  std::fflush(nullptr);
  std::exit(1);
}

}  // namespace quillet::base
