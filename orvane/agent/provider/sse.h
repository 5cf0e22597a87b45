// An incremental reader of server-sent events (the text/event-stream format).
//
// Bytes go in as they arrive, in pieces of any size; each complete event is
// handed to the handler. Lines end with CRLF, LF or a lone CR; lines starting
// with ':' are comments; "data" lines accumulate (joined by line feeds);
// "event" and "id" set the event's type and identifier; other fields are
// ignored. An event is dispatched at the blank line that ends it, and only
// when it has data. A stream that ends inside an event drops that event;
// Finish says whether this happened, so a client can treat the cut as a
// failure.
#ifndef ORVANE_AGENT_PROVIDER_SSE_H_
#define ORVANE_AGENT_PROVIDER_SSE_H_

#include <functional>
#include <string>
#include <string_view>

namespace orvane::agent::provider {

struct SSEEvent {
  std::string event;  // the "event" field; empty when the event had none
  std::string data;   // the data lines joined by "\n"
  std::string id;
};

class SSEReader {
 public:
  // Returns false to stop reading.
  using Handler = std::function<bool(const SSEEvent&)>;

  explicit SSEReader(Handler handler) : handler_(std::move(handler)) {}

  // Consumes `bytes`. False once the handler has asked to stop; later calls
  // then do nothing.
  bool Feed(std::string_view bytes);

  // The stream has ended. True when it ended inside an event (a partial line
  // or fields not yet ended by a blank line); that event is not dispatched,
  // but its data so far (complete data lines, and a final unterminated one)
  // stays readable through Pending().
  bool Finish();

  // After Finish: the data of the event the stream ended inside.
  const std::string& Pending() const { return pending_; }

 private:
  void line(std::string_view l);
  void dispatch();

  Handler handler_;
  std::string partial_;     // an unterminated line
  bool after_cr_ = false;   // the last byte was a CR; a following LF belongs to it
  bool started_ = false;    // past a possible byte order mark
  bool stopped_ = false;
  bool in_event_ = false;   // fields seen since the last blank line
  std::string event_, data_, id_;
  std::string pending_;
  bool has_data_ = false;
};

}  // namespace orvane::agent::provider

#endif  // ORVANE_AGENT_PROVIDER_SSE_H_
