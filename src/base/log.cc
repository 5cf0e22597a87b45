#include "src/base/log.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "src/base/gofmt.h"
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

// The level as the text form shows it, padded so that messages line up.
std::string_view textLevel(LogLevel l) {
  switch (l) {
    case LogLevel::kDebug: return "DEBUG";
    case LogLevel::kInfo: return "INFO ";
    case LogLevel::kWarn: return "WARN ";
    case LogLevel::kError: return "ERROR";
    case LogLevel::kFatal: return "FATAL";
  }
  return "INFO ";
}

// Select Graphic Rendition parameters of a level on a terminal that shows
// colours (the console's own: dim, cyan, yellow bold, red bold).
std::string_view levelColor(LogLevel l) {
  switch (l) {
    case LogLevel::kDebug: return "2";
    case LogLevel::kInfo: return "96";
    case LogLevel::kWarn: return "1;93";
    case LogLevel::kError:
    case LogLevel::kFatal: return "1;91";
  }
  return "96";
}

std::atomic<LogFormat> process_format{LogFormat::kAuto};

// Whether a value must be quoted to be read back as one: empty, or holding
// blanks, quotes, '=', control characters or bytes that are not UTF-8.
bool needsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (unsigned char c : s) {
    if (c <= ' ' || c == '"' || c == '=' || c == 0x7f) return true;
  }
  return GoQuote(s) != "\"" + std::string(s) + "\"";
}

// A message as a terminal may be given it: line breaks and tabs kept, other
// control characters (an escape sequence hidden in a file name, say) shown
// as '?'. A C1 control written in UTF-8 goes the same way.
std::string cleanMessage(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
      out.push_back('?');
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      out.push_back('?');
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string formatJSON(LogLevel level, double ts, std::string_view msg, const LogField* fields, std::size_t count) {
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

// "key=value key=value", each value quoted when it must be.
std::string formatFields(const LogField* fields, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back(' ');
    out += cleanMessage(fields[i].key);
    out.push_back('=');
    std::string value = orvane::base::FormatLogValue(fields[i].value);
    out += needsQuoting(value) ? GoQuote(value) : value;
  }
  return out;
}

std::string formatText(LogLevel level, std::string_view msg, const LogField* fields, std::size_t count,
                       bool color, bool with_level = true) {
  std::string line;
  if (with_level) {
    std::string_view name = textLevel(level);
    if (color) {
      line += fmt::format("\x1b[{}m{}\x1b[0m", levelColor(level), name);
    } else {
      line += name;
    }
    line += ' ';
  }
  line += cleanMessage(msg);
  if (count > 0) {
    std::string rest = formatFields(fields, count);
    line += "  ";
    line += color ? fmt::format("\x1b[2m{}\x1b[0m", rest) : rest;
  }
  return line;
}

}  // namespace

std::optional<LogFormat> ParseLogFormat(std::string_view name) {
  if (name == "auto") return LogFormat::kAuto;
  if (name == "json") return LogFormat::kJSON;
  if (name == "text") return LogFormat::kText;
  return std::nullopt;
}

void SetLogFormat(LogFormat format) { process_format.store(format, std::memory_order_relaxed); }

LogFormat CurrentLogFormat() { return process_format.load(std::memory_order_relaxed); }

bool TerminalShowsColor(int fd) {
  if (::isatty(fd) != 1) return false;
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && no_color[0] != '\0') return false;
  const char* term = std::getenv("TERM");
  return term != nullptr && term[0] != '\0' && std::strcmp(term, "dumb") != 0;
}

// ---- StatusLine

namespace {

void writeFd(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

StatusLine& StatusLine::Stderr() {
  static StatusLine* line = [] {
    auto* l = new StatusLine(STDERR_FILENO, ::isatty(STDERR_FILENO) == 1);
    // Never destroyed: threads still logging while the process exits must
    // find it. The line itself is taken off the screen at exit.
    if (l->Live()) std::atexit([] { StatusLine::Stderr().Clear(); });
    return l;
  }();
  return *line;
}

StatusLine::StatusLine(int fd, bool live) : fd_(fd), live_(live) {}

int StatusLine::columns() const {
  struct winsize ws {};
  if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

std::string StatusLine::Fit(std::string_view text, int columns) {
  std::string clean;
  for (unsigned char c : text) clean.push_back(c < 0x20 || c == 0x7f ? ' ' : static_cast<char>(c));
  clean = cleanMessage(clean);
  // One column per character (continuation bytes take none); the last
  // column is left free, since a terminal that reaches it may wrap.
  const int room = std::max(1, columns - 1);
  int used = 0;
  for (size_t i = 0; i < clean.size(); ++i) {
    if ((static_cast<unsigned char>(clean[i]) & 0xC0) == 0x80) continue;
    if (used == room) {
      // Cut so that the ellipsis fits in the last column that is used.
      size_t cut = i;
      do {
        --cut;
      } while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80);
      return clean.substr(0, cut) + "…";
    }
    ++used;
  }
  return clean;
}

void StatusLine::eraseLocked() {
  if (!drawn_) return;
  writeFd(fd_, "\r\x1b[K");
  drawn_ = false;
}

void StatusLine::drawLocked() {
  if (text_.empty()) return;
  writeFd(fd_, "\r\x1b[K" + Fit(text_, columns()));
  drawn_ = true;
}

void StatusLine::Show(std::string_view text) {
  if (!live_) return;
  std::lock_guard lock(mu_);
  text_ = text;
  if (text_.empty()) {
    eraseLocked();
  } else {
    drawLocked();
  }
}

void StatusLine::Print(std::string_view text) {
  std::lock_guard lock(mu_);
  // Standard error's buffer first: text written there directly (the
  // agent library's logger, a fatal line) must not come after this.
  if (fd_ == STDERR_FILENO) std::fflush(stderr);
  eraseLocked();
  writeFd(fd_, text);
  if (live_) drawLocked();
}

bool StatusLine::PrintTo(std::FILE* stream, std::string_view text) {
  std::lock_guard lock(mu_);
  eraseLocked();
  std::fwrite(text.data(), 1, text.size(), stream);
  const bool ok = std::fflush(stream) == 0 && !std::ferror(stream);
  if (live_) drawLocked();
  return ok;
}

void StatusLine::PrintTo(int fd, std::string_view text) {
  std::lock_guard lock(mu_);
  const bool same_screen = live_ && ::isatty(fd) == 1;
  if (same_screen) eraseLocked();
  writeFd(fd, text);
  if (same_screen) drawLocked();
}

void StatusLine::Clear() {
  if (!live_) return;
  std::lock_guard lock(mu_);
  text_.clear();
  eraseLocked();
}

// ---- Logger

Logger::Logger(std::FILE* out, LogLevel min_level) : out_(out), min_level_(min_level) {}

Logger Logger::Discard() { return Logger(nullptr, LogLevel::kFatal); }

Logger Logger::With(std::vector<LogField> fields) const {
  Logger out = *this;
  out.context_.insert(out.context_.end(), std::make_move_iterator(fields.begin()),
                      std::make_move_iterator(fields.end()));
  return out;
}

bool Logger::Enabled(LogLevel level) const { return out_ != nullptr && level >= min_level_; }

std::string Logger::FormatEntry(LogLevel level, double ts, std::string_view msg,
                                std::initializer_list<LogField> fields) {
  return formatJSON(level, ts, msg, fields.begin(), fields.size());
}

std::string Logger::FormatText(LogLevel level, std::string_view msg, std::initializer_list<LogField> fields) {
  return formatText(level, msg, fields.begin(), fields.size(), false);
}

std::vector<LogField> Logger::entryFields(const std::vector<LogField>& fields) const {
  if (context_.empty()) return fields;
  std::vector<LogField> all = context_;
  all.insert(all.end(), fields.begin(), fields.end());
  return all;
}

void Logger::Write(LogLevel level, std::string_view msg, const std::vector<LogField>& own) const {
  if (out_ == nullptr) return;
  const std::vector<LogField> fields = entryFields(own);
  const int fd = ::fileno(out_);
  LogFormat format = CurrentLogFormat();
  if (format == LogFormat::kAuto) format = fd >= 0 && ::isatty(fd) == 1 ? LogFormat::kText : LogFormat::kJSON;

  if (format == LogFormat::kJSON) {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    double ts = std::chrono::duration_cast<std::chrono::microseconds>(now).count() / 1e6;
    std::string line = formatJSON(level, ts, msg, fields.data(), fields.size());
    line.push_back('\n');
    if (out_ == stderr) {
      StatusLine::Stderr().Print(line);
    } else {
      std::fwrite(line.data(), 1, line.size(), out_);
      std::fflush(out_);
    }
    return;
  }

  if (out_ == stderr && StatusLine::Stderr().Live()) {
    StatusLine& status = StatusLine::Stderr();
    // Progress replaces progress; what needs reading stays on the screen.
    if (level < LogLevel::kWarn) {
      status.Show(formatText(level, msg, fields.data(), fields.size(), false, false));
      return;
    }
    std::string line = formatText(level, msg, fields.data(), fields.size(), TerminalShowsColor(STDERR_FILENO));
    line.push_back('\n');
    status.Print(line);
    return;
  }
  std::string line = formatText(level, msg, fields.data(), fields.size(), false);
  line.push_back('\n');
  if (out_ == stderr) {
    StatusLine::Stderr().Print(line);
  } else {
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
  }
}

void Logger::Fatal(std::string_view msg, const std::vector<LogField>& fields) const {
  if (out_ != nullptr) Log(LogLevel::kFatal, msg, fields);
  std::fflush(nullptr);
  std::exit(1);
}

}  // namespace quillet::base
