// A one-line progress indicator for the minutes a model may take: a spinner
// with the elapsed seconds, redrawn in place on standard error. It is meant
// only for a terminal; the ai commands start it when standard error is one.
#ifndef QUILLET_SRC_CLI_AI_PROGRESS_H_
#define QUILLET_SRC_CLI_AI_PROGRESS_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace quillet::cli {

class Progress {
 public:
  using Writer = std::function<void(std::string_view)>;

  // Draws "\r  <frame> <message> (<n>s)" at once and then every tenth of a
  // second through `write`, from a thread of its own, until Stop.
  Progress(std::string message, Writer write);
  // Stops.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Ends the drawing and erases the line ("\r" then erase-to-end-of-line),
  // so that whatever is written next starts on a clean line. Idempotent.
  void Stop();

  // The line drawn for frame `n` after `elapsed`, without the leading "\r".
  static std::string Line(std::string_view message, int n, std::chrono::seconds elapsed);

 private:
  void run(std::stop_token stop);

  std::string message_;
  Writer write_;
  std::chrono::steady_clock::time_point start_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool stopped_ = false;
  std::jthread thread_;
};

}  // namespace quillet::cli

#endif  // QUILLET_SRC_CLI_AI_PROGRESS_H_
