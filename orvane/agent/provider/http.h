// A small streaming HTTP client on libcurl for the provider adapters.
//
// One exchange is one POST with a JSON body. The response is handed to a
// ResponseHandler on the calling thread as it arrives: first the status of
// the final response, then the body piece by piece, so a parser can turn a
// server-sent-event or newline-delimited stream into deltas while the model
// is still writing. TLS peers are always verified, only http and https are
// spoken, and cancelling the context aborts the transfer at once (the
// context's done signal wakes the transfer loop; nothing waits for a poll
// interval to notice).
// Apart from the request's own optional limit nothing times out.
#ifndef ORVANE_AGENT_PROVIDER_HTTP_H_
#define ORVANE_AGENT_PROVIDER_HTTP_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/context.h"
#include "orvane/base/error.h"

namespace orvane::agent::provider {

struct HTTPHeader {
  std::string name;
  std::string value;
};

struct HTTPRequest {
  std::string url;
  // Sent as given, after "Content-Type: application/json". A value holding a
  // line break is refused before anything is sent.
  std::vector<HTTPHeader> headers;
  std::string body;
  // Limit for the whole exchange (connecting, headers and body); zero: none.
  std::chrono::milliseconds timeout{0};
  // Texts that must never appear in an error message (API keys, tokens): an
  // error body that echoes one has it replaced by "[redacted]".
  std::vector<std::string> secrets;
};

// Detail of the error of an exchange whose status was not 2xx.
struct HTTPStatusError : base::ErrorDetail {
  HTTPStatusError(int status, std::string body) : Status(status), Body(std::move(body)) {}
  int Status;
  std::string Body;  // the error body as received (at most kMaxErrorBody bytes)
};

// Detail of the error of a failed transport: connecting, TLS, reading, the
// time limit, or cancellation.
struct TransportError : base::ErrorDetail {
  TransportError(int curl_code, bool timed_out, bool canceled)
      : CurlCode(curl_code), TimedOut(timed_out), Canceled(canceled) {}
  int CurlCode;  // the libcurl result code, 0 for a cancellation
  bool TimedOut;
  bool Canceled;
};

// How much of an error body is kept.
inline constexpr std::size_t kMaxErrorBody = 1 << 20;

// Receives one response. Called on the thread that runs Post, never
// concurrently.
class ResponseHandler {
 public:
  virtual ~ResponseHandler() = default;
  // The final response's status is known. Returning false ends the exchange
  // without reading the body.
  virtual bool OnStatus(int status) = 0;
  // The next piece of the body. Returning false stops reading; the exchange
  // then ends without an error.
  virtual bool OnBody(std::string_view data) = 0;
};

// Sends one POST and runs the handler until the exchange ends. Success when
// the body was read to its end or the handler ended the exchange; otherwise a
// transport error whose text is `Post "<url>": <reason>` (the reason holds
// "connection refused" or "timeout" where those are the cause) with a
// TransportError detail; a cancelled context gives the reason "context
// canceled" and the context's error as the cause.
base::Status Post(const base::Context& ctx, const HTTPRequest& req, ResponseHandler& handler);

// Makes the error of a non-2xx response: `POST "<url>": <status> <reason>`,
// with the HTTPStatusError detail and `secrets` redacted from the text.
base::Error NewStatusError(const HTTPRequest& req, int status, std::string body,
                           std::string_view reason);

// The common shape for streaming APIs: a 2xx body goes to `sink` piece by
// piece (sink returns false to stop); any other status reads the error body
// and fails with NewStatusError, its reason made by `describe` from the
// status and body.
using BodySink = std::function<bool(std::string_view)>;
using StatusDescriber = std::function<std::string(int status, std::string_view body)>;
base::Status PostStream(const base::Context& ctx, const HTTPRequest& req, const BodySink& sink,
                        const StatusDescriber& describe);

// Checks that `url` is an absolute http or https address curl can use.
base::Status ValidateURL(const std::string& url);

// `text` with every occurrence of each non-empty secret replaced by
// "[redacted]".
std::string Redact(std::string text, const std::vector<std::string>& secrets);

}  // namespace orvane::agent::provider

#endif  // ORVANE_AGENT_PROVIDER_HTTP_H_
