/*
 * Tests the preview server at three levels: the checks on a request's Host and path, the markup of
 * the page, and running servers reached over loopback sockets. Most of the server tests share a
 * fixture that fills a sandbox with two templates, starts a server on it and keeps the matching
 * Host value. Requests go through a raw socket where their exact bytes matter, and through an HTTP
 * client where bodies or event streams do. The event test depends on its order: it waits for the
 * event of one edit before it makes the next, because the render counts it expects build on each
 * other.
 */
#include "src/preview/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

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

// One dot counts as well as two, and %2e, %2f and %5c count as the characters they encode. A
// backslash is enough by itself: "/a\\b" holds no dots at all.
TEST(PreviewRequestTest, DotSegmentsInAnySpellingAreFound) {
  for (const char* bad : {"/..", "/../etc/passwd", "/a/../b", "/./", "/%2e%2e/x", "/%2E./x", "/.%2e", "/a%2f..%2fb",
                          "/a\\b", "/%5c", "/.."}) {
    EXPECT_TRUE(HasDotSegment(bad)) << bad;
  }
  // The query is not part of the path, so "/events?t=../x" passes. A segment has to be exactly "."
  // or "..", which leaves "/a..b", "/..." and "/.hidden" as ordinary names.
  for (const char* good : {"/", "/?t=1", "/document.pdf?t=0&v=2", "/events?t=../x", "/a..b", "/...", "/.hidden"}) {
    EXPECT_FALSE(HasDotSegment(good)) << good;
  }
}

TEST(PreviewPageTest, NamesAreEscapedAndTheViewsFollowTheTemplate) {
  PageModel model;
  model.templates = {{"Plain <b>bold</b> & \"q\"", "html", true}, {"TeX", "latex", false}};
  model.current = 0;
  model.html_view = true;
  std::string page = RenderPage(model);
  EXPECT_THAT(page, HasSubstr("<title>Plain &lt;b&gt;bold&lt;/b&gt; &amp; &#34;q&#34; \u2014 quillet preview</title>"));
  // The escaped title alone would not show that the name is escaped wherever else the page repeats
  // it.
  EXPECT_THAT(page, Not(HasSubstr("<b>bold")));
  EXPECT_THAT(page, HasSubstr("<option value=\"0\" selected>Plain &lt;b&gt;"));
  EXPECT_THAT(page, HasSubstr("<option value=\"1\">TeX (latex)</option>"));
  EXPECT_THAT(page, HasSubstr("data-view=\"html\""));
  EXPECT_THAT(page, HasSubstr("new EventSource('/events?t=' + t)"));
  model.current = 1;
  model.html_view = false;
  page = RenderPage(model);
  EXPECT_THAT(page, HasSubstr("data-view=\"pdf\""));
  // A template without an HTML view must not offer a link to one.
  EXPECT_THAT(page, Not(HasSubstr("view=html")));
  // A message that closes the surrounding element must stay text, or it could start a script in
  // the error page.
  EXPECT_THAT(RenderErrorDocument("x<y", "bad </pre><script>"), HasSubstr("bad &lt;/pre&gt;&lt;script&gt;"));
}

// One HTTP/1.1 exchange over a plain socket, so that nothing rewrites the
// request line or the Host header on the way.
std::string rawRequest(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // EXPECT rather than ASSERT, since gtest's fatal assertions work only in functions returning
  // void.
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string reply;
  char buf[4096];
  // Reads until the peer closes, so the request has to ask for that; on a kept-alive connection
  // the loop would go on waiting after the full reply.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return reply;
}

// A raw space would end the target early in the request line. The loop ends because the
// replacement contains no space.
std::string spacesEncoded(std::string s) {
  for (size_t at; (at = s.find(' ')) != std::string::npos;) s.replace(at, 1, "%20");
  return s;
}

// "Connection: close" is what lets the read loop of rawRequest finish.
std::string get(int port, const std::string& target, const std::string& host) {
  return rawRequest(port, "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
}

// A preview over a sandbox whose templates need no browser: a LaTeX
// template printed by a stand-in engine, and a Word template.
class PreviewServerTest : public ::testing::Test {
 protected:
  // The tests below address the LaTeX template as t=0 and the Word template as t=1.
  void SetUp() override {
    box_.AddLaTeX("letter");
    box_.AddDOCX("word");
    box_.WriteConfig("defaults:\n  latex_engine: " + box_.AddFakeEngine("fake-tex", services::FakePDF(1)) + "\n");
    PreviewOptions o;
    o.input_file = box_.resume();
    // No port is asked for here; the one in use is read back from the server, and host_ needs it
    // because the Host check compares the port too.
    auto s = PreviewServer::Start(o);
    ASSERT_TRUE(s) << s.error().message();
    server_ = std::move(*s);
    host_ = "127.0.0.1:" + std::to_string(server_->port());
  }

  // Declared before server_, so it is destroyed after it: the server stops while its sandbox still
  // exists.
  GenerateSandbox box_;
  std::unique_ptr<PreviewServer> server_;
  std::string host_;
};

// A foreign Host gives 403, a dot segment 400, and a plain path the server does not know 404. With
// two templates the valid indexes are 0 and 1, so t=2 is the first one past the end.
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
    // Checked on the refusals as well, so that a right status with resume data in its body still
    // fails.
    EXPECT_THAT(reply, Not(HasSubstr("jane@example.com"))) << c.target;
  }
  // The raw reply includes the header lines, so headers and markup can be searched in the same
  // string.
  std::string page = get(server_->port(), "/", host_);
  EXPECT_THAT(page, HasSubstr("Cache-Control: no-store"));
  EXPECT_THAT(page, HasSubstr("frame-ancestors 'none'"));
  EXPECT_THAT(page, HasSubstr("<option value=\"0\" selected>letter (latex)</option>"));
  EXPECT_THAT(page, HasSubstr("<option value=\"1\">word (docx)</option>"));
}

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
  // The stream occupies its connection until it ends, so it gets a client apart from the one that
  // fetches PDFs.
  httplib::Client stream_client("127.0.0.1", server_->port());
  std::thread reader([&] {
    stream_client.Get("/events?t=0", [&](const char* data, size_t n) {
      std::lock_guard lock(mu);
      events.append(data, n);
      cv.notify_all();
      // Returning false ends the request. The third PDF is the last one this test causes, so the
      // reader thread finishes by itself.
      return events.find("\"pdf\":3") == std::string::npos;
    });
  });
  // Searches all the text received so far, so an event that arrived before the call is found too,
  // and so is one split over several chunks.
  auto await = [&](const std::string& what) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return events.find(what) != std::string::npos; });
  };
  // Nothing has been edited yet: a new subscriber is told the current state at once.
  ASSERT_TRUE(await("event: render\ndata: {\"html\":0,\"pdf\":1,\"error\":null}\n\n")) << events;

  // A broken edit: the error is pushed, the last good PDF is still served.
  {
    // The inner block closes the file, so the text is flushed before the wait begins.
    std::ofstream out(box_.resume(), std::ios::trunc);
    out << "{ \"contact\": ";
  }
  ASSERT_TRUE(await("\"error\":\"error loading resume data")) << events;
  auto kept = client.Get("/document.pdf?t=0");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, 200);
  EXPECT_EQ(kept->body, services::FakePDF(1));

  {
    std::ofstream out(box_.resume(), std::ios::trunc);
    out << services::kSandboxResume;
  }
  // The count goes from 1 to 2, so the failed render in between did not use up a number.
  ASSERT_TRUE(await("{\"html\":0,\"pdf\":2,\"error\":null}")) << events;
  // A change to the template's folder renders it again too.
  box_.dir().WriteFile("assets/templates/letter/extra.sty", "% nothing");
  ASSERT_TRUE(await("{\"html\":0,\"pdf\":3,\"error\":null}")) << events;
  reader.join();
}

// A write to a connection the page has reset must fail, not end the process
// by SIGPIPE.
TEST(PreviewServerPipeTest, APageClosedInTheMiddleOfAPDFDoesNotEndTheServer) {
  // Not the fixture, whose PDF is small: this engine prints 32 MiB (33554432 bytes).
  GenerateSandbox box;
  box.AddLaTeX("letter");
  // A PDF far larger than the socket buffers, so that the server is still
  // writing when the reader goes away.
  std::string engine = box.dir().WriteFile(
      "bin/fake-tex", "#!/bin/sh\nbase=$(basename \"$2\" .tex)\n"
                 "{ printf '%%PDF-1.4 '; head -c 33554432 /dev/zero; } > \"$base.pdf\"\n");
  ::chmod(engine.c_str(), 0755);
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
    // Bytes of the reply have arrived, so the server is in the middle of its write when the
    // connection is reset.
    ASSERT_GT(::recv(fd, head, sizeof head, 0), 0) << "the PDF has begun";
    // Gone with a reset, as a closed tab's connection may go.
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
  }
  // Gives the server time to run into the failed writes before it is asked again. It runs in this
  // process, so a SIGPIPE would end the test itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_THAT(get(port, "/", "127.0.0.1:" + std::to_string(port)), StartsWith("HTTP/1.1 200"));
}

TEST_F(PreviewServerTest, APortInUseIsAnErrorThatLeavesNothingBehind) {
  PreviewOptions o;
  o.input_file = box_.resume();
  o.port = server_->port();
  auto second = PreviewServer::Start(o);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "failed to listen on 127.0.0.1:" + std::to_string(server_->port()));
  // The running server owns one folder; a second entry would be a leftover of the failed start.
  EXPECT_EQ(std::distance(fs::directory_iterator(box_.tmp()), fs::directory_iterator()), 1)
      << "only the running server's folder";
}

TEST_F(PreviewServerTest, AServerStoppedAsSoonAsItStartedEnds) {
  PreviewOptions o;
  o.input_file = box_.resume();
  // Each server is destroyed at the end of its round, right after starting, which repeats the race
  // between start and stop twenty times.
  for (int i = 0; i < 20; ++i) {
    auto s = PreviewServer::Start(o);
    ASSERT_TRUE(s) << s.error().message();
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(box_.tmp()), fs::directory_iterator()), 1);
}

TEST_F(PreviewServerTest, StoppingRemovesItsFolderAndEndsOpenStreams) {
  std::string tmp = box_.tmp();
  ASSERT_EQ(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()), 1);
  httplib::Client stream_client("127.0.0.1", server_->port());
  // The callback never asks to stop, so the stream has to be ended from the server's side.
  std::thread reader([&] { stream_client.Get("/events?t=0", [&](const char*, size_t) { return true; }); });
  ASSERT_TRUE(httplib::Client("127.0.0.1", server_->port()).Get("/document.pdf?t=0"));
  server_.reset();
  // Would hang here if stopping the server left the stream open.
  reader.join();
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()), 0);
}

}  // namespace
}  // namespace quillet::preview
