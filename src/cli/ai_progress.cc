/*
 * Draws a spinner line from a worker thread and erases it on Stop. The constructor draws frame 0
 * itself and then starts the worker; Stop joins the worker before erasing, so no late frame can
 * follow the erasure.
 */
#include "src/cli/ai_progress.h"

#include <fmt/format.h>

namespace quillet::cli {
namespace {

constexpr std::string_view kFrames[] = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr auto kInterval = std::chrono::milliseconds(100);
constexpr std::string_view kEraseLine = "\r\033[K";

}  // namespace

Progress::Progress(std::string message, Writer write)
    : message_(std::move(message)), write_(std::move(write)), start_(std::chrono::steady_clock::now()) {
  write_("\r" + Line(message_, 0, std::chrono::seconds(0)));
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

Progress::~Progress() { Stop(); }

std::string Progress::Line(std::string_view message, int n, std::chrono::seconds elapsed) {
  constexpr int kCount = static_cast<int>(std::size(kFrames));
  // The double remainder keeps the index in 0 to 9 for a negative n as well: -1 gives 9.
  return fmt::format("  {} {} ({}s)", kFrames[((n % kCount) + kCount) % kCount], message, elapsed.count());
}

void Progress::run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  for (int n = 1;; ++n) {
    // The predicate is constant, so the wait ends on the interval or on a stop request, which
    // wakes it early. It releases mu_ meanwhile, letting Stop take it.
    cv_.wait_for(lock, stop, kInterval, [] { return false; });
    if (stop.stop_requested()) return;
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_);
    write_("\r" + Line(message_, n, elapsed));
  }
}

void Progress::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  // Done after releasing mu_: the worker must retake it to leave its wait, so joining under the
  // lock would hang.
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  write_(kEraseLine);
}

}  // namespace quillet::cli
