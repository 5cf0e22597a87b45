/*
 * Turns log entries into single key=value text lines and keeps the process-wide default logger.
 * Write builds the whole line first, passing values through FormatLogValue and then the quoting
 * helpers, and takes the logger's own mutex just for the output. The default sits in a slot under
 * a separate mutex; while that slot is empty, callers get a standard error logger created on first
 * need.
 */
#include "orvane/base/log.h"

#include <ctime>

#include <fmt/format.h>

namespace orvane::base {

std::string_view LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug: return "DEBUG";
    case LogLevel::kInfo: return "INFO";
    case LogLevel::kWarn: return "WARN";
    case LogLevel::kError: return "ERROR";
    case LogLevel::kFatal: return "FATAL";
  }
  // Reached when the level holds a number that is none of the enumerators.
  return "INFO";
}

namespace {

// Go's time.Duration.String(): "0s", "1.5ms", "2m3.5s", "1h0m0s".
std::string formatDuration(std::chrono::nanoseconds d) {
  std::int64_t n = d.count();
  if (n == 0) return "0s";
  bool neg = n < 0;
  // Negating the smallest int64 would overflow, so one is added before the negation and given back
  // in unsigned arithmetic.
  std::uint64_t u = neg ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
  auto frac = [](std::uint64_t v, std::uint64_t unit, int digits) {
    std::string s = fmt::format("{}", v / unit);
    std::uint64_t rest = v % unit;
    if (rest != 0) {
      // Padding to the unit's width keeps leading zeros: 1050000ns leaves 50000, padded to
      // "050000" and trimmed to "05", which gives "1.05ms".
      std::string f = fmt::format("{:0{}}", rest, digits);
      while (!f.empty() && f.back() == '0') f.pop_back();
      s += "." + f;
    }
    return s;
  };
  std::string out;
  if (u < 1000) {
    out = fmt::format("{}ns", u);
  } else if (u < 1000000) {
    out = frac(u, 1000, 3) + "µs";
  } else if (u < 1000000000) {
    out = frac(u, 1000000, 6) + "ms";
  } else {
    std::uint64_t secs = u / 1000000000;
    std::uint64_t h = secs / 3600, m = (secs / 60) % 60;
    // The remainder below one minute keeps its fraction: 123.5s gives m = 2 and "3.5s", hence
    // "2m3.5s".
    std::string s = frac(u % 60000000000ULL, 1000000000, 9) + "s";
    if (h > 0) {
      out = fmt::format("{}h{}m{}", h, m, s);
    } else if (m > 0) {
      out = fmt::format("{}m{}", m, s);
    } else {
      out = s;
    }
  }
  return neg ? "-" + out : out;
}

bool needsQuoting(std::string_view s) {
  if (s.empty()) return true;
  // Reading bytes as unsigned keeps UTF-8 text above 0x7f from comparing below the blank and being
  // quoted.
  for (unsigned char c : s) {
    if (c <= ' ' || c == '"' || c == '=' || c == 0x7f) return true;
  }
  return false;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string maybeQuote(std::string_view s) { return needsQuoting(s) ? quote(s) : std::string(s); }

std::mutex default_mu;
std::shared_ptr<Logger>& defaultSlot() {
  static std::shared_ptr<Logger> slot;
  return slot;
}
std::shared_ptr<Logger> originalDefault() {
  static const std::shared_ptr<Logger> original =
      std::make_shared<TextLogger>(stderr, LogLevel::kInfo);
  return original;
}

}  // namespace

std::string FormatLogValue(const LogAttr::Value& value) {
  struct Visitor {
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(std::int64_t v) const { return fmt::format("{}", v); }
    std::string operator()(double v) const { return fmt::format("{}", v); }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(std::chrono::nanoseconds d) const { return formatDuration(d); }
  };
  return std::visit(Visitor{}, value);
}

void TextLogger::Write(LogLevel level, std::string_view message, const std::vector<LogAttr>& attrs) const {
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  std::string line = fmt::format("time={:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z level={} msg={}",
                                 tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                 tm.tm_sec, ms, LogLevelName(level), maybeQuote(message));
  for (const auto& a : attrs) {
    line += ' ';
    line += maybeQuote(a.key);
    line += '=';
    line += maybeQuote(FormatLogValue(a.value));
  }
  line += '\n';
  // One write under the lock keeps entries from different threads whole; formatting is already
  // done, so the lock is held briefly.
  std::lock_guard<std::mutex> lock(mu_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

std::shared_ptr<Logger> DefaultLogger() {
  std::lock_guard<std::mutex> lock(default_mu);
  auto& slot = defaultSlot();
  // The caller gets shared ownership, so a logger replaced meanwhile lives on while it is in use.
  return slot ? slot : originalDefault();
}

void SetDefaultLogger(std::shared_ptr<Logger> logger) {
  std::lock_guard<std::mutex> lock(default_mu);
  // The old logger may be destroyed here with default_mu held, so its destructor must not call
  // back into these two functions.
  defaultSlot() = std::move(logger);
}

}  // namespace orvane::base
