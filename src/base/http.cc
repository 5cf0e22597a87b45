/*
 * Runs HTTP exchanges on libcurl. The convenience calls fill in an HttpRequest and end up in
 * HttpStream, directly or through HttpDo, which gathers the body in a string. HttpStream uses a
 * new handle for each call; while curl_easy_perform runs, onHeader and onBody work on one Transfer
 * on its stack. Afterwards an error from the sink takes precedence over libcurl's own result, and
 * only a completed transfer is turned into a response.
 */
#include "src/base/http.h"

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace quillet::base {
namespace {

void globalInit() {
  // libcurl's global setup has to precede the first handle; call_once makes threads that arrive
  // together wait for it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: tolower is undefined for negative char values other than EOF.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Go's client never proxies loopback addresses; libcurl would, when a proxy
// variable is set, so the loopback names are added to the user's exclusions.
std::string noProxyList() {
  const char* env = std::getenv("no_proxy");
  // The lower-case variable wins, and an empty one counts as unset.
  if (env == nullptr || *env == '\0') env = std::getenv("NO_PROXY");
  std::string list = env != nullptr ? std::string(trimSpace(env)) : std::string();
  // libcurl takes "*" as "proxy nothing" only when it is the entire list, so appending names would
  // change its meaning.
  if (list == "*") return list;
  if (!list.empty()) list += ",";
  list += "localhost,127.0.0.1,::1";
  return list;
}

// Go's url.Error prints the method as "Get", "Post", ...
std::string opName(std::string_view method) {
  std::string op(method);
  // Starts at 1 to keep the first letter: "POST" becomes "Post".
  for (size_t i = 1; i < op.size(); ++i) op[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(op[i])));
  return op;
}

// State of one transfer, reached by both callbacks through their user pointer. The sink is
// borrowed from the caller of HttpStream.
struct Transfer {
  const HttpBodySink* sink = nullptr;
  std::optional<Error> sink_error;
  HttpHeaders headers;
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->sink_error) return 0;
  if (auto st = (*t->sink)(std::string_view(data, len)); !st) {
    // Kept here because libcurl can report only its own error code; HttpStream picks this one up
    // after the transfer.
    t->sink_error = st.error();
    return 0;  // makes libcurl end the transfer with a write error
  }
  return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  // Each answer of a redirect chain (and a 100 Continue) begins with a status
  // line; only the final answer's headers are kept.
  if (line.starts_with("HTTP/")) {
    t->headers.clear();
    return len;
  }
  size_t colon = line.find(':');
  // The blank line that ends the headers lands here. It must still be reported as consumed, since
  // a shorter count would abort the transfer.
  if (colon == std::string_view::npos) return len;
  t->headers.emplace_back(std::string(trimSpace(line.substr(0, colon))),
                          std::string(trimSpace(line.substr(colon + 1))));
  return len;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFold(k, name)) return v;
  }
  return std::nullopt;
}

Result<HttpResponse> HttpStream(const HttpRequest& req, const HttpBodySink& sink) {
  globalInit();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  const std::string op = opName(req.method);
  if (!curl) return Fail(Errorf("{} \"{}\": cannot start an HTTP transfer", op, req.url));
  CURL* h = curl.get();

  Transfer transfer;
  transfer.sink = &sink;
  // Starts out empty, so a failure for which libcurl writes no detail can be recognised below.
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for its timeouts, which would be unsound in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirect targets have their own protocol list; this one stops an answer from leading to a
  // file: address.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to match the host name.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string no_proxy = noProxyList();
  curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
  if (req.timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);

  if (req.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (req.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  // POST and PUT set a body even when it is empty. Without one, libcurl's POST would read its data
  // from standard input.
  if (!req.body.empty() || req.method == "POST" || req.method == "PUT") {
    // libcurl keeps this pointer without copying the data, so req.body must stay unchanged until
    // the transfer ends. The explicit size allows zero bytes in the body.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }

  // Servers such as GitHub's API refuse requests without a User-Agent;
  // libcurl sends none unless told. "Expect: 100-continue" only adds a round
  // trip for the small bodies sent here.
  std::unique_ptr<curl_slist, SlistDeleter> list;
  bool has_agent = false;
  auto append = [&](const std::string& line) {
    // Returns null on failure and leaves the existing list intact, so the old pointer stays owned
    // and just this line is dropped.
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next != nullptr) {
      (void)list.release();
      // For a list that is not empty, next is the same head as before. Ownership is released first
      // because reset would otherwise free the list it is about to hold.
      list.reset(next);
    }
  };
  for (const auto& [k, v] : req.headers) {
    if (equalFold(k, "User-Agent")) has_agent = true;
    append(k + ": " + v);
  }
  if (!has_agent) append("User-Agent: quillet");
  // A name with nothing after the colon tells libcurl to leave out the header it would add by
  // itself.
  append("Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

  CURLcode rc = curl_easy_perform(h);
  // Checked before rc: a sink failure also shows up there as a write error, which would hide the
  // real cause.
  if (transfer.sink_error) return Fail(*transfer.sink_error);
  if (rc != CURLE_OK) {
    std::string cause = curl_easy_strerror(rc);
    std::string_view detail = trimSpace(errbuf);
    if (!detail.empty() && detail != cause) {
      cause += ": ";
      cause += detail;
    }
    return Fail(Errorf("{} \"{}\": {}", op, req.url, cause));
  }

  HttpResponse resp;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  resp.status = static_cast<int>(status);
  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  // The address belongs to the handle, so it is copied into the response before the handle is
  // freed on return.
  resp.url = effective != nullptr ? effective : req.url;
  resp.headers = std::move(transfer.headers);
  return resp;
}

Result<HttpResponse> HttpDo(const HttpRequest& req) {
  std::string body;
  auto resp = HttpStream(req, [&](std::string_view chunk) -> Status {
    body.append(chunk);
    return {};
  });
  // A body received in part is discarded when the transfer fails.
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
