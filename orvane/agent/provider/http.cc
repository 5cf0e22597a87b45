/*
 * Sends one JSON POST through libcurl and hands the response to a ResponseHandler as it arrives.
 * Post drives the transfer on the calling thread; curl calls onHeader and onBody, which share an
 * Exchange and turn the raw response into one OnStatus followed by OnBody calls. A handler that
 * returns false ends the transfer early, and Post reports that as success. PostStream builds on
 * this: a 2xx body goes to the sink piece by piece, while another body is collected and becomes a
 * status error.
 */
#include "orvane/agent/provider/http.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include <fmt/format.h>

namespace orvane::agent::provider {
namespace {

void initCurlOnce() {
  // curl_global_init is not thread-safe in every libcurl build; a function
  // local static gives us exactly one call before any handle exists.
  static const bool initialized = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)initialized;
}

// The state of one transfer, reached by both callbacks through their user pointer. status belongs
// to the header block being read; head_done is set once OnStatus has been called and keeps it from
// being called twice.
struct Exchange {
  ResponseHandler* handler = nullptr;
  int status = 0;
  bool head_done = false;
  bool handler_stopped = false;  // the handler ended the exchange on purpose
};

// Called by curl once per header line. A return value other than the line's length makes curl
// abort the transfer.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  // A status line starts a new block, so the code of an earlier one, such as 100, is dropped
  // first. For "HTTP/1.1 200 OK" the digits build up as 2, 20, 200 and stop at the blank.
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 200 OK", "HTTP/2 200": the code follows the first blank.
    ex->status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        ex->status = ex->status * 10 + (line[i] - '0');
      }
    }
    return line.size();
  }
  if (line == "\r\n" || line == "\n") {
    // End of one header block. Informational responses (1xx) are followed by
    // another block; the final response's status is the one we report.
    if (ex->status >= 200 && !ex->head_done) {
      ex->head_done = true;
      if (!ex->handler->OnStatus(ex->status)) {
        ex->handler_stopped = true;
        return 0;  // aborts the transfer
      }
    }
  }
  return line.size();
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::size_t len = size * n;
  if (!ex->head_done) {
    // No final status was seen (a malformed response); treat what we have.
    ex->head_done = true;
    if (!ex->handler->OnStatus(ex->status)) {
      ex->handler_stopped = true;
      return 0;
    }
  }
  if (len == 0) return 0;
  if (!ex->handler->OnBody(std::string_view(data, len))) {
    // Marks the abort as wanted, since curl itself reports the short return as a write error.
    ex->handler_stopped = true;
    return 0;
  }
  return len;
}

// A line break in a header would end its line early and turn the rest into another header.
bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Owns the handle on each return path of Post. It must not be copied, as both copies would free
// the same handle.
struct CurlEasy {
  CURL* h = curl_easy_init();
  ~CurlEasy() {
    if (h != nullptr) curl_easy_cleanup(h);
  }
};
struct CurlMulti {
  CURLM* h = curl_multi_init();
  ~CurlMulti() {
    if (h != nullptr) curl_multi_cleanup(h);
  }
};
struct CurlList {
  curl_slist* h = nullptr;
  ~CurlList() { curl_slist_free_all(h); }
  bool Append(const std::string& line) {
    curl_slist* next = curl_slist_append(h, line.c_str());
    // On failure curl leaves the old list intact, so h keeps it and the destructor still frees it.
    if (next == nullptr) return false;
    h = next;
    return true;
  }
};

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
std::string describeCurlFailure(CURLcode code, long os_errno, const char* errbuf) {
  // The buffer holds the more specific text when curl filled it; otherwise the general text for
  // the code is used.
  std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(code);
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
  if (code == CURLE_OPERATION_TIMEDOUT) return "timeout: " + detail;
  if (code == CURLE_COULDNT_CONNECT && os_errno == ECONNREFUSED) {
    return "connection refused: " + detail;
  }
  return detail;
}

}  // namespace

base::Status ValidateURL(const std::string& url) {
  initCurlOnce();
  CURLU* u = curl_url();
  if (u == nullptr) return base::Fail(base::Error("out of memory"));
  // With no flags set curl does not guess a scheme, so "example.com/x" is refused.
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  char* scheme = nullptr;
  if (rc == CURLUE_OK) rc = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
  // Copied before curl_free releases the string; scheme is still null when parsing failed.
  std::string sch = scheme != nullptr ? scheme : "";
  curl_free(scheme);
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) {
    return base::Fail(base::Errorf("parse \"{}\": {}", url, curl_url_strerror(rc)));
  }
  // curl may know further schemes, such as ftp, that parse well but cannot be used here.
  if (sch != "http" && sch != "https") {
    return base::Fail(base::Errorf("unsupported protocol scheme \"{}\"", sch));
  }
  return {};
}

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
  initCurlOnce();
  for (const auto& h : req.headers) {
    // The value is not quoted: it may be a credential.
    if (hasLineBreak(h.name) || hasLineBreak(h.value)) {
      return base::Fail(transportError(
          req, fmt::format("invalid header field value for \"{}\"", h.name), 0, false, false,
          nullptr));
    }
  }
  // A context cancelled beforehand fails here, before a connection is opened.
  if (ctx.Cancelled()) {
    base::Error cause = ctx.Err().value_or(base::ErrCanceled);
    return base::Fail(transportError(req, cause.message(), 0, false, true, &cause));
  }

  CurlEasy easy;
  CurlMulti multi;
  CurlList headers;
  if (easy.h == nullptr || multi.h == nullptr) {
    return base::Fail(transportError(req, "cannot create a transfer", 0, false, false, nullptr));
  }
  // The empty "Expect:" stops curl from adding "Expect: 100-continue" to larger bodies and waiting
  // for the server's go-ahead.
  bool ok = headers.Append("Content-Type: application/json") && headers.Append("Expect:");
  for (const auto& h : req.headers) {
    // "Name;" is curl's way of sending a header with an empty value.
    ok = ok && headers.Append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  if (!ok) return base::Fail(transportError(req, "out of memory", 0, false, false, nullptr));

  Exchange ex;
  ex.handler = &handler;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* e = easy.h;
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for its time limits, which would not suit a process with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  // curl does not copy the body, so req must stay unchanged until the transfer ends. The explicit
  // size below lets the body contain zero bytes.
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.h);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  // The limit covers the whole transfer, including the time a stream stays open. Zero or less sets
  // no limit.
  if (req.timeout.count() > 0) {
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  }
  curl_multi_add_handle(multi.h, e);

  bool canceled = false;
  std::optional<CURLcode> result;
  std::string multi_failure;
  {
    // Wakes the poll below the moment the context is cancelled.
    CURLM* m = multi.h;
    // curl_multi_wakeup may be called from another thread. A wake-up that comes before the poll
    // makes the next poll return at once, so it is not lost. Leaving the block destroys the
    // callback and waits for one still running, so m is not used after its cleanup.
    std::stop_callback wake(ctx.Done(), [m] { curl_multi_wakeup(m); });
    for (;;) {
      if (ctx.Cancelled()) {
        canceled = true;
        break;
      }
      int running = 0;
      CURLMcode mc = curl_multi_perform(m, &running);
      if (mc != CURLM_OK) {
        multi_failure = curl_multi_strerror(mc);
        break;
      }
      int queued = 0;
      // The outcome of the transfer comes only through this queue; curl_multi_perform reports just
      // the state of the multi handle.
      while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
      if (result || running == 0) break;
      // Sleeps until there is network activity, a wake-up or a timer of curl's own, for one second
      // at most.
      mc = curl_multi_poll(m, nullptr, 0, 1000, nullptr);
      if (mc != CURLM_OK) {
        multi_failure = curl_multi_strerror(mc);
        break;
      }
    }
  }
  curl_multi_remove_handle(multi.h, e);

  if (canceled) {
    base::Error cause = ctx.Err().value_or(base::ErrCanceled);
    return base::Fail(transportError(req, cause.message(), 0, false, true, &cause));
  }
  if (!multi_failure.empty()) {
    return base::Fail(transportError(req, multi_failure, 0, false, false, nullptr));
  }
  CURLcode code = result.value_or(CURLE_OK);
  if (code == CURLE_OK) {
    if (!ex.head_done) {
      // A response with neither headers nor body still has a status.
      ex.head_done = true;
      handler.OnStatus(ex.status);
    }
    return {};
  }
  // The handler knows why it stopped, so its caller has to look there for the reason, as the
  // Gemini client does with its stream_err.
  if (ex.handler_stopped) return {};
  // curl uses one code for all failed connects; the system's error number is what singles out a
  // refusal.
  long os_errno = 0;
  curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os_errno);
  return base::Fail(transportError(req, describeCurlFailure(code, os_errno, errbuf), code,
                                   code == CURLE_OPERATION_TIMEDOUT, false, nullptr));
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
