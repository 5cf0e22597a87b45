/*
 * Performs HTTP requests through the orvane transfer engine and turns its outcome into a response
 * or an error. Every request ends in HttpStream, which feeds body chunks to a sink; HttpDo
 * supplies a sink that gathers them in memory. The status code is not judged here, so a 404 comes
 * back as a response and callers must check it.
 */
#include "src/base/http.h"

#include <cctype>
#include <cstdlib>
#include <optional>

#include "orvane/base/http.h"

namespace quillet::base {
namespace {

// Equal lengths are established first, so indexing b with a's positions stays in range. The casts
// matter because tolower is undefined for negative char values.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The result points into the caller's text and must not outlive it.
std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Go's client never proxies loopback addresses; libcurl would, when a proxy
// variable is set, so the loopback names are added to the user's exclusions.
std::string noProxyList() {
  const char* env = std::getenv("no_proxy");
  // An empty no_proxy counts as unset, so the upper-case variable is still consulted.
  if (env == nullptr || *env == '\0') env = std::getenv("NO_PROXY");
  std::string list = env != nullptr ? std::string(trimSpace(env)) : std::string();
  // libcurl treats "*" as a wildcard only when it is the entire list, so appending names would
  // cancel it.
  if (list == "*") return list;
  if (!list.empty()) list += ",";
  list += "localhost,127.0.0.1,::1";
  return list;
}

// Go's url.Error prints the method as "Get", "Post", ...
std::string opName(std::string_view method) {
  // "POST" becomes "Post": the first character is kept as given and the rest lowered.
  std::string op(method);
  for (size_t i = 1; i < op.size(); ++i) op[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(op[i])));
  return op;
}

// The engine's receiver: keeps the final answer's headers and hands the body
// to the sink; a sink error ends the transfer and is kept.
class Receiver : public orvane::base::HTTPReceiver {
 public:
  explicit Receiver(const HttpBodySink& sink) : sink_(sink) {}
  bool OnResponse(int status, const HttpHeaders& headers) override {
    status_ = status;
    headers_ = headers;
    return true;
  }
  bool OnBody(std::string_view data) override {
    if (auto st = sink_(data); !st) {
      sink_error_ = st.error();
      return false;
    }
    return true;
  }

  int status_ = 0;
  HttpHeaders headers_;
  // Set only when the sink refuses a chunk; HttpStream returns it in preference to the engine's
  // outcome.
  std::optional<Error> sink_error_;

 private:
  // Held by reference, so the sink must outlive the receiver.
  const HttpBodySink& sink_;
};

}  // namespace

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
  // The first match wins when a header is repeated.
  for (const auto& [k, v] : headers) {
    if (equalFold(k, name)) return v;
  }
  return std::nullopt;
}

Result<HttpResponse> HttpStream(const HttpRequest& req, const HttpBodySink& sink) {
  const std::string op = opName(req.method);
  orvane::base::HTTPTransfer transfer;
  transfer.method = req.method;
  transfer.url = req.url;
  transfer.follow_redirects = true;
  transfer.no_proxy = noProxyList();
  transfer.timeout = req.timeout;
  transfer.body = req.body;
  // POST and PUT send a body even when it is empty; other methods do so only when there is one.
  transfer.send_body = !req.body.empty() || req.method == "POST" || req.method == "PUT";
  // Servers such as GitHub's API refuse requests without a User-Agent;
  // libcurl sends none unless told. "Expect: 100-continue" only adds a round
  // trip for the small bodies sent here.
  bool has_agent = false;
  for (const auto& [k, v] : req.headers) {
    // A caller's own agent, in whatever letter case, suppresses the default below.
    if (equalFold(k, "User-Agent")) has_agent = true;
    transfer.header_lines.push_back(k + ": " + v);
  }
  if (!has_agent) transfer.header_lines.push_back("User-Agent: quillet");
  // A name with nothing after the colon makes libcurl drop the header it would add itself.
  transfer.header_lines.push_back("Expect:");

  Receiver receiver(sink);
  orvane::base::HTTPOutcome out = orvane::base::PerformHTTP(nullptr, transfer, receiver);
  using End = orvane::base::HTTPOutcome::End;
  // Must precede the switch, where kStopped passes as success; otherwise a body cut short by the
  // sink would look complete. The sink's error is returned without the method and URL prefix.
  if (receiver.sink_error_) return Fail(*receiver.sink_error_);
  switch (out.end) {
    case End::kComplete:
    case End::kStopped:
      break;
    case End::kNoTransfer:
    case End::kOutOfMemory:
    case End::kCanceled:
      return Fail(Errorf("{} \"{}\": cannot start an HTTP transfer", op, req.url));
    case End::kMultiFailed:
      return Fail(Errorf("{} \"{}\": {}", op, req.url, out.multi_message));
    case End::kCurlFailed: {
      std::string cause = out.curl_message;
      std::string_view detail = trimSpace(out.error_buffer);
      // The detail is added only when it says more than the general message, giving "cause:
      // detail" without repetition.
      if (!detail.empty() && detail != cause) {
        cause += ": ";
        cause += detail;
      }
      return Fail(Errorf("{} \"{}\": {}", op, req.url, cause));
    }
  }

  HttpResponse resp;
  resp.status = receiver.status_;
  resp.url = out.url;
  resp.headers = std::move(receiver.headers_);
  return resp;
}

Result<HttpResponse> HttpDo(const HttpRequest& req) {
  std::string body;
  auto resp = HttpStream(req, [&](std::string_view chunk) -> Status {
    body.append(chunk);
    return {};
  });
  // On failure the chunks gathered so far are discarded with the local body.
  if (!resp) return resp;
  resp->body = std::move(body);
  return resp;
}

Result<HttpResponse> HttpGet(std::string_view url) {
  HttpRequest req;
  req.url = std::string(url);
  return HttpDo(req);
}

Result<HttpResponse> HttpGet(std::string_view url, const HttpBodySink& sink) {
  HttpRequest req;
  req.url = std::string(url);
  return HttpStream(req, sink);
}

Result<HttpResponse> HttpPostJSON(std::string_view url, std::string_view json, const HttpHeaders& headers) {
  HttpRequest req;
  req.method = "POST";
  req.url = std::string(url);
  req.headers.emplace_back("Content-Type", "application/json");
  req.headers.insert(req.headers.end(), headers.begin(), headers.end());
  req.body = std::string(json);
  return HttpDo(req);
}

}  // namespace quillet::base
