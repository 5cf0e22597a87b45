#include "orvane/agent/provider/http.h"

#include <curl/curl.h>

#include <cerrno>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "orvane/base/http.h"

namespace orvane::agent::provider {
namespace {

// A line break in a header would end its line early and turn the rest into another header.
bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Builds the text as Post "<url>": <reason> and redacts it as a whole, so a secret in either half
// is removed. cause, when given, stays reachable beneath the error, which is how a caller
// recognises a cancellation.
base::Error transportError(const HTTPRequest& req, std::string reason, int code, bool timed_out,
                           bool canceled, const base::Error* cause) {
  std::string text = Redact(fmt::format("Post \"{}\": {}", req.url, reason), req.secrets);
  auto detail = std::make_shared<const TransportError>(code, timed_out, canceled);
  return base::Error::Make(std::move(text), cause, nullptr, std::move(detail));
}

// The reason of a failed transfer in the words callers test for: connection
// refusals and time limits are named the way Go's net/http names them.
std::string describeCurlFailure(const base::HTTPOutcome& out) {
  std::string detail = !out.error_buffer.empty() ? out.error_buffer : out.curl_message;
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  if (out.curl_code == CURLE_OPERATION_TIMEDOUT) return "timeout: " + detail;
  if (out.curl_code == CURLE_COULDNT_CONNECT && out.os_errno == ECONNREFUSED) {
    return "connection refused: " + detail;
  }
  return detail;
}

// The engine's receiver for a ResponseHandler.
class Receiver : public base::HTTPReceiver {
 public:
  explicit Receiver(ResponseHandler& handler) : handler_(handler) {}
  bool OnResponse(int status, const base::HTTPHeaders&) override { return handler_.OnStatus(status); }
  bool OnBody(std::string_view data) override { return handler_.OnBody(data); }

 private:
  ResponseHandler& handler_;
};

}  // namespace

base::Status ValidateURL(const std::string& url) { return base::ValidateHTTPURL(url); }

std::string Redact(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    // An empty secret would match at every position, and the loop would not end.
    if (secret.empty()) continue;
    for (std::size_t pos = text.find(secret); pos != std::string::npos;
         pos = text.find(secret, pos)) {
      text.replace(pos, secret.size(), "[redacted]");
      // Continues behind the inserted mark, so a secret that is itself part of "[redacted]" is not
      // replaced again without end.
      pos += std::string_view("[redacted]").size();
    }
  }
  return text;
}

base::Status Post(const base::Context& ctx, const HTTPRequest& req, ResponseHandler& handler) {
  for (const auto& h : req.headers) {
    // The value is not quoted: it may be a credential.
    if (hasLineBreak(h.name) || hasLineBreak(h.value)) {
      return base::Fail(transportError(
          req, fmt::format("invalid header field value for \"{}\"", h.name), 0, false, false,
          nullptr));
    }
  }

  base::HTTPTransfer transfer;
  transfer.method = "POST";
  transfer.url = req.url;
  transfer.header_lines = {"Content-Type: application/json", "Expect:"};
  for (const auto& h : req.headers) {
    // "Name;" is curl's way of sending a header with an empty value.
    transfer.header_lines.push_back(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  transfer.body = req.body;
  transfer.send_body = true;
  transfer.timeout = req.timeout;

  Receiver receiver(handler);
  const base::HTTPOutcome out = base::PerformHTTP(&ctx, transfer, receiver);
  using End = base::HTTPOutcome::End;
  switch (out.end) {
    case End::kComplete:
    case End::kStopped:
      return {};
    case End::kCanceled: {
      base::Error cause = ctx.Err().value_or(base::ErrCanceled);
      return base::Fail(transportError(req, cause.message(), 0, false, true, &cause));
    }
    case End::kNoTransfer:
      return base::Fail(transportError(req, "cannot create a transfer", 0, false, false, nullptr));
    case End::kOutOfMemory:
      return base::Fail(transportError(req, "out of memory", 0, false, false, nullptr));
    case End::kMultiFailed:
      return base::Fail(transportError(req, out.multi_message, 0, false, false, nullptr));
    case End::kCurlFailed:
      break;
  }
  return base::Fail(transportError(req, describeCurlFailure(out), out.curl_code,
                                   out.curl_code == CURLE_OPERATION_TIMEDOUT, false, nullptr));
}

// Gives, for example, POST "<url>": 400 INVALID_ARGUMENT: bad key. The body kept in the detail is
// redacted as well, since a server may repeat the credential it was sent.
base::Error NewStatusError(const HTTPRequest& req, int status, std::string body,
                           std::string_view reason) {
  std::string text = fmt::format("POST \"{}\": {}", req.url, status);
  if (!reason.empty()) text += fmt::format(" {}", reason);
  text = Redact(std::move(text), req.secrets);
  auto detail = std::make_shared<const HTTPStatusError>(status, Redact(std::move(body), req.secrets));
  return base::Error::Make(std::move(text), nullptr, nullptr, std::move(detail));
}

namespace {

// Splits the response by status: a 2xx body goes to the sink, whose false ends the transfer, and
// another body is gathered for the error text. It keeps only a reference to the sink, which must
// outlive it.
class StreamHandler : public ResponseHandler {
 public:
  explicit StreamHandler(const BodySink& sink) : sink_(sink) {}
  bool OnStatus(int status) override {
    status_ = status;
    return true;
  }
  bool OnBody(std::string_view data) override {
    if (status_ >= 200 && status_ < 300) return sink_(data);
    // Past the limit the rest is read and dropped. The test also keeps the subtraction below from
    // wrapping around.
    if (error_body_.size() < kMaxErrorBody) {
      error_body_.append(data.substr(0, kMaxErrorBody - error_body_.size()));
    }
    return true;
  }
  int status() const { return status_; }
  std::string& error_body() { return error_body_; }

 private:
  const BodySink& sink_;
  int status_ = 0;
  std::string error_body_;
};

}  // namespace

base::Status PostStream(const base::Context& ctx, const HTTPRequest& req, const BodySink& sink,
                        const StatusDescriber& describe) {
  StreamHandler h(sink);
  auto st = Post(ctx, req, h);
  // A transport failure comes first, because the status may then be missing or belong to a
  // response that broke off.
  if (!st) return st;
  if (h.status() >= 200 && h.status() < 300) return {};
  // Must run before the body is moved into the error on the next line.
  std::string reason = describe ? describe(h.status(), h.error_body()) : std::string();
  return base::Fail(NewStatusError(req, h.status(), std::move(h.error_body()), reason));
}

}  // namespace orvane::agent::provider
