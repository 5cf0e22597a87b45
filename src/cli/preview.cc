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
#include "src/cli/root.h"
#include "src/compilers/process.h"
#include "src/store/self_update.h"
#include "src/resume/resume.h"
#include "src/services/documents.h"
#include "src/utils/paths.h"

namespace quillet::cli {

PreviewServeFunc previewServe = nullptr;

namespace {

// Long enough for a cold start from a slow disk; a program that takes
// longer is not answering.
constexpr std::chrono::seconds kVersionQueryLimit{10};

// Set for the program that `quillet preview` hands over to: a quillet that
// finds it set was itself handed the command (a copy of quillet installed
// as quillet-preview) and would hand it over again, for ever.
constexpr char kHandoverEnv[] = "QUILLET_PREVIEW_HANDOVER";

[[noreturn]] void fail(const std::string& message) {
  ProcessConsole console;
  console.Error(message);
  exitWith(1);
}

}  // namespace

PreviewProgram findPreviewProgram() {
  PreviewProgram p;
  auto dir = utils::GetExecutableDir();
  if (!dir) {
    p.error = dir.error();
    return p;
  }
  p.path = utils::JoinPath(*dir, store::kPreviewProgram);
  if (::access(p.path.c_str(), F_OK) != 0) return p;
  p.found = true;
  compilers::CapturedOutput out;
  compilers::RunOptions options;
  options.timeout = kVersionQueryLimit;
  // A quillet answering does not ask the program beside it in turn (which
  // is itself when a copy of quillet stands in for the server).
  options.env = compilers::EnvironmentWith({std::string(kVersionQueryEnv) + "=1"});
  if (auto st = compilers::RunCaptured({p.path, "version"}, options, &out); !st) {
    p.error = st.error();
    return p;
  }
  std::string_view line = out.out;
  if (size_t nl = line.find('\n'); nl != std::string_view::npos) line = line.substr(0, nl);
  if (!line.starts_with("quillet ") || line.size() == 8) {
    p.error = base::Error("it printed " + base::GoQuote(line) + " for its version");
    return p;
  }
  p.version = std::string(line.substr(8));
  return p;
}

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
  // A bad paper, language or page count is refused before anything starts, as by generate.
  if (auto st = CheckDocumentFlags(previewPaper, previewLocale, previewMaxPages); !st) fail(st.error().message());
  if (previewServe != nullptr) {
    ::unsetenv(kHandoverEnv);
    previewServe({.input_file = input,
                  .template_ref = previewTemplate,
                  .port = previewPort,
                  .latex_engine = previewLatexEngine,
                  .paper = previewPaper,
                  .locale = previewLocale,
                  .max_pages = previewMaxPages});
    return;
  }
  // The server is a program of its own: one from another build could render
  // and behave unlike this one.
  if (std::getenv(kHandoverEnv) != nullptr) {
    fail(fmt::format("the program installed as {} is not the preview server (it is quillet); {}",
                     store::kPreviewProgram, kMismatchFix));
  }
  PreviewProgram server = findPreviewProgram();
  if (!server.found) {
    if (server.path.empty()) fail("cannot find the preview server: " + server.error->message());
    fail("cannot start the preview server: " + server.path + " does not exist; " + std::string(kMismatchFix));
  }
  if (server.error) {
    fail(fmt::format("the preview server {} does not say its version ({}); {}", server.path,
                     server.error->message(), kMismatchFix));
  }
  if (server.version != VersionText()) {
    fail(fmt::format("the preview server {} is version {}, but quillet is {}; {}", server.path, server.version,
                     VersionText(), kMismatchFix));
  }
  std::string program = server.path;
  std::vector<std::string> argv = {program, "preview", "--port", std::to_string(previewPort), "--log-format",
                                   logFormat};
  for (const auto& [flag, value] : {std::pair<const char*, const std::string&>{"--template", previewTemplate},
                                     {"--latex-engine", previewLatexEngine},
                                     {"--paper", previewPaper},
                                     {"--locale", previewLocale}}) {
    if (value.empty()) continue;
    argv.push_back(flag);
    argv.push_back(value);
  }
  if (previewMaxPages > 0) {
    argv.push_back("--max-pages");
    argv.push_back(std::to_string(previewMaxPages));
  }
  argv.push_back("--");
  argv.push_back(input);
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  ::setenv(kHandoverEnv, "1", 1);
  ::execv(program.c_str(), cargv.data());
  fail("cannot start the preview server: " + base::SysError("exec", program, errno).message());
}

}  // namespace quillet::cli
