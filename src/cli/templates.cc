// The templates commands: list, validate, install, update, add, remove and
// engines, each a short console dialogue on standard error.
#include <fmt/format.h>

#include "src/cli/console_output.h"
#include "src/cli/handlers.h"
#include "src/compilers/latex.h"
#include "src/store/install_commands.h"
#include "src/ui/console.h"

namespace quillet::cli {

void runTemplatesList(Command&, const Args&) {
  ConsoleOutput out;
  // The result of the store call is handed to exitWith, as in the other commands here that call
  // the store.
  exitWith(store::RunTemplatesList(out));
}

void runTemplatesValidate(Command&, const Args& args) {
  ConsoleOutput out;
  exitWith(store::RunTemplatesValidate(out, args.at(0)));
}

void runTemplatesInstall(Command&, const Args&) {
  ConsoleOutput out;
  // InstallFlags is filled by position, so the version has to stay ahead of the force flag.
  exitWith(store::RunTemplatesInstall(out, store::InstallFlags{templatesInstallVersion, templatesInstallForce}));
}

void runTemplatesUpdate(Command&, const Args&) {
  ConsoleOutput out;
  exitWith(store::RunTemplatesUpdate(out));
}

void runTemplatesAdd(Command&, const Args& args) {
  ConsoleOutput out;
  exitWith(store::RunTemplatesAdd(out, args.at(0)));
}

void runTemplatesRemove(Command&, const Args& args) {
  ConsoleOutput out;
  exitWith(store::RunTemplatesRemove(out, args.at(0)));
}

void runTemplatesEngines(Command&, const Args&) {
  ui::Header("quillet templates engines");
  ui::Info("Checking for LaTeX engines...");
  // The order of this list matters: its first entry is presented below as the default.
  std::vector<std::string> engines = compilers::GetAvailableLaTeXEngines();
  ui::Blank();
  if (engines.empty()) {
    ui::Error("No LaTeX engines found on your system.");
    ui::Blank();
    ui::Info("To install LaTeX, use one of the following:");
    // The labels are padded to 12 columns so the addresses line up: "TeX Live:" has 9 characters
    // and gets 3 spaces.
    ui::Detail(fmt::format("{:<12}{}", "TeX Live:", "https://tug.org/texlive/"));
    ui::Detail(fmt::format("{:<12}{}", "MiKTeX:", "https://miktex.org/download"));
    ui::Detail(fmt::format("{:<12}{}", "MacTeX:", "https://tug.org/mactex/ (macOS)"));
    // Finding no engine still counts as success. The code below reads engines[0], so it depends on
    // exitWith not returning.
    exitWith(0);
  }
  ui::PhaseOk(fmt::format("Found {} LaTeX engine(s)", engines.size()));
  ui::Detail(fmt::format("{} (default - will be used if no engine is specified)", engines[0]));
  // Starts at 1 because the default is already printed; with a single engine nothing is added.
  for (size_t i = 1; i < engines.size(); ++i) ui::Detail(engines[i]);
  ui::Blank();
  ui::Info("Usage:");
  ui::Detail("# Use default engine (auto-detected)");
  ui::Detail("quillet generate resume.json -t modern-latex");
  ui::Blank();
  ui::Detail("# Specify a particular engine");
  // Uses a detected engine, so the example names one present on this machine.
  ui::Detail(fmt::format("quillet generate resume.json -t modern-latex --latex-engine {}", engines[0]));
  exitWith(0);
}

}  // namespace quillet::cli
