// Styled console lines for commands that talk to a person.
//
// Every function writes one or more whole lines to standard error. When
// standard error is not a terminal that shows colours (or NO_COLOR is set,
// or TERM is dumb or unset), the same glyphs and spacing are written without
// escape sequences.
//
//   ui::Header("quillet templates list");
//   ui::PhaseOk("Installed modern-html:1.0.0", "/home/me/.config/quillet/...");
//   ui::Errorf("Template file not found: {}", path);
#ifndef QUILLET_SRC_UI_CONSOLE_H_
#define QUILLET_SRC_UI_CONSOLE_H_

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace quillet::ui {

// "  <name>" in cyanBold, then "  " and forty rule characters in dim.
void Header(std::string_view name);
// "  <label>" in cyanBold.
void Section(std::string_view label);
// "  ✓ <message> <detail>" with the check in greenBold and the detail in dim;
// without a detail "  ✓ <message>".
void PhaseOk(std::string_view message, std::string_view detail = {});
// "  ℹ <message>": the sign in cyanPlain, the message in dim.
void Info(std::string_view message);
// "  ⚠ <message>": the sign in yellowBold.
void Warn(std::string_view message);
// "  ✗ <message>": the cross in redBold.
void Error(std::string_view message);
// "    <message>" (four spaces) in dim.
void Detail(std::string_view message);
// An empty line.
void Blank();

template <typename... Args>
void Infof(fmt::format_string<Args...> format, Args&&... args) {
  Info(fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void Warnf(fmt::format_string<Args...> format, Args&&... args) {
  Warn(fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void Errorf(fmt::format_string<Args...> format, Args&&... args) {
  Error(fmt::format(format, std::forward<Args>(args)...));
}

// Where console lines go. The process starts with standard error; tests
// install a sink of their own to read the lines back.
class Sink {
 public:
  virtual ~Sink() = default;
  // Receives whole lines, newline included.
  virtual void Write(std::string_view text) = 0;
  // Whether lines sent to this sink carry colour escapes.
  virtual bool Color() const = 0;
};

// Installs `sink` (nullptr: standard error again) and returns the previous
// one (nullptr when it was standard error). Not thread-safe; meant for tests
// and for start-up.
Sink* SetSink(Sink* sink);

// Collects console lines in memory while it lives, then restores the sink
// that was installed before it.
class CaptureSink : public Sink {
 public:
  explicit CaptureSink(bool color = false);
  ~CaptureSink() override;
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  void Write(std::string_view text) override { text_.append(text); }
  bool Color() const override { return color_; }
  const std::string& text() const { return text_; }

 private:
  bool color_;
  std::string text_;
  Sink* previous_;
};

// True when `fd` is a terminal.
bool IsTerminal(int fd);

// True when output to `fd` should carry colour: `fd` is a terminal, NO_COLOR
// is unset or empty, and TERM is set and not "dumb".
bool ColorSupported(int fd);

}  // namespace quillet::ui

#endif  // QUILLET_SRC_UI_CONSOLE_H_
