// The structured logger of a generation run, in one of two forms.
//
// JSON, one object per line, for programs reading standard error:
//   {"level":"info","ts":1734520000.123456,"msg":"Rendering template","template":"modern-html"}
// Text, one short line per entry, for a person at a terminal:
//   WARN  Not converted from JSON Resume  input=cv.json item="basics.x"
// On a terminal, entries below warning level are progress: each replaces
// the last on the status line at the bottom of the screen (StatusLine
// below) instead of adding a line, while warnings, errors and fatal entries
// are written above it and stay. Nothing is lost by that: every warning and
// error is still its own line.
//
// Which form is used is the process's log format (SetLogFormat): JSON or
// text as chosen, or by default text when the logger's stream is a terminal
// and JSON otherwise. Entries at information level and above are written
// unless the logger is built with another level. A fatal entry is written
// and then ends the process with exit status 1.
//
// It is a handler of the program's one logger interface
// (orvane/base/log.h): the same levels, the same attributes, the same
// Debug/Info/Warn/Error calls as the agent library's text logger. Loggers
// are values; copies share nothing but their stream, and writing from many
// threads at once is safe.
#ifndef QUILLET_SRC_BASE_LOG_H_
#define QUILLET_SRC_BASE_LOG_H_

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <optional>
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

enum class LogFormat {
  kAuto,  // text when the stream is a terminal, JSON otherwise
  kJSON,
  kText,
};

// "auto", "json" or "text"; nullopt for anything else.
std::optional<LogFormat> ParseLogFormat(std::string_view name);

// The process's log format, kAuto until set. Set it at start-up, before
// the first entry; reading it is safe from any thread.
void SetLogFormat(LogFormat format);
LogFormat CurrentLogFormat();

// True when `fd` is a terminal that shows colours: NO_COLOR is unset or
// empty and TERM is set and not "dumb".
bool TerminalShowsColor(int fd);

// The line at the bottom of a terminal that progress redraws in place, and
// the one door to that terminal for everything else written there, so that
// a line of output never lands in the middle of the status line:
//
//   StatusLine& status = StatusLine::Stderr();
//   status.Show("[#####.....] 12/40");      // replaces the status line
//   status.Print("WARN  something\n");      // above it; the status line is drawn again below
//   status.Clear();                         // gone from the screen
//
// When the stream is not a terminal nothing is ever drawn: Show and Clear
// do nothing and Print writes the text as it is. The text shown is cut to
// the terminal's width (a line that wrapped could not be redrawn) and loses
// its control characters. Every call is safe from any thread.
class StatusLine {
 public:
  // Over standard error (file descriptor 2); drawn when that is a terminal.
  // Cleared when the process exits normally, so that the shell's prompt
  // does not start on a half-overwritten line.
  static StatusLine& Stderr();

  // Over `fd`, drawn when `live` (tests: a pseudo-terminal, or a pipe).
  StatusLine(int fd, bool live);
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // Whether the status line is drawn at all.
  bool Live() const { return live_; }

  // Shows `text` (one line, no newline needed) in place of the status line.
  void Show(std::string_view text);
  // Writes whole lines above the status line.
  void Print(std::string_view text);
  // Writes `text` to `stream`, another stream on the same screen (standard
  // output), with the status line taken away first and drawn again after.
  // False when the stream did not take it all (a closed pipe).
  bool PrintTo(std::FILE* stream, std::string_view text);
  // The same for a file descriptor, written with as few writes as it takes
  // (one, for a line that fits a pipe's atomic size); the status line is
  // taken away only when `fd` is a terminal too.
  void PrintTo(int fd, std::string_view text);
  // Takes the status line off the screen and forgets it.
  void Clear();

  // The text as Show would draw it on a terminal `columns` wide: control
  // characters become blanks and the line is cut, with "…", to fit.
  static std::string Fit(std::string_view text, int columns);

 private:
  void eraseLocked();
  void drawLocked();
  int columns() const;

  const int fd_;
  const bool live_;
  std::mutex mu_;
  std::string text_;  // the status line's text, "" when none
  bool drawn_ = false;
};

class Logger final : public orvane::base::Logger {
 public:
  // Writes to `out` (standard error by default) entries at `min_level` and above.
  explicit Logger(std::FILE* out = stderr, LogLevel min_level = LogLevel::kInfo);

  // A logger that writes nothing (fatal entries still end the process).
  static Logger Discard();

  // This logger with `fields` added in front of every entry's own, as the
  // place an entry came from (the input of a batch, say).
  Logger With(std::vector<LogField> fields) const;

  bool Enabled(LogLevel level) const override;
  void Write(LogLevel level, std::string_view msg, const std::vector<LogField>& fields) const override;

  // Writes the entry, then exits the process with status 1.
  [[noreturn]] void Fatal(std::string_view msg, const std::vector<LogField>& fields = {}) const;

  // Formats one entry as it would be written in JSON (without the newline); for tests.
  static std::string FormatEntry(LogLevel level, double ts, std::string_view msg,
                                 std::initializer_list<LogField> fields);
  // The same in the text form, without colour: "WARN  message  key=value".
  // Values holding blanks, quotes, '=' or control characters are quoted as
  // Go quotes them; a message keeps its line breaks (a TeX engine's output)
  // and loses other control characters.
  static std::string FormatText(LogLevel level, std::string_view msg, std::initializer_list<LogField> fields);

 private:
  std::vector<LogField> entryFields(const std::vector<LogField>& fields) const;
  std::FILE* out_;
  LogLevel min_level_;
  std::vector<LogField> context_;  // from With, written before an entry's own fields
};

}  // namespace quillet::base

#endif  // QUILLET_SRC_BASE_LOG_H_
