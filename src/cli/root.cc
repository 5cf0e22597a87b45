/*
 * Builds the quillet command tree and ties each flag to a variable that the handlers read when
 * they run. Execute hands the arguments to a fresh tree from newRootCmd, which initRootCmd fills;
 * the parser then writes the flag variables, runs the log format hook where one is set, and calls
 * the handler. The variables are shared by the whole process and reset when a tree is built, so
 * building a second tree wipes what an earlier one parsed. The root copies the version text as the
 * tree is built, so Version, Commit and BuildDate must be set first.
 */
#include "src/cli/root.h"

#include <fmt/format.h>

#include "src/base/gofmt.h"
#include "src/base/log.h"
#include "src/cli/handlers.h"
#include "src/services/documents.h"
#include "src/services/generate.h"

namespace quillet::cli {

std::string Version = "dev";
std::string Commit = "none";
std::string BuildDate = "unknown";

std::string logFormat = "auto";

// The values given to the flag variables here last only until a tree is built, because binding a
// flag stores the flag's own default. To change a default, change it where the flag is defined:
// batchJobs, for one, starts empty here and becomes the processor count.
std::string initVersion;
bool initForce = false;

std::string generateOutputDir;
std::vector<std::string> generateTemplateNames;
std::string generateLatexEngine;
std::string generatePaper;
std::string generateLocale;
int generateMaxPages = 0;
bool generateDryRun = false;
bool generateSchema = false;
bool generateWatch = false;

std::string previewTemplate;
int previewPort = 0;
std::string previewLatexEngine;
std::string previewPaper;
std::string previewLocale;
// Zero means that the command line sets no limit: CheckDocumentFlags lets it pass, and runPreview
// leaves --max-pages out of the server's arguments.
int previewMaxPages = 0;

std::string batchOutputDir;
std::vector<std::string> batchTemplateNames;
std::string batchLatexEngine;
std::string batchJobs;
std::string batchPaper;
std::string batchShard;
std::string batchLocale;
int batchMaxPages = 0;
std::string batchSkipDone;

std::string convertOutput;
std::string convertTo = "quillet";
bool convertForce = false;

std::string templatesInstallVersion;
bool templatesInstallForce = false;

// The provider, model and host belong to flags of the ai group and so serve review, optimize and
// create alike; the job and output variables after them each belong to one subcommand.
std::string aiProvider;
std::string aiModel;
std::string aiOllamaHost;
std::string aiCreateOutput;
std::string aiOptimizeJob;
std::string aiOptimizeOutput;

namespace {

constexpr char kRootShort[] =
    "Write your resume once, print it everywhere. "
    "Generate resumes from structured data using templates.";

// Long help texts end without a newline, since the blank line before the usage is added when help
// is printed. Line breaks inside them are printed as they stand, so the wrapping is done by hand.
constexpr char kGenerateLong[] =
    "Generate resumes from a structured JSON data file using templates.\n\n"
    "Accepts .json resume files directly: quillet's own format, or a JSON Resume\n"
    "document, which is read through the same mapping as \"quillet convert\".\n"
    "For Markdown or plain text (.md, .txt), use \"quillet convert\" or\n"
    "\"quillet ai create\" to convert to JSON first.\n\n"
    "Each template produces both its native format and a PDF.\n\n"
    "Use --dry-run to validate and preview the resume without generating files.\n"
    "Use --schema to output the JSON schema for the resume input format.\n"
    "Use --watch to keep running and render again whenever the resume or a template changes.";

constexpr char kPreviewLong[] =
    "Serve a page on this machine that shows the resume in a template and reloads by\n"
    "itself whenever the resume file or the template changes.\n\n"
    "The page shows the rendered HTML (for HTML and Markdown templates) and the PDF\n"
    "(for every template), with a switcher for every available template. It listens on\n"
    "127.0.0.1 only and prints its address; Ctrl-C stops it. The documents are made\n"
    "as \"quillet generate\" makes them, with the same --paper and --latex-engine.\n\n"
    "Examples:\n"
    "  quillet preview resume.json\n"
    "  quillet preview resume.json -t modern-latex --port 8080\n"
    "  quillet preview resume.json --paper a4 -e lualatex";

// Kept apart from the format string in batchLong because of the braces in the sample JSON lines:
// fmt would read {"input":…} as a replacement field, and the braces would have to be doubled
// there.
constexpr char kBatchLongRest[] =
    "Each input is a resume file or a folder, which stands for every .json file\n"
    "directly inside it, in name order. Standard output gets one compact JSON line per\n"
    "input, in input order, as soon as it and every input before it are done:\n"
    "{\"input\":…,\"results\":[…]} or {\"input\":…,\"error\":…}. A failing resume does\n"
    "not stop the others; the exit status is 1 when any failed. Standard error gets\n"
    "the warnings, each naming its input; on a terminal they are written above a\n"
    "progress bar with the rate and the time left. A summary line ends the batch.\n\n"
    "Across machines, --shard K/N makes only the K-th of N runs of consecutive inputs\n"
    "(1/4 is the first of four): the same command with 1/N … N/N makes every input\n"
    "exactly once, and the runs may share one output folder. --shard auto takes K and\n"
    "N from a Slurm job array (SLURM_ARRAY_TASK_ID among its tasks); --shard auto/N\n"
    "takes K from the task's index counted from 0 (Kubernetes' JOB_COMPLETION_INDEX,\n"
    "or SLURM_ARRAY_TASK_ID of an array numbered 0 to N-1).\n\n"
    "Examples:\n"
    "  quillet batch resumes/ -t modern-html -o out\n"
    "  quillet batch a.json b.json -j 4 --paper a4\n"
    "  quillet batch resumes/ -t modern-html -o /shared/out --shard auto\n"
    "  quillet batch resumes/ -o out --skip-done lines.jsonl >>lines.jsonl   # after an interrupted one";

// The batch help says how many runs it makes at once on this machine.
std::string batchLong(int processors) {
  // Formatting covers the first paragraph alone, and the fixed rest is appended afterwards. With 8
  // processors the text reads "by default one per processor, 8 here".
  return fmt::format(
      "Generate the resumes of many JSON resume files in one process, each exactly as\n"
      "\"quillet generate\" would (registry defaults, names, run folders under -o).\n"
      "-j runs are made at once (by default one per processor, {} here), and their PDFs\n"
      "are printed by one browser the batch starts when its first page is due.\n\n",
      processors) +
      kBatchLongRest;
}

constexpr char kConvertLong[] =
    "Convert a resume between formats without a language model.\n\n"
    "The input may be a quillet JSON file, a JSON Resume document (a JSON object with\n"
    "\"basics\" and no \"contact\"), or a Markdown or plain-text resume (.md, .markdown,\n"
    ".txt); the kind is detected. The output is the same resume in quillet's format\n"
    "(default) or as JSON Resume, pretty-printed, sections in the input's order.\n\n"
    "Without -o the output goes beside the input, named after it with\n"
    ".quillet.json or .jsonresume.json. The input is never overwritten, and an\n"
    "existing output only with --force. Every piece of the input that found no place\n"
    "is reported on standard error, one line each.\n\n"
    "Examples:\n"
    "  quillet convert resume.md\n"
    "  quillet convert resume.json --to jsonresume\n"
    "  quillet convert jsonresume.json -o resume.json --force";

constexpr char kEnginesLong[] =
    "List the LaTeX engines on your system that quillet can use (xelatex, pdflatex, lualatex)";

// The empty value mentioned for a time limit still has to be typed as an argument of its own, such
// as a pair of quotes, because the command takes exactly two arguments.
constexpr char kConfigSetLong[] =
    "Set a configuration value. Supported keys:\n"
    "  defaults.templates       Comma-separated list of default template names\n"
    "  defaults.latex_engine    Preferred LaTeX engine (xelatex, pdflatex, lualatex)\n"
    "  defaults.output_dir      Default output directory\n"
    "  timeouts.<key>           Time limit as a duration (90s, 2m, 500ms; empty for the default):\n"
    "                           browser_start, page_load, page_settle, print, tex, ai_request";

constexpr char kAILong[] =
    "AI-powered resume tools that use LLMs to review, optimize, and create resumes.\n\n"
    "Supports multiple providers: Anthropic (Claude), OpenAI (GPT), Google (Gemini), and Ollama "
    "(local).\n"
    "Provider is auto-detected from API keys (ANTHROPIC_API_KEY, OPENAI_API_KEY, GOOGLE_API_KEY)\n"
    "or falls back to Ollama.";

constexpr char kAICreateLong[] =
    "Convert a freeform plain-text resume into structured JSON that can be\n"
    "used with 'quillet generate' to generate polished PDFs.\n\n"
    "The conversion uses an LLM to extract structured data from your plain text\n"
    "and map it to the resume schema. The generated JSON file can be reviewed\n"
    "and edited before generating output.\n\n"
    "Examples:\n"
    "  quillet ai create resume.txt\n"
    "  quillet ai create resume.txt -o my-resume.json\n"
    "  quillet ai create resume.txt -p anthropic -m claude-sonnet-4-6-20250514";

constexpr char kAIOptimizeLong[] =
    "Optimize a resume by improving bullet points, adding metrics, and tailoring\n"
    "content for a specific role.\n\n"
    "If a job description is provided (via --job), the optimizer will incorporate\n"
    "relevant keywords and emphasize matching experience.\n\n"
    "Examples:\n"
    "  quillet ai optimize resume.json\n"
    "  quillet ai optimize resume.json --job \"Senior Go developer with 5+ years...\"\n"
    "  quillet ai optimize resume.json --job job-description.txt -o optimized.json";

constexpr char kAIReviewLong[] =
    "Review a resume by delegating to four specialist sub-agents:\n\n"
    "  - content-analyst:  achievement quantity, metrics, specificity, impact\n"
    "  - writing-analyst:  succinctness, clarity, readability, grammar\n"
    "  - industry-analyst: industry-specific keywords, conventions, relevance\n"
    "  - format-analyst:   structure, section ordering, length, visual hierarchy\n\n"
    "Each agent scores its dimension 1-10 with bullet-point feedback.\n"
    "A coordinator synthesizes the results into a final report.";

constexpr char kDefaultOllamaHost[] = "http://localhost:11434";

// --log-format on a command whose runs log (generate, preview, batch): the
// form of the log lines on standard error, settled before the command runs.
void addLogFormatFlag(Command& cmd) {
  // Three commands bind this same variable, so they must share the default: whichever is bound
  // last would otherwise set it for the others.
  cmd.Flags().String(&logFormat, "log-format", '\0', "auto",
                     "Log lines on standard error: text, json or auto (text on a terminal, else JSON)");
  cmd.Flags().SetCompletions("log-format", {"auto", "text", "json"});
  // Runs after the flags are parsed and before the handler. Returning an error here stops the
  // command, so a handler never starts with a log format that could not be read.
  cmd.SetPersistentPreRunE([](Command&, const Args&) -> base::Status {
    auto format = base::ParseLogFormat(logFormat);
    if (!format) {
      return base::Fail(base::Error("invalid --log-format " + base::GoQuote(logFormat) + ": use auto, text or json"));
    }
    base::SetLogFormat(*format);
    return {};
  });
}

void addInit(Command& root) {
  Command& init = root.AddCommand(
      "init", "Initialize quillet: create config and install default templates");
  init.SetRun(runInit);
  init.Flags().String(&initVersion, "version", '\0', "",
                      "Template version to install (default: latest GitHub release)");
  init.Flags().Bool(&initForce, "force", '\0', false, "Overwrite existing config and templates");
}

}  // namespace

// Applies the flag values to an empty resume that is thrown away, so just the statuses matter. The
// first failure is returned and the later checks are skipped: with a bad paper and a negative page
// count, the user hears about the paper. runPreview calls this before it looks for the server
// program.
base::Status CheckDocumentFlags(std::string_view paper, std::string_view locale, int max_pages) {
  // Checked the way a resume's own settings are, so that the messages are
  // the same.
  resume::Resume probe;
  if (auto st = services::ApplyPaper(probe, paper); !st) return st;
  if (auto st = services::ApplyLocale(probe, locale); !st) return st;
  // Zero passes because it is what the flag holds when it is not given; -1 fails with "--max-pages
  // must be 1 or more, not -1".
  if (max_pages < 0) return base::Fail(base::Errorf("--max-pages must be 1 or more, not {}", max_pages));
  return {};
}

namespace {

// The flags that shape the documents themselves, defined once for every
// command that renders a resume the way generate does (generate, preview):
// the same names, shorthands, help and completions on each.
void addDocumentFlags(FlagSet& flags, std::string* latex_engine, std::string* paper, std::string* locale,
                      int* max_pages) {
  // The variables are written when the flag is bound and again when the arguments are parsed, so
  // the pointers must stay valid as long as the tree is used; the callers pass namespace-scope
  // variables.
  flags.String(latex_engine, "latex-engine", 'e', "", "LaTeX engine (auto, xelatex, pdflatex, lualatex)");
  flags.SetCompletions("latex-engine", {"auto", "xelatex", "pdflatex", "lualatex"});
  flags.String(paper, "paper", '\0', "",
               "Paper size for every template, letter or a4 (default: the resume's layout.paper, else letter)");
  flags.SetCompletions("paper", {"letter", "a4"});
  flags.String(locale, "locale", '\0', "",
               "Language of the printed words, a BCP 47 tag: fr, de-CH, zh-Hans (default: layout.locale, else en)");
  flags.Int(max_pages, "max-pages", '\0', 0,
            "At most this many pages for every PDF, tightening the layout to fit (default: the resume's "
            "layout.max_pages, else no limit)");
}

void addGenerate(Command& root) {
  Command& generate = root.AddCommand("generate <file>",
                                      "Generate resumes from a JSON resume file", kGenerateLong);
  // At most one argument rather than exactly one, so that --schema, which describes the format and
  // needs no resume, can run without a file. runGenerate therefore has to expect an empty argument
  // list.
  generate.SetArgs(MaximumNArgs(1)).SetRun(runGenerate);
  FlagSet& flags = generate.Flags();
  flags.String(&generateOutputDir, "output-dir", 'o', "", "Root directory for generated resumes");
  // The list grows with each use of the flag and is split at commas, without trimming: -t "b, a"
  // --template=a yields "b", " a" and "a".
  flags.StringList(&generateTemplateNames, "template", 't', {},
                   "Template ref(s) as name or name:version");
  addDocumentFlags(flags, &generateLatexEngine, &generatePaper, &generateLocale, &generateMaxPages);
  flags.Bool(&generateDryRun, "dry-run", '\0', false,
             "Validate and preview resume as JSON without generating files");
  flags.Bool(&generateSchema, "schema", '\0', false,
             "Output JSON schema for the resume input format");
  flags.Bool(&generateWatch, "watch", '\0', false,
             "Keep running and render again on every change, one JSON line per render");
  addLogFormatFlag(generate);
  // Two pairs instead of one group of three, because --dry-run and --schema may be given together;
  // a single group would refuse that as well.
  generate.MarkFlagsMutuallyExclusive({"watch", "dry-run"});
  generate.MarkFlagsMutuallyExclusive({"watch", "schema"});
}

void addPreview(Command& root) {
  Command& preview = root.AddCommand("preview <file>",
                                     "Show a resume in the browser, reloaded on every change", kPreviewLong);
  // runPreview reads its first argument without checking that there is one and relies on this
  // rule.
  preview.SetArgs(ExactArgs(1)).SetRun(runPreview);
  FlagSet& flags = preview.Flags();
  flags.String(&previewTemplate, "template", 't', "",
               "Template ref shown first, as name or name:version (default: the first one)");
  // The parser checks just that this is a number; the range is checked in runPreview, so 70000 is
  // parsed and then refused with "invalid port 70000: use 0 to 65535".
  flags.Int(&previewPort, "port", '\0', 0, "Port to listen on at 127.0.0.1 (0 picks a free one)");
  // runPreview passes these values on by hand, both in the struct given to previewServe and in the
  // server's argument list. A document flag added for both commands has to be added in those two
  // places too, or the server will not see it.
  addDocumentFlags(flags, &previewLatexEngine, &previewPaper, &previewLocale, &previewMaxPages);
  addLogFormatFlag(preview);
}

void addBatch(Command& root) {
  // Asked for once and used twice, so that the number in the help and the default of --jobs agree.
  const int processors = services::ConversionParallelism();
  Command& batch = root.AddCommand("batch <file or folder>...",
                                   "Generate resumes from many JSON resume files at once", batchLong(processors));
  batch.SetRun(runBatch);
  FlagSet& flags = batch.Flags();
  flags.String(&batchOutputDir, "output-dir", 'o', "", "Root directory for generated resumes");
  flags.StringList(&batchTemplateNames, "template", 't', {}, "Template ref(s) as name or name:version");
  // The document flags are spelled out here instead of coming from addDocumentFlags, with help
  // that speaks of each resume's settings rather than the resume's. Names and shorthands are the
  // same as there and have to be kept so by hand.
  flags.String(&batchLatexEngine, "latex-engine", 'e', "", "LaTeX engine (auto, xelatex, pdflatex, lualatex)");
  flags.SetCompletions("latex-engine", {"auto", "xelatex", "pdflatex", "lualatex"});
  // Read by the command itself, so that a bad value gets the JSON envelope.
  flags.String(&batchJobs, "jobs", 'j', std::to_string(processors), "Resumes made at once (at most 4 per processor)")
      .ShowValueAs("int");
  flags.String(&batchPaper, "paper", '\0', "",
               "Paper size for every template, letter or a4 (default: each resume's layout.paper, else letter)");
  flags.SetCompletions("paper", {"letter", "a4"});
  flags.String(&batchLocale, "locale", '\0', "",
               "Language of the printed words, a BCP 47 tag: fr, de-CH, zh-Hans (default: each layout.locale, else en)");
  flags.String(&batchShard, "shard", '\0', "",
               "Only slice K/N of the inputs (1/4 is the first of four); auto or auto/N: this Slurm array task's or "
               "Kubernetes Indexed Job pod's slice");
  flags.SetCompletions("shard", {"auto"});
  addLogFormatFlag(batch);
  flags.Int(&batchMaxPages, "max-pages", '\0', 0,
            "At most this many pages for every PDF, tightening the layout to fit (default: each resume's "
            "layout.max_pages, else no limit)");
  // The last example in the batch help shows the intended use: the file read here is also the one
  // the shell appends to, so a single file carries the progress across interruptions.
  flags.String(&batchSkipDone, "skip-done", '\0', "",
               "Leave out the inputs made according to this file of an earlier batch's JSON lines");
}

void addConvert(Command& root) {
  Command& convert = root.AddCommand(
      "convert <file>", "Convert a resume from quillet, JSON Resume or Markdown to quillet or JSON Resume", kConvertLong);
  convert.SetArgs(ExactArgs(1)).SetRun(runConvert);
  FlagSet& flags = convert.Flags();
  flags.String(&convertOutput, "output", 'o', "",
               "Output file (default: beside the input, .quillet.json or .jsonresume.json)");
  flags.String(&convertTo, "to", '\0', "quillet", "Target format (quillet, jsonresume)");
  flags.SetCompletions("to", {"quillet", "jsonresume"});
  flags.Bool(&convertForce, "force", '\0', false, "Replace an existing output file");
}

void addTemplates(Command& root) {
  // No handler is set on the group itself, so "quillet templates" prints its help, and so does
  // "quillet templates foo" instead of reporting an unknown command.
  Command& templates = root.AddCommand("templates", "Manage templates");
  templates.AddCommand("list", "List available templates").SetRun(runTemplatesList);
  templates.AddCommand("validate [file]", "Validate a template file")
      .SetArgs(ExactArgs(1))
      .SetRun(runTemplatesValidate);
  Command& install =
      templates.AddCommand("install", "Download and install templates to the config directory");
  install.SetRun(runTemplatesInstall);
  install.Flags().String(&templatesInstallVersion, "version", '\0', "",
                         "Template version to install (default: latest GitHub release)");
  install.Flags().Bool(&templatesInstallForce, "force", '\0', false,
                       "Overwrite existing templates");
  templates.AddCommand("update", "Update default templates to the latest release")
      .SetRun(runTemplatesUpdate);
  templates.AddCommand("add <path>", "Register a template directory by reference")
      .SetArgs(ExactArgs(1))
      .SetRun(runTemplatesAdd);
  templates.AddCommand("remove <name or name:version>", "Unregister a template (does not delete files)")
      .SetArgs(ExactArgs(1))
      .SetRun(runTemplatesRemove);
  templates.AddCommand("engines", "List available LaTeX engines on the system", kEnginesLong)
      .SetRun(runTemplatesEngines);
}

void addConfig(Command& root) {
  Command& config = root.AddCommand("config", "View and modify configuration");
  config.AddCommand("show", "Display the current configuration").SetRun(runConfigShow);
  config.AddCommand("set <key> <value>", "Set a configuration value", kConfigSetLong)
      .SetArgs(ExactArgs(2))
      .SetRun(runConfigSet);
}

void addAI(Command& root) {
  Command& ai = root.AddCommand("ai", "AI-powered resume tools (review, optimize, create)", kAILong);
  // Persistent flags are inherited by the subcommands and may stand before or after their name:
  // "ai -p openai optimize cv.json --model=gpt-x" sets both. Since they share a command line, a
  // subcommand's own flags must keep off -p and -m.
  FlagSet& persistent = ai.PersistentFlags();
  persistent.String(&aiProvider, "provider", 'p', "",
                    "LLM provider (anthropic|openai|google|ollama; auto-detected from API keys)");
  persistent.SetCompletions("provider", {"anthropic", "openai", "google", "ollama"});
  persistent.String(&aiModel, "model", 'm', "", "Model name (uses provider default if omitted)");
  persistent.String(&aiOllamaHost, "ollama-host", '\0', kDefaultOllamaHost, "Ollama host URL");

  ai.AddCommand("review [file]", "Review and score a resume using specialist LLM agents",
                kAIReviewLong)
      .SetArgs(ExactArgs(1))
      .SetRun(runAIReview);

  Command& optimize = ai.AddCommand(
      "optimize [file]",
      "Optimize resume content using an LLM, optionally targeting a job description",
      kAIOptimizeLong);
  optimize.SetArgs(ExactArgs(1)).SetRun(runAIOptimize);
  // Here -j names the job description; in batch the same letter is the number of runs. The flags
  // are local to their commands, so the two do not meet.
  optimize.Flags().String(&aiOptimizeJob, "job", 'j', "",
                          "Job description text or path to a file containing the job description");
  optimize.Flags().String(&aiOptimizeOutput, "output", 'o', "",
                          "Output JSON file path (default: <input>-optimized.json)");

  Command& create = ai.AddCommand(
      "create [file.txt]", "Convert plain text or Markdown to structured resume JSON via LLM",
      kAICreateLong);
  create.SetArgs(ExactArgs(1)).SetRun(runAICreate);
  create.Flags().String(&aiCreateOutput, "output", 'o', "",
                        "Output JSON file path (default: same directory, .json extension)");
}

}  // namespace

// Put together anew at each call from the current variables. runPreview compares the whole text
// with the one the server program prints, so a different commit or build date alone is enough to
// refuse the server, and both programs must use the same layout.
std::string VersionText() { return fmt::format("{} (commit: {}, built: {})", Version, Commit, BuildDate); }

// Flags are bound as the commands are added, so this is also where the flag variables fall back to
// their defaults. The help and completion commands seen in the root's help are not added here but
// come with Command.
void initRootCmd(Command& root) {
  addInit(root);
  addGenerate(root);
  addBatch(root);
  addConvert(root);
  addPreview(root);
  addTemplates(root);
  addConfig(root);
  addAI(root);
  // Set with SetRunE, so runUpdate can return an error, which Execute passes back to its caller;
  // the other handlers are set with SetRun and have no status to return.
  root.AddCommand("update", "Self-update quillet to the latest release").SetRunE(runUpdate);
  root.AddCommand("version", "Print version").SetRun(runVersion);
}

std::unique_ptr<Command> newRootCmd() {
  auto root = std::make_unique<Command>("quillet", kRootShort);
  root->SetVersion(VersionText());
  initRootCmd(*root);
  return root;
}

base::Status Execute(int argc, char** argv) {
  std::vector<std::string> args;
  // Argument 0 is the program name and is skipped, so "quillet generate cv.json" is parsed as
  // {"generate", "cv.json"}.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // The tree is a temporary that lives to the end of this statement, long enough for both the
  // parsing and the handler.
  return newRootCmd()->Execute(args);
}

}  // namespace quillet::cli
