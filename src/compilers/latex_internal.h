// The pieces of the LaTeX compiler (latex.h) below its interface, for
// latex.cc and its tests.
#ifndef QUILLET_SRC_COMPILERS_LATEX_INTERNAL_H_
#define QUILLET_SRC_COMPILERS_LATEX_INTERNAL_H_

#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"
#include "src/compilers/latex.h"

namespace quillet::compilers {

// What a LaTeXCompiler was set up with: the engine command, the working
// folder (empty before AddOutputFolder) and the classes folder (empty
// before LoadClasses).
struct LaTeXCompilerInternals {
  static const std::string& Command(const LaTeXCompiler& c) { return c.command_; }
  static const std::string& OutputFolder(const LaTeXCompiler& c) { return c.output_folder_; }
  static const std::string& Classes(const LaTeXCompiler& c) { return c.classes_; }
};

// The characters a TeX log reports as missing from its fonts ("Missing
// character: There is no <c> in font <f>!"), each once, in order of first
// appearance.
std::vector<std::string> MissingCharacters(std::string_view log);

// Copies the regular files directly inside `src` to the same names in `dst`;
// sub-folders and symbolic links are skipped. Stops at the first error.
base::Status copyDir(const std::string& src, const std::string& dst);

}  // namespace quillet::compilers

#endif  // QUILLET_SRC_COMPILERS_LATEX_INTERNAL_H_
