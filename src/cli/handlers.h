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
void runPreview(Command& cmd, const Args& args);
// The server behind `preview`. It lives in a program of its own
// (quillet-preview, beside quillet), which sets this before running the
// command line; where it is not set, runPreview hands the command over to
// that program.
using PreviewServeFunc = void (*)(const std::string& input_file, const std::string& template_ref, int port);
extern PreviewServeFunc previewServe;

// batch
extern std::string batchOutputDir;
extern std::vector<std::string> batchTemplateNames;
extern std::string batchLatexEngine;
extern std::string batchJobs;
extern std::string batchPaper;
extern std::string batchSkipDone;
void runBatch(Command& cmd, const Args& args);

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
