// One HTTP exchange on libcurl: the transfer engine under every request the
// program makes (the agent library's provider client and quillet's own
// client are two front ends on it that word requests and errors their way).
//
//   HTTPTransfer t;
//   t.method = "POST";
//   t.url = url;
//   t.header_lines = {"Content-Type: application/json"};
//   t.body = json;
//   t.send_body = true;
//   HTTPOutcome out = PerformHTTP(&ctx, t, receiver);
//
// Only http and https are spoken (also after a redirect), TLS peers and host
// names are always verified, and no signal is used. The exchange runs on the
// calling thread; the receiver is called on it, never concurrently. With a
// context, cancelling it aborts the transfer at once: its done signal wakes
// the transfer loop, nothing waits for a poll interval to notice. Apart from
// the transfer's own optional limit nothing times out.
//
// The engine words no error: PerformHTTP reports how the exchange ended and
// what libcurl said, and each front end turns that into its own error text.
#ifndef ORVANE_BASE_HTTP_H_
#define ORVANE_BASE_HTTP_H_

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/context.h"

namespace orvane::base {

// Header name/value pairs in the order they came, names as sent.
using HTTPHeaders = std::vector<std::pair<std::string, std::string>>;

struct HTTPTransfer {
  std::string method = "GET";
  std::string url;
  // Request header lines as libcurl takes them ("Name: value"; "Name:"
  // removes a header libcurl would add; "Name;" sends an empty value).
  std::vector<std::string> header_lines;
  std::string body;
  // Sends `body` (possibly empty) as the request body.
  bool send_body = false;
  // Limit for the whole exchange (connecting, headers and body); zero: none.
  std::chrono::milliseconds timeout{0};
  // Follows redirects, at most ten (as Go's client does).
  bool follow_redirects = false;
  // Hosts never reached through a proxy (libcurl's CURLOPT_NOPROXY); empty:
  // libcurl's own reading of the environment.
  std::string no_proxy;
};

// Receives one response.
class HTTPReceiver {
 public:
  virtual ~HTTPReceiver() = default;
  // The final response's status and headers are known (after redirects that
  // were followed and informational 1xx answers). Returning false ends the
  // exchange without reading the body.
  virtual bool OnResponse(int status, const HTTPHeaders& headers) = 0;
  // The next piece of the body. Returning false ends the exchange.
  virtual bool OnBody(std::string_view data) = 0;
};

// How an exchange ended.
struct HTTPOutcome {
  enum class End {
    kComplete,     // the body was read to its end
    kStopped,      // the receiver ended the exchange
    kCanceled,     // the context was cancelled
    kNoTransfer,   // libcurl could not create a transfer
    kOutOfMemory,  // a header line could not be added
    kCurlFailed,   // libcurl ended the transfer with curl_code
    kMultiFailed,  // libcurl's transfer loop failed (multi_message)
  };
  End end = End::kComplete;
  int curl_code = 0;         // kCurlFailed: the CURLcode
  long os_errno = 0;         // kCurlFailed: errno of the last failed system call
  std::string curl_message;  // kCurlFailed: curl_easy_strerror(curl_code)
  std::string error_buffer;  // kCurlFailed: libcurl's detailed text, may be empty
  std::string multi_message;  // kMultiFailed: curl_multi_strerror
  // kComplete and kStopped: the address that produced the final answer.
  std::string url;
};

// Runs one exchange. `ctx` may be null: the exchange then runs until it ends
// by itself or reaches its limit.
HTTPOutcome PerformHTTP(const Context* ctx, const HTTPTransfer& transfer, HTTPReceiver& receiver);

// Checks that `url` is an absolute http or https address libcurl can use.
// Errors: `parse "<url>": <libcurl's reason>`, `unsupported protocol scheme
// "<scheme>"`.
Status ValidateHTTPURL(const std::string& url);

}  // namespace orvane::base

#endif  // ORVANE_BASE_HTTP_H_
