// An incremental reader of newline-delimited records (JSON lines).
//
// Bytes go in as they arrive; each line, without its "\n" (and a "\r" before
// it), is handed to the handler. A final line without a line feed is handed
// over by Finish. A line longer than the limit ends reading: Overflowed()
// then reports it and nothing more is delivered.
#ifndef ORVANE_AGENT_PROVIDER_LINES_H_
#define ORVANE_AGENT_PROVIDER_LINES_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace orvane::agent::provider {

// The longest line a stream may carry, its terminator not counted.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

class LineReader {
 public:
  // Returns false to stop reading.
  using Handler = std::function<bool(std::string_view line)>;

  explicit LineReader(Handler handler, std::size_t max_line = kMaxLineBytes)
      : handler_(std::move(handler)), max_(max_line) {}

  // Consumes `bytes`. False once reading has ended (the handler stopped or a
  // line was too long); later calls then do nothing.
  bool Feed(std::string_view bytes);

  // The stream has ended: delivers a final unterminated line, if any.
  void Finish();

  bool Overflowed() const { return overflowed_; }

 private:
  bool deliver(std::string_view l);

  Handler handler_;
  std::size_t max_;
  std::string partial_;
  bool stopped_ = false;
  bool overflowed_ = false;
};

}  // namespace orvane::agent::provider

#endif  // ORVANE_AGENT_PROVIDER_LINES_H_
