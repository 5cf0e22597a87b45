// The preview server: a page on 127.0.0.1 that shows a resume in one
// template at a time and reloads by itself when the resume or the template
// changes.
//
//   auto server = PreviewServer::Start({.input_file = "resume.json"});
//   // (*server)->url(): "http://127.0.0.1:<port>/"
//
// Addresses it answers (every other one is 404):
//   /?t=N[&view=html|pdf]   the page for template N of the switcher
//   /document.html?t=N      the rendered HTML (HTML and Markdown templates)
//   /document.pdf?t=N       the PDF (every template)
//   /events?t=N             Server-Sent Events: "render" after each render
//                           of template N, with {"html":<good HTML renders>,
//                           "pdf":<good PDF renders>,"error":<text or null>,
//                           "at":<when that render ended, ms since the epoch>,
//                           "paper":"letter"|"a4","pages":<of the PDF>,
//                           "warnings":[<what the resume held that found no
//                           place, and a photo left out>]}
//
// Event streams are held by one thread of their own (see EventStreams), and
// connections between requests by another (see RequestGate): request
// threads only serve requests that have arrived whole, so that neither open
// pages nor slow, silent or reconnecting clients keep a request waiting.
//
// What it serves comes from memory, from what it rendered: no part of a
// request names a file. It listens on the loopback address only, and
// refuses (403) a request whose Host header is not 127.0.0.1:<port> or
// localhost:<port>, so that a page elsewhere whose name resolves to
// 127.0.0.1 (DNS rebinding) cannot read the resume, refuses (403) a request
// a browser marks as made by a page of another site (an Origin that is not
// this server's, Sec-Fetch-Site cross-site or same-site: ports do not
// separate sites, so every other program on this machine is same-site), so
// that such a page can neither hold streams open nor make renders run, and
// refuses (400) a path with a dot segment.
//
// A template is rendered when a page first asks for it and again after each
// change while a page shows it (has its events open); full renders run one
// at a time on a thread of their own (HTML renders on another), through a
// GenerationSession rendering into
// a temporary folder that is removed when the server stops or the process
// is interrupted. A failed render keeps the last good documents and reports
// its error to the page; the server goes on.
#ifndef QUILLET_SRC_PREVIEW_SERVER_H_
#define QUILLET_SRC_PREVIEW_SERVER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/base/error.h"
#include "src/base/interrupt.h"
#include "src/preview/event_streams.h"
#include "src/services/session.h"
#include "src/services/session_watch.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace quillet::preview {

struct PreviewOptions {
  std::string input_file;
  // Shown first: a reference (name or name:version); empty for the
  // registry's first default template, else the first in name order.
  std::string template_ref;
  // 0 picks a free port.
  int port = 0;
  // As generate's --latex-engine and --paper: "" for the registry's
  // engine and each resume's own paper.
  std::string latex_engine;
  std::string paper;
  // As generate's --locale: "" for each resume's own.
  std::string locale;
  // As generate's --max-pages: 0 for each resume's own.
  int max_pages = 0;
};

class PreviewServer {
 public:
  // Loads the resume and every available template (and the one named, when
  // it is not among them), starts watching and listening. Errors: the
  // session's, "failed to watch for changes: …", "failed to listen on
  // 127.0.0.1:<port>".
  static base::Result<std::unique_ptr<PreviewServer>> Start(const PreviewOptions& options);

  // Stops and removes the temporary folder.
  ~PreviewServer();
  PreviewServer(const PreviewServer&) = delete;
  PreviewServer& operator=(const PreviewServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>/".
  std::string url() const;
  // The switcher's entries, in order; the index is the page's t parameter.
  const std::vector<generators::Template>& templates() const { return session_->templates(); }
  size_t initialTemplate() const { return initial_; }

  // How many event streams are open.
  size_t openStreams() const { return streams_ ? streams_->size() : 0; }

  // Blocks until Stop is called from another thread.
  void Wait();
  void Stop();

 private:
  // What the page of one template shows.
  // An HTML or Markdown template's HTML is rendered in memory, on a thread
  // of its own, and shown at once; its PDF follows from the full render,
  // which takes much longer, on another.
  struct Shown {
    uint64_t wanted = 1;         // raised by every change that touches the template
    uint64_t html_rendered = 0;  // the `wanted` the last HTML render started from
    uint64_t rendered = 0;       // the `wanted` the last full render started from
    uint64_t events = 0;         // renders finished, good or not: what event streams compare
    uint64_t html_version = 0;   // good HTML renders: what an HTML page compares
    uint64_t pdf_version = 0;    // good full renders: what a PDF page compares
    std::string html_error;      // the last HTML render's error; empty when it succeeded
    std::string pdf_error;       // the last full render's
    std::string html;            // of the last good HTML render
    std::string pdf;             // of the last good full render
    int pdf_pages = 0;           // of that PDF
    int64_t finished_ms = 0;     // when the last render ended, in ms since the epoch
    int viewers = 0;             // open event streams
    int waiting = 0;             // requests waiting for a render
  };

  PreviewServer() = default;
  void htmlLoop();
  void pdfLoop();
  void watchLoop();
  // Waits until template `index`'s HTML (or its full render, for `pdf`) has
  // been rendered from every change seen so far; false when the server
  // stops first.
  bool awaitRender(size_t index, bool pdf);
  bool checkRequest(const httplib::Request& req, httplib::Response& res) const;
  // The template a request's t parameter names, or nullopt.
  std::optional<size_t> templateOf(const httplib::Request& req) const;
  void servePage(const httplib::Request& req, httplib::Response& res);
  void serveDocument(const httplib::Request& req, httplib::Response& res, bool pdf);
  void serveEvents(const httplib::Request& req, httplib::Response& res);
  // The render event template `i`'s streams have not seen (`seen` counts
  // renders); nullopt when there is none.
  std::optional<std::string> eventSince(size_t i, uint64_t& seen);

  std::string temp_dir_;
  base::InterruptCleanup temp_cleanup_;
  std::unique_ptr<services::GenerationSession> session_;
  std::unique_ptr<services::SessionWatch> watch_;
  std::unique_ptr<EventStreams> streams_;
  std::unique_ptr<httplib::Server> http_;
  int port_ = 0;
  size_t initial_ = 0;

  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<Shown> shown_;

  std::atomic<bool> listen_ended_{false};
  std::thread http_thread_;
  std::thread html_thread_;
  std::thread pdf_thread_;
  std::thread watch_thread_;
};

// True when `host` (a Host header) names this server: 127.0.0.1:<port> or
// localhost:<port>, in any letter case.
bool IsLoopbackHost(std::string_view host, int port);

// True when `origin` (an Origin header) is this server's own:
// http://127.0.0.1:<port> or http://localhost:<port>, in any letter case.
bool IsOwnOrigin(std::string_view origin, int port);

// True when a request target's path holds a "." or ".." segment, in plain
// or percent-encoded form, or a backslash.
bool HasDotSegment(std::string_view target);

}  // namespace quillet::preview

#endif  // QUILLET_SRC_PREVIEW_SERVER_H_
