// A small HTTP client on libcurl for the few requests the program makes
// (release queries, archive and executable downloads, model providers).
//
//   auto resp = base::HttpGet("https://api.github.com/repos/o/r/releases/latest");
//   if (!resp) return Fail(Wrap(resp.error(), "failed to query latest release"));
//   if (resp->status != 200) ...
//
// Every request follows redirects (at most ten, as Go's client does), speaks
// only http and https (also after a redirect), and verifies TLS peers and
// host names against the system's certificate store. There is no time limit
// unless the request sets one. Proxies come from the usual environment
// variables (http_proxy, https_proxy, no_proxy); loopback addresses are never
// proxied.
//
// A transport failure (no connection, TLS failure, a broken transfer, a time
// limit reached) is an error whose message names the method and address and
// the cause, as Go's client words it:
//   Get "http://127.0.0.1:1/x": Couldn't connect to server: Failed to connect to 127.0.0.1 port 1 ...
// Any answer that arrives, whatever its status, is a success of the call; the
// caller judges the status.
#ifndef QUILLET_SRC_BASE_HTTP_H_
#define QUILLET_SRC_BASE_HTTP_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/base/error.h"

namespace quillet::base {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Extra request headers, sent in this order.
  HttpHeaders headers;
  // Sent as the request body when not empty (or when method is POST/PUT).
  std::string body;
  // Zero: no limit on the whole exchange.
  std::chrono::milliseconds timeout{0};
};

struct HttpResponse {
  int status = 0;
  // The final answer's headers (after redirects), names as sent.
  HttpHeaders headers;
  std::string body;
  // The address that produced the final answer (differs from the request's
  // after a redirect).
  std::string url;

  // The first header with this name (compared without regard to case).
  std::optional<std::string> Header(std::string_view name) const;
};

// Receives the body of the final answer piece by piece, in order. Returning
// an error aborts the transfer; the call then fails with that error as is.
using HttpBodySink = std::function<Status(std::string_view chunk)>;

// Performs `req` and hands the body to `sink` as it arrives. The returned
// response carries the status, headers and address but an empty body.
Result<HttpResponse> HttpStream(const HttpRequest& req, const HttpBodySink& sink);

// Performs `req` and collects the whole body.
Result<HttpResponse> HttpDo(const HttpRequest& req);

// GET `url`, collecting the body.
Result<HttpResponse> HttpGet(std::string_view url);

// GET `url`, streaming the body to `sink`. The returned response has an
// empty body.
Result<HttpResponse> HttpGet(std::string_view url, const HttpBodySink& sink);

// POST `json` to `url` with Content-Type application/json and the extra
// headers given, collecting the answer.
Result<HttpResponse> HttpPostJSON(std::string_view url, std::string_view json,
                                  const HttpHeaders& headers = {});

}  // namespace quillet::base

#endif  // QUILLET_SRC_BASE_HTTP_H_
