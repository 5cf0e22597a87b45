// The preview command. Its server runs in quillet-preview, a program built
// and installed beside quillet (see src/preview/CMakeLists.txt); here the
// command line is checked and then handed over to it.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "src/base/path.h"
#include "src/base/gofmt.h"
#include "src/base/syserror.h"
#include "src/base/unicode.h"
#include "src/cli/console.h"
#include "src/cli/handlers.h"
#include "src/resume/resume.h"
#include "src/services/documents.h"
#include "src/utils/paths.h"

namespace quillet::cli {

PreviewServeFunc previewServe = nullptr;

namespace {

constexpr char kPreviewProgram[] = "quillet-preview";

[[noreturn]] void fail(const std::string& message) {
  ProcessConsole console;
  console.Error(message);
  exitWith(1);
}

}  // namespace

void runPreview(Command&, const Args& args) {
  const std::string& input = args.at(0);
  const std::string ext = base::ToLower(base::Ext(input));
  if (ext != ".json") {
    fail("unsupported input format " + base::GoQuote(ext) + " \u2014 preview accepts .json files only");
  }
  if (previewPort < 0 || previewPort > 65535) fail(fmt::format("invalid port {}: use 0 to 65535", previewPort));
  // A bad choice of paper is refused before anything starts, as by generate.
  resume::Resume probe;
  if (auto st = services::ApplyPaper(probe, previewPaper); !st) fail(st.error().message());
  if (previewServe != nullptr) {
    previewServe({.input_file = input,
                  .template_ref = previewTemplate,
                  .port = previewPort,
                  .latex_engine = previewLatexEngine,
                  .paper = previewPaper});
    return;
  }
  auto dir = utils::GetExecutableDir();
  if (!dir) fail("cannot find the preview server: " + dir.error().message());
  std::string program = utils::JoinPath(*dir, kPreviewProgram);
  std::vector<std::string> argv = {program, "preview", "--port", std::to_string(previewPort)};
  for (const auto& [flag, value] : {std::pair<const char*, const std::string&>{"--template", previewTemplate},
                                     {"--latex-engine", previewLatexEngine},
                                     {"--paper", previewPaper}}) {
    if (value.empty()) continue;
    argv.push_back(flag);
    argv.push_back(value);
  }
  argv.push_back("--");
  argv.push_back(input);
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  ::execv(program.c_str(), cargv.data());
  fail("cannot start the preview server: " + base::SysError("exec", program, errno).message());
}

}  // namespace quillet::cli
