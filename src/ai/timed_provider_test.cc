#include "src/ai/timed_provider.h"


#include <atomic>
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orvane/agent/testing/fake_provider.h"
#include "src/ai/create.h"
#include "src/ai/fake_model_server.h"
#include "src/ai/review.h"
#include "src/ai/run.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace quillet::ai {
namespace {

namespace types = orvane::agent::types;
namespace fake = orvane::agent::testing;
using quillet::testing::ScopedEnv;
using testing::Wire;
using ::testing::HasSubstr;
using ::testing::Not;

const orvane::base::Context kBg = orvane::base::Context::Background();

// A model that starts its answer in its provider's wire format, sends the
// first part, and then goes quiet until the test ends.
class StallingModel {
 public:
  StallingModel(quillet::testing::HttpServer& server, Wire wire) {
    testing::FakeModel shape(server, wire, [](const nlohmann::json&) { return testing::Turn{}; });
    std::string path = shape.Path();
    server.Post(path, [this, wire](const httplib::Request& req, httplib::Response& res) {
      auto body = nlohmann::json::parse(req.body, nullptr, false);
      testing::Turn t = testing::Say(R"({"contact":{"name":"Jane Doe","email":"jane@example.com"}})");
      std::string full;
      switch (wire) {
        case Wire::kAnthropic:
          full = testing::internal::anthropic(t, testing::FakeModel::WantsSchema(wire, body));
          break;
        case Wire::kOpenAI:
          full = testing::internal::openai(t);
          break;
        case Wire::kGoogle:
          full = testing::internal::google(t);
          break;
        case Wire::kOllama:
          full = testing::internal::ollama(t);
          break;
      }
      // Up to the end of the line just past the middle: whole events, the
      // answer unfinished.
      std::string part = full.substr(0, full.find('\n', full.size() / 2) + 1);
      res.set_chunked_content_provider("text/event-stream", [this, part](size_t, httplib::DataSink& sink) {
        sink.write(part.data(), part.size());
        for (int i = 0; i < 1000 && !released_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return false;
      });
    });
  }
  ~StallingModel() { released_ = true; }

 private:
  std::atomic<bool> released_{false};
};

// The variables that point `wire`'s client at `url`, with a key.
std::vector<std::unique_ptr<ScopedEnv>> pointAt(Wire wire, const std::string& url) {
  std::vector<std::unique_ptr<ScopedEnv>> env;
  auto set = [&](const char* k, std::string v) { env.push_back(std::make_unique<ScopedEnv>(k, std::move(v))); };
  switch (wire) {
    case Wire::kAnthropic:
      set("ANTHROPIC_API_KEY", "sk-ant-test");
      set("ANTHROPIC_BASE_URL", url);
      break;
    case Wire::kOpenAI:
      set("OPENAI_API_KEY", "sk-oai-test");
      set("OPENAI_BASE_URL", url + "/v1");
      break;
    case Wire::kGoogle:
      set("GOOGLE_API_KEY", "g-test");
      set("GOOGLE_GEMINI_BASE_URL", url);
      break;
    case Wire::kOllama:
      break;
  }
  return env;
}

// Each AI tool against a server that never answers, and against one that
// stops halfway through its answer, on every provider's wire: the tool ends
// soon after the limit, with the timeout named.
TEST(RequestLimitTest, HangingModelServersEndWithTheTimeoutError) {
  enum Server { kSilent, kStalling };
  enum Tool { kCreate, kOptimize, kReview };
  for (Wire wire : testing::kAllWires) {
    for (Server kind : {kSilent, kStalling}) {
      for (Tool tool : {kCreate, kOptimize, kReview}) {
        if (kind == kStalling && tool == kOptimize) continue;  // the same request as create
        testing::SilentServer silent;
        quillet::testing::HttpServer http;
        std::optional<StallingModel> stalling;
        if (kind == kStalling) stalling.emplace(http, wire);
        const std::string url = kind == kSilent ? silent.url() : http.url();
        auto env = pointAt(wire, url);
        ProviderOptions opts{testing::WireName(wire), "", wire == Wire::kOllama ? url : ""};
        opts.RequestTimeout = std::chrono::milliseconds(300);
        const std::string label = std::string(testing::WireName(wire)) + (kind == kSilent ? " silent " : " stalling ") +
                                  std::to_string(tool);

        auto start = std::chrono::steady_clock::now();
        std::optional<base::Error> err;
        if (tool == kCreate) {
          auto r = Create(kBg, "Jane Doe", opts);
          if (!r) err = r.error();
        } else if (tool == kOptimize) {
          auto r = Optimize(kBg, "{}", "", opts);
          if (!r) err = r.error();
        } else {
          auto r = Review(kBg, "cv", opts);
          if (!r) err = r.error();
        }
        auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(err.has_value()) << label;
        EXPECT_EQ(err->message(), "provider " + std::string(testing::WireName(wire)) + " (model " +
                                      opts.resolvedModel() +
                                      "): request timed out after 300ms without a complete answer; the limit is "
                                      "timeouts.ai_request in config.yaml")
            << label;
        EXPECT_TRUE(base::Is(*err, ErrRunFailed)) << label;
        // The limit's own sentinel survives the agent run and the tool.
        EXPECT_TRUE(base::Is(*err, ErrRequestTimedOut)) << label;
        // Not a timing assertion: a hang would never get here at all; this
        // only catches a limit applied many times over.
        EXPECT_LT(took, std::chrono::seconds(20)) << label;
      }
    }
  }
}

TEST(RequestLimitTest, AnswersWithinTheLimitPassThroughUnchanged) {
  auto inner = std::make_shared<fake::ScriptedProvider>("scripted");
  inner->SetNativeTypes({{"image/png", true}});
  inner->Push(fake::TextDeltas({"CONTENT ", "SCORE: 7/10"}));
  auto limited = WithRequestLimit(inner, "m", std::chrono::minutes(1));

  auto* named = dynamic_cast<types::NamedProvider*>(limited.get());
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->Name(), "scripted");
  auto* negotiator = dynamic_cast<types::ContentNegotiator*>(limited.get());
  ASSERT_NE(negotiator, nullptr);
  EXPECT_TRUE(negotiator->ContentSupport().Supports("image/png"));

  auto r = reviewWithProvider(kBg, "cv", limited);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->Report, "CONTENT SCORE: 7/10");
  EXPECT_EQ(r->ContentScore, 7);

  // Structured output reaches the provider as such.
  inner->Push(fake::TextDeltas({R"({"contact":{"name":"Jane"}})"}));
  auto c = createWithProvider(kBg, "Jane", limited);
  ASSERT_TRUE(c.has_value()) << c.error().message();
  auto calls = inner->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[1].schema.has_value());
}

TEST(RequestLimitTest, TheCallersCancellationIsNotATimeout) {
  auto inner = std::make_shared<fake::ScriptedProvider>("scripted");
  fake::Response reply;
  reply.deltas = {types::TextStartDelta{}, types::TextContentDelta{"CONTENT"}};
  reply.block_until_cancelled = true;
  reply.sent = std::make_shared<orvane::base::Signal>();
  inner->Push(reply);
  auto limited = WithRequestLimit(inner, "m", std::chrono::minutes(10));
  auto [ctx, cancel] = orvane::base::WithCancel(kBg);
  std::jthread canceller([sent = reply.sent, cancel = cancel] {
    sent->Wait();
    cancel();
  });
  auto stream = limited->ChatStream(ctx, {}, {});
  ASSERT_TRUE(stream.has_value());
  std::optional<orvane::base::Error> failure;
  while (auto d = stream->Receive()) {
    if (const auto* e = std::get_if<types::ErrorDelta>(&*d)) failure = e->Error;
  }
  ASSERT_TRUE(failure.has_value());
  EXPECT_THAT(failure->message(), Not(HasSubstr("timed out")));
  EXPECT_THAT(failure->message(), HasSubstr("context canceled"));
}

// Each request has a limit of its own, counted from its start.
TEST(RequestLimitTest, EveryRequestGetsItsOwnDeadline) {
  struct DeadlineProvider : types::Provider {
    orvane::base::Result<types::DeltaStream> ChatStream(const orvane::base::Context& ctx,
                                                        const std::vector<types::Message>&,
                                                        const std::vector<types::ToolDef>&) override {
      deadlines.push_back(ctx.Deadline());
      types::DeltaStream s(types::kProviderStreamCapacity);
      s.Close();
      return s;
    }
    std::vector<std::optional<orvane::base::Context::Clock::time_point>> deadlines;
  };
  auto inner = std::make_shared<DeadlineProvider>();
  auto limited = WithRequestLimit(inner, "m", std::chrono::seconds(42));
  auto before = orvane::base::Context::Clock::now();
  for (int i = 0; i < 2; ++i) {
    auto s = limited->ChatStream(kBg, {}, {});
    ASSERT_TRUE(s.has_value());
    while (s->Receive()) {
    }
  }
  auto after = orvane::base::Context::Clock::now();
  ASSERT_EQ(inner->deadlines.size(), 2u);
  for (const auto& d : inner->deadlines) {
    ASSERT_TRUE(d.has_value());
    EXPECT_GE(*d, before + std::chrono::seconds(42));
    EXPECT_LE(*d, after + std::chrono::seconds(42));
  }
}

}  // namespace
}  // namespace quillet::ai
