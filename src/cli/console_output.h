// Connects the store's command dialogues to the console line functions.
#ifndef QUILLET_SRC_CLI_CONSOLE_OUTPUT_H_
#define QUILLET_SRC_CLI_CONSOLE_OUTPUT_H_

#include "src/store/commands.h"

namespace quillet::cli {

class ConsoleOutput final : public store::CommandOutput {
 public:
  void Header(std::string_view name) override;
  void Section(std::string_view label) override;
  void PhaseOk(std::string_view message, std::string_view detail) override;
  void Info(std::string_view message) override;
  void Warn(std::string_view message) override;
  void Error(std::string_view message) override;
  void Detail(std::string_view message) override;
  void Blank() override;
};

// Ends the process with a command's exit status, flushing the console first.
[[noreturn]] void exitWith(int status);

}  // namespace quillet::cli

#endif  // QUILLET_SRC_CLI_CONSOLE_OUTPUT_H_
