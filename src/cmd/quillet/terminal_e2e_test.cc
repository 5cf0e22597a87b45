// What a person at a terminal sees on standard error, and what a program
// reading it gets: the built program run with its standard error on a
// pseudo-terminal, or on a file, over the bundled modern-html template and
// the real browser.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillet::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kRedraw[] = "\r\x1b[K";

struct Outcome {
  std::string out;  // standard output (a pipe)
  std::string err;  // standard error: the terminal's bytes, or the file's
  int status = -1;
};

enum class Stderr { kTerminal, kFile };

// Runs quillet with `args` in `dir`, standard error on a 100-column
// pseudo-terminal in raw mode (the bytes as the program wrote them) or on a
// file. Colour is off (NO_COLOR) so that lines compare as text. With
// `interrupt_once`, the program gets SIGINT once its standard output or its
// terminal shows that text (a server or a watch, which run until stopped).
Outcome run(const TempDir& dir, const std::vector<std::string>& args, Stderr where,
            const std::string& interrupt_once = {}) {
  int master = -1, slave = -1;
  if (where == Stderr::kTerminal) {
    struct winsize ws {};
    ws.ws_col = 100;
    ws.ws_row = 30;
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return {};
    struct termios raw {};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
  }
  const std::string err_path = dir.Join("stderr.log");
  int out_pipe[2];
  if (::pipe(out_pipe) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("HOME", dir.Join("home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", dir.Join("home/.config").c_str(), 1);
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    ::setenv("RESUME_TEMPLATES_DIR", fs::current_path().c_str(), 1);
    ::setenv("NO_COLOR", "1", 1);
    ::setenv("TERM", "xterm", 1);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(out_pipe[1], 1);
    int err = where == Stderr::kTerminal ? slave : ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, 2);
    ::close(out_pipe[0]);
    if (master >= 0) ::close(master);
    std::vector<char*> argv = {const_cast<char*>(QUILLET_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(QUILLET_BINARY, argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  if (slave >= 0) ::close(slave);
  Outcome o;
  // Both streams read side by side, so that neither fills up and stops the
  // program; the terminal reads EIO once the last writer is gone.
  bool out_open = true, err_open = master >= 0;
  bool interrupted = false;
  char buf[8192];
  while (out_open || err_open) {
    struct pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0}, {err_open ? master : -1, POLLIN, 0}};
    if (::poll(fds, 2, 30000) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? o.out : o.err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        (i == 0 ? out_open : err_open) = false;
      }
    }
    if (!interrupt_once.empty() && !interrupted &&
        (o.out.find(interrupt_once) != std::string::npos || o.err.find(interrupt_once) != std::string::npos)) {
      ::kill(pid, SIGINT);
      interrupted = true;
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out_pipe[0]);
  if (master >= 0) ::close(master);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (where == Stderr::kFile) o.err = quillet::testing::ReadFile(err_path);
  return o;
}

// The lines a terminal keeps: each newline-ended line as it is left on the
// screen, i.e. what follows the last redraw in it.
std::vector<std::string> keptLines(const std::string& err) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = err.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = err.substr(start, nl - start);
    if (size_t r = line.rfind(kRedraw); r != std::string::npos) line = line.substr(r + std::string(kRedraw).size());
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(text.substr(start, nl - start));
  }
  return out;
}

// A JSON Resume document with a key of another tool: reading it logs a
// warning ("Not converted from JSON Resume").
std::string jsonResume(const std::string& name) {
  return fmt::format(R"({{"basics":{{"name":"{}","email":"a@example.com","x-other-tool":"kept elsewhere"}},)"
                     R"("work":[{{"name":"Engines Ltd","position":"Programmer","startDate":"2020-01"}}]}})",
                     name);
}

TEST(TerminalTest, GenerateOnATerminalWritesHumanLinesAndRedrawsItsProgress) {
  TempDir dir;
  dir.WriteFile("ada.json", jsonResume("Ada Lovelace"));
  Outcome o = run(dir, {"generate", "ada.json", "-t", "modern-html", "-o", "out"}, Stderr::kTerminal);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(json::parse(o.out)["results"].size(), 2u) << o.out;

  EXPECT_THAT(o.err, Not(HasSubstr("{\"level\""))) << o.err;
  // Progress replaces progress on the one status line...
  EXPECT_THAT(o.err, HasSubstr(std::string(kRedraw) + "Generating resumes..."));
  EXPECT_THAT(o.err, HasSubstr(std::string(kRedraw) + "Successfully converted HTML to PDF: "));
  // ...while every warning is a line of its own, level, message and fields,
  // and no line is left holding progress.
  std::vector<std::string> kept = keptLines(o.err);
  EXPECT_THAT(kept, ::testing::Contains(
                        "WARN  Not converted from JSON Resume  item=\"basics.x-other-tool \\\"kept elsewhere\\\": "
                        "no place in the resume record\""));
  for (const std::string& line : kept) EXPECT_THAT(line, ::testing::StartsWith("WARN  ")) << o.err;
  // Taken off the screen at the end: the shell's prompt starts a clean line.
  EXPECT_TRUE(o.err.ends_with(kRedraw)) << o.err;
}

TEST(TerminalTest, JSONLinesOffATerminalAndWhenAsked) {
  TempDir dir;
  dir.WriteFile("ada.json", jsonResume("Ada Lovelace"));
  struct Case {
    std::vector<std::string> extra;
    Stderr where;
  };
  const Case cases[] = {{{}, Stderr::kFile}, {{"--log-format", "json"}, Stderr::kTerminal},
                        {{"--log-format=json"}, Stderr::kFile}};
  for (const Case& c : cases) {
    std::vector<std::string> args = {"generate", "ada.json", "-t", "modern-html", "-o", "out"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Outcome o = run(dir, args, c.where);
    ASSERT_EQ(o.status, 0) << o.err;
    std::vector<std::string> got = c.where == Stderr::kTerminal ? keptLines(o.err) : lines(o.err);
    ASSERT_FALSE(got.empty());
    bool warned = false, converted = false;
    for (const std::string& line : got) {
      json entry = json::parse(line, nullptr, false);
      ASSERT_TRUE(entry.is_object()) << line;
      EXPECT_TRUE(entry.contains("level") && entry.contains("ts") && entry.contains("msg")) << line;
      warned = warned || (entry["level"] == "warn" && entry["msg"] == "Not converted from JSON Resume");
      converted = converted || entry["msg"].get<std::string>().starts_with("Successfully converted HTML to PDF");
    }
    EXPECT_TRUE(warned && converted) << o.err;
  }
}

// A watch prints a JSON line per render on standard output and says on the
// status line that it is watching.
TEST(TerminalTest, WatchShowsThatItIsWatchingOnTheStatusLine) {
  TempDir dir;
  dir.WriteFile("ada.json", jsonResume("Ada Lovelace"));
  Outcome o = run(dir, {"generate", "ada.json", "-t", "modern-html", "-o", "out", "--watch"}, Stderr::kTerminal,
                  "Watching for changes (Ctrl-C to stop)...");
  ASSERT_EQ(lines(o.out).size(), 1u) << o.out;
  EXPECT_EQ(json::parse(lines(o.out)[0])["results"].size(), 2u);
  EXPECT_THAT(o.err, HasSubstr(std::string(kRedraw) + "Watching for changes (Ctrl-C to stop)..."));
  for (const std::string& line : keptLines(o.err)) EXPECT_THAT(line, ::testing::StartsWith("WARN  ")) << o.err;
}

// preview hands its command line over to the server program: the choice
// goes with it.
TEST(TerminalTest, PreviewKeepsTheChosenForm) {
  TempDir dir;
  dir.WriteFile("ada.json", jsonResume("Ada Lovelace"));
  Outcome json_lines = run(dir, {"preview", "ada.json", "-t", "modern-html", "--log-format", "json"},
                           Stderr::kTerminal, "http://127.0.0.1:");
  EXPECT_THAT(json_lines.err, HasSubstr("{\"level\":\"warn\",\"ts\":")) << json_lines.err;
  EXPECT_THAT(json_lines.err, HasSubstr(",\"msg\":\"Not converted from JSON Resume\",\"item\":"));

  Outcome text = run(dir, {"preview", "ada.json", "-t", "modern-html"}, Stderr::kTerminal, "http://127.0.0.1:");
  EXPECT_THAT(text.err, Not(HasSubstr("{\"level\""))) << text.err;
  EXPECT_THAT(keptLines(text.err),
              ::testing::Contains(::testing::StartsWith("WARN  Not converted from JSON Resume  item=")));
  // The address stays on the screen, a line of its own.
  EXPECT_THAT(keptLines(text.err), ::testing::Contains(::testing::StartsWith("  ✓ Serving modern-html http://")));
}

TEST(TerminalTest, TextLinesWhenAskedOffATerminalAndABadFormatIsRefused) {
  TempDir dir;
  dir.WriteFile("ada.json", jsonResume("Ada Lovelace"));
  Outcome o = run(dir, {"generate", "ada.json", "-t", "modern-html", "-o", "out", "--log-format", "text"},
                  Stderr::kFile);
  ASSERT_EQ(o.status, 0) << o.err;
  // Off a terminal nothing redraws: every entry is its own line.
  EXPECT_THAT(o.err, Not(HasSubstr("\x1b"))) << o.err;
  std::vector<std::string> got = lines(o.err);
  EXPECT_THAT(got, ::testing::Contains(::testing::StartsWith("INFO  Reading a JSON Resume document  file=")));
  EXPECT_THAT(got, ::testing::Contains(::testing::StartsWith("WARN  Not converted from JSON Resume  item=")));
  EXPECT_THAT(got, ::testing::Contains(::testing::StartsWith("INFO  Successfully converted HTML to PDF: ")));

  for (const std::vector<std::string>& args : {std::vector<std::string>{"generate", "ada.json", "-o", "out"},
                                               std::vector<std::string>{"batch", "ada.json", "-o", "out"},
                                               std::vector<std::string>{"preview", "ada.json"}}) {
    TempDir other;
    other.WriteFile("ada.json", jsonResume("Ada Lovelace"));
    std::vector<std::string> bad_args = args;
    bad_args.insert(bad_args.end(), {"--log-format", "xml"});
    Outcome bad = run(other, bad_args, Stderr::kFile);
    EXPECT_EQ(bad.status, 1) << args[0];
    EXPECT_THAT(bad.err, HasSubstr("Error: invalid --log-format \"xml\": use auto, text or json")) << args[0];
    EXPECT_FALSE(fs::exists(other.Join("out"))) << args[0];
  }
}

TEST(TerminalTest, BatchWarningsNameTheirInputAboveABarWithRateAndTimeLeft) {
  TempDir dir;
  const std::vector<std::string> inputs = {"in/a.json", "in/b.json", "in/c.json", "in/d.json"};
  for (size_t i = 0; i < inputs.size(); ++i) dir.WriteFile(inputs[i], jsonResume(fmt::format("Person {}", i)));
  Outcome o = run(dir, {"batch", "in", "-t", "modern-html", "-o", "out", "-j", "2"}, Stderr::kTerminal);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(lines(o.out).size(), inputs.size()) << o.out;

  std::vector<std::string> kept = keptLines(o.err);
  for (const std::string& input : inputs) {
    EXPECT_THAT(kept, ::testing::Contains(::testing::StartsWith(
                          fmt::format("WARN  Not converted from JSON Resume  input={} item=", input))))
        << o.err;
  }
  // The bar shares no line with a warning or the summary: what stays on the
  // screen is whole lines, and the last bar drawn shows the rate.
  for (const std::string& line : kept) {
    EXPECT_TRUE(line.starts_with("WARN  ") || line.starts_with("batch: ")) << line;
  }
  EXPECT_THAT(kept.back(), ::testing::StartsWith("batch: 4 succeeded, 0 failed in "));
  EXPECT_THAT(o.err, ::testing::ContainsRegex("\\[#{30}\\] 4/4 · 0 failed · [0-9]+\\.[0-9] resumes/s · 0s left"));
  EXPECT_THAT(o.err,
              ::testing::ContainsRegex("\\[#*\\.+\\] [1-3]/4 · 0 failed · [0-9]+\\.[0-9] resumes/s · [0-9]+s left"));
}

TEST(TerminalTest, AConvertedFileRunsUnderTheNameOfTheFileItCameFrom) {
  TempDir dir;
  dir.WriteFile("plain.md",
                "# Jane Doe\n\njane@example.com\n\n## Experience\n\n### Engineer, Acme\n\n- Built things\n");
  Outcome converted = run(dir, {"convert", "plain.md"}, Stderr::kFile);
  ASSERT_EQ(converted.status, 0) << converted.err;
  ASSERT_TRUE(fs::exists(dir.Join("plain.quillet.json"))) << converted.err;
  Outcome made = run(dir, {"generate", "plain.quillet.json", "-t", "modern-html", "-o", "out"}, Stderr::kFile);
  ASSERT_EQ(made.status, 0) << made.err;
  std::vector<std::string> folders;
  for (const auto& e : fs::directory_iterator(dir.Join("out"))) folders.push_back(e.path().filename().string());
  EXPECT_EQ(folders, std::vector<std::string>{"plain"});
}

}  // namespace
