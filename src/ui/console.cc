/*
 * Turns each console message into an indented, optionally coloured line and hands it to one
 * current sink. The public calls fetch that sink, ask it whether colour is wanted, render the
 * pieces and pass on text that already ends in a newline. Standard error receives the text unless
 * another sink has been installed.
 */
#include "src/ui/console.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "src/base/log.h"
#include "src/ui/style.h"

namespace quillet::ui {
namespace {

// Standard error, with colour support looked up on the first line written
// rather than at start-up, so commands that print nothing pay nothing. The
// lines go above the status line that progress redraws, never into it.
class StderrSink : public Sink {
 public:
  void Write(std::string_view text) override { base::StatusLine::Stderr().Print(text); }
  bool Color() const override {
    // Looked up once and kept for the life of the process, so a later change to the terminal goes
    // unnoticed.
    static const bool color = ColorSupported(STDERR_FILENO);
    return color;
  }
};

StderrSink& stderrSink() {
  static StderrSink sink;
  return sink;
}

// Not owned; null selects the standard error sink.
Sink* installed = nullptr;

Sink& sink() { return installed != nullptr ? *installed : stderrSink(); }

// Writes "<indent><glyph> <message>[ <detail>]\n" as one piece.
void glyphLine(const Style& glyph_style, std::string_view glyph, const Style* message_style,
               std::string_view message, std::string_view detail = {}) {
  Sink& out = sink();
  // Asked once, so glyph, message and detail agree on colour.
  bool color = out.Color();
  std::string line = "  ";
  line += glyph_style.Render(glyph, color);
  line += ' ';
  if (message_style != nullptr) {
    line += message_style->Render(message, color);
  } else {
    line += message;
  }
  if (!detail.empty()) {
    line += ' ';
    line += dim.Render(detail, color);
  }
  line += '\n';
  out.Write(line);
}

}  // namespace

void Header(std::string_view name) {
  Sink& out = sink();
  bool color = out.Color();
  std::string rule;
  for (int i = 0; i < 40; ++i) rule += kRule;
  out.Write(fmt::format("  {}\n  {}\n", cyanBold.Render(name, color), dim.Render(rule, color)));
}

void Section(std::string_view label) {
  Sink& out = sink();
  out.Write(fmt::format("  {}\n", cyanBold.Render(label, out.Color())));
}

void PhaseOk(std::string_view message, std::string_view detail) {
  glyphLine(greenBold, kCheck, nullptr, message, detail);
}

void Info(std::string_view message) { glyphLine(cyanPlain, kInfo, &dim, message); }

void Warn(std::string_view message) { glyphLine(yellowBold, kWarning, nullptr, message); }

void Error(std::string_view message) { glyphLine(redBold, kCross, nullptr, message); }

void Detail(std::string_view message) {
  Sink& out = sink();
  out.Write(fmt::format("    {}\n", dim.Render(message, out.Color())));
}

void Blank() { sink().Write("\n"); }

// Passing null goes back to standard error. The caller keeps ownership, so `s` must stay alive
// while installed.
Sink* SetSink(Sink* s) {
  Sink* previous = installed;
  installed = s;
  return previous;
}

// Captures nest if destroyed in reverse order: with A then B, ending B reinstates A, and ending A
// reinstates what preceded it.
CaptureSink::CaptureSink(bool color) : color_(color), previous_(SetSink(this)) {}

CaptureSink::~CaptureSink() { SetSink(previous_); }

// A bad descriptor makes isatty return 0, so it counts as no terminal.
bool IsTerminal(int fd) { return isatty(fd) == 1; }

bool ColorSupported(int fd) { return base::TerminalShowsColor(fd); }

}  // namespace quillet::ui
