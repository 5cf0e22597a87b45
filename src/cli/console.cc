#include "src/cli/console.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "orvane/base/sync.h"
#include "src/base/log.h"
#include "src/ui/console.h"

namespace quillet::cli {
namespace {

void writeFlushed(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

void ProcessConsole::Header(std::string_view name) { ui::Header(name); }
void ProcessConsole::Section(std::string_view label) { ui::Section(label); }
void ProcessConsole::PhaseOk(std::string_view message, std::string_view detail) { ui::PhaseOk(message, detail); }
void ProcessConsole::Info(std::string_view message) { ui::Info(message); }
void ProcessConsole::Warn(std::string_view message) { ui::Warn(message); }
void ProcessConsole::Error(std::string_view message) { ui::Error(message); }
void ProcessConsole::Detail(std::string_view message) { ui::Detail(message); }
void ProcessConsole::Blank() { ui::Blank(); }
// Both streams may be the same terminal: a line of either goes above the
// status line that progress redraws.
void ProcessConsole::Out(std::string_view text) { base::StatusLine::Stderr().PrintTo(stdout, text); }
void ProcessConsole::Err(std::string_view text) { base::StatusLine::Stderr().Print(text); }
bool ProcessConsole::Interactive() const { return ui::IsTerminal(STDERR_FILENO); }

void exitWith(int status) {
  // Provider stream producers may still be releasing their connections; let
  // them end before the process tears down the libraries they use.
  orvane::base::JoinDetachedTasks(std::chrono::seconds(2));
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status == 0 ? 0 : 1);
}

}  // namespace quillet::cli
