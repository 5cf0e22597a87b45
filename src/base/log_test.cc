/*
 * Checks log entries in their text and JSON forms, and the exact bytes the status line sends to a
 * screen. Entries go to a temporary file that is read back. The status line draws on the slave
 * side of a pseudo-terminal, and its bytes are collected from the master side, while pipes stand
 * for output that is not a terminal. The log format belongs to the whole process, so the test that
 * changes it does so through a scope that puts it back.
 */
#include "src/base/log.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace quillet::base {
namespace {

using namespace std::chrono_literals;

// Everything written to `f` so far.
std::string contents(std::FILE* f) {
  // The same stream was just written to, and C allows reading from it only after a flush or a
  // reposition.
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  return out;
}

// The process's log format for one test, put back after it.
class FormatScope {
 public:
  // The old format is read in the initializer list, before the body sets the new one.
  explicit FormatScope(LogFormat f) : saved_(CurrentLogFormat()) { SetLogFormat(f); }
  ~FormatScope() { SetLogFormat(saved_); }

 private:
  LogFormat saved_;
};

TEST(LogTest, TextLinesShowLevelMessageAndFields) {
  struct Case {
    LogLevel level;
    std::string msg;
    std::initializer_list<LogField> fields;
    std::string want;
  };
  // An initializer_list only refers to its elements; initialising the array with braces keeps them
  // alive as long as the array. In the last row the bytes C2 9B are one character, U+009B, so they
  // give a single "?", and the literal is split there so that "31" is not read as part of the hex
  // escape.
  const Case cases[] = {
      {LogLevel::kInfo, "Rendering template", {{"template", "modern-html"}},
       "INFO  Rendering template  template=modern-html"},
      {LogLevel::kWarn, "Not converted from JSON Resume", {{"item", "basics.x: 1"}},
       "WARN  Not converted from JSON Resume  item=\"basics.x: 1\""},
      {LogLevel::kError, "failed", {}, "ERROR failed"},
      {LogLevel::kDebug, "counted", {{"files", 3}, {"ok", true}, {"took", std::chrono::nanoseconds(1500ms)}},
       "DEBUG counted  files=3 ok=true took=1.5s"},
      // Values that would not read back as one are quoted as Go quotes them.
      {LogLevel::kWarn, "m", {{"empty", ""}, {"eq", "a=b"}, {"quote", "say \"hi\""}, {"esc", "\x1b[31mred"}},
       "WARN  m  empty=\"\" eq=\"a=b\" quote=\"say \\\"hi\\\"\" esc=\"\\x1b[31mred\""},
      // A TeX engine's output keeps its lines; an escape sequence does not reach the terminal.
      {LogLevel::kFatal, "! Undefined control sequence.\nl.12 \\foo\x1b]0;title\x07", {},
       "FATAL ! Undefined control sequence.\nl.12 \\foo?]0;title?"},
      {LogLevel::kInfo, "C1 \xC2\x9B" "31m here", {}, "INFO  C1 ?31m here"},
  };
  for (const Case& c : cases) EXPECT_EQ(Logger::FormatText(c.level, c.msg, c.fields), c.want) << c.msg;
}

TEST(LogTest, FormatFollowsTheProcessSettingAndWithAddsFieldsFirst) {
  EXPECT_EQ(ParseLogFormat("auto"), LogFormat::kAuto);
  EXPECT_EQ(ParseLogFormat("json"), LogFormat::kJSON);
  EXPECT_EQ(ParseLogFormat("text"), LogFormat::kText);
  EXPECT_EQ(ParseLogFormat("JSON"), std::nullopt);
  EXPECT_EQ(ParseLogFormat(""), std::nullopt);

  for (LogFormat f : {LogFormat::kAuto, LogFormat::kJSON, LogFormat::kText}) {
    FormatScope scope(f);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    Logger logger(out, LogLevel::kInfo);
    Logger run = logger.With({{"input", "in/a.json"}});
    // The field from With comes before the entry's own: input, then image.
    run.Warn("The photo is left out", {{"image", "me.png"}});
    run.Debug("below the level");
    // With returned a new logger, so this one still writes no input field.
    logger.Info("no input here");
    const std::string text = contents(out);
    std::fclose(out);
    if (f == LogFormat::kText) {
      EXPECT_EQ(text,
                "WARN  The photo is left out  input=in/a.json image=me.png\n"
                "INFO  no input here\n");
    } else {
      // A file is not a terminal: auto writes JSON.
      EXPECT_NE(text.find(R"({"level":"warn","ts":)"), std::string::npos) << text;
      // The time differs on each run, so the entry is matched in two pieces, before and after it.
      // The closing brace and newline show that no field follows image.
      EXPECT_NE(text.find(R"(,"msg":"The photo is left out","input":"in/a.json","image":"me.png"})" "\n"),
                std::string::npos)
          << text;
      EXPECT_NE(text.find(R"(,"msg":"no input here"})" "\n"), std::string::npos) << text;
      EXPECT_EQ(text.find("below the level"), std::string::npos);
    }
  }
}

TEST(StatusLineTest, FitCutsToTheWidthAndDropsControls) {
  struct Case {
    std::string text;
    int columns;
    std::string want;
  };
  // Width is counted in characters, not bytes: at 8 columns 7 are usable, so six characters of the
  // accented text stay and "…" is the seventh. The escape character turns into a blank of its own,
  // hence two blanks before "[2J".
  const Case cases[] = {
      {"short", 80, "short"},
      // The last column stays free: nine of ten are used.
      {"abcdefghi", 10, "abcdefghi"},
      {"abcdefghij", 10, "abcdefgh…"},
      {"é è ê ë ï ô", 8, "é è ê …"},
      {"two\nlines\tand \x1b[2J", 80, "two lines and  [2J"},
      {"x", 1, "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusLine::Fit(c.text, c.columns), c.want) << c.text;
}

// Reads what the terminal got within a moment.
std::string drain(int master) {
  std::string out;
  char buf[4096];
  for (;;) {
    // The slave side is still open when this is called, so no end of file arrives; 200 ms without
    // a new byte counts as the end.
    struct pollfd p {master, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) break;
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

TEST(StatusLineTest, LinesGoAboveTheRedrawnLine) {
  int master = -1, slave = -1;
  struct winsize ws {};
  // Of 40 columns 39 are used: the long line below keeps 38 characters and "…".
  ws.ws_col = 40;
  ws.ws_row = 10;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  struct termios raw {};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);  // bytes as written: no "\n" turned into "\r\n"
  ::tcsetattr(slave, TCSANOW, &raw);

  StatusLine live(slave, true);
  live.Print("before anything\n");
  live.Show("[##....] 1/3");
  live.Show("[####..] 2/3");
  live.Print("WARN  a warning\n");
  // An empty text erases the line and leaves nothing to redraw, so the next Print writes its text
  // alone.
  live.Show("");
  live.Print("after\n");
  live.Show("a status line far longer than the forty columns of this terminal");
  live.Clear();
  // Nothing is drawn any more, so this second call adds no bytes to the expected output.
  live.Clear();
  // Standard output on the same screen goes above the line too; into a
  // pipe it leaves the screen alone.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  live.Show("3/3");
  live.PrintTo(slave, "{\"input\":\"a.json\"}\n");
  live.PrintTo(out[1], "{\"input\":\"b.json\"}\n");
  live.Clear();
  ::close(out[1]);
  char piped[64];
  ssize_t got = ::read(out[0], piped, sizeof piped);
  ::close(out[0]);
  // A failed read gives -1, which must not reach the string's length as a huge unsigned number.
  EXPECT_EQ(std::string(piped, got > 0 ? static_cast<size_t>(got) : 0), "{\"input\":\"b.json\"}\n");
  // "\r\x1b[K" goes back to the first column and erases to the end of the line. Show sends it even
  // for the first drawing; Print sends it only while a line is drawn.
  EXPECT_EQ(drain(master),
            "before anything\n"
            "\r\x1b[K[##....] 1/3"
            "\r\x1b[K[####..] 2/3"
            "\r\x1b[KWARN  a warning\n\r\x1b[K[####..] 2/3"
            "\r\x1b[K"
            "after\n"
            "\r\x1b[Ka status line far longer than the fort…"
            "\r\x1b[K"
            "\r\x1b[K3/3"
            "\r\x1b[K{\"input\":\"a.json\"}\n\r\x1b[K3/3"
            "\r\x1b[K");
  ::close(slave);
  ::close(master);

  // Not a terminal: lines as they are, and no status line at all.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  StatusLine plain(fds[1], false);
  EXPECT_FALSE(plain.Live());
  plain.Show("progress");
  plain.Print("a line\n");
  plain.Clear();
  ::close(fds[1]);
  char buf[64];
  ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "a line\n");
}

}  // namespace
}  // namespace quillet::base
