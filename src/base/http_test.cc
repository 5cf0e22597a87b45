/*
 * Exercises the HTTP client against a server run by each test on this machine. A test registers
 * its answers, makes a call through the public functions, and then checks the response or the
 * error text, in places also the requests the server recorded. The failure cases cover redirects,
 * a failing sink, an address nobody listens on, a malformed address and a time limit.
 */
#include "src/base/http.h"

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace quillet::base {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(HttpTest, GetCollectsBodyStatusAndHeaders) {
  testing::HttpServer server;
  server.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Answer", "42");
    res.set_content("hello, world", "text/plain");
  });
  server.Serve("/missing", 404, "no such thing", "text/plain");

  auto ok = HttpGet(server.url() + "/hello");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "hello, world");
  // Asked for in lower case though the server sends "X-Answer", which shows that the lookup
  // ignores case.
  EXPECT_EQ(ok->Header("x-answer"), "42");
  EXPECT_EQ(ok->Header("Content-Type"), "text/plain");
  EXPECT_EQ(ok->url, server.url() + "/hello");

  // A non-200 answer is a successful exchange; the status tells the caller.
  auto missing = HttpGet(server.url() + "/missing");
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "no such thing");

  // A User-Agent goes with every request: GitHub's API refuses requests without one.
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].headers.count("User-Agent"), 1u);
}

TEST(HttpTest, FollowsRedirectsAndKeepsOnlyTheFinalAnswer) {
  testing::HttpServer server;
  // The first hop gives a relative target and the second an absolute one, so both kinds of
  // Location have to be resolved.
  server.Redirect("/a", "/b", 301);
  server.Redirect("/b", server.url() + "/c", 302);
  server.Get("/c", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Final", "yes");
    res.set_content("landed", "text/plain");
  });

  auto resp = HttpGet(server.url() + "/a");
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "landed");
  EXPECT_EQ(resp->url, server.url() + "/c");
  EXPECT_EQ(resp->Header("X-Final"), "yes");
  // Both redirects carried a Location header; it must have been cleared when the status line of
  // the next answer came in.
  EXPECT_FALSE(resp->Header("Location").has_value());
}

TEST(HttpTest, RedirectFailures) {
  testing::HttpServer server;
  // This path leads back to itself, so nothing but the redirect limit ends the chain. The other
  // one leaves http for a protocol that redirects may not use.
  server.Redirect("/loop", "/loop");
  server.Redirect("/to-file", "file:///etc/passwd");

  struct Case {
    const char* path;
    const char* cause;
  };
  for (const Case& c : {Case{"/loop", "redirect"}, Case{"/to-file", "file"}}) {
    SCOPED_TRACE(c.path);
    auto resp = HttpGet(server.url() + c.path);
    ASSERT_FALSE(resp);
    // The message names the address that was asked for, not the redirect target that caused the
    // failure.
    EXPECT_THAT(resp.error().message(), StartsWith("Get \"" + server.url() + c.path + "\": "));
    EXPECT_THAT(resp.error().message(), HasSubstr(c.cause));
  }
  // Ten redirects at most, as Go's client: the loop is cut off, not followed forever.
  EXPECT_LE(server.CountRequests("/loop"), 11u);
}

TEST(HttpTest, StreamsTheBodyToTheSink) {
  testing::HttpServer server;
  // 3,145,745 bytes, far more than libcurl hands to a write callback at once, so the sink has to
  // be called repeatedly. The extra 17 bytes make the last piece an uneven one.
  const std::string big(3 * 1024 * 1024 + 17, 'x');
  server.Serve("/big", 200, big);

  std::string got;
  size_t pieces = 0;
  auto resp = HttpGet(server.url() + "/big", [&](std::string_view chunk) -> Status {
    got.append(chunk);
    ++pieces;
    return {};
  });
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->status, 200);
  // A streamed body goes to the sink alone; the response does not keep a second copy.
  EXPECT_TRUE(resp->body.empty());
  EXPECT_EQ(got.size(), big.size());
  EXPECT_EQ(got, big);
  EXPECT_GT(pieces, 1u);
}

TEST(HttpTest, SinkErrorAbortsTheTransferAndIsReturnedAsIs) {
  testing::HttpServer server;
  // Large enough that more pieces would follow if the first failure did not stop the transfer.
  server.Serve("/big", 200, std::string(4 * 1024 * 1024, 'y'));
  const Error disk_full("write spool: no space left on device");

  size_t calls = 0;
  auto resp = HttpGet(server.url() + "/big", [&](std::string_view) -> Status {
    ++calls;
    return Fail(disk_full);
  });
  ASSERT_FALSE(resp);
  // Matching by identity shows that the sink's own error came back. The equal message below shows
  // that no "Get ..." prefix was put in front of it.
  EXPECT_TRUE(Is(resp.error(), disk_full));
  EXPECT_EQ(resp.error().message(), disk_full.message());
  EXPECT_EQ(calls, 1u);
}

TEST(HttpTest, TransportErrorNamesMethodAddressAndCause) {
  std::string url;
  {
    // The server lives only in this inner scope, so nothing listens on its port when the request
    // is made.
    testing::HttpServer closed;
    url = closed.url() + "/x";
  }
  auto resp = HttpGet(url);
  ASSERT_FALSE(resp);
  EXPECT_THAT(resp.error().message(), StartsWith("Get \"" + url + "\": "));
  EXPECT_THAT(resp.error().message(), HasSubstr("connect"));

  // The bracket is never closed, so the address is rejected before any connection is tried. The
  // error still has the usual prefix.
  auto bad = HttpGet("http://[::1");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), StartsWith("Get \"http://[::1\": "));
}

TEST(HttpTest, SlowAnswerIsWaitedForWithoutATimeLimit) {
  testing::HttpServer server;
  server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    // The content provider runs after this handler has returned, so the counter cannot live on the
    // handler's stack. Sharing it also keeps one count across copies of the lambda.
    auto sent = std::make_shared<int>(0);
    res.set_chunked_content_provider("application/octet-stream",
                                     [sent](size_t, httplib::DataSink& sink) {
                                       // Five pieces at 150 ms each stretch the answer to at least
                                       // 750 ms; the sixth call ends it.
                                       if (*sent == 5) {
                                         sink.done();
                                         return true;
                                       }
                                       // A peer that trickles its answer.
                                       std::this_thread::sleep_for(std::chrono::milliseconds(150));
                                       std::string piece = "piece" + std::to_string((*sent)++) + ";";
                                       return sink.write(piece.data(), piece.size());
                                     });
  });
  auto resp = HttpGet(server.url() + "/slow");
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->body, "piece0;piece1;piece2;piece3;piece4;");
}

TEST(HttpTest, RequestTimeLimitEndsAStalledAnswer) {
  testing::HttpServer server;
  // Holds the handler back until the client has given up, so the outcome does not depend on how
  // long a sleep lasts.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  server.Get("/stall", [released](const httplib::Request&, httplib::Response& res) {
    released.wait();
    res.set_content("late", "text/plain");
  });

  HttpRequest req;
  req.url = server.url() + "/stall";
  req.timeout = std::chrono::milliseconds(100);
  auto resp = HttpDo(req);
  // Comes before the assertions because ASSERT_FALSE leaves the test at once on failure; the
  // handler is let go in either case.
  release.set_value();
  ASSERT_FALSE(resp);
  // The word after the prefix is the start of libcurl's own text for an expired time limit.
  EXPECT_THAT(resp.error().message(), StartsWith("Get \"" + req.url + "\": Timeout"));
}

TEST(HttpTest, PostJSONSendsBodyAndHeaders) {
  testing::HttpServer server;
  server.Post("/v1/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    // The request body is embedded unchanged, so {"a":1} comes back as {"got":{"a":1}}. The status
    // 201 shows that success codes other than 200 are passed on too.
    res.set_content("{\"got\":" + req.body + "}", "application/json");
  });

  auto resp = HttpPostJSON(server.url() + "/v1/echo", R"({"a":1})", {{"Authorization", "Bearer k"}});
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(resp->body, R"({"got":{"a":1}})");

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, R"({"a":1})");
  // This header is added by HttpPostJSON itself, while Authorization comes from the caller's list;
  // both have to arrive.
  EXPECT_EQ(reqs[0].headers.find("Content-Type")->second, "application/json");
  EXPECT_EQ(reqs[0].headers.find("Authorization")->second, "Bearer k");
}

TEST(HttpTest, LoopbackIsNeverProxied) {
  testing::HttpServer server;
  server.Serve("/direct", 200, "direct");
  // A proxy that does not exist: going through it would fail to connect.
  testing::ScopedEnv proxy("http_proxy", "http://127.0.0.1:1");
  // Both spellings are cleared, so only the loopback names that the client adds itself can keep
  // this request away from the proxy.
  testing::ScopedEnv no_proxy("no_proxy", std::nullopt);
  testing::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  auto resp = HttpGet(server.url() + "/direct");
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->body, "direct");
}

}  // namespace
}  // namespace quillet::base
