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
//
// A run folder stays only for an input whose line is out: an interrupt
// (Ctrl-C, SIGTERM, SIGHUP) removes the run folders of the inputs still in
// flight or waiting for an earlier one, and prints the summary line before
// the process ends. --skip-done reads such a batch's lines and leaves out
// the inputs they show as made, so a second run takes only the rest.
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
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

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

// The inputs that the JSON lines in `path` (a batch's standard output)
// show as made: a line with results. A line that does not read as one (the
// last one of a batch killed while writing it, an error envelope) names
// nothing. Errors: "failed to read --skip-done file <path>: <why>".
base::Result<std::set<std::string>> madeInputs(const std::string& path) {
  auto text = base::ReadFile(path);
  if (!text) {
    return base::Fail(base::Errorf("failed to read --skip-done file {}: {}", path,
                                   std::generic_category().message(base::ErrnoOf(text.error()))));
  }
  std::set<std::string> made;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) continue;
    auto input = j.find("input");
    auto results = j.find("results");
    if (input == j.end() || !input->is_string() || results == j.end() || !results->is_array()) continue;
    if (j.contains("error")) continue;
    made.insert(input->get<std::string>());
  }
  return made;
}

// The inputs without those in `made` (named the same way, as the batch
// names them on its lines); how many were left out goes to `skipped`.
std::vector<batchInput> withoutMade(std::vector<batchInput> inputs, const std::set<std::string>& made,
                                    size_t& skipped) {
  std::vector<batchInput> out;
  out.reserve(inputs.size());
  for (batchInput& in : inputs) {
    if (in.error.empty() && made.contains(in.path)) {
      ++skipped;
      continue;
    }
    out.push_back(std::move(in));
  }
  return out;
}

// The names in a folder (none when it cannot be read).
std::set<std::string> entriesOf(const std::string& dir) {
  std::set<std::string> out;
  if (auto entries = base::ListDir(dir)) {
    for (base::DirEntry& e : *entries) out.insert(std::move(e.name));
  }
  return out;
}

// Removes what an input that did not finish made in `run_dir`: the whole
// folder, unless `keep` names entries in it that are not its (another
// input's files, when two inputs' runs share a folder); then the input's
// folder above it when that is left empty.
void removeRunDir(const std::string& run_dir, const std::set<std::string>& keep = {}) {
  std::error_code ec;
  if (keep.empty()) {
    fs::remove_all(run_dir, ec);
  } else {
    for (const std::string& name : entriesOf(run_dir)) {
      if (!keep.contains(name)) fs::remove_all(fs::path(run_dir) / name, ec);
    }
    ::rmdir(run_dir.c_str());  // only when empty
  }
  fs::path slug = fs::path(run_dir).parent_path();
  if (!slug.empty()) ::rmdir(slug.c_str());  // only when empty
}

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
    start_ = std::chrono::steady_clock::now();
    auto on_interrupt = base::InterruptCleanup::Call([this] { onInterrupt(); });
    const size_t count = std::min(inputs_.size(), static_cast<size_t>(settings_.jobs));
    if (progress_) {
      std::lock_guard lock(mu_);
      drawProgress();
    }
    // One browser for every worker: the page of a script-free resume is
    // kept for the next one (see SharedBrowser), so what a conversion costs
    // is mostly the print itself, and one browser does that with a quarter
    // less work than a pool of them (each with processes of its own to
    // feed) and at least as fast (bench/run-batch).
    browser_ = std::make_unique<compilers::SharedBrowser>(logger_, settings_.plan.options.timeouts,
                                                         compilers::SharedBrowser::kUnlimitedRestarts);
    {
      std::vector<std::jthread> workers;
      for (size_t i = 0; i < count; ++i) workers.emplace_back([this] { work(*browser_); });
    }
    browser_->Close();
    // An interrupt's own call says where the batch stopped.
    if (base::Interrupted()) return false;
    std::lock_guard lock(mu_);
    printSummary();
    return failed_ == 0 && !stopped_;
  }

 private:
  struct doneLine {
    std::string text;
    bool ok = false;
    size_t documents = 0;
    std::vector<std::string> files;  // the names in its run folder that the line gives
  };

  // A run folder that inputs whose line is not out are using.
  struct runFolder {
    size_t users = 0;
    std::set<std::string> keep;  // entries that are not theirs
  };

  // Drops the run folder of input `index` from the ones kept track of
  // (mu_ held): removed, for an input that did not finish, or with `files`
  // kept from now on, for one whose line is out.
  void forgetRunDir(size_t index, bool remove, const std::vector<std::string>* files = nullptr) {
    auto it = run_dirs_.find(index);
    if (it == run_dirs_.end()) return;
    const std::string run_dir = std::move(it->second);
    run_dirs_.erase(it);
    auto folder = folders_.find(run_dir);
    if (folder == folders_.end()) return;
    if (remove) removeRunDir(run_dir, folder->second.keep);
    if (files != nullptr) folder->second.keep.insert(files->begin(), files->end());
    if (--folder->second.users == 0) folders_.erase(folder);
  }

  // How long an interrupt waits for the runs in flight to come back (their
  // browser and TeX runs are gone by then, so they fail at once) before it
  // sweeps their run folders regardless.
  static constexpr std::chrono::milliseconds kInterruptGrace{500};

  // Called by the interrupt (see base::InterruptCleanup::Call): no more
  // inputs are taken, the run folders of every input whose line is not out
  // are removed, and the summary says where the batch stopped.
  void onInterrupt() {
    std::unique_lock lock(mu_, std::defer_lock);
    // A line being written to a reader that has stopped reading holds the
    // lock: the summary is printed all the same. (Tried in turns rather
    // than with a timed lock, which ThreadSanitizer does not follow.)
    const auto until = std::chrono::steady_clock::now() + kInterruptGrace;
    while (!lock.try_lock() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (lock.owns_lock()) {
      interrupted_ = true;
      stopped_ = true;
      stop_reason_ = "interrupted";
      room_.notify_all();
      room_.wait_for(lock, kInterruptGrace, [&] { return running_ == 0; });
      while (!run_dirs_.empty()) forgetRunDir(run_dirs_.begin()->first, true);
    }
    printSummary();
  }

  // The last lines on standard error: where the batch stopped, if it did,
  // and the counts (mu_ held).
  void printSummary() {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    status_.Clear();
    if (stopped_) {
      status_.Print(fmt::format("batch: stopped after {} of {} inputs: {}\n", printed_, inputs_.size(), stop_reason_));
    }
    status_.Print(fmt::format("batch: {} succeeded, {} failed in {:.1f}s, {} documents ({:.1f} documents/s)\n",
                              succeeded_, failed_, seconds, documents_, seconds > 0 ? documents_ / seconds : 0.0));
  }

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
        ++running_;
      }
      doneLine line = runOne(index, inputs_[index], browser);
      {
        std::lock_guard lock(mu_);
        --running_;
        if (interrupted_) {
          // Came back after the interrupt swept: what it made goes too.
          forgetRunDir(index, true);
        } else {
          done_.emplace(index, std::move(line));
          printReady();
        }
      }
      room_.notify_all();
    }
  }

  doneLine runOne(size_t index, const batchInput& input, compilers::SharedBrowser& browser) {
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
      auto results = generate(index, input.path, browser);
      if (results) {
        doc.results = resultList(*results);
        line.ok = true;
        line.documents = results->size();
        for (const auto& r : *results) line.files.emplace_back(base::BaseName(r.output_path));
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

  // GenerateWithPlan, with the run folder known to the batch from the
  // moment it exists until the input's line is out (see onInterrupt).
  base::Result<std::vector<services::GenerationResult>> generate(size_t index, const std::string& path,
                                                                 compilers::SharedBrowser& browser) {
    // Every warning of the run says which input it came from.
    const base::Logger logger = logger_.With({{"input", path}});
    auto doc = services::Document::Load(path, settings_.plan.options.paper, settings_.plan.options.locale,
                                        settings_.plan.options.version, logger);
    if (!doc) return base::Fail(doc.error());
    auto out = services::prepareOutputDir(settings_.plan.options.output_dir, path, (*doc)->resume().contact.name);
    if (!out) return base::Fail(out.error());
    {
      std::lock_guard lock(mu_);
      if (interrupted_) {
        removeRunDir(out->run_dir, entriesOf(out->run_dir));
        return base::Fail(base::Error("interrupted"));
      }
      // Runs of inputs with one name in the same minute share a folder:
      // what is in it already (an earlier input's files, or a single run's)
      // is not this input's to remove.
      runFolder& folder = folders_[out->run_dir];
      if (folder.users++ == 0) folder.keep = entriesOf(out->run_dir);
      run_dirs_.emplace(index, out->run_dir);
    }
    // One conversion at a time per run: the runs in flight, bounded by
    // -j, are what bound the conversions in flight.
    return services::RunPlan(settings_.plan, **doc, *out, logger, browser, 1);
  }

  // Prints the finished lines that have no unfinished one before them.
  // Once interrupted, nothing more: the runs still going fail because the
  // interrupt took their browser and files, and did not finish.
  void printReady() {
    if (base::Interrupted() || interrupted_) return;
    while (!done_.empty() && done_.begin()->first == printed_) {
      doneLine& line = done_.begin()->second;
      // Above the progress bar when both are on one screen.
      status_.PrintTo(STDOUT_FILENO, line.text);
      forgetRunDir(printed_, false, &line.files);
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
  std::unique_ptr<compilers::SharedBrowser> browser_;
  const size_t window_;
  base::StatusLine& status_;  // the progress bar, and the lines above it
  const bool progress_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();

  std::mutex mu_;
  std::condition_variable room_;
  size_t next_ = 0;     // the next input to take
  size_t running_ = 0;  // inputs taken whose run has not come back
  // Set by an interrupt: nothing more is printed or kept.
  bool interrupted_ = false;
  // The run folders of the inputs whose line is not out yet, and those
  // folders with what else is in them.
  std::map<size_t, std::string> run_dirs_;
  std::map<std::string, runFolder> folders_;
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
  // A bad paper, language or page count is refused before anything is read or written.
  if (auto st = CheckDocumentFlags(batchPaper, batchLocale, batchMaxPages); !st) outputError(st.error());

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

  std::vector<batchInput> inputs = takeShard(expandInputs(args), shard);
  if (!batchSkipDone.empty()) {
    auto made = madeInputs(batchSkipDone);
    if (!made) outputError(made.error());
    size_t skipped = 0;
    inputs = withoutMade(std::move(inputs), *made, skipped);
    writeAll(STDERR_FILENO, fmt::format("batch: skipping {} inputs made before (the lines of {})\n", skipped,
                                        batchSkipDone));
  }
  batchRun run(std::move(inputs), std::move(settings));
  if (!run.Run()) std::exit(1);
}

}  // namespace quillet::cli
