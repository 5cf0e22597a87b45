/*
 * Splits arbitrary byte pieces into lines and gathers their fields into events for the handler.
 * Feed finds line ends and keeps an unfinished line in partial_, line() stores fields, and a blank
 * line makes dispatch() call the handler. Once the handler returns false, stopped_ makes further
 * input a no-op. Finish comes last and moves leftover data to pending_.
 */
#include "orvane/agent/provider/sse.h"

namespace orvane::agent::provider {

bool SSEReader::Feed(std::string_view bytes) {
  if (stopped_) return false;
  if (!started_) {
    // A leading UTF-8 byte order mark is not part of the first line.
    std::string_view bom = "\xEF\xBB\xBF";
    std::string probe = partial_ + std::string(bytes.substr(0, 3));
    if (probe.size() < 3 && bom.starts_with(probe)) {
      partial_ = probe;
      return true;
    }
    started_ = true;
    if (probe.starts_with(bom)) {
      // The mark may be split: with EF held from an earlier piece, only the 2 bytes BB BF are
      // removed from this one.
      std::size_t from_partial = partial_.size();
      partial_.clear();
      bytes.remove_prefix(3 - from_partial);
    }
  }
  std::size_t i = 0;
  // An empty piece must leave after_cr_ set, or the LF of a split CRLF would later count as a
  // blank line.
  if (after_cr_ && !bytes.empty()) {
    if (bytes[0] == '\n') i = 1;
    after_cr_ = false;
  }
  while (i < bytes.size() && !stopped_) {
    std::size_t end = bytes.find_first_of("\r\n", i);
    if (end == std::string_view::npos) {
      partial_.append(bytes.substr(i));
      break;
    }
    std::string_view piece = bytes.substr(i, end - i);
    if (partial_.empty()) {
      line(piece);
    } else {
      partial_.append(piece);
      std::string whole = std::move(partial_);
      partial_.clear();
      line(whole);
    }
    if (bytes[end] == '\r') {
      if (end + 1 < bytes.size()) {
        i = bytes[end + 1] == '\n' ? end + 2 : end + 1;
      } else {
        after_cr_ = true;
        i = end + 1;
      }
    } else {
      i = end + 1;
    }
  }
  return !stopped_;
}

bool SSEReader::Finish() {
  // Taken before the state is reset below.
  bool cut = !partial_.empty() || in_event_;
  if (!partial_.empty() && !stopped_) {
    // An unterminated last line still counts as a field for Pending().
    std::string last = std::move(partial_);
    line(last);
  }
  pending_ = has_data_ ? data_ : std::string();
  partial_.clear();
  in_event_ = false;
  has_data_ = false;
  data_.clear();
  event_.clear();
  return cut && !stopped_;
}

void SSEReader::line(std::string_view l) {
  if (l.empty()) {
    dispatch();
    return;
  }
  // Set for comments too, so a stream ending right after a comment line counts as cut.
  in_event_ = true;
  if (l[0] == ':') return;  // comment
  std::string_view field = l, value;
  if (auto colon = l.find(':'); colon != std::string_view::npos) {
    field = l.substr(0, colon);
    value = l.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    // Tests has_data_, not data_, so an empty first data line still gets its line feed.
    if (has_data_) data_.push_back('\n');
    data_.append(value);
    has_data_ = true;
  } else if (field == "event") {
    event_ = value;
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) id_ = value;
  }
}

void SSEReader::dispatch() {
  in_event_ = false;
  if (!has_data_) {
    event_.clear();
    return;
  }
  // id_ is copied, not moved, so it carries over to later events; type and data start afresh.
  SSEEvent ev{std::move(event_), std::move(data_), id_};
  event_.clear();
  data_.clear();
  has_data_ = false;
  if (!handler_(ev)) stopped_ = true;
}

}  // namespace orvane::agent::provider
