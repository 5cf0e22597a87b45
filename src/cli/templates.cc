// The templates commands: list, validate, install, update, add, remove and
// engines, each a short console dialogue on standard error.
#include <fmt/format.h>

#include "src/cli/console.h"
#include "src/cli/handlers.h"
#include "src/cli/install_commands.h"
#include "src/cli/store_commands.h"
#include "src/compilers/latex.h"

namespace quillet::cli {

void runTemplatesList(Command&, const Args&) {
  ProcessConsole out;
  exitWith(templatesList(out));
}

void runTemplatesValidate(Command&, const Args& args) {
  ProcessConsole out;
  exitWith(templatesValidate(out, args.at(0)));
}

void runTemplatesInstall(Command&, const Args&) {
  ProcessConsole out;
  exitWith(templatesInstall(out, InstallFlags{templatesInstallVersion, templatesInstallForce}));
}

void runTemplatesUpdate(Command&, const Args&) {
  ProcessConsole out;
  exitWith(templatesUpdate(out));
}

void runTemplatesAdd(Command&, const Args& args) {
  ProcessConsole out;
  exitWith(templatesAdd(out, args.at(0)));
}

void runTemplatesRemove(Command&, const Args& args) {
  ProcessConsole out;
  exitWith(templatesRemove(out, args.at(0)));
}

namespace {

// The LaTeX engines found on this system, the first being the default.
int templatesEngines(Console& out) {
  out.Header("quillet templates engines");
  out.Info("Checking for LaTeX engines...");
  // Only the engines a run can use: one that writes DVI (latex) is refused
  // by generate, so it is not offered here either.
  std::vector<std::string> engines;
  for (std::string& e : compilers::GetAvailableLaTeXEngines()) {
    if (compilers::EngineWritesPDF(e)) engines.push_back(std::move(e));
  }
  out.Blank();
  if (engines.empty()) {
    out.Error("No LaTeX engines found on your system.");
    out.Blank();
    out.Info("To install LaTeX, use one of the following:");
    out.Detail(fmt::format("{:<12}{}", "TeX Live:", "https://tug.org/texlive/"));
    out.Detail(fmt::format("{:<12}{}", "MiKTeX:", "https://miktex.org/download"));
    out.Detail(fmt::format("{:<12}{}", "MacTeX:", "https://tug.org/mactex/ (macOS)"));
    return 0;
  }
  out.PhaseOk(fmt::format("Found {} LaTeX engine(s)", engines.size()), "");
  out.Detail(fmt::format("{} (default - will be used if no engine is specified)", engines[0]));
  for (size_t i = 1; i < engines.size(); ++i) out.Detail(engines[i]);
  out.Blank();
  out.Info("Usage:");
  out.Detail("# Use default engine (auto-detected)");
  out.Detail("quillet generate resume.json -t modern-latex");
  out.Blank();
  out.Detail("# Specify a particular engine");
  out.Detail(fmt::format("quillet generate resume.json -t modern-latex --latex-engine {}", engines[0]));
  return 0;
}

}  // namespace

void runTemplatesEngines(Command&, const Args&) {
  ProcessConsole out;
  exitWith(templatesEngines(out));
}

}  // namespace quillet::cli
