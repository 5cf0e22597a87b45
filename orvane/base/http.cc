#include "orvane/base/http.h"

#include <curl/curl.h>

#include <cctype>
#include <cstddef>
#include <optional>
#include <stop_token>

namespace orvane::base {
namespace {

void initCurlOnce() {
  // curl_global_init is not thread-safe in every libcurl build; a function
  // local static gives exactly one call before any handle exists.
  static const bool initialized = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)initialized;
}

// Owners of libcurl's handles. Each frees its handle once; none can be
// copied, so no handle is freed twice or outlives its owner.
class CurlEasy {
 public:
  CurlEasy() : h_(curl_easy_init()) {}
  ~CurlEasy() {
    if (h_ != nullptr) curl_easy_cleanup(h_);
  }
  CurlEasy(const CurlEasy&) = delete;
  CurlEasy& operator=(const CurlEasy&) = delete;
  CURL* get() const { return h_; }

 private:
  CURL* h_;
};

class CurlMulti {
 public:
  CurlMulti() : h_(curl_multi_init()) {}
  ~CurlMulti() {
    if (h_ != nullptr) curl_multi_cleanup(h_);
  }
  CurlMulti(const CurlMulti&) = delete;
  CurlMulti& operator=(const CurlMulti&) = delete;
  CURLM* get() const { return h_; }

 private:
  CURLM* h_;
};

class CurlList {
 public:
  CurlList() = default;
  ~CurlList() { curl_slist_free_all(h_); }
  CurlList(const CurlList&) = delete;
  CurlList& operator=(const CurlList&) = delete;
  curl_slist* get() const { return h_; }
  // False when libcurl could not allocate the entry (the list is unchanged).
  bool Append(const std::string& line) {
    curl_slist* next = curl_slist_append(h_, line.c_str());
    if (next == nullptr) return false;
    h_ = next;
    return true;
  }

 private:
  curl_slist* h_ = nullptr;
};

// A parsed address and the scheme libcurl read from it.
class CurlURL {
 public:
  CurlURL() : h_(curl_url()) {}
  ~CurlURL() {
    if (h_ != nullptr) curl_url_cleanup(h_);
  }
  CurlURL(const CurlURL&) = delete;
  CurlURL& operator=(const CurlURL&) = delete;
  CURLU* get() const { return h_; }

 private:
  CURLU* h_;
};

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The state of one exchange between libcurl's callbacks.
//
// libcurl hands every header line of every answer to the header callback:
// those of informational 1xx answers and, when redirects are followed, those
// of each redirect, then the final answer's. Each block begins with its
// status line and ends with a blank line. The final answer is the first
// block with a status of 200 or more that is not a redirect libcurl goes on
// to follow; a body always belongs to the final answer (libcurl discards
// the bodies of redirects it follows).
struct Exchange {
  HTTPReceiver* receiver = nullptr;
  bool follow_redirects = false;
  int status = 0;           // of the block being read
  bool has_location = false;  // the block being read has a Location header
  HTTPHeaders headers;      // of the block being read
  bool head_done = false;   // the receiver has had OnResponse
  bool stopped = false;     // the receiver ended the exchange

  bool deliverHead() {
    head_done = true;
    if (!receiver->OnResponse(status, headers)) {
      stopped = true;
      return false;
    }
    return true;
  }
};

// The redirects libcurl follows when told to (a Location header is needed).
bool isFollowedRedirect(int status) {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  if (ex->head_done) return line.size();  // trailers
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 200 OK", "HTTP/2 200": the code follows the first blank.
    ex->status = 0;
    ex->has_location = false;
    ex->headers.clear();
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        ex->status = ex->status * 10 + (line[i] - '0');
      }
    }
    return line.size();
  }
  if (line == "\r\n" || line == "\n") {
    if (ex->status < 200) return line.size();
    if (ex->follow_redirects && ex->has_location && isFollowedRedirect(ex->status)) return line.size();
    return ex->deliverHead() ? line.size() : 0;  // 0 aborts the transfer
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  std::string_view name = trimSpace(line.substr(0, colon));
  if (equalFold(name, "Location")) ex->has_location = true;
  ex->headers.emplace_back(std::string(name), std::string(trimSpace(line.substr(colon + 1))));
  return line.size();
}

std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::size_t len = size * n;
  // No final header block was seen (a malformed answer, or a redirect that
  // was not followed after all): what arrived is the answer.
  if (!ex->head_done && !ex->deliverHead()) return 0;
  if (len == 0) return 0;
  if (!ex->receiver->OnBody(std::string_view(data, len))) {
    ex->stopped = true;
    return 0;
  }
  return len;
}

}  // namespace

HTTPOutcome PerformHTTP(const Context* ctx, const HTTPTransfer& transfer, HTTPReceiver& receiver) {
  using End = HTTPOutcome::End;
  initCurlOnce();
  HTTPOutcome out;
  if (ctx != nullptr && ctx->Cancelled()) {
    out.end = End::kCanceled;
    return out;
  }

  CurlEasy easy;
  CurlMulti multi;
  if (easy.get() == nullptr || multi.get() == nullptr) {
    out.end = End::kNoTransfer;
    return out;
  }
  CurlList headers;
  for (const auto& line : transfer.header_lines) {
    if (!headers.Append(line)) {
      out.end = End::kOutOfMemory;
      return out;
    }
  }

  Exchange ex;
  ex.receiver = &receiver;
  ex.follow_redirects = transfer.follow_redirects;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, transfer.url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (transfer.follow_redirects) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  if (!transfer.no_proxy.empty()) curl_easy_setopt(e, CURLOPT_NOPROXY, transfer.no_proxy.c_str());
  if (transfer.timeout.count() > 0) {
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(transfer.timeout.count()));
  }
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &ex);

  if (transfer.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (transfer.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (transfer.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, transfer.method.c_str());
  }
  if (transfer.send_body) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, transfer.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.body.size()));
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_multi_add_handle(multi.get(), e);

  bool canceled = false;
  std::optional<CURLcode> result;
  {
    CURLM* m = multi.get();
    // Wakes the poll below the moment the context is cancelled.
    struct Wake {
      CURLM* m;
      void operator()() const { curl_multi_wakeup(m); }
    };
    std::optional<std::stop_callback<Wake>> wake;
    if (ctx != nullptr) wake.emplace(ctx->Done(), Wake{m});
    for (;;) {
      if (ctx != nullptr && ctx->Cancelled()) {
        canceled = true;
        break;
      }
      int running = 0;
      CURLMcode mc = curl_multi_perform(m, &running);
      if (mc != CURLM_OK) {
        out.multi_message = curl_multi_strerror(mc);
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
      if (result || running == 0) break;
      mc = curl_multi_poll(m, nullptr, 0, 1000, nullptr);
      if (mc != CURLM_OK) {
        out.multi_message = curl_multi_strerror(mc);
        break;
      }
    }
  }
  curl_multi_remove_handle(multi.get(), e);

  if (canceled) {
    out.end = End::kCanceled;
    return out;
  }
  if (!out.multi_message.empty()) {
    out.end = End::kMultiFailed;
    return out;
  }
  char* effective = nullptr;
  curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective);
  out.url = effective != nullptr ? effective : transfer.url;
  CURLcode code = result.value_or(CURLE_OK);
  if (code == CURLE_OK) {
    // An answer with neither a final header block nor a body still has a
    // status.
    if (!ex.head_done) {
      if (ex.status == 0) {
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        ex.status = static_cast<int>(status);
      }
      ex.deliverHead();
    }
    out.end = ex.stopped ? End::kStopped : End::kComplete;
    return out;
  }
  if (ex.stopped) {
    out.end = End::kStopped;
    return out;
  }
  out.end = End::kCurlFailed;
  out.curl_code = static_cast<int>(code);
  curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &out.os_errno);
  out.curl_message = curl_easy_strerror(code);
  out.error_buffer = errbuf;
  return out;
}

Status ValidateHTTPURL(const std::string& url) {
  initCurlOnce();
  CurlURL u;
  if (u.get() == nullptr) return Fail(Error("out of memory"));
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0);
  char* scheme = nullptr;
  if (rc == CURLUE_OK) rc = curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
  std::string sch = scheme != nullptr ? scheme : "";
  curl_free(scheme);
  if (rc != CURLUE_OK) return Fail(Errorf("parse \"{}\": {}", url, curl_url_strerror(rc)));
  if (sch != "http" && sch != "https") return Fail(Errorf("unsupported protocol scheme \"{}\"", sch));
  return {};
}

}  // namespace orvane::base
