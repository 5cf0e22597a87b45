// LaTeX to PDF through an installed TeX engine run as a child process.
//
//   auto compiler = NewAutoLaTeXCompiler(logger);   // or LaTeXCompiler("xelatex", logger)
//   compiler->LoadClasses(template_dir);            // optional
//   if (auto st = compiler->AddOutputFolder(work_dir); !st) …
//   auto tex = compiler->Compile(source, "Jane_Doe_Resume");
//   // on success the engine has left work_dir/Jane_Doe_Resume.pdf, unless it wrote none
//
// The failures of a compilation (a working folder that cannot be prepared, a
// source that cannot be written, an engine run that fails or runs past its
// time limit) come back as errors carrying ErrTeXRunFailed; the command layer
// logs them at fatal level and ends the process with exit status 1 once the
// run has cleaned up.
//
// The engine runs in a process group of its own, with its home, temporary
// and TeX cache folders inside the working folder (removed after the run), so
// that nothing it or its helpers write lands anywhere else. LuaTeX engines
// also read the font cache kept between runs in the user's cache folder, and
// what a successful run built is added to it (luatex_cache.h).
#ifndef QUILLET_SRC_COMPILERS_LATEX_H_
#define QUILLET_SRC_COMPILERS_LATEX_H_

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"
#include "src/base/log.h"

namespace quillet::compilers {

// The engines looked for, in order of preference.
inline constexpr std::string_view kLaTeXEngines[] = {"xelatex", "pdflatex", "lualatex", "latex"};

// Marks the failures of a compilation; see FindTeXRunFailure.
inline const base::Error ErrTeXRunFailed = base::Error::Sentinel("TeX run failed");

// The compilation failure inside err's chain (its message is the text for
// the fatal log entry), or nullptr when err is not one.
const base::Error* FindTeXRunFailure(const base::Error& err);

// Whether the engine `command` (a name or a path) writes PDF. The engines
// that write DVI (latex, platex, uplatex, dvilualatex, tex, etex and their
// -dev builds) do not; any other command is taken to.
bool EngineWritesPDF(std::string_view command);

// A document compiler.
class Compiler {
 public:
  virtual ~Compiler() = default;
  // Sets the working folder (made absolute and created with its ancestors);
  // an empty folder means a new temporary folder named quillet*. Error:
  // "Error setting output folder:<cause>".
  virtual base::Status AddOutputFolder(std::string_view folder) = 0;
  // Writes `source` to <working folder>/<base_name>.tex, compiles it once and
  // returns the path of the .tex file. Errors: "Error creating LaTeX file:
  // <cause>", "LaTeX compilation failed with <engine>: …", "LaTeX engine
  // <engine> timed out after <limit> …".
  virtual base::Result<std::string> Compile(std::string_view source, std::string_view base_name) = 0;
  // Sets the folder whose regular files are copied into the working folder
  // before compiling (usually the template's folder); empty for none.
  virtual void LoadClasses(std::string_view folder) = 0;
  // The longest one engine run may take (zero: no limit); past it the engine
  // and every process it started are killed.
  virtual void SetTimeout(std::chrono::milliseconds limit) = 0;
};

class LaTeXCompiler : public Compiler {
 public:
  // `command` is an engine name looked up on PATH when it runs, or a path; it
  // is not checked here.
  LaTeXCompiler(std::string command, const base::Logger& logger);

  base::Status AddOutputFolder(std::string_view folder) override;
  base::Result<std::string> Compile(std::string_view source, std::string_view base_name) override;
  void LoadClasses(std::string_view folder) override;
  void SetTimeout(std::chrono::milliseconds limit) override { timeout_ = limit; }

 private:
  friend struct LaTeXCompilerInternals;  // latex_internal.h

  // Runs the engine once on the .tex file inside the working folder; a failed
  // run comes back with the engine's captured output.
  base::Status executeLaTeXCommand(const std::string& tex_path);
  // Warns about the characters the engine's log says its fonts lack.
  void warnAboutMissingCharacters(const std::string& log_path) const;

  std::string command_;
  std::string output_folder_;
  std::string classes_;
  base::Logger logger_;
  std::chrono::milliseconds timeout_{0};
};

// The first engine of kLaTeXEngines found on PATH, or "" when none is.
std::string DetectLaTeXEngine();

// Every engine of kLaTeXEngines found on PATH, in that order.
std::vector<std::string> GetAvailableLaTeXEngines();

// A compiler for the detected engine (logged at info level), or the
// "no LaTeX engine found" error listing where to get a TeX distribution.
base::Result<std::unique_ptr<Compiler>> NewAutoLaTeXCompiler(const base::Logger& logger);

}  // namespace quillet::compilers

#endif  // QUILLET_SRC_COMPILERS_LATEX_H_
