// Converts one HTML file to PDF with HTMLToPDFCompiler: one browser start,
// the content, the settle wait, the print and the close, as in a generation run.
//   compilers_html_to_pdf page.html out.pdf
#include <cstdio>
#include <fstream>
#include <sstream>

#include "src/base/log.h"
#include "src/compilers/html_to_pdf.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s page.html out.pdf\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream html;
  html << in.rdbuf();
  quillet::base::Logger logger;
  auto compiler = quillet::compilers::NewHTMLToPDFCompiler(logger);
  if (auto done = compiler.Compile(html.str(), argv[2]); !done) {
    std::fprintf(stderr, "%s\n", done.error().message().c_str());
    return 1;
  }
  return 0;
}
