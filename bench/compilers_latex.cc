// Compiles one LaTeX file with LaTeXCompiler in a working folder, as in a
// generation run (the engine runs once).
//   compilers_latex xelatex resume.tex workdir
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "src/base/log.h"
#include "src/compilers/latex.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s engine source.tex workdir\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  std::stringstream source;
  source << in.rdbuf();
  std::string base = argv[2];
  base = base.substr(base.rfind('/') + 1);
  base = base.substr(0, base.rfind('.'));
  quillet::base::Logger logger;
  quillet::compilers::LaTeXCompiler compiler(argv[1], logger);
  if (auto st = compiler.AddOutputFolder(argv[3]); !st) {
    std::fprintf(stderr, "%s\n", st.error().message().c_str());
    return 1;
  }
  if (auto tex = compiler.Compile(source.str(), base); !tex) {
    std::fprintf(stderr, "%s\n", tex.error().message().c_str());
    return 1;
  }
  return 0;
}
