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
    // A folder or a path that names nothing is said to be one, whatever
    // its name; a Markdown or text resume is pointed at convert, as
    // generate does.
    if (auto resolved = utils::ResolvePath(input); resolved && utils::DirExists(*resolved)) {
      fail("input is a folder, not a resume file: " + *resolved);
    } else if (resolved && !utils::FileExists(*resolved)) {
      fail("file does not exist: " + *resolved);
    }
    std::string message = "unsupported input format " + base::GoQuote(ext) + " \u2014 preview accepts .json files only";
    if (ext == ".md" || ext == ".markdown" || ext == ".txt") {
      message += "; for a Markdown or plain-text resume, first run: quillet convert " + input;
    }
    fail(message);
  }
  if (previewPort < 0 || previewPort > 65535) fail(fmt::format("invalid port {}: use 0 to 65535", previewPort));
  if (previewServe != nullptr) {
    previewServe(input, previewTemplate, previewPort);
    return;
  }
  auto dir = utils::GetExecutableDir();
  if (!dir) fail("cannot find the preview server: " + dir.error().message());
  std::string program = utils::JoinPath(*dir, kPreviewProgram);
  std::vector<std::string> argv = {program, "preview", "--port", std::to_string(previewPort), "--log-format",
                                   logFormat};
  if (!previewTemplate.empty()) {
    argv.push_back("--template");
    argv.push_back(previewTemplate);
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
