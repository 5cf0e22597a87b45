// The batch command: many resumes, each made by a generation run exactly as
// generate makes it, all printing their pages in one browser that lives as
// long as the batch. Starting a browser costs far more than printing a page,
// so sharing one is what makes hundreds of resumes cheap.
//
// Standard output carries one compact JSON line per input, in input order,
// each written as soon as its input and every one before it are done, so a
// consumer can follow along (and an interrupted batch has printed the lines
// of everything finished). Memory stays bounded whatever the number of
// inputs: a resume is read only when a worker takes it, and a worker takes
// one only while the lines waiting to be printed fit in a small window.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "src/base/path.h"
#include "src/base/file_system.h"
#include "src/base/gofmt.h"
#include "src/base/interrupt.h"
#include "src/base/json_codec.h"
#include "src/base/log.h"
#include "src/base/record.h"
#include "src/base/slice.h"
#include "src/base/unicode.h"
#include "src/cli/batch_shard.h"
#include "src/cli/handlers.h"
#include "src/cli/json_output.h"
#include "src/cli/results_json.h"
#include "src/cli/root.h"
#include "src/compilers/html_to_pdf.h"
#include "src/resume/resume.h"
#include "src/services/documents.h"
#include "src/services/generate.h"
#include "src/services/run_plan.h"
#include "src/ui/console.h"
#include "src/utils/paths.h"

namespace quillet::cli {

namespace {

// One line of standard output: results or error, never both.
struct batchLineJSON {
  std::string input;
  base::Slice<resultJSON> results;
  std::string error;
};

}  // namespace

}  // namespace quillet::cli

namespace quillet::base {

template <>
struct RecordTraits<cli::batchLineJSON> {
  using R = cli::batchLineJSON;
  static constexpr std::string_view kName = "batchLineJSON";
  static constexpr std::string_view kGoType = "cli.batchLineJSON";
  static constexpr auto kFields =
      std::make_tuple(Field("Input", "input", &R::input), Field("Results", "results", &R::results, kOmitEmpty),
                      Field("Error", "error", &R::error, kOmitEmpty));
};

}  // namespace quillet::base

namespace quillet::cli {

namespace {

namespace fs = std::filesystem;

// The most runs in flight per processor that --jobs may ask for.
constexpr int kJobsPerProcessor = 4;

// How many workers share one browser of the batch's pool.
constexpr size_t kWorkersPerBrowser = 2;

// "42s", "3m05s", "1h02m": the time a progress bar says is left.
std::string shortDuration(double seconds) {
  const long s = std::lround(std::max(0.0, seconds));
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3600) return fmt::format("{}m{:02}s", s / 60, s % 60);
  return fmt::format("{}h{:02}m", s / 3600, s / 60 % 60);
}

// One resume to make, or a folder that yielded none (its error).
struct batchInput {
  std::string path;
  std::string error;
};

bool hasJSONExtension(std::string_view name) { return base::ToLower(base::Ext(name)) == ".json"; }

// The inputs in order: a file as given, a folder as the .json files directly
// inside it (regular files, links to them included), sorted by name byte-wise.
// Only names are kept: the resumes are read when their turn comes.
std::vector<batchInput> expandInputs(const Args& args) {
  std::vector<batchInput> out;
  for (const std::string& arg : args) {
    auto resolved = utils::ResolvePath(arg);
    if (!resolved || !utils::DirExists(*resolved)) {
      out.push_back({arg, ""});
      continue;
    }
    auto entries = base::ListDir(*resolved);
    if (!entries) {
      std::string reason = std::generic_category().message(base::ErrnoOf(entries.error()));
      out.push_back({arg, fmt::format("failed to read folder {}: {}", *resolved, reason)});
      continue;
    }
    std::vector<std::string> names;
    for (base::DirEntry& e : *entries) {
      if (hasJSONExtension(e.name) && base::IsRegularFile(*resolved + "/" + e.name)) names.push_back(std::move(e.name));
    }
    if (names.empty()) {
      out.push_back({arg, fmt::format("no .json resume files in folder {}", *resolved)});
      continue;
    }
    for (const std::string& name : names) out.push_back({(fs::path(arg) / name).string(), ""});
  }
  return out;
}

// "file does not exist: <path>" for an input that names nothing (as a run
// says it), whatever its extension; nullopt otherwise.
std::optional<std::string> missingInput(const std::string& path) {
  auto resolved = utils::ResolvePath(path);
  std::string shown = resolved ? *resolved : path;
  struct stat st {};
  if (base::FileSystem::Current().Lstat(shown, &st) == 0) return std::nullopt;
  return "file does not exist: " + shown;
}

// Writes the whole text with as few writes as it takes: one, for a line that
// fits a pipe's atomic size, so an interrupt never leaves half a line.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// The slice --shard asks for; nullopt without the flag. A value that names
// no slice ends the process before anything is read or written.
std::optional<BatchShard> shardFromFlag() {
  if (batchShard.empty()) return std::nullopt;
  auto shard = ParseShard(batchShard, ProcessEnv());
  if (!shard) outputError(shard.error());
  return *shard;
}

// This process's inputs: all of them, or the run of consecutive ones its
// slice holds. The slice is said on standard error (the logs of a job array
// tell which task made what); an empty one is no failure, as a task with
// nothing to do has done its part.
std::vector<batchInput> takeShard(std::vector<batchInput> inputs, const std::optional<BatchShard>& shard) {
  if (!shard) return inputs;
  const ShardRange range = RangeOfShard(*shard, inputs.size());
  const std::string from = shard->source.empty() ? "" : " (" + shard->source + ")";
  std::string which = "no inputs";
  if (range.last == range.first + 1) which = fmt::format("input {}", range.last);
  if (range.last > range.first + 1) which = fmt::format("inputs {}–{}", range.first + 1, range.last);
  writeAll(STDERR_FILENO, fmt::format("batch: slice {}/{}{}: {} of {}\n", shard->index + 1, shard->count, from,
                                      which, inputs.size()));
  std::vector<batchInput> mine(std::make_move_iterator(inputs.begin() + static_cast<ptrdiff_t>(range.first)),
                               std::make_move_iterator(inputs.begin() + static_cast<ptrdiff_t>(range.last)));
  return mine;
}

struct batchSettings {
  services::Plan plan;  // settled once for every input
  int jobs = 1;
};

class batchRun {
 public:
  batchRun(std::vector<batchInput> inputs, batchSettings settings)
      : inputs_(std::move(inputs)),
        settings_(std::move(settings)),
        // Warnings and errors only: a line per converted page from every run
        // would bury the progress and the summary.
        logger_(stderr, base::LogLevel::kWarn),
        window_(static_cast<size_t>(settings_.jobs) * 4),
        status_(base::StatusLine::Stderr()),
        progress_(status_.Live()) {}

  // Runs every input and returns whether all succeeded.
  bool Run() {
    const auto start = start_;
    const size_t count = std::min(inputs_.size(), static_cast<size_t>(settings_.jobs));
    const size_t pool = static_cast<size_t>(BatchBrowsers(static_cast<int>(count)));
    if (progress_) {
      std::lock_guard lock(mu_);
      drawProgress();
    }
    for (size_t i = 0; i < pool; ++i) {
      browsers_.push_back(std::make_unique<compilers::SharedBrowser>(logger_, settings_.plan.options.timeouts,
                                                                     compilers::SharedBrowser::kUnlimitedRestarts));
    }
    {
      std::vector<std::jthread> workers;
      for (size_t i = 0; i < count; ++i) workers.emplace_back([this, i] { work(*browsers_[i % browsers_.size()]); });
    }
    for (auto& browser : browsers_) browser->Close();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    status_.Clear();
    if (stopped_) {
      status_.Print(fmt::format("batch: stopped after {} of {} inputs: {}\n", printed_, inputs_.size(), stop_reason_));
    }
    status_.Print(fmt::format("batch: {} succeeded, {} failed in {:.1f}s, {} documents ({:.1f} documents/s)\n",
                              succeeded_, failed_, seconds, documents_, seconds > 0 ? documents_ / seconds : 0.0));
    return failed_ == 0 && !stopped_;
  }

 private:
  struct doneLine {
    std::string text;
    bool ok = false;
    size_t documents = 0;
  };

  void work(compilers::SharedBrowser& browser) {
    for (;;) {
      size_t index;
      {
        std::unique_lock lock(mu_);
        // A run far ahead of the oldest unfinished one would only add to the
        // lines held back for ordering.
        room_.wait(lock, [&] { return next_ >= inputs_.size() || stopped_ || next_ < printed_ + window_; });
        if (next_ >= inputs_.size() || stopped_) return;
        index = next_++;
      }
      doneLine line = runOne(inputs_[index], browser);
      {
        std::lock_guard lock(mu_);
        done_.emplace(index, std::move(line));
        printReady();
      }
      room_.notify_all();
    }
  }

  doneLine runOne(const batchInput& input, compilers::SharedBrowser& browser) {
    batchLineJSON doc;
    doc.input = input.path;
    doneLine line;
    if (!input.error.empty()) {
      doc.error = input.error;
    } else if (auto missing = missingInput(input.path)) {
      doc.error = *missing;
    } else if (!hasJSONExtension(input.path)) {
      const std::string ext = base::ToLower(base::Ext(input.path));
      doc.error = "unsupported input format " + base::GoQuote(ext) + " — batch accepts .json files only";
    } else {
      // One conversion at a time per run: the runs in flight, bounded by
      // -j, are what bound the conversions in flight.
      // Every warning of the run says which input it came from.
      const base::Logger logger = logger_.With({{"input", input.path}});
      auto results = services::GenerateWithPlan(settings_.plan, input.path, browser, logger, 1);
      if (results) {
        doc.results = resultList(*results);
        line.ok = true;
        line.documents = results->size();
      } else {
        doc.error = results.error().message();
        // No browser will start: every input left would fail the same way.
        if (base::Is(results.error(), compilers::ErrBrowserUnavailable)) {
          std::lock_guard lock(mu_);
          if (!stopped_) stop_reason_ = results.error().message();
          stopped_ = true;
        }
      }
    }
    auto encoded = base::MarshalJSON(doc);
    line.text = encoded ? *encoded : errorEnvelope("failed to marshal JSON: " + encoded.error().message());
    line.text += '\n';
    return line;
  }

  // Prints the finished lines that have no unfinished one before them.
  // Once interrupted, nothing more: the runs still going fail because the
  // interrupt took their browser and files, and did not finish.
  void printReady() {
    if (base::Interrupted()) return;
    while (!done_.empty() && done_.begin()->first == printed_) {
      doneLine& line = done_.begin()->second;
      // Above the progress bar when both are on one screen.
      status_.PrintTo(STDOUT_FILENO, line.text);
      (line.ok ? succeeded_ : failed_) += 1;
      documents_ += line.documents;
      done_.erase(done_.begin());
      ++printed_;
    }
    if (progress_) drawProgress();
  }

  // "[#########.....................] 120/300 · 2 failed · 31.2 resumes/s · 6s left":
  // the rate is of inputs finished since the start, and the time left what
  // the rest take at that rate. Called with mu_ held.
  void drawProgress() {
    constexpr size_t kWidth = 30;
    const size_t total = inputs_.size();
    const size_t filled = total == 0 ? kWidth : printed_ * kWidth / total;
    std::string bar(filled, '#');
    bar.append(kWidth - filled, '.');
    std::string text = fmt::format("[{}] {}/{} · {} failed", bar, printed_, total, failed_);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (printed_ > 0 && seconds > 0) {
      const double rate = static_cast<double>(printed_) / seconds;
      const double left = static_cast<double>(total - printed_) / rate;
      text += fmt::format(" · {:.1f} resumes/s · {} left", rate, shortDuration(left));
    }
    status_.Show(text);
  }

  const std::vector<batchInput> inputs_;
  const batchSettings settings_;
  base::Logger logger_;
  std::vector<std::unique_ptr<compilers::SharedBrowser>> browsers_;
  const size_t window_;
  base::StatusLine& status_;  // the progress bar, and the lines above it
  const bool progress_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();

  std::mutex mu_;
  std::condition_variable room_;
  size_t next_ = 0;     // the next input to take
  // Set when no browser can start: no more inputs are taken.
  bool stopped_ = false;
  std::string stop_reason_;
  size_t printed_ = 0;  // inputs whose line is out
  std::map<size_t, doneLine> done_;  // finished, waiting for an earlier one
  size_t succeeded_ = 0;
  size_t failed_ = 0;
  size_t documents_ = 0;
};

}  // namespace

int BatchBrowsers(int jobs) {
  // One browser prints its pages largely one after another, so the
  // workers share a few: one per kWorkersPerBrowser workers, each started
  // on its first page.
  return static_cast<int>(std::max<size_t>(1, (static_cast<size_t>(std::max(jobs, 1)) + kWorkersPerBrowser - 1) /
                                                  kWorkersPerBrowser));
}

void runBatch(Command&, const Args& args) {
  if (args.empty()) outputError("requires at least one resume file or folder");
  int jobs = services::ConversionParallelism();
  if (!batchJobs.empty()) {
    const char* end = batchJobs.data() + batchJobs.size();
    auto [ptr, ec] = std::from_chars(batchJobs.data(), end, jobs);
    if (ec != std::errc() || ptr != end || jobs < 1) {
      outputError("invalid --jobs " + base::GoQuote(batchJobs) + ": must be a whole number of at least 1");
    }
    // Each run in flight holds a browser page and its share of a browser;
    // beyond a few per processor they only queue, and memory goes with them.
    const int cap = kJobsPerProcessor * services::ConversionParallelism();
    if (jobs > cap) {
      writeAll(STDERR_FILENO, fmt::format("batch: --jobs {} is more than {} runs per processor; using {}\n", jobs,
                                          kJobsPerProcessor, cap));
      jobs = cap;
    }
  }
  const std::optional<BatchShard> shard = shardFromFlag();
  // A bad choice of paper is refused before anything is read or written.
  resume::Resume probe;
  if (auto st = services::ApplyPaper(probe, batchPaper); !st) outputError(st.error());
  if (auto st = services::ApplyLocale(probe, batchLocale); !st) outputError(st.error());
  if (batchMaxPages < 0) outputError(fmt::format("--max-pages must be 1 or more, not {}", batchMaxPages));

  services::GenerateOptions options;
  options.output_dir = batchOutputDir;
  options.template_names = batchTemplateNames;
  options.latex_engine = batchLatexEngine;
  options.paper = batchPaper;
  options.locale = batchLocale;
  options.max_pages = batchMaxPages;
  options.version = Version;
  // The registry, the templates and the engine are settled once: a choice
  // that cannot work is one error before any input is read, and the
  // templates are not looked up again for every resume.
  auto plan = services::SettlePlan(std::move(options));
  if (!plan) outputError(plan.error());
  batchSettings settings;
  settings.jobs = jobs;
  settings.plan = std::move(*plan);

  batchRun run(takeShard(expandInputs(args), shard), std::move(settings));
  if (!run.Run()) std::exit(1);
}

}  // namespace quillet::cli
