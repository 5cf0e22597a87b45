/*
 * Cuts a byte stream into lines, holding an unfinished line in partial_ between calls to Feed
 * until its line feed or Finish arrives. Once stopped_ is set, by the handler or by an overlong
 * line, neither method delivers more.
 */
#include "orvane/agent/provider/lines.h"

namespace orvane::agent::provider {

bool LineReader::deliver(std::string_view l) {
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  if (!handler_(l)) stopped_ = true;
  return !stopped_;
}

bool LineReader::Feed(std::string_view bytes) {
  while (!stopped_ && !bytes.empty()) {
    std::size_t nl = bytes.find('\n');
    std::string_view piece = bytes.substr(0, nl);
    std::size_t len = partial_.size() + piece.size();
    bool terminated = nl != std::string_view::npos;
    bool ends_cr = !piece.empty() ? piece.back() == '\r' : (!partial_.empty() && partial_.back() == '\r');
    // An unterminated line may still be followed by the "\r\n" that ends it.
    std::size_t allowed = max_ + (terminated ? (ends_cr ? 1 : 0) : 1);
    if (len > allowed) {
      overflowed_ = true;
      stopped_ = true;
      partial_.clear();
      break;
    }
    if (!terminated) {
      partial_.append(piece);
      break;
    }
    bytes.remove_prefix(nl + 1);
    // With nothing pending, the line is passed as a view into the caller's bytes, without a copy.
    if (partial_.empty()) {
      deliver(piece);
    } else {
      partial_.append(piece);
      std::string whole = std::move(partial_);
      partial_.clear();
      deliver(whole);
    }
  }
  return !stopped_;
}

void LineReader::Finish() {
  if (stopped_ || partial_.empty()) return;
  std::string whole = std::move(partial_);
  partial_.clear();
  // Feed lets one extra byte wait for a possible "\r". With a limit of 8, "123456789" gets through
  // Feed unterminated and is refused here.
  std::size_t len = whole.size() - (whole.back() == '\r' ? 1 : 0);
  if (len > max_) {
    overflowed_ = true;
    stopped_ = true;
    return;
  }
  deliver(whole);
}

}  // namespace orvane::agent::provider
