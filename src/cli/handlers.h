// The command handlers and the package-level variables the flags are bound
// to. Handlers read the variables directly; they run after the parser has
// filled them in and checked the argument rule.
//
// Every handler but runUpdate reports its own failures (console lines
// through a Console, or the JSON envelope for generate) and ends the process
// with exit status 1; runUpdate returns its error to the parser, which
// prints it with the usage text.
#ifndef QUILLET_SRC_CLI_HANDLERS_H_
#define QUILLET_SRC_CLI_HANDLERS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"
#include "src/cli/command.h"
#include "src/services/generate.h"

namespace quillet::cli {

using Args = std::vector<std::string>;

// init
extern std::string initVersion;
extern bool initForce;
void runInit(Command& cmd, const Args& args);

// generate
extern std::string generateOutputDir;
extern std::vector<std::string> generateTemplateNames;
extern std::string generateLatexEngine;
extern std::string generatePaper;
extern std::string generateLocale;
extern int generateMaxPages;
extern bool generateDryRun;
extern bool generateSchema;
extern bool generateWatch;
void runGenerate(Command& cmd, const Args& args);
// The results document of a run, encoded with `indent` per level ("" for one line).
base::Result<std::string> encodeGenerateResults(const std::vector<services::GenerationResult>& results,
                                                std::string_view indent);
// generate --watch: renders, then renders again on every change, printing one
// line per render, until interrupted. Failing to start ends the process as
// runGenerate does.
void runGenerateWatch(services::GenerateOptions opts);

// preview
extern std::string previewTemplate;
extern int previewPort;
// --log-format of generate, preview and batch, as given ("auto" by default).
extern std::string logFormat;
extern std::string previewLatexEngine;
extern std::string previewPaper;
extern std::string previewLocale;
extern int previewMaxPages;
void runPreview(Command& cmd, const Args& args);
// What `preview` was asked for, checked.
struct PreviewRequest {
  std::string input_file;
  std::string template_ref;
  int port = 0;
  // As generate's --latex-engine and --paper ("" for the defaults).
  std::string latex_engine;
  std::string paper;
  // As generate's --locale ("" for each resume's own).
  std::string locale;
  // As generate's --max-pages (0 for each resume's own).
  int max_pages = 0;
};
// The server behind `preview`. It lives in a program of its own
// (quillet-preview, beside quillet), which sets this before running the
// command line; where it is not set, runPreview hands the command over to
// that program.
using PreviewServeFunc = void (*)(const PreviewRequest& request);
extern PreviewServeFunc previewServe;
// The preview server's program beside the running one, and the build it
// reports (`quillet-preview version`, whose text after "quillet " is its
// VersionText()). `found` is false when there is no such file; `error` says
// why one that exists reported no version (not executable, no answer
// within seconds, output of another shape).
struct PreviewProgram {
  std::string path;
  bool found = false;
  std::string version;
  std::optional<base::Error> error;
};
PreviewProgram findPreviewProgram();
// Set in the environment of the program findPreviewProgram asks: its
// version command then reports itself only.
inline constexpr char kVersionQueryEnv[] = "QUILLET_VERSION_QUERY";
// The line that tells how to bring quillet and its preview server back to
// one build.
inline constexpr std::string_view kMismatchFix =
    "run quillet update to install both from the latest release, or install both from one release";

// batch
extern std::string batchOutputDir;
extern std::vector<std::string> batchTemplateNames;
extern std::string batchLatexEngine;
extern std::string batchJobs;
extern std::string batchPaper;
extern std::string batchShard;
extern std::string batchLocale;
extern int batchMaxPages;
extern std::string batchSkipDone;
void runBatch(Command& cmd, const Args& args);

// The values of the document flags generate, preview and batch share
// (--paper, --locale, --max-pages), checked before anything is read or
// written; the error is the one a resume's own layout would give.
base::Status CheckDocumentFlags(std::string_view paper, std::string_view locale, int max_pages);

// convert
extern std::string convertOutput;
extern std::string convertTo;
extern bool convertForce;
void runConvert(Command& cmd, const Args& args);

// templates
extern std::string templatesInstallVersion;
extern bool templatesInstallForce;
void runTemplatesList(Command& cmd, const Args& args);
void runTemplatesValidate(Command& cmd, const Args& args);
void runTemplatesInstall(Command& cmd, const Args& args);
void runTemplatesUpdate(Command& cmd, const Args& args);
void runTemplatesAdd(Command& cmd, const Args& args);
void runTemplatesRemove(Command& cmd, const Args& args);
void runTemplatesEngines(Command& cmd, const Args& args);

// config
void runConfigShow(Command& cmd, const Args& args);
void runConfigSet(Command& cmd, const Args& args);

// ai (the first three are persistent flags of the group)
extern std::string aiProvider;
extern std::string aiModel;
extern std::string aiOllamaHost;
extern std::string aiCreateOutput;
extern std::string aiOptimizeJob;
extern std::string aiOptimizeOutput;
void runAIReview(Command& cmd, const Args& args);
void runAIOptimize(Command& cmd, const Args& args);
void runAICreate(Command& cmd, const Args& args);

// update
base::Status runUpdate(Command& cmd, const Args& args);

// version
void runVersion(Command& cmd, const Args& args);

}  // namespace quillet::cli

#endif  // QUILLET_SRC_CLI_HANDLERS_H_
