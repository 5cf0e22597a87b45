#include "src/preview/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <httplib.h>

#include "src/base/file_system.h"
#include "src/base/json.h"
#include "src/base/syserror.h"
#include "src/base/unicode.h"
#include "src/compilers/markdown.h"
#include "src/compilers/pdf_pages.h"
#include "src/base/path.h"
#include "src/preview/page.h"
#include "src/preview/request_gate.h"
#include "src/store/registry.h"
#include "src/utils/paths.h"

namespace quillet::preview {

namespace {

namespace fs = std::filesystem;
using base::Fail;
using generators::TemplateType;

// How long an idle event stream waits before a comment line keeps it (and
// its proxy, if any) from timing out.
constexpr std::chrono::seconds kEventKeepAlive{10};

// Threads that serve requests whose head has arrived; connections between
// requests and event streams hold none.
constexpr size_t kServerThreads = 32;
// Threads of the library's own, which only hand each new connection over.
constexpr size_t kAcceptThreads = 2;
// How long a request being served may wait for more of its bytes (a body),
// and a write for the client to take more of the answer.
constexpr time_t kReadTimeoutSec = 1;
constexpr time_t kWriteTimeoutSec = 5;

// The connection a request thread is serving, for the event-stream handler,
// which takes it over (`adopted`) from the library.
struct Connection {
  int fd = -1;
  bool adopted = false;
};
thread_local Connection t_connection;

// A connection's socket as the library's request parser reads it, buffered,
// since the parser asks for a byte at a time; it starts with the bytes the
// gate read while waiting for the request head.
class SocketStream final : public httplib::Stream {
 public:
  SocketStream(int fd, std::string buffered, time_t read_timeout_sec, time_t write_timeout_sec)
      : fd_(fd), buf_(std::move(buffered)), read_timeout_ms_(static_cast<int>(read_timeout_sec * 1000)),
        write_timeout_ms_(static_cast<int>(write_timeout_sec * 1000)) {}

  bool buffered() const { return begin_ < buf_.size(); }
  // What was read and not yet parsed: the start of the next request.
  std::string leftover() const { return buf_.substr(begin_); }

  bool is_readable() const override { return buffered() || wait(POLLIN, read_timeout_ms_); }
  bool is_writable() const override { return wait(POLLOUT, write_timeout_ms_); }
  ssize_t read(char* ptr, size_t size) override {
    if (!buffered()) {
      if (!wait(POLLIN, read_timeout_ms_)) return -1;
      char chunk[4096];
      ssize_t n;
      do {
        n = ::recv(fd_, chunk, sizeof chunk, 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      buf_.assign(chunk, static_cast<size_t>(n));
      begin_ = 0;
    }
    size_t n = std::min(size, buf_.size() - begin_);
    std::memcpy(ptr, buf_.data() + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  bool wait(short events, int ms) const {
    pollfd p{fd_, events, 0};
    int n;
    do {
      n = ::poll(&p, 1, ms);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & (events | POLLHUP | POLLERR));
  }
  void address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    char text[INET_ADDRSTRLEN] = {};
    if (get(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && addr.sin_family == AF_INET &&
        ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text) != nullptr) {
      ip = text;
      port = ntohs(addr.sin_port);
    }
  }

  int fd_;
  std::string buf_;
  size_t begin_ = 0;
  int read_timeout_ms_, write_timeout_ms_;
};

// The library's server with its connections kept between requests by a
// RequestGate: the library's threads only accept and hand over, the gate's
// workers serve one whole request at a time and give the connection back
// (or, when a handler adopted it, leave it open for its new owner).
//
// Why this shape: the library serves a connection on one thread from
// accept to close, waiting on the client for every byte and for the next
// request of a kept-alive connection, so forty clients that dribble their
// bytes or reconnect in a loop hold every thread and `/` waits behind them.
// Waiting on clients is what poll is for; threads are spent only on
// requests that have arrived, and each such request is answered from
// memory, so a thread is held for as long as an answer takes to write.
class AdoptingServer final : public httplib::Server {
 public:
  AdoptingServer()
      : gate_(std::make_unique<RequestGate>([this](RequestGate::Ready r) { serveOne(std::move(r)); },
                                            kServerThreads)) {}

  // The library listens with a backlog of a few connections: a page's burst
  // (or many tabs reconnecting at once) then waits out the system's
  // retransmission delays of a second and more. Calling listen again on the
  // bound socket only sets the backlog.
  void RaiseBacklog(int backlog) { ::listen(svr_sock_, backlog); }

  // Closes the waiting connections and ends the gate's threads once the
  // requests they serve are answered; after the listener has stopped.
  void StopGate() { gate_->Shutdown(); }

 private:
  bool process_and_close_socket(socket_t sock) override {
    gate_->Add(base::UniqueFd(sock));
    return true;
  }

  void serveOne(RequestGate::Ready r) {
    const int fd = r.fd.get();
    SocketStream stream(fd, std::move(r.buffered), read_timeout_sec_, write_timeout_sec_);
    t_connection = {fd, false};
    bool closed = false;
    const bool ok = process_request(stream, svr_sock_ == INVALID_SOCKET, closed, nullptr);
    const bool adopted = t_connection.adopted;
    t_connection = {};
    if (adopted) {
      (void)r.fd.Release();  // the event streams' now
      return;
    }
    if (ok && !closed && svr_sock_ != INVALID_SOCKET) {
      gate_->Add(std::move(r.fd), stream.leftover());
      return;
    }
    ::shutdown(fd, SHUT_RDWR);
  }

  const std::unique_ptr<RequestGate> gate_;
};

int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<std::string> readFile(const std::string& path) {
  auto bytes = base::ReadFile(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The page's default view, the 404 for /document.html and the choice of work in htmlLoop all rest
// on this one test. If serveDocument let through a type that htmlLoop skips, the request would
// wait in awaitRender until the server stops.
bool hasHTMLView(TemplateType type) { return type == TemplateType::kHTML || type == TemplateType::kMarkdown; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Setting bit 0x20 folds upper case to lower: 'A' (0x41) becomes 'a' (0x61) and gives 10.
  c = static_cast<char>(c | 0x20);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// What every answer carries: nothing from here is cached, sniffed, sent as
// a referrer or embedded by a page of another origin.
void commonHeaders(httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Cross-Origin-Resource-Policy", "same-origin");
}

// Returns void so that a handler can answer and leave in one statement, `return plain(...)`.
void plain(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// Carries a full render's outcome from the unlocked part of pdfLoop to the locked one. When
// `error` is set, `pdf` is ignored.
struct Rendered {
  std::string error;
  std::string pdf;
};

}  // namespace

bool IsLoopbackHost(std::string_view host, int port) {
  std::string h = base::ToLower(host);
  std::string p = ":" + std::to_string(port);
  return h == "127.0.0.1" + p || h == "localhost" + p;
}

bool IsOwnOrigin(std::string_view origin, int port) {
  constexpr std::string_view kScheme = "http://";
  if (origin.size() <= kScheme.size() || base::ToLower(origin.substr(0, kScheme.size())) != kScheme) return false;
  return IsLoopbackHost(origin.substr(kScheme.size()), port);
}

bool HasDotSegment(std::string_view target) {
  // The query and fragment are cut off first, so dots in a parameter do not count. With neither
  // present, find_first_of gives npos and substr keeps the whole target.
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  std::string decoded;
  for (size_t i = 0; i < path.size(); ++i) {
    // Only a complete escape is decoded; a stray '%' or a cut-off "%2" stays as it is. Decoding is
    // done once, before splitting, so an encoded slash separates segments too: "/a%2f%2E%2e"
    // becomes "/a/.." and is refused.
    if (path[i] == '%' && i + 2 < path.size() && hexValue(path[i + 1]) >= 0 && hexValue(path[i + 2]) >= 0) {
      decoded += static_cast<char>(hexValue(path[i + 1]) * 16 + hexValue(path[i + 2]));
      i += 2;
    } else {
      decoded += path[i];
    }
  }
  if (decoded.find('\\') != std::string::npos) return true;
  size_t start = 0;
  // The bound is inclusive so that the empty segment after a final slash is visited as well;
  // `start` then equals the size, find gives npos, and the next step ends the loop.
  while (start <= decoded.size()) {
    size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    std::string_view segment(decoded.data() + start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

namespace {

// Why 127.0.0.1:`port` cannot be bound, found by trying once more with a
// socket of our own (the server library keeps the reason to itself), with
// what to do about it: ": address already in use (…)", or "" when it now can.
std::string whyNotBound(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int err = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
  ::close(fd);
  if (err == 0) return "";
  std::string reason = base::ErrnoText(err);
  if (err == EADDRINUSE) return ": " + reason + " (another program listens there; choose another --port, or --port 0 for any free one)";
  if (err == EACCES) return ": " + reason + " (ports below 1024 need privileges; choose another --port, or --port 0)";
  return ": " + reason;
}

}  // namespace

base::Result<std::unique_ptr<PreviewServer>> PreviewServer::Start(const PreviewOptions& options) {
  std::unique_ptr<PreviewServer> s(new PreviewServer());

  auto made = base::MakeTempFolder(utils::JoinPath(base::TempDir(), "quillet-preview-XXXXXX"));
  if (!made) return Fail(base::Wrap(made.error(), "failed to create preview folder"));
  s->temp_dir_ = std::move(*made);
  s->temp_cleanup_ = base::InterruptCleanup::Path(s->temp_dir_);

  // The switcher offers every available template; the one asked for joins
  // them when it is another version or found only by its reference.
  auto available = services::LoadSelectedTemplates({});
  if (!available) return Fail(base::Wrap(available.error(), "failed to resolve templates"));
  std::vector<std::string> refs;
  for (const auto& t : *available) refs.push_back(t.name);
  if (!options.template_ref.empty() && std::find(refs.begin(), refs.end(), options.template_ref) == refs.end()) {
    refs.push_back(options.template_ref);
  }
  services::GenerateOptions opts;
  opts.input_file = options.input_file;
  opts.template_names = refs;
  opts.latex_engine = options.latex_engine;
  opts.paper = options.paper;
  opts.locale = options.locale;
  opts.max_pages = options.max_pages;
  auto session = services::GenerationSession::Open(std::move(opts), s->temp_dir_);
  if (!session) return Fail(session.error());
  s->session_ = std::move(*session);
  s->shown_.resize(s->session_->templates().size());

  std::string wanted = options.template_ref;
  if (wanted.empty()) {
    if (auto config = store::LoadConfig(); config && !config->defaults.templates.empty()) {
      wanted = base::TrimSpace(config->defaults.templates.front());
    }
  }
  const auto& ts = s->session_->templates();
  for (size_t i = 0; i < ts.size(); ++i) {
    if (ts[i].name == wanted || (!ts[i].version.empty() && ts[i].name + ":" + ts[i].version == wanted)) {
      s->initial_ = i;
      break;
    }
  }

  auto watch = services::SessionWatch::Start(*s->session_);
  if (!watch) return Fail(base::Wrap(watch.error(), "failed to watch for changes"));
  s->watch_ = std::move(*watch);

  s->streams_ = std::make_unique<EventStreams>(
      [self = s.get()](size_t i, uint64_t& seen) { return self->eventSince(i, seen); },
      [self = s.get()](size_t i) {
        std::lock_guard lock(self->mu_);
        --self->shown_[i].viewers;
      },
      kEventKeepAlive);
  s->http_ = std::make_unique<AdoptingServer>();
  httplib::Server& http = *s->http_;
  http.new_task_queue = [] { return new httplib::ThreadPool(kAcceptThreads); };
  http.set_read_timeout(kReadTimeoutSec, 0);
  http.set_write_timeout(kWriteTimeoutSec, 0);
  // The library's default adds SO_REUSEPORT, which lets a second server bind
  // the same port and take half of the page's requests; only a port left in
  // TIME_WAIT by an earlier preview may be taken again.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  PreviewServer* self = s.get();
  http.set_pre_routing_handler([self](const httplib::Request& req, httplib::Response& res) {
    commonHeaders(res);
    return self->checkRequest(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                        : httplib::Server::HandlerResponse::Handled;
  });
  http.Get("/", [self](const httplib::Request& req, httplib::Response& res) { self->servePage(req, res); });
  http.Get("/document.html",
           [self](const httplib::Request& req, httplib::Response& res) { self->serveDocument(req, res, false); });
  http.Get("/document.pdf",
           [self](const httplib::Request& req, httplib::Response& res) { self->serveDocument(req, res, true); });
  http.Get("/events", [self](const httplib::Request& req, httplib::Response& res) { self->serveEvents(req, res); });

  if (options.port == 0) {
    s->port_ = http.bind_to_any_port("127.0.0.1");
  } else if (http.bind_to_port("127.0.0.1", options.port)) {
    s->port_ = options.port;
  } else {
    s->port_ = -1;
  }
  if (s->port_ <= 0) {
    return Fail(base::Errorf("failed to listen on 127.0.0.1:{}{}", options.port, whyNotBound(options.port)));
  }
  static_cast<AdoptingServer&>(http).RaiseBacklog(SOMAXCONN);

  // The library ignores SIGPIPE for the whole process when a server is made
  // (its writes do not ask for MSG_NOSIGNAL); the programs a render starts
  // get the default back from the process helpers.
  s->http_thread_ = std::thread([self] {
    self->http_->listen_after_bind();
    self->listen_ended_ = true;
  });
  // A stop that came before the loop began would not reach it: Start
  // returns once the server is answering.
  while (!s->http_->is_running() && !s->listen_ended_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  s->html_thread_ = std::thread([self] { self->htmlLoop(); });
  s->pdf_thread_ = std::thread([self] { self->pdfLoop(); });
  s->watch_thread_ = std::thread([self] { self->watchLoop(); });
  return s;
}

// Stop comes first because a render still under way writes into the folder. The error_code form of
// remove_all reports a failure without throwing, which a destructor must not do.
PreviewServer::~PreviewServer() {
  Stop();
  if (!temp_dir_.empty()) {
    std::error_code ec;
    fs::remove_all(temp_dir_, ec);
  }
}

std::string PreviewServer::url() const { return fmt::format("http://127.0.0.1:{}/", port_); }

void PreviewServer::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return stopping_; });
}

void PreviewServer::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (watch_) watch_->Wake();
  if (http_) http_->stop();
  for (std::thread* t : {&http_thread_, &html_thread_, &pdf_thread_, &watch_thread_}) {
    if (t->joinable()) t->join();
  }
  // No request thread is left to add a stream.
  if (http_) static_cast<AdoptingServer&>(*http_).StopGate();
  streams_.reset();
}

bool PreviewServer::checkRequest(const httplib::Request& req, httplib::Response& res) const {
  if (!IsLoopbackHost(req.get_header_value("Host"), port_)) {
    plain(res, 403, fmt::format("Forbidden: this server answers only to 127.0.0.1:{}", port_));
    return false;
  }
  const std::string site = base::ToLower(req.get_header_value("Sec-Fetch-Site"));
  if ((req.has_header("Origin") && !IsOwnOrigin(req.get_header_value("Origin"), port_)) || site == "cross-site" ||
      site == "same-site") {
    plain(res, 403, "Forbidden: this server answers only its own pages");
    return false;
  }
  if (HasDotSegment(req.target)) {
    plain(res, 400, "Bad Request: the path holds a dot segment");
    return false;
  }
  // Nothing here takes a body, and reading one would let a client that
  // sends it slowly hold a request thread: it is refused unread, and the
  // connection, with the body still in it, is closed.
  if (req.has_header("Transfer-Encoding") ||
      (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0")) {
    plain(res, 413, "Payload Too Large: this server takes no request bodies");
    res.set_header("Connection", "close");
    return false;
  }
  return true;
}

std::optional<size_t> PreviewServer::templateOf(const httplib::Request& req) const {
  if (!req.has_param("t")) return initial_;
  const std::string v = req.get_param_value("t");
  // The empty check is needed because all_of is true for an empty string, on which stoul would
  // throw. Six digits at most keep the value within 999999, so stoul cannot overflow; "007" is
  // accepted as 7.
  if (v.empty() || v.size() > 6 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  size_t i = std::stoul(v);
  if (i >= session_->templates().size()) return std::nullopt;
  return i;
}

void PreviewServer::servePage(const httplib::Request& req, httplib::Response& res) {
  auto index = templateOf(req);
  if (!index) return plain(res, 404, "Not Found: no such template");
  const auto& ts = session_->templates();
  PageModel page;
  page.file_path = session_->inputFile();
  page.file_name = base::BaseName(page.file_path);
  page.current = *index;
  page.html_view = hasHTMLView(ts[*index].type) && req.get_param_value("view") != "pdf";
  for (const auto& t : ts) {
    std::string label = t.display_name.empty() ? t.name : t.display_name;
    if (!t.version.empty()) label += " " + t.version;
    page.templates.push_back({label, std::string(generators::TemplateTypeName(t.type)), hasHTMLView(t.type)});
  }
  res.set_header("Content-Security-Policy",
                 "default-src 'self'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                 "object-src 'self'; frame-ancestors 'none'");
  res.set_content(RenderPage(page), "text/html; charset=utf-8");
}

bool PreviewServer::awaitRender(size_t index, bool pdf) {
  std::unique_lock lock(mu_);
  Shown& s = shown_[index];
  // Fixed on entry, so that steady saving cannot hold a request back for ever. With `wanted` at 3
  // and `rendered` at 2 the request waits for 3; a change that raises `wanted` to 4 meanwhile does
  // not prolong the wait. The counters start at 1 and 0, so the first request always waits for a
  // first render.
  const uint64_t target = s.wanted;
  // Makes the render loops take up this template even when no event stream is open; they look
  // again on the notification.
  ++s.waiting;
  cv_.notify_all();
  cv_.wait(lock, [&] { return stopping_ || (pdf ? s.rendered : s.html_rendered) >= target; });
  --s.waiting;
  return !stopping_;
}

void PreviewServer::serveDocument(const httplib::Request& req, httplib::Response& res, bool pdf) {
  auto index = templateOf(req);
  if (!index) return plain(res, 404, "Not Found: no such template");
  const auto& t = session_->templates()[*index];
  if (!pdf && !hasHTMLView(t.type)) return plain(res, 404, "Not Found: this template has no HTML view");
  if (!awaitRender(*index, pdf)) return plain(res, 503, "Service Unavailable: the preview is stopping");
  // Held while the document is copied into the response, since a render loop may replace the
  // string at any moment.
  std::lock_guard lock(mu_);
  const Shown& s = shown_[*index];
  // The preview page shows these documents in frames, so its own origin has to be allowed here,
  // unlike for the page itself.
  res.set_header("Content-Security-Policy", "frame-ancestors 'self'");
  // Asks whether a good render ever happened, not whether the last one succeeded: after a failure
  // the previous document is still served. A full render can succeed without a PDF, which leaves
  // the version above 0 and the bytes empty.
  const bool have = pdf ? s.pdf_version > 0 && !s.pdf.empty() : s.html_version > 0;
  if (!have) {
    res.status = 500;
    const std::string& error = pdf ? s.pdf_error : s.html_error;
    std::string why = !error.empty() ? error : "This template produced no PDF.";
    res.set_content(RenderErrorDocument(t.name, why), "text/html; charset=utf-8");
    return;
  }
  if (pdf) {
    res.set_content(s.pdf, "application/pdf");
  } else {
    res.set_content(s.html, "text/html; charset=utf-8");
  }
}

void PreviewServer::serveEvents(const httplib::Request& req, httplib::Response& res) {
  auto index = templateOf(req);
  if (!index) return plain(res, 404, "Not Found: no such template");
  const size_t i = *index;
  // Called once the response head is out: the connection goes to the event
  // streams, and the library, told the body failed, lets go of it.
  res.set_chunked_content_provider("text/event-stream", [this, i](size_t, httplib::DataSink&) {
    if (t_connection.fd < 0 || t_connection.adopted) return false;
    t_connection.adopted = true;
    {
      std::lock_guard lock(mu_);
      ++shown_[i].viewers;
    }
    cv_.notify_all();
    streams_->Add(base::UniqueFd(t_connection.fd), i);
    return false;
  });
}

std::optional<std::string> PreviewServer::eventSince(size_t i, uint64_t& seen) {
  std::lock_guard lock(mu_);
  const Shown& s = shown_[i];
  if (s.events == seen) return std::nullopt;
  seen = s.events;
  std::string data = fmt::format("{{\"html\":{},\"pdf\":{},\"error\":", s.html_version, s.pdf_version);
  // A broken resume fails both renders alike; an error of the PDF
  // alone (the browser, the TeX engine) is shown as well.
  const std::string& error = !s.html_error.empty() ? s.html_error : s.pdf_error;
  if (error.empty()) {
    data += "null";
  } else {
    base::AppendJSONString(data, error);
  }
  // The notes of whichever render read the resume last: both read the same
  // file.
  const services::GenerationSession::ResumeNotes notes = session_->LastResumeNotes();
  data += fmt::format(",\"at\":{},\"paper\":", s.finished_ms);
  base::AppendJSONString(data, notes.paper.empty() ? "letter" : notes.paper);
  data += fmt::format(",\"pages\":{},\"warnings\":[", s.pdf_pages);
  for (size_t w = 0; w < notes.warnings.size(); ++w) {
    if (w > 0) data += ',';
    base::AppendJSONString(data, notes.warnings[w]);
  }
  data += "]}";
  return "event: render\ndata: " + data + "\n\n";
}

void PreviewServer::htmlLoop() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (stopping_) return;
    std::optional<size_t> next;
    for (size_t i = 0; i < shown_.size() && !next; ++i) {
      const Shown& s = shown_[i];
      if (s.html_rendered < s.wanted && (s.viewers > 0 || s.waiting > 0) &&
          hasHTMLView(session_->templates()[i].type)) {
        next = i;
      }
    }
    if (!next) {
      cv_.wait(lock);
      continue;
    }
    const size_t i = *next;
    const uint64_t target = shown_[i].wanted;
    lock.unlock();
    auto html = session_->RenderHTML(i);
    lock.lock();
    Shown& s = shown_[i];
    s.html_rendered = target;
    ++s.events;
    s.finished_ms = nowMillis();
    s.html_error = html ? "" : html.error().message();
    if (html) {
      s.html = std::move(*html);
      ++s.html_version;
    }
    cv_.notify_all();
    streams_->Notify();
  }
}

void PreviewServer::pdfLoop() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (stopping_) return;
    std::optional<size_t> next;
    for (size_t i = 0; i < shown_.size() && !next; ++i) {
      const Shown& s = shown_[i];
      if (s.rendered < s.wanted && (s.viewers > 0 || s.waiting > 0)) next = i;
    }
    if (!next) {
      cv_.wait(lock);
      continue;
    }
    const size_t i = *next;
    const uint64_t target = shown_[i].wanted;
    lock.unlock();

    Rendered out;
    auto results = session_->Render({i});
    if (!results) {
      out.error = results.error().message();
    } else {
      for (const auto& r : *results) {
        if (r.output_format != services::OutputFormat::kPDF) continue;
        auto bytes = readFile(r.output_path);
        if (!bytes) {
          out.error = fmt::format("failed to read {}", r.output_path);
          break;
        }
        out.pdf = std::move(*bytes);
      }
    }

    lock.lock();
    Shown& s = shown_[i];
    s.rendered = target;
    ++s.events;
    s.finished_ms = nowMillis();
    s.pdf_error = out.error;
    if (out.error.empty()) {
      s.pdf_pages = compilers::CountPDFPages(out.pdf);
      s.pdf = std::move(out.pdf);
      ++s.pdf_version;
    }
    cv_.notify_all();
    streams_->Notify();
  }
}

void PreviewServer::watchLoop() {
  for (;;) {
    auto next = watch_->Wait();
    if (!next) {
      std::fprintf(stderr, "preview: stopped watching for changes: %s\n", next.error().message().c_str());
      // Only this thread ends: pages and documents are still served, but changes no longer lead to
      // renders.
      return;
    }
    if (next->woken) return;
    {
      std::lock_guard lock(mu_);
      // Changes pile up in the counter and cost one render: three quick saves take `wanted` from 1
      // to 4, and a render started then sets its counter straight to 4.
      for (size_t i : next->templates) ++shown_[i].wanted;
    }
    cv_.notify_all();
  }
}

}  // namespace quillet::preview
