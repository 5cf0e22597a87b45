// The one way a command talks while it runs. Every handler writes through a
// Console: the styled lines a person reads on standard error (the src/ui line
// functions), plain text on standard error, and its results on standard
// output. The dialogues take a Console& so that tests can read back what a
// command said; the process itself uses ProcessConsole.
//
// A dialogue returns the process's exit status (0 or 1) and the handler ends
// the process with exitWith; nothing below the command layer prints or exits.
#ifndef QUILLET_SRC_CLI_CONSOLE_H_
#define QUILLET_SRC_CLI_CONSOLE_H_

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace quillet::cli {

class Console {
 public:
  virtual ~Console() = default;

  // Styled lines, each drawn as the src/ui function of the same name draws
  // it (see src/ui/console.h for the exact forms).
  virtual void Header(std::string_view name) = 0;
  virtual void Section(std::string_view label) = 0;
  // An empty detail means a line without one.
  virtual void PhaseOk(std::string_view message, std::string_view detail) = 0;
  virtual void Info(std::string_view message) = 0;
  virtual void Warn(std::string_view message) = 0;
  virtual void Error(std::string_view message) = 0;
  virtual void Detail(std::string_view message) = 0;
  virtual void Blank() = 0;

  // Text exactly as given (newlines included), flushed before returning.
  virtual void Out(std::string_view text) = 0;  // standard output
  virtual void Err(std::string_view text) = 0;  // standard error

  // True when a line redrawn in place, such as a progress indicator, may be
  // written through Err: standard error is a terminal.
  virtual bool Interactive() const = 0;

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
};

// The process's own streams: the lines go to the src/ui functions (and so to
// the sink installed there), the text to stdout and stderr. Interactive when
// standard error is a terminal.
class ProcessConsole : public Console {
 public:
  void Header(std::string_view name) override;
  void Section(std::string_view label) override;
  void PhaseOk(std::string_view message, std::string_view detail) override;
  void Info(std::string_view message) override;
  void Warn(std::string_view message) override;
  void Error(std::string_view message) override;
  void Detail(std::string_view message) override;
  void Blank() override;
  void Out(std::string_view text) override;
  void Err(std::string_view text) override;
  bool Interactive() const override;
};

// Ends the process with a command's exit status (any status but 0 ends it
// with 1), flushing standard output and standard error first.
[[noreturn]] void exitWith(int status);

}  // namespace quillet::cli

#endif  // QUILLET_SRC_CLI_CONSOLE_H_
