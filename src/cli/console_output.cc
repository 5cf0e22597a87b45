#include "src/cli/console_output.h"

#include <cstdio>
#include <cstdlib>

#include "orvane/base/sync.h"
#include "src/ui/console.h"

namespace quillet::cli {

void ConsoleOutput::Header(std::string_view name) { ui::Header(name); }
void ConsoleOutput::Section(std::string_view label) { ui::Section(label); }
void ConsoleOutput::PhaseOk(std::string_view message, std::string_view detail) { ui::PhaseOk(message, detail); }
void ConsoleOutput::Info(std::string_view message) { ui::Info(message); }
void ConsoleOutput::Warn(std::string_view message) { ui::Warn(message); }
void ConsoleOutput::Error(std::string_view message) { ui::Error(message); }
void ConsoleOutput::Detail(std::string_view message) { ui::Detail(message); }
void ConsoleOutput::Blank() { ui::Blank(); }

void exitWith(int status) {
  // Provider stream producers may still be releasing their connections; let
  // them end before the process tears down the libraries they use.
  orvane::base::JoinDetachedTasks(std::chrono::seconds(2));
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status == 0 ? 0 : 1);
}

}  // namespace quillet::cli
