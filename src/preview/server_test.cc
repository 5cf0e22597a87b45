/*
 * Checks the preview server's request filters and page rendering by direct calls, then runs real
 * servers inside the test process and talks to them over loopback sockets. The fixture builds a
 * sandbox with two templates and starts a server on it. The tests request pages, PDFs and event
 * streams from that server, edit the input file and read what is pushed back. Hand-written sockets
 * serve where the exact bytes, an unfinished request or an abrupt close matter, and an HTTP client
 * serves elsewhere. Because the server renders, counts streams and notices closed connections on
 * its own time, such results are waited for with a bound.
 */
#include "src/preview/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "src/base/path.h"
#include "src/preview/page.h"
#include "src/services/generate_test_util.h"
#include "testing/temp_dir.h"

namespace quillet::preview {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using services::GenerateSandbox;

TEST(PreviewRequestTest, OnlyTheLoopbackNameAndPortAreThisServer) {
  struct Case {
    const char* host;
    bool ok;
  } cases[] = {
      {"127.0.0.1:8080", true},  {"localhost:8080", true},     {"LOCALHOST:8080", true},
      {"127.0.0.1", false},      {"127.0.0.1:80", false},      {"evil.example:8080", false},
      {"127.0.0.1.evil.example:8080", false}, {"", false},     {"[::1]:8080", false},
      {"localhost:8080.evil", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLoopbackHost(c.host, 8080), c.ok) << c.host;
}

// An origin is scheme, host and port with nothing after them, so even a trailing slash makes it
// foreign. The scheme has to be http, and another port on the same machine is another origin.
// Browsers send the word null for an origin they will not name, so that is refused as well.
TEST(PreviewRequestTest, OnlyTheServersOwnOriginIsItsOwn) {
  struct Case {
    const char* origin;
    bool ok;
  } cases[] = {
      {"http://127.0.0.1:8080", true},  {"http://localhost:8080", true},   {"HTTP://LocalHost:8080", true},
      {"https://127.0.0.1:8080", false}, {"http://127.0.0.1:8081", false}, {"http://127.0.0.1", false},
      {"http://evil.example", false},    {"null", false},                  {"", false},
      {"http://", false},                {"http://localhost:8080/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsOwnOrigin(c.origin, 8080), c.ok) << c.origin;
}

// The path is judged after percent-decoding: /a%2f..%2fb decodes to /a/../b and so holds a dot
// segment. A backslash, plain or as %5c, is refused even without dots.
TEST(PreviewRequestTest, DotSegmentsInAnySpellingAreFound) {
  for (const char* bad : {"/..", "/../etc/passwd", "/a/../b", "/./", "/%2e%2e/x", "/%2E./x", "/.%2e", "/a%2f..%2fb",
                          "/a\\b", "/%5c", "/.."}) {
    EXPECT_TRUE(HasDotSegment(bad)) << bad;
  }
  // Only a whole segment of one or two dots counts, so /a..b, /... and /.hidden pass. What follows
  // the question mark is not path, so dots in a query pass too.
  for (const char* good : {"/", "/?t=1", "/document.pdf?t=0&v=2", "/events?t=../x", "/a..b", "/...", "/.hidden"}) {
    EXPECT_FALSE(HasDotSegment(good)) << good;
  }
}

TEST(PreviewPageTest, NamesAreEscapedAndTheViewsFollowTheTemplate) {
  PageModel model;
  // An entry's position in this list becomes its option value in the page. The two entries named
  // Twin differ only in type, which is what makes the page add the type to their labels.
  model.templates = {{"Plain <b>bold</b> & \"q\"", "html", true},
                     {"Modern (LaTeX)", "latex", false},
                     {"Twin", "html", true},
                     {"Twin", "latex", false}};
  model.file_name = "cv <draft>.json";
  model.file_path = "/home/a/cv <draft>.json";
  model.current = 0;
  model.html_view = true;
  std::string page = RenderPage(model);
  EXPECT_THAT(page, HasSubstr("<title>cv &lt;draft&gt;.json \u00b7 Plain &lt;b&gt;bold&lt;/b&gt; &amp; &#34;q&#34; "
                              "\u2014 quillet preview</title>"));
  EXPECT_THAT(page, HasSubstr("<span id=\"file\" title=\"/home/a/cv &lt;draft&gt;.json\">cv &lt;draft&gt;.json</span>"));
  // The positive checks above would still pass if the page repeated a name unescaped in some other
  // place. These two fail if the raw markup turns up anywhere.
  EXPECT_THAT(page, Not(HasSubstr("<b>bold")));
  EXPECT_THAT(page, Not(HasSubstr("<draft>")));
  EXPECT_THAT(page, HasSubstr("<option value=\"0\" selected>Plain &lt;b&gt;"));
  // Labels as the templates give them; the type only where two share one.
  EXPECT_THAT(page, HasSubstr("<option value=\"1\">Modern (LaTeX)</option>"));
  EXPECT_THAT(page, HasSubstr("<option value=\"2\">Twin (html)</option><option value=\"3\">Twin (latex)</option>"));
  EXPECT_THAT(page, HasSubstr("data-view=\"html\""));
  EXPECT_THAT(page, HasSubstr("new EventSource('/events?t=' + t)"));
  // The same model is switched to a LaTeX entry with the HTML view off; the page must then ask for
  // the PDF and hold no link to the HTML view.
  model.current = 1;
  model.html_view = false;
  page = RenderPage(model);
  EXPECT_THAT(page, HasSubstr("data-view=\"pdf\""));
  EXPECT_THAT(page, Not(HasSubstr("view=html")));
  EXPECT_THAT(RenderErrorDocument("x<y", "bad </pre><script>"), HasSubstr("bad &lt;/pre&gt;&lt;script&gt;"));
}

// One HTTP/1.1 exchange over a plain socket, so that nothing rewrites the
// request line or the Host header on the way.
std::string rawRequest(int port, const std::string& request) {
  // The checks here are EXPECT rather than ASSERT because a fatal assertion returns without a
  // value, which a function returning a string cannot do.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string reply;
  char buf[4096];
  // Reads until the server closes the connection or the read fails. A request sent through here
  // should therefore lead to a close, or the call waits for as long as the server keeps the idle
  // connection.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return reply;
}

// A raw space in the target would end it early, since spaces separate the parts of a request line.
// The loop ends because the replacement holds no space itself.
std::string spacesEncoded(std::string s) {
  for (size_t at; (at = s.find(' ')) != std::string::npos;) s.replace(at, 1, "%20");
  return s;
}

// Asking for the connection to be closed is what lets the read loop in rawRequest finish right
// after the reply.
std::string get(int port, const std::string& target, const std::string& host) {
  return rawRequest(port, "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
}

// A preview over a sandbox whose templates need no browser: a LaTeX
// template printed by a stand-in engine, and a Word template.
class PreviewServerTest : public ::testing::Test {
 protected:
  // The templates and the configuration are written before the server starts on them. In the
  // requests below, t=0 means letter and t=1 means word. The port is not chosen here, so tests
  // have to take it from the running server.
  void SetUp() override {
    box_.AddLaTeX("letter");
    box_.AddDOCX("word");
    box_.WriteConfig("defaults:\n  latex_engine: " + box_.AddFakeEngine("fake-tex", services::FakePDF(1)) + "\n");
    PreviewOptions o;
    o.input_file = box_.resume();
    auto s = PreviewServer::Start(o);
    // A fatal failure in SetUp makes the test framework skip the test body, so tests may use
    // server_ without checking it.
    ASSERT_TRUE(s) << s.error().message();
    server_ = std::move(*s);
    host_ = "127.0.0.1:" + std::to_string(server_->port());
  }

  // Declared before server_ so that it is destroyed after it: the server then stops while the
  // folders it works in still exist.
  GenerateSandbox box_;
  std::unique_ptr<PreviewServer> server_;
  std::string host_;
};

// Wrong hosts answer 403, dot segments 400 and unknown paths or template numbers 404. With two
// templates the valid numbers are 0 and 1, so t=2 is already out of range. The input file's own
// absolute path is tried as well, to show that it cannot be fetched by name.
TEST_F(PreviewServerTest, RefusesForeignHostsDotSegmentsAndEveryOtherPath) {
  EXPECT_THAT(server_->url(), StartsWith("http://127.0.0.1:"));
  struct Case {
    std::string target;
    std::string host;
    std::string status;
  } cases[] = {
      {"/", host_, "HTTP/1.1 200"},
      {"/", "localhost:" + std::to_string(server_->port()), "HTTP/1.1 200"},
      // A page elsewhere whose name was made to resolve to 127.0.0.1.
      {"/", "rebind.example:" + std::to_string(server_->port()), "HTTP/1.1 403"},
      {"/document.pdf?t=0", "rebind.example", "HTTP/1.1 403"},
      {"/../", host_, "HTTP/1.1 400"},
      {"/../../etc/passwd", host_, "HTTP/1.1 400"},
      {"/%2e%2e/%2e%2e/etc/passwd", host_, "HTTP/1.1 400"},
      {"/etc/passwd", host_, "HTTP/1.1 404"},
      {"/" + spacesEncoded(box_.resume()), host_, "HTTP/1.1 404"},
      {"/?t=2", host_, "HTTP/1.1 404"},
      {"/?t=-1", host_, "HTTP/1.1 404"},
      {"/document.html?t=0", host_, "HTTP/1.1 404"},  // a LaTeX template has no HTML view
  };
  for (const Case& c : cases) {
    std::string reply = get(server_->port(), c.target, c.host);
    EXPECT_THAT(reply, StartsWith(c.status)) << c.target << " Host: " << c.host;
    // Checked for the successful pages too: the page is only a frame around the document and must
    // not carry the mail address itself.
    EXPECT_THAT(reply, Not(HasSubstr("jane@example.com"))) << c.target;
  }
  // A request with a body (which nothing here takes) is refused without
  // waiting for the body, and its connection closed.
  for (const std::string& announced : {std::string("Content-Length: 100000"), std::string("Transfer-Encoding: chunked")}) {
    // The announced body is never sent, so a server that waited for it would not answer. The
    // request does not ask for a close either, so this call returns because the server closes by
    // itself.
    std::string reply = rawRequest(server_->port(), "GET / HTTP/1.1\r\nHost: " + host_ + "\r\n" + announced + "\r\n\r\n");
    EXPECT_THAT(reply, StartsWith("HTTP/1.1 413")) << announced;
    EXPECT_THAT(reply, HasSubstr("Connection: close")) << announced;
  }
  std::string page = get(server_->port(), "/", host_);
  EXPECT_THAT(page, HasSubstr("Cache-Control: no-store"));
  EXPECT_THAT(page, HasSubstr("frame-ancestors 'none'"));
  EXPECT_THAT(page, HasSubstr("<option value=\"0\" selected>letter</option>"));
  EXPECT_THAT(page, HasSubstr("<option value=\"1\">word</option>"));
  EXPECT_THAT(page, HasSubstr("<title>" + std::string(base::BaseName(box_.resume())) + " \u00b7 letter \u2014 quillet preview</title>"));
}

// Opens an event stream over a plain socket and reads its response head;
// the socket stays open (-1 when no head came within the bound).
int openStream(int port, const std::string& extra_headers = "") {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Ten seconds for each single read, not for the whole head. The setting stays on the socket, so
  // it also bounds reads the caller makes later.
  timeval bound{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string request = "GET /events?t=0 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                        extra_headers + "\r\n";
  std::string head;
  // The server's renders end child processes, whose signals can break a
  // wait: a call that was interrupted is made again.
  int connected;
  do connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  while (connected != 0 && errno == EINTR);
  // Stays at -1 when the connection fails, which skips the reading below and leads to the failure
  // report.
  ssize_t sent = -1;
  if (connected == 0) {
    do sent = ::send(fd, request.data(), request.size(), 0);
    while (sent < 0 && errno == EINTR);
  }
  if (sent == static_cast<ssize_t>(request.size())) {
    // One byte at a time, so that reading stops exactly at the blank line. Event data that came
    // along with the head stays in the socket for the caller.
    char c;
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, &c, 1, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n != 1) break;
      head += c;
    }
  }
  // Any answer other than 200 counts as a failure, so callers can take -1 to mean refused. The
  // socket is closed here, and the caller owns it only on success.
  if (head.rfind("HTTP/1.1 200", 0) != 0) {
    // Said, so that a refusal shows what the server answered (or that it
    // answered nothing).
    std::fprintf(stderr, "openStream: connect %d, sent %zd, errno %d, head %s\n", connected, sent, errno,
                 head.empty() ? "(none)" : head.c_str());
    ::close(fd);
    return -1;
  }
  return fd;
}

// Waits (boundedly) until `done` holds.
template <typename F>
bool eventually(F done) {
  // At most 1000 waits of 10 ms, so about ten seconds plus the time the condition takes. The
  // condition is called many times, and once more for the result, so it must be harmless to
  // repeat.
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// A stream stays open for as long as its page does, so a server that gave each one a worker from a
// small pool would have none left for ordinary requests.
TEST_F(PreviewServerTest, ManyOpenStreamsLeaveRequestsAnsweredAndClosedOnesAreReleased) {
  std::vector<int> streams;
  for (int i = 0; i < 100; ++i) {
    int fd = openStream(server_->port());
    ASSERT_GE(fd, 0) << "stream " << i;
    streams.push_back(fd);
  }
  ASSERT_TRUE(eventually([&] { return server_->openStreams() == 100; })) << server_->openStreams();
  // With every stream open, the page and a document are still answered.
  EXPECT_THAT(get(server_->port(), "/", host_), StartsWith("HTTP/1.1 200"));
  // This request also causes the render that the streams are told about, so it has to come before
  // the read below.
  EXPECT_THAT(get(server_->port(), "/document.pdf?t=0", host_), StartsWith("HTTP/1.1 200"));
  // The streams got the render the document request made.
  char buf[512];
  // The last stream stands for the others. Its ten-second read timeout from openStream keeps this
  // from hanging when nothing is pushed.
  ssize_t n = ::recv(streams.back(), buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  EXPECT_THAT(std::string(buf, static_cast<size_t>(n)), HasSubstr("event: render"));
  for (int fd : streams) ::close(fd);
  // The server learns of a closed socket only some time after the close, so the count is polled
  // until it reaches zero.
  EXPECT_TRUE(eventually([&] { return server_->openStreams() == 0; })) << server_->openStreams();
}

// A plain connection to the server (-1 when it cannot be made).
int connectTo(int port) {
  // Closed on exec, so that a child process started for a render meanwhile does not inherit the
  // socket and hold the connection open after it is closed here.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int connected;
  do connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  while (connected != 0 && errno == EINTR);
  if (connected != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The page's answer within a second, or "" when none came by then.
std::string pageWithinASecond(int port, const std::string& host) {
  // Returns as soon as the response head is complete, so the body may be cut short. Callers can
  // judge the status line but not the whole page.
  int fd = connectTo(port);
  if (fd < 0) return "";
  timeval bound{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  std::string request = "GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buf[4096];
  // The socket timeout starts afresh with each read, so a reply that trickled in would never trip
  // it; this deadline ends that case.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (reply.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return reply;
}

TEST_F(PreviewServerTest, SlowReconnectingClientsAndACrossSiteLoopAtEventsLeaveThePageAnswered) {
  std::atomic<bool> done{false};
  std::vector<std::thread> clients;
  const int port = server_->port();
  // Forty clients that dribble a request a byte at a time, never finish it,
  // and connect again when the server lets go of them.
  for (int i = 0; i < 40; ++i) {
    // The index is copied because the loop changes it while the thread runs. Everything else is
    // captured by reference, which holds only because the threads are joined before the test
    // returns.
    clients.emplace_back([&, i] {
      // Lacks the closing blank line, so the server never sees a complete request. With a
      // five-digit port it is 111 bytes, and at 20 ms a byte one pass keeps a connection busy for
      // more than two seconds.
      const std::string request = "GET / HTTP/1.1\r\nHost: " + host_ + "\r\nX-Slow: " + std::string(64, 'a' + i % 26);
      while (!done) {
        int fd = connectTo(port);
        if (fd < 0) continue;
        for (size_t at = 0; at < request.size() && !done; ++at) {
          // The server may have closed the connection already. MSG_NOSIGNAL turns that into a
          // failed send, which starts a new connection, instead of a signal that would end the
          // test process.
          if (::send(fd, &request[at], 1, MSG_NOSIGNAL) != 1) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(fd);
      }
    });
  }
  // A page of another site that asks for /events in a loop and, as a
  // browser does, keeps each refused connection open for the next request.
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&] {
      const std::string request = "GET /events?t=0 HTTP/1.1\r\nHost: " + host_ +
                                  "\r\nOrigin: http://evil.example\r\nSec-Fetch-Site: cross-site\r\n\r\n";
      std::deque<int> held;
      while (!done) {
        int fd = connectTo(port);
        if (fd < 0) continue;
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        held.push_back(fd);
        // Keeps the newest 50 connections: the 51st pushes out the oldest. Four such threads hold
        // up to 200 between them.
        if (held.size() > 50) {
          ::close(held.front());
          held.pop_front();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      for (int fd : held) ::close(fd);
    });
  }
  // While they run, for longer than a request's read timeout and the
  // library's keep-alive, the page answers at once every time.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (int i = 0; i < 12; ++i) {
    // Deliberately not a fatal assertion: returning here would destroy threads that are still
    // running, and that terminates the process.
    EXPECT_THAT(pageWithinASecond(port, host_), StartsWith("HTTP/1.1 200")) << "try " << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // Must be set before the joins, since every client loops until it sees this flag.
  done = true;
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(server_->openStreams(), 0u) << "a refused /events holds no stream";
}

// Either header is enough for a refusal: the server's own Origin does not make up for a cross-site
// mark. Requests without these headers pass, since tools other than browsers do not send them, and
// so does none, which browsers send when the user opened the address directly.
TEST_F(PreviewServerTest, RequestsABrowserMarksAsFromAnotherSiteAreRefused) {
  const std::string own = "http://127.0.0.1:" + std::to_string(server_->port());
  struct Case {
    std::string headers;
    std::string status;
  } cases[] = {
      {"", "HTTP/1.1 200"},
      {"Origin: " + own + "\r\n", "HTTP/1.1 200"},
      {"Origin: http://localhost:" + std::to_string(server_->port()) + "\r\n", "HTTP/1.1 200"},
      {"Sec-Fetch-Site: same-origin\r\n", "HTTP/1.1 200"},
      {"Sec-Fetch-Site: none\r\n", "HTTP/1.1 200"},
      {"Origin: http://evil.example\r\n", "HTTP/1.1 403"},
      {"Origin: null\r\n", "HTTP/1.1 403"},
      {"Origin: http://127.0.0.1:1\r\n", "HTTP/1.1 403"},
      {"Sec-Fetch-Site: cross-site\r\n", "HTTP/1.1 403"},
      {"Sec-Fetch-Site: same-site\r\n", "HTTP/1.1 403"},
      {"Origin: " + own + "\r\nSec-Fetch-Site: cross-site\r\n", "HTTP/1.1 403"},
  };
  for (const Case& c : cases) {
    // openStream gives a socket only for a 200, so its sign tells whether /events let the request
    // in.
    const int stream = openStream(server_->port(), c.headers);
    EXPECT_EQ(stream >= 0, c.status == "HTTP/1.1 200") << "/events with " << c.headers;
    if (stream >= 0) ::close(stream);
    for (const char* target : {"/", "/document.pdf?t=0"}) {
      std::string reply = rawRequest(server_->port(), std::string("GET ") + target + " HTTP/1.1\r\nHost: " + host_ +
                                                          "\r\nConnection: close\r\n" + c.headers + "\r\n");
      EXPECT_THAT(reply, StartsWith(c.status)) << target << " with " << c.headers;
      if (c.status != "HTTP/1.1 200") EXPECT_THAT(reply, Not(HasSubstr("jane@example.com"))) << target;
    }
  }
  EXPECT_TRUE(eventually([&] { return server_->openStreams() == 0; }));
}

// Follows one template through a series of edits. The pdf number in each event rises by one with
// every successful render, so each step waits for the next number, and steps cannot be added or
// reordered without renumbering those after them.
TEST_F(PreviewServerTest, ServesWhatItRenderedAndPushesEachNewRender) {
  httplib::Client client("127.0.0.1", server_->port());
  auto pdf = client.Get("/document.pdf?t=0");
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf->status, 200);
  EXPECT_EQ(pdf->get_header_value("Content-Type"), "application/pdf");
  EXPECT_EQ(pdf->body, services::FakePDF(1));

  // A Word template whose fallback cannot print has no PDF: said readably.
  auto word = client.Get("/document.pdf?t=1");
  ASSERT_TRUE(word);
  EXPECT_EQ(word->status, 500);
  EXPECT_THAT(word->body, HasSubstr("This template produced no PDF."));

  // The event stream of the LaTeX template, read on a thread of its own.
  std::mutex mu;
  std::condition_variable cv;
  std::string events;
  // A client of its own, because its Get call stays busy for the whole life of the stream while
  // the other client fetches documents.
  httplib::Client stream_client("127.0.0.1", server_->port());
  std::thread reader([&] {
    stream_client.Get("/events?t=0", [&](const char* data, size_t n) {
      std::lock_guard lock(mu);
      events.append(data, n);
      cv.notify_all();
      // Returning false makes the client give up the request, which ends the thread. The number
      // must be that of the last render below, otherwise the join at the end waits on.
      return events.find("\"pdf\":5") == std::string::npos;
    });
  });
  // Whether `what` arrives (after the first `from` bytes).
  auto await = [&](const std::string& what, size_t from = 0) {
    // Searches all the text received so far, so an event that came before the call is found as
    // well. When the same text has appeared earlier, pass an offset to look only at what is newer.
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(30),
                       [&] { return events.size() >= from && events.find(what, from) != std::string::npos; });
  };
  auto received = [&] {
    std::lock_guard lock(mu);
    return events.size();
  };
  // The PDF request above has already made render 1, and a new stream is told of it without any
  // edit. The html number stays 0 for a LaTeX template.
  ASSERT_TRUE(await("event: render\ndata: {\"html\":0,\"pdf\":1,\"error\":null,\"at\":")) << events;
  EXPECT_THAT(events, HasSubstr(",\"paper\":\"letter\",\"pages\":1,\"warnings\":[]}\n\n"));

  // A broken edit: the error is pushed with the time of that render, and the
  // last good PDF is still served.
  const int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
  {
    // The inner block closes the file, which flushes the text to disk before the wait begins. The
    // JSON is cut off on purpose so that it cannot be parsed.
    std::ofstream out(box_.resume(), std::ios::trunc);
    out << "{ \"contact\": ";
  }
  ASSERT_TRUE(await("\"error\":\"error loading resume data")) << events;
  {
    std::lock_guard lock(mu);
    // The inner search finds the failed render's event, and the outer one takes the first time
    // field after it, passing over those of earlier events.
    size_t at = events.find("\"at\":", events.find("\"error\":\"error loading resume data"));
    ASSERT_NE(at, std::string::npos) << events;
    // Skips the five characters of the key with its colon. The conversion stops at the first
    // non-digit, so "at":1700,"paper" gives 1700.
    const int64_t failed_at = std::stoll(events.substr(at + 5));
    EXPECT_GE(failed_at, before);
    EXPECT_LE(failed_at, std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count());
  }
  auto kept = client.Get("/document.pdf?t=0");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, 200);
  EXPECT_EQ(kept->body, services::FakePDF(1));

  {
    std::ofstream out(box_.resume(), std::ios::trunc);
    out << services::kSandboxResume;
  }
  // The number goes from 1 to 2 although a failed render lies between them: a failure does not use
  // up a number.
  ASSERT_TRUE(await("{\"html\":0,\"pdf\":2,\"error\":null,")) << events;
  // What a JSON Resume document held that found no place reaches the page.
  {
    std::ofstream out(box_.resume(), std::ios::trunc);
    out << R"({"basics": {"name": "Jane Doe", "email": "jane@example.com"}, "hobbies": "none"})";
  }
  ASSERT_TRUE(await("{\"html\":0,\"pdf\":3,\"error\":null,")) << events;
  // The quotes around none arrive with backslashes because the event's data is JSON.
  EXPECT_THAT(events, HasSubstr("\"warnings\":[\"Not converted from JSON Resume: hobbies \\\"none\\\": no place in the "
                                "resume record\"]}"));
  // A file that does not read holds no warnings any more.
  const size_t before_break = received();
  {
    std::ofstream out(box_.resume(), std::ios::trunc);
    out << R"({"basics": {"name": )";
  }
  // Both this error text and an empty warnings list were already received in earlier steps.
  // Without the offset the two waits would succeed at once and prove nothing.
  ASSERT_TRUE(await("\"error\":\"error loading resume data", before_break)) << events;
  ASSERT_TRUE(await("\"warnings\":[]}\n\n", before_break)) << events;
  {
    std::ofstream out(box_.resume(), std::ios::trunc);
    out << services::kSandboxResume;
  }
  ASSERT_TRUE(await("{\"html\":0,\"pdf\":4,\"error\":null,")) << events;
  // A change to the template's folder renders it again too.
  box_.dir().WriteFile("assets/templates/letter/extra.sty", "% nothing");
  // Render 5 is the one the reader thread is watching for, so it also ends the stream and lets the
  // join return.
  ASSERT_TRUE(await("{\"html\":0,\"pdf\":5,\"error\":null,")) << events;
  reader.join();
}

// A write to a connection the page has reset must fail, not end the process
// by SIGPIPE.
TEST(PreviewServerPipeTest, APageClosedInTheMiddleOfAPDFDoesNotEndTheServer) {
  // Uses its own sandbox instead of the fixture because it needs an engine with a much larger
  // output.
  GenerateSandbox box;
  box.AddLaTeX("letter");
  // A PDF far larger than the socket buffers, so that the server is still
  // writing when the reader goes away.
  std::string engine = box.dir().WriteFile(
      "bin/fake-tex", "#!/bin/sh\nbase=$(basename \"$2\" .tex)\n"
                 "{ printf '%%PDF-1.4 '; head -c 33554432 /dev/zero; } > \"$base.pdf\"\n");
  ::chmod(engine.c_str(), 0755);
  // The script names its output after its second argument, so letter.tex would become letter.pdf
  // in the working directory. It writes a short PDF header followed by 32 MiB of zero bytes.
  box.WriteConfig("defaults:\n  latex_engine: " + engine + "\n");
  PreviewOptions o;
  o.input_file = box.resume();
  auto server = PreviewServer::Start(o);
  ASSERT_TRUE(server) << server.error().message();
  const int port = (*server)->port();
  for (int i = 0; i < 3; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string req = "GET /document.pdf?t=0 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    ASSERT_GT(::send(fd, req.data(), req.size(), 0), 0);
    char head[64];
    // Taking at most 64 bytes proves that the reply has started and leaves nearly all of it
    // unsent. Closing with a linger time of zero then discards the connection at once instead of
    // shutting it down in order.
    ASSERT_GT(::recv(fd, head, sizeof head, 0), 0) << "the PDF has begun";
    // Gone with a reset, as a closed tab's connection may go.
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
  }
  // Gives the server time to run into the failed writes. It lives in this process, so a SIGPIPE
  // would end the test run itself, and the page request afterwards shows that it still serves.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_THAT(get(port, "/", "127.0.0.1:" + std::to_string(port)), StartsWith("HTTP/1.1 200"));
}

// Takes the port from the fixture's running server, which guarantees that it is occupied.
TEST_F(PreviewServerTest, APortInUseIsAnErrorThatLeavesNothingBehind) {
  PreviewOptions o;
  o.input_file = box_.resume();
  o.port = server_->port();
  auto second = PreviewServer::Start(o);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "failed to listen on 127.0.0.1:" + std::to_string(server_->port()) +
                                          ": address already in use (another program listens there; choose "
                                          "another --port, or --port 0 for any free one)");
  // Each running server has one folder here, so a second entry would be left over from the failed
  // start.
  EXPECT_EQ(std::distance(fs::directory_iterator(box_.tmp()), fs::directory_iterator()), 1)
      << "only the running server's folder";
}

// Each server is destroyed at the end of its loop pass, right after starting. Twenty passes give a
// stop that overtakes the start-up several chances to show itself as a hang or a crash.
TEST_F(PreviewServerTest, AServerStoppedAsSoonAsItStartedEnds) {
  PreviewOptions o;
  o.input_file = box_.resume();
  for (int i = 0; i < 20; ++i) {
    auto s = PreviewServer::Start(o);
    ASSERT_TRUE(s) << s.error().message();
  }
  // The one folder left belongs to the fixture's server, which runs throughout.
  EXPECT_EQ(std::distance(fs::directory_iterator(box_.tmp()), fs::directory_iterator()), 1);
}

TEST_F(PreviewServerTest, StoppingRemovesItsFolderAndEndsOpenStreams) {
  std::string tmp = box_.tmp();
  ASSERT_EQ(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()), 1);
  httplib::Client stream_client("127.0.0.1", server_->port());
  // The callback never gives up the stream, so this thread ends only when the server does it.
  std::thread reader([&] { stream_client.Get("/events?t=0", [&](const char*, size_t) { return true; }); });
  ASSERT_TRUE(httplib::Client("127.0.0.1", server_->port()).Get("/document.pdf?t=0"));
  // Has to come before the join, because destroying the server is what ends the stream. If it left
  // the stream open, the join would hang.
  server_.reset();
  reader.join();
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()), 0);
}

}  // namespace
}  // namespace quillet::preview
