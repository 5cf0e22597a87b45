/*
 * Runs PostStream against a loopback server and checks what the sink receives, what the server saw
 * and which error detail a failure carries. Each server test scripts the reply for a path, points
 * a request at it and reads the outcome from the returned status. A Gate holds the server in the
 * middle of a body, so streaming, the time limit, cancellation and an early stop are each tested
 * while the response is still unfinished.
 */
#include "orvane/agent/provider/http.h"

#include <gtest/gtest.h>

#include <thread>

#include "orvane/agent/provider/testing/loopback_server.h"
#include "orvane/base/sync.h"

namespace orvane::agent::provider {
namespace {

using testing::Gate;
using testing::LoopbackServer;
using testing::Reply;

// The time limit stays at zero, so an exchange that stalls blocks its test instead of failing it.
// A test that expects a stall must set timeout or end the exchange itself.
HTTPRequest request(const std::string& url) {
  HTTPRequest req;
  req.url = url;
  req.body = R"({"hello":"world"})";
  return req;
}

TEST(HTTPTest, SendsHeadersAndBodyAndStreamsTheResponse) {
  LoopbackServer server;
  auto gate = std::make_shared<Gate>();
  // "second" is written only after the sink has seen "first". A client that buffered the whole
  // body would never open the gate, and the two pieces cannot be merged into one.
  server.Handle("/stream", Reply().Write("first").WaitFor(gate).Write("second"));

  HTTPRequest req = request(server.URL() + "/stream");
  req.headers = {{"X-Api-Key", "k-1"}, {"anthropic-version", "2023-06-01"}};
  std::vector<std::string> pieces;
  auto st = PostStream(
      base::Context::Background(), req,
      [&](std::string_view data) {
        pieces.emplace_back(data);
        // The server holds "second" back until the first piece has reached
        // us: the body is delivered as it arrives, not at the end.
        if (pieces.size() == 1) gate->Release();
        return true;
      },
      nullptr);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(pieces, (std::vector<std::string>{"first", "second"}));

  auto got = server.OnlyRequest();
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.path, "/stream");
  EXPECT_EQ(got.Header("content-type"), "application/json");
  EXPECT_EQ(got.Header("x-api-key"), "k-1");
  EXPECT_EQ(got.Header("anthropic-version"), "2023-06-01");
  // libcurl can add "Expect: 100-continue" to a POST by itself, which would hold the body back
  // while it waits for the server's answer.
  EXPECT_FALSE(got.HasHeader("expect"));
  // Compared as parsed JSON, so spacing does not matter.
  EXPECT_EQ(got.json, types::JSON::parse(req.body));
}

TEST(HTTPTest, ErrorStatusKeepsStatusAndBodyAndRedactsSecrets) {
  LoopbackServer server;
  server.Handle("/fail", Reply::Body(401, "application/json", R"({"error":"bad key sk-secret"})"));
  HTTPRequest req = request(server.URL() + "/fail");
  req.secrets = {"sk-secret"};
  bool sink_called = false;
  auto st = PostStream(
      base::Context::Background(), req,
      [&](std::string_view) {
        sink_called = true;
        return true;
      },
      [](int status, std::string_view body) { return std::string(body); });
  ASSERT_FALSE(st);
  // An error body goes to the describer; the sink must not mistake it for model output.
  EXPECT_FALSE(sink_called);
  const auto* se = st.error().As<HTTPStatusError>();
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->Status, 401);
  // The secret has to be gone from the detail as well as from the message, since a caller may log
  // either.
  EXPECT_EQ(se->Body, R"({"error":"bad key [redacted]"})");
  EXPECT_EQ(st.error().message(),
            "POST \"" + req.url + "\": 401 {\"error\":\"bad key [redacted]\"}");
}

TEST(HTTPTest, TransportFailures) {
  {
    auto st = PostStream(base::Context::Background(), request(testing::RefusingURL() + "/x"),
                         [](std::string_view) { return true; }, nullptr);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find("connection refused"), std::string::npos)
        << st.error().message();
    ASSERT_NE(st.error().As<TransportError>(), nullptr);
    // No response arrived, so there must be no status detail to mislead a caller that tells the
    // two kinds of failure apart.
    EXPECT_EQ(st.error().As<HTTPStatusError>(), nullptr);
  }
  {
    LoopbackServer server;
    server.Handle("/cut", Reply().Write("partial").Cut());
    std::string got;
    auto st = PostStream(base::Context::Background(), request(server.URL() + "/cut"),
                         [&](std::string_view d) {
                           got += d;
                           return true;
                         },
                         nullptr);
    EXPECT_FALSE(st) << "a body cut off in the middle must not read as success";
    // Bytes that came before the cut still reach the sink, so a caller can hold partial output
    // together with an error.
    EXPECT_EQ(got, "partial");
  }
  {
    HTTPRequest req = request("http://127.0.0.1:1/x");
    // Sent as it stands, this value would end the Authorization line and start a second header,
    // X-Injected.
    req.headers = {{"Authorization", "Bearer abc\r\nX-Injected: 1"}};
    auto st = PostStream(base::Context::Background(), req, [](std::string_view) { return true; },
                         nullptr);
    ASSERT_FALSE(st);
    // A refused header may hold a key, so the message must not quote its value.
    EXPECT_EQ(st.error().message().find("abc"), std::string::npos) << st.error().message();
  }
  {
    // libcurl can read file URLs itself, so the scheme has to be refused for this to fail.
    auto st = PostStream(base::Context::Background(), request("file:///etc/passwd"),
                         [](std::string_view) { return true; }, nullptr);
    EXPECT_FALSE(st);
  }
}

TEST(HTTPTest, TimeLimitEndsTheExchange) {
  LoopbackServer server;
  auto never = std::make_shared<Gate>();
  // The first byte arrives well before the stall, so the limit has to cover reading the body and
  // not just connecting.
  server.Handle("/slow", Reply().Write("x").WaitFor(never));
  HTTPRequest req = request(server.URL() + "/slow");
  req.timeout = std::chrono::milliseconds(200);
  auto st = PostStream(base::Context::Background(), req, [](std::string_view) { return true; },
                       nullptr);
  ASSERT_FALSE(st);
  const auto* te = st.error().As<TransportError>();
  ASSERT_NE(te, nullptr);
  EXPECT_TRUE(te->TimedOut);
  EXPECT_NE(st.error().message().find("timeout"), std::string::npos) << st.error().message();
}

TEST(HTTPTest, CancellingTheContextAbortsAtOnce) {
  LoopbackServer server;
  auto never = std::make_shared<Gate>();
  server.Handle("/hang", Reply().Write("first").WaitFor(never));
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  base::Signal got_first;
  base::Status st;
  // The copy ctx = ctx is needed because a structured binding cannot be captured by reference
  // before C++20. st is written on this thread and read only after join, so it needs no lock.
  std::thread t([&, ctx = ctx] {
    st = PostStream(ctx, request(server.URL() + "/hang"),
                    [&](std::string_view) {
                      got_first.Raise();
                      return true;
                    },
                    nullptr);
  });
  // Waiting for the first piece makes sure the cancel lands in the middle of the body and not
  // before the connection is made.
  got_first.Wait();
  cancel();
  t.join();  // the server still holds the connection open: only the cancel ends it
  ASSERT_FALSE(st);
  // The cause must be the context's own error, so callers can test for cancellation without
  // knowing about TransportError.
  EXPECT_TRUE(base::Is(st.error(), base::ErrCanceled));
  ASSERT_NE(st.error().As<TransportError>(), nullptr);
  EXPECT_TRUE(st.error().As<TransportError>()->Canceled);
  EXPECT_FALSE(never->Released());
}

TEST(HTTPTest, HandlerCanEndTheExchangeEarly) {
  LoopbackServer server;
  auto never = std::make_shared<Gate>();
  server.Handle("/long", Reply().Write("enough").WaitFor(never));
  // The sink refuses the first piece while the gate stays shut, so PostStream has to return
  // without the rest of the body and count the early stop as success.
  auto st = PostStream(base::Context::Background(), request(server.URL() + "/long"),
                       [](std::string_view) { return false; }, nullptr);
  EXPECT_TRUE(st) << st.error().message();
}

}  // namespace
}  // namespace orvane::agent::provider
