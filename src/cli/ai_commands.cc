/*
 * Runs each ai command as one straight pass: readInput turns the argument into a resolved path and
 * its text, withProgress wraps the blocking model call, and the answer goes to a file or, for a
 * review, to standard output. A failure at any step is reported and returns 1 at once, so a file
 * is written only after the model call has succeeded. Creating and optimizing both fall back on
 * aiDefaultOutput when no output path is given.
 */
#include "src/cli/ai_commands.h"

#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "orvane/base/context.h"
#include "src/ai/create.h"
#include "src/ai/review.h"
#include "src/base/path.h"
#include "src/base/file_system.h"
#include "src/cli/ai_progress.h"
#include "src/utils/paths.h"

namespace quillet::cli {
namespace {

std::string_view baseName(std::string_view path) { return base::BaseName(path); }

// What the three commands report when the input cannot be read.
struct InputFailure {
  // For kResolve and kRead, detail holds the underlying error's message; for kMissing and kFolder
  // it holds the resolved path.
  enum Kind { kResolve, kMissing, kFolder, kRead } kind;
  std::string detail;

  std::string Message() const {
    switch (kind) {
      case kResolve:
        return "Error resolving input path: " + detail;
      case kMissing:
        return "Input file does not exist: " + detail;
      case kFolder:
        return "Input is a folder, not a file: " + detail;
      case kRead:
        // Leaves the switch for the return after it, which also gives the function a value on
        // every path.
        break;
    }
    return "Error reading input file: " + detail;
  }
};

struct Input {
  std::string path;  // resolved
  std::string text;
};

std::expected<Input, InputFailure> readInput(const std::string& arg) {
  auto resolved = utils::ResolvePath(arg);
  if (!resolved) return std::unexpected(InputFailure{InputFailure::kResolve, resolved.error().message()});
  // Tested before existence, so a directory is reported as a folder whatever FileExists says of
  // one.
  if (utils::DirExists(*resolved)) return std::unexpected(InputFailure{InputFailure::kFolder, *resolved});
  if (!utils::FileExists(*resolved)) return std::unexpected(InputFailure{InputFailure::kMissing, *resolved});
  auto text = base::ReadInputFile(*resolved);
  if (!text) return std::unexpected(InputFailure{InputFailure::kRead, text.error().message()});
  return Input{*resolved, std::move(*text)};
}

// Runs `work` with the progress line showing when the console is interactive.
template <typename F>
auto withProgress(Console& console, std::string message, F&& work) {
  // Stays empty when the console is not interactive, and then no drawing thread starts. Being
  // local, it also stops through its destructor if work throws.
  std::optional<Progress> progress;
  if (console.Interactive()) {
    progress.emplace(std::move(message), [&console](std::string_view s) { console.Err(s); });
  }
  auto result = work();
  // Erases the progress line before the caller prints a result or an error.
  if (progress) progress->Stop();
  return result;
}

}  // namespace

std::string aiDefaultOutput(const std::string& input, std::string_view suffix) {
  // Keeps what precedes the base name, separator included: for /home/j/notes.txt, 17 characters
  // less 9 leave /home/j/.
  std::string_view dir = std::string_view(input).substr(0, input.size() - baseName(input).size());
  std::string file = std::string(base::Stem(input)) + std::string(suffix);
  // A bare name such as notes.txt has no folder part, so its output goes to the current directory.
  if (dir.empty()) return utils::JoinPath(".", file);
  return utils::JoinPath(dir, file);
}

int aiCreate(const std::string& arg, const std::string& output, const ai::ProviderOptions& opts,
             Console& console) {
  console.Header("quillet ai create");
  auto input = readInput(arg);
  if (!input) {
    console.Error(input.error().Message());
    return 1;
  }
  console.Info("Creating structured JSON from plain text...");
  auto result = withProgress(console, "Waiting for the model", [&] {
    return ai::Create(orvane::base::Context::Background(), input->text, opts);
  });
  if (!result) {
    console.Errorf("Creation failed: {}", result.error().message());
    return 1;
  }
  // The default comes from the resolved path rather than from arg. An input already named
  // notes.json maps to itself here; its text is in memory by the time the file is written.
  std::string out_path = output.empty() ? aiDefaultOutput(input->path, ".json") : output;
  if (auto st = base::WriteFile(out_path, result->JSON + "\n", 0644); !st) {
    console.Errorf("Failed to write output file: {}", st.error().message());
    return 1;
  }
  console.PhaseOk("Created", fmt::format("{} → {}", baseName(input->path), out_path));
  console.Infof("Review the generated JSON and run: quillet generate {}", out_path);
  return 0;
}

int aiOptimize(const std::string& arg, const std::string& job, const std::string& output,
               const ai::ProviderOptions& opts, Console& console) {
  console.Header("quillet ai optimize");
  auto input = readInput(arg);
  if (!input) {
    console.Error(input.error().Message());
    return 1;
  }
  // A value naming a readable file stands for that file's content; anything
  // else is the description itself.
  std::string description = job;
  if (!job.empty()) {
    if (auto resolved = utils::ResolvePath(job); resolved && utils::FileExists(*resolved)) {
      if (auto text = base::ReadFile(*resolved)) description = std::move(*text);
    }
  }
  // Tests description rather than job, so an empty job file counts as no job description.
  console.Info(description.empty() ? "Optimizing resume content..."
                                   : "Optimizing resume for target job description...");
  auto result = withProgress(console, "Waiting for the model", [&] {
    return ai::Optimize(orvane::base::Context::Background(), input->text, description, opts);
  });
  if (!result) {
    console.Errorf("Optimization failed: {}", result.error().message());
    return 1;
  }
  std::string out_path = output.empty() ? aiDefaultOutput(input->path, "-optimized.json") : output;
  if (auto st = base::WriteFile(out_path, result->JSON + "\n", 0644); !st) {
    console.Errorf("Failed to write output file: {}", st.error().message());
    return 1;
  }
  console.PhaseOk("Optimized", fmt::format("{} → {}", baseName(input->path), out_path));
  console.Infof("Review the optimized JSON and run: quillet generate {}", out_path);
  return 0;
}

int aiReview(const std::string& arg, const ai::ProviderOptions& opts, Console& console) {
  auto input = readInput(arg);
  if (!input) {
    // Err writes the text as it stands, so the line break has to be part of it.
    console.Err(input.error().Message() + "\n");
    return 1;
  }
  auto result = withProgress(console, "Reviewing with four analysts", [&] {
    return ai::Review(orvane::base::Context::Background(), input->text, opts);
  });
  if (!result) {
    console.Err(fmt::format("Review failed: {}\n", result.error().message()));
    return 1;
  }
  console.Out(result->Report + "\n");
  return 0;
}

}  // namespace quillet::cli
