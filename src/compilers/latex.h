// LaTeX to PDF through an installed TeX engine run as a child process.
//
//   auto compiler = NewAutoLaTeXCompiler(logger);   // or LaTeXCompiler("xelatex", logger)
//   compiler->LoadClasses(template_dir);            // optional
//   compiler->AddOutputFolder(work_dir);
//   compiler->Compile(source, "Jane_Doe_Resume");
//   // the engine has left work_dir/Jane_Doe_Resume.pdf, unless it wrote none
//
// The failures of a compilation (a working folder that cannot be prepared, a
// source that cannot be written, an engine run that fails) are not returned:
// they are logged at fatal level, which ends the process with exit status 1.
#ifndef QUILLET_SRC_COMPILERS_LATEX_H_
#define QUILLET_SRC_COMPILERS_LATEX_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"
#include "src/base/log.h"

namespace quillet::compilers {

// The engines looked for, in order of preference.
inline constexpr std::string_view kLaTeXEngines[] = {"xelatex", "pdflatex", "lualatex", "latex"};

// A document compiler.
class Compiler {
 public:
  virtual ~Compiler() = default;
  // Sets the working folder (made absolute and created with its ancestors);
  // an empty folder means a new temporary folder named quillet*.
  virtual void AddOutputFolder(std::string_view folder) = 0;
  // Writes `source` to <working folder>/<base_name>.tex, compiles it once and
  // returns the path of the .tex file.
  virtual std::string Compile(std::string_view source, std::string_view base_name) = 0;
  // Sets the folder whose regular files are copied into the working folder
  // before compiling (usually the template's folder); empty for none.
  virtual void LoadClasses(std::string_view folder) = 0;
};

class LaTeXCompiler : public Compiler {
 public:
  // `command` is an engine name looked up on PATH when it runs, or a path; it
  // is not checked here.
  LaTeXCompiler(std::string command, const base::Logger& logger);

  void AddOutputFolder(std::string_view folder) override;
  std::string Compile(std::string_view source, std::string_view base_name) override;
  void LoadClasses(std::string_view folder) override;

  const std::string& command() const { return command_; }
  const std::string& outputFolder() const { return output_folder_; }
  const std::string& classes() const { return classes_; }

 private:
  // Runs the engine once on the .tex file inside the working folder; a failed
  // run is logged at fatal level with the engine's captured output.
  void executeLaTeXCommand(const std::string& tex_path);

  std::string command_;
  std::string output_folder_;
  std::string classes_;
  base::Logger logger_;
};

// The first engine of kLaTeXEngines found on PATH, or "" when none is.
std::string DetectLaTeXEngine();

// Every engine of kLaTeXEngines found on PATH, in that order.
std::vector<std::string> GetAvailableLaTeXEngines();

// A compiler for the detected engine (logged at info level), or the
// "no LaTeX engine found" error listing where to get a TeX distribution.
base::Result<std::unique_ptr<Compiler>> NewAutoLaTeXCompiler(const base::Logger& logger);

// Copies the regular files directly inside `src` to the same names in `dst`;
// sub-folders and symbolic links are skipped. Stops at the first error.
base::Status copyDir(const std::string& src, const std::string& dst);

// Copies one file's bytes, creating or truncating `dst` (mode 0666 before the umask).
base::Status copyFile(const std::string& src, const std::string& dst);

}  // namespace quillet::compilers

#endif  // QUILLET_SRC_COMPILERS_LATEX_H_
