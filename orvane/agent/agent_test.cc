/*
 * Drives the agent loop end to end against a scripted provider and checks a run from several
 * sides: the deltas the consumer reads, the messages left on the tree's branch, and what the
 * provider, logger and metrics recorders captured. The fixture creates these doubles, config()
 * wires them into an AgentConfig, run() invokes and drains, and recorded() reads the branch back.
 * Scripts and tools have to be in place before Invoke, because the run proceeds on a task of its
 * own. ApprovalTest extends the fixture with a marked tool and answers its markers from inside the
 * read loop. Two small doubles, a resolver and an extractor, serve the file resolution test.
 */
#include "orvane/agent/agent.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "orvane/agent/testing/fake_provider.h"
#include "orvane/agent/testing/recorders.h"

namespace orvane::agent {
namespace {

using namespace types;
using testing::Call;
using testing::Concat;
using testing::Drain;
using testing::FuncTool;
using testing::Names;
using testing::OfKind;
using testing::Response;
using testing::ScriptedProvider;
using testing::TextDeltas;
using testing::ToolCallDeltas;

// A background context is never cancelled, so runs started on it stop by themselves or through
// their own stream.
const base::Context kBg = base::Context::Background();

// The reply is captured by value, so the tool stays valid after this function returns. Arguments
// and context are ignored.
std::shared_ptr<Tool> constTool(const std::string& name, const std::string& reply) {
  return std::make_shared<FuncTool>(
      name, [reply](const base::Context&, const std::optional<JSONObject>&) -> base::Result<std::string> {
        return reply;
      });
}

// Agents built within one test share the provider and the registry, so call counts add up across
// them and tools registered by one agent are offered by the next.
class AgentTest : public ::testing::Test {
 protected:
  // Table-driven tests also call this between cases. Every member is replaced by a new object, so
  // no count, script or registered tool carries over.
  void SetUp() override {
    provider_ = std::make_shared<ScriptedProvider>("scripted");
    logger_ = std::make_shared<testing::CapturingLogger>();
    metrics_ = std::make_shared<testing::RecordingMetrics>();
    tools_ = NewToolRegistry();
  }
  // MaxIter, Tree, CompactCfg and the rest keep their defaults; tests set those on the returned
  // copy before calling NewAgent.
  AgentConfig config() {
    AgentConfig cfg;
    cfg.Name = "tester";
    cfg.SystemPrompt = "be useful";
    cfg.Provider = provider_;
    cfg.Tools = tools_;
    cfg.Logger = logger_;
    cfg.Metrics = metrics_;
    return cfg;
  }
  // Draining comes before Wait because a run stalls when nobody reads its deltas. Wait is expected
  // to succeed even for a failed run, since failures arrive as ErrorDelta.
  std::vector<Delta> run(const std::shared_ptr<Agent>& agent, std::vector<Message> input) {
    auto stream = agent->Invoke(kBg, std::move(input));
    auto deltas = Drain(*stream);
    EXPECT_TRUE(stream->Wait().has_value());
    return deltas;
  }
  // Messages of the run's branch after the root.
  std::vector<Message> recorded(const std::shared_ptr<Agent>& agent) {
    // The first message of a flattened branch is the tree's root, here the system prompt, and is
    // skipped. Runs on other branches don't show up here.
    auto all = agent->Tree()->FlattenBranch("main").value();
    return {all.begin() + 1, all.end()};
  }

  std::shared_ptr<ScriptedProvider> provider_;
  std::shared_ptr<testing::CapturingLogger> logger_;
  std::shared_ptr<testing::RecordingMetrics> metrics_;
  std::shared_ptr<ToolRegistry> tools_;
};

TEST_F(AgentTest, TextReplyIsRelayedRecordedAndLogged) {
  // Usage is scripted twice, once ahead of the text. Neither report is relayed where it occurs:
  // the consumer gets a single UsageDelta after the text, holding 10, 5 and 15 rather than the
  // sums 13, 9 and 22.
  provider_->Push(Concat({{UsageDelta{3, 4, 7}}, TextDeltas({"Hel", "lo"}), {UsageDelta{10, 5, 15}}}));
  auto agent = NewAgent(config());
  auto deltas = run(agent, {NewUserMessage("hi")});
  EXPECT_EQ(Names(deltas), (std::vector<std::string>{"TextStartDelta", "TextContentDelta", "TextContentDelta",
                                                      "TextEndDelta", "UsageDelta", "DoneDelta"}));
  auto usage = OfKind<UsageDelta>(deltas);
  EXPECT_EQ(usage[0].PromptTokens, 10);  // the last one counts
  EXPECT_EQ(usage[0].CompletionTokens, 5);
  EXPECT_EQ(usage[0].TotalTokens, 15);
  // The chunks "Hel" and "lo" are joined into one TextContent before the reply is recorded.
  EXPECT_EQ(recorded(agent), (std::vector<Message>{NewUserMessage("hi"), AssistantMessage{{TextContent{"Hello"}}}}));
  // The provider saw the root and the input, and no tools.
  auto calls = provider_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].messages, (std::vector<Message>{NewSystemMessage("be useful"), NewUserMessage("hi")}));
  EXPECT_TRUE(calls[0].tools.empty());
  EXPECT_FALSE(calls[0].schema.has_value());

  auto started = logger_->Find("agent loop started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].level, base::LogLevel::kDebug);
  EXPECT_EQ(started[0].Attr("agent"), "tester");
  EXPECT_EQ(started[0].Attr("branch"), "main");
  auto finished = logger_->Find("agent loop finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_NE(finished[0].Attr("elapsed"), "<missing>");
  // The provider call is measured when it ends and the agent when the whole run ends, which fixes
  // the order of the two entries.
  auto m = metrics_->Calls();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].kind, "provider");
  EXPECT_EQ(m[0].name, "scripted");
  EXPECT_FALSE(m[0].err.has_value());
  EXPECT_EQ(m[1].kind, "agent");
  EXPECT_EQ(m[1].name, "tester");
}

// Nothing is pushed, so the provider answers with an empty stream. The run still reports usage,
// all zeros, but records no assistant message: only the input follows the root.
TEST_F(AgentTest, EmptyStreamGivesUsageThenDone) {
  auto agent = NewAgent(config());
  auto deltas = run(agent, {NewUserMessage("hi")});
  EXPECT_EQ(Names(deltas), (std::vector<std::string>{"UsageDelta", "DoneDelta"}));
  auto u = std::get<UsageDelta>(deltas[0]);
  EXPECT_EQ(u.PromptTokens + u.CompletionTokens + u.TotalTokens, 0);
  EXPECT_EQ(recorded(agent), std::vector<Message>{NewUserMessage("hi")});
}

// Iteration limits from the configuration and from ConfigContent in the
// history, with a model that asks for a tool on every turn.
TEST_F(AgentTest, IterationLimits) {
  // Zero and negative limits mean different things by source. In AgentConfig both select ten; in
  // ConfigContent zero leaves the configured limit alone, while a negative value allows no
  // provider call at all.
  struct Case {
    const char* name;
    int max_iter;
    std::optional<int> config_max_iter;
    std::size_t want_calls;
  } cases[] = {
      {"default of ten", 0, std::nullopt, 10},
      {"negative means default", -3, std::nullopt, 10},
      {"configured", 3, std::nullopt, 3},
      {"ConfigContent one", 5, 1, 1},
      {"ConfigContent negative", 5, -1, 0},
      {"ConfigContent zero keeps", 2, 0, 2},
  };
  for (const auto& c : cases) {
    // Each case needs a call count starting at zero and a registry that doesn't hold "loop" yet.
    SetUp();
    tools_->Register(constTool("loop", "again"));
    std::atomic<int> n{0};
    // The responder asks for a tool on every call, so only the limit can end the run. The counter
    // gives each call its own ID and is atomic because the provider is called off the test's
    // thread.
    provider_->SetResponder([&](const Call&) {
      Response r;
      r.deltas = ToolCallDeltas("c" + std::to_string(n++), "loop", JSONObject{});
      return r;
    });
    AgentConfig cfg = config();
    cfg.MaxIter = c.max_iter;
    auto agent = NewAgent(cfg);
    UserMessage input = NewUserMessage("go");
    if (c.config_max_iter) input.Content.push_back(ConfigContent{"", *c.config_max_iter, std::nullopt, false});
    auto deltas = run(agent, {input});
    EXPECT_EQ(provider_->CallCount(), c.want_calls) << c.name;
    // With no provider call there is no usage to report either, so DoneDelta stands alone.
    if (c.want_calls == 0) {
      EXPECT_EQ(Names(deltas), std::vector<std::string>{"DoneDelta"}) << c.name;
    }
    // The last permitted call's tools still run and are recorded, silently.
    EXPECT_EQ(OfKind<ToolExecEndDelta>(deltas).size(), c.want_calls) << c.name;
    EXPECT_TRUE(OfKind<ErrorDelta>(deltas).empty()) << c.name;
    // The input is one message, and each iteration adds the assistant's request and the tool
    // results: a limit of 3 gives 1 + 2 * 3 = 7, a limit of none gives 1.
    EXPECT_EQ(recorded(agent).size(), 1 + 2 * c.want_calls) << c.name;
  }
}

// Two calls in one turn run concurrently: the first waits until the second
// has finished, so it would deadlock if they ran one after the other. The
// results are recorded in call order anyway.
TEST_F(AgentTest, ConcurrentToolCallsKeepCallOrder) {
  base::Signal second_done;
  tools_->Register(std::make_shared<FuncTool>(
      "first", [&](const base::Context& ctx, const std::optional<JSONObject>&) -> base::Result<std::string> {
        // Waiting with the run's context lets a cancelled run release this tool instead of hanging
        // on the signal.
        if (!second_done.Wait(ctx)) return base::Fail(base::Error("cancelled"));
        return std::string("one");
      }));
  tools_->Register(std::make_shared<FuncTool>(
      "second", [&](const base::Context&, const std::optional<JSONObject>& args) -> base::Result<std::string> {
        second_done.Raise();
        return args->at("n").dump();
      }));
  // One reply carries text and two calls, so the recorded assistant message has three content
  // parts.
  provider_->Push(Concat({TextDeltas({"calling"}), ToolCallDeltas("c1", "first", JSONObject{}),
                          ToolCallDeltas("c2", "second", JSONObject{{"n", 2}})}));
  provider_->Push(TextDeltas({"done"}));
  auto agent = NewAgent(config());
  auto deltas = run(agent, {NewUserMessage("go")});

  auto msgs = recorded(agent);
  ASSERT_EQ(msgs.size(), 4u);
  const auto* assistant = msgs[1].As<AssistantMessage>();
  ASSERT_NE(assistant, nullptr);
  ASSERT_EQ(assistant->Content.size(), 3u);
  // Both results share one message, "c1" first, although "second" had to finish before "first"
  // could.
  EXPECT_EQ(msgs[2], Message(NewToolResultMessage({{"c1", "one"}, {"c2", "2"}})));
  EXPECT_EQ(msgs[3], Message(AssistantMessage{{TextContent{"done"}}}));
  // The second call saw the tool results, and both calls were offered both tools.
  auto calls = provider_->Calls();
  // The four messages of the second call are the root, the input, the assistant's request and the
  // tool results.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].messages.size(), 4u);
  EXPECT_EQ(calls[0].tools.size(), 2u);
  // Per call: start before end.
  for (const std::string id : {"c1", "c2"}) {
    // How the two calls interleave is not fixed, so the order is checked within each ID only. The
    // value -1 means the delta was not seen.
    int start = -1, end = -1;
    for (int i = 0; i < static_cast<int>(deltas.size()); ++i) {
      if (auto* s = std::get_if<ToolExecStartDelta>(&deltas[i]); s && s->ToolCallID == id) start = i;
      if (auto* e = std::get_if<ToolExecEndDelta>(&deltas[i]); e && e->ToolCallID == id) end = i;
    }
    EXPECT_GE(start, 0);
    EXPECT_GT(end, start);
  }
  auto tool_metrics = 0;
  for (const auto& m : metrics_->Calls()) tool_metrics += m.kind == "tool";
  EXPECT_EQ(tool_metrics, 2);
}

// The model reads "Error: ..." for both failures, but the end deltas differ: an unknown tool
// leaves Result empty, while a tool that ran and failed puts the prefixed text there too.
TEST_F(AgentTest, UnknownAndFailingToolsAnswerWithErrors) {
  tools_->Register(std::make_shared<FuncTool>(
      "broken", [](const base::Context&, const std::optional<JSONObject>&) -> base::Result<std::string> {
        return base::Fail(base::Error("boom"));
      }));
  provider_->Push(Concat({ToolCallDeltas("c1", "nope", std::nullopt), ToolCallDeltas("c2", "broken", std::nullopt)}));
  provider_->Push(TextDeltas({"sorry"}));
  auto agent = NewAgent(config());
  auto deltas = run(agent, {NewUserMessage("go")});
  EXPECT_EQ(provider_->CallCount(), 2u);  // the loop went on
  auto msgs = recorded(agent);
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(msgs[2], Message(NewToolResultMessage({{"c1", "Error: tool not found: nope"}, {"c2", "Error: boom"}})));
  auto ends = OfKind<ToolExecEndDelta>(deltas);
  ASSERT_EQ(ends.size(), 2u);
  // The tools run concurrently, so their end deltas may come in either order and are told apart by
  // ID.
  for (const auto& e : ends) {
    if (e.ToolCallID == "c1") {
      EXPECT_EQ(e.Result, "");
      EXPECT_EQ(e.Error, "tool not found: nope");
    } else {
      EXPECT_EQ(e.Result, "Error: boom");
      EXPECT_EQ(e.Error, "boom");
    }
  }
  bool saw_tool_metric = false;
  for (const auto& m : metrics_->Calls()) {
    if (m.kind == "tool") {
      EXPECT_EQ(m.name, "broken");  // unknown tools are not measured
      EXPECT_EQ(m.err, "boom");
      saw_tool_metric = true;
    }
  }
  EXPECT_TRUE(saw_tool_metric);
}

// Scripts a single reply that calls a marked tool. If the run goes on after the answer, the next
// provider call finds no script, yields an empty stream and so ends the loop.
class ApprovalTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    // The inner tool returns the arguments it was given as JSON, which shows whether the model's
    // or the approver's arguments reached it.
    auto inner = std::make_shared<FuncTool>(
        "deploy", [this](const base::Context&, const std::optional<JSONObject>& args) -> base::Result<std::string> {
          ran_++;
          return args ? JSON(*args).dump() : "none";
        });
    tools_->Register(std::make_shared<MarkedTool>(inner, std::vector<Marker>{{"danger", "deploys to prod", {{"env", "prod"}}}}));
    provider_->Push(ToolCallDeltas("c1", "deploy", JSONObject{{"v", 1}}));
  }
  // Runs one turn, answering the marker with `answer`.
  std::vector<Delta> runAnswering(const std::function<void(EventStream&, const MarkerDelta&)>& answer) {
    // Drain can't be used here: the run waits for an answer to the marker, so the answer has to be
    // given while the deltas are being read.
    auto agent = NewAgent(config());
    // Kept in the fixture so that a test can inspect the tree after the run.
    agent_ = agent;
    auto stream = agent->Invoke(kBg, {NewUserMessage("ship it")});
    std::vector<Delta> deltas;
    while (auto d = stream->Deltas().Receive()) {
      if (const auto* m = std::get_if<MarkerDelta>(&*d)) answer(*stream, *m);
      deltas.push_back(std::move(*d));
    }
    EXPECT_TRUE(stream->Wait().has_value());
    return deltas;
  }
  std::atomic<int> ran_{0};
  std::shared_ptr<Agent> agent_;
};

// The model asks with v = 1 and the approver answers with v = 2. The inner tool runs once with the
// replacement, so {"v":2} appears both in the end delta and in the recorded result.
TEST_F(ApprovalTest, ApprovedRunsInnerWithModifiedArguments) {
  auto deltas = runAnswering([](EventStream& s, const MarkerDelta& m) {
    EXPECT_EQ(m.ToolCallID, "c1");
    EXPECT_EQ(m.ToolName, "deploy");
    EXPECT_EQ(m.Arguments, (JSONObject{{"v", 1}}));
    ASSERT_EQ(m.Markers.size(), 1u);
    EXPECT_EQ(m.Markers[0].Message, "deploys to prod");
    s.ResolveMarker(m.ToolCallID, true, JSONObject{{"v", 2}});
  });
  EXPECT_EQ(ran_.load(), 1);
  auto ends = OfKind<ToolExecEndDelta>(deltas);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].Result, "{\"v\":2}");
  // Index 2 is the tool result: the input is at 0 and the assistant's request at 1.
  EXPECT_EQ(recorded(agent_)[2], Message(NewToolResultMessage({{"c1", "{\"v\":2}"}})));
}

TEST_F(ApprovalTest, ApprovedWithoutOverrideKeepsModelArguments) {
  runAnswering([](EventStream& s, const MarkerDelta& m) { s.ResolveMarker(m.ToolCallID, true); });
  EXPECT_EQ(recorded(agent_)[2], Message(NewToolResultMessage({{"c1", "{\"v\":1}"}})));
}

// An empty message gives plain "rejected"; otherwise the message follows after a colon. The end
// delta carries the bare text, and the recorded result adds "Error: " for the model.
TEST_F(ApprovalTest, Refusals) {
  struct Case {
    std::string message, want;
  } cases[] = {{"", "rejected"}, {"not today", "rejected: not today"}};
  for (const auto& c : cases) {
    // This is the derived SetUp, which also registers the marked tool and pushes the tool call
    // again for the next case.
    SetUp();
    auto deltas = runAnswering([&](EventStream& s, const MarkerDelta& m) {
      s.ResolveMarkerWithMessage(m.ToolCallID, false, std::nullopt, c.message);
    });
    EXPECT_EQ(ran_.load(), 0);
    auto ends = OfKind<ToolExecEndDelta>(deltas);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].Error, c.want);
    EXPECT_EQ(ends[0].Result, "");
    EXPECT_EQ(recorded(agent_)[2], Message(NewToolResultMessage({{"c1", "Error: " + c.want}})));
  }
}

// Cancelling instead of answering releases the waiting call. The inner tool doesn't run, no end
// delta is delivered and no second provider call follows.
TEST_F(ApprovalTest, CancelWhileWaitingEndsTheRun) {
  auto deltas = runAnswering([](EventStream& s, const MarkerDelta&) { s.Cancel(); });
  EXPECT_EQ(ran_.load(), 0);
  EXPECT_TRUE(OfKind<ToolExecEndDelta>(deltas).empty());
  EXPECT_EQ(provider_->CallCount(), 1u);
  // The call is still answered in the history, so it stays well-formed.
  auto msgs = recorded(agent_);
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[2], Message(NewToolResultMessage({{"c1", "Error: stream canceled"}})));
}

// The three agents use one recording provider, so their calls are found at indexes 0, 1 and 2.
TEST_F(AgentTest, StructuredOutputChoice) {
  PropertyDef a;
  a.Type = "string";
  ParameterSchema schema{"object", {"a"}, {{"a", a}}};
  {
    AgentConfig cfg = config();
    cfg.ResponseSchema = schema;
    run(NewAgent(cfg), {NewUserMessage("json please")});
    ASSERT_EQ(provider_->CallCount(), 1u);
    EXPECT_EQ(provider_->Calls()[0].schema, schema);
  }
  {
    // A provider without structured output is called with ChatStream.
    AgentConfig cfg = config();
    cfg.ResponseSchema = schema;
    // The wrapper forwards to the same scripted provider, so the plain call is still recorded
    // there.
    cfg.Provider = std::make_shared<testing::PlainProvider>(provider_);
    run(NewAgent(cfg), {NewUserMessage("json please")});
    ASSERT_EQ(provider_->CallCount(), 2u);
    EXPECT_FALSE(provider_->Calls()[1].schema.has_value());
  }
  {
    // An agent that offers tools (here a sub-agent) never asks for a schema.
    AgentConfig cfg = config();
    cfg.ResponseSchema = schema;
    // This block has to come last. NewAgent registers the delegation tool into the shared
    // registry, and agents built from it afterwards would offer a tool and so lose their schema.
    cfg.SubAgents = {SubAgentDef{"helper", "helps", "", provider_, nullptr, {}, 0}};
    run(NewAgent(cfg), {NewUserMessage("json please")});
    ASSERT_EQ(provider_->CallCount(), 3u);
    EXPECT_FALSE(provider_->Calls()[2].schema.has_value());
    EXPECT_EQ(provider_->Calls()[2].tools.size(), 1u);
  }
}

// Of the four inputs, the first two hold nothing but metadata and are dropped once stripped; the
// mixed ones keep their text. The provider therefore sees the root plus two messages, while the
// tree keeps all four.
TEST_F(AgentTest, MetadataIsRecordedButNeverSent) {
  auto agent = NewAgent(config());
  UserMessage feedback{{FeedbackContent{"n1", RatingNegative, "bad"}}};
  UserMessage config_only{{ConfigContent{"model-x", 0, std::nullopt, true}}};
  UserMessage mixed{{TextContent{"hello"}, ConfigContent{}}};
  SystemMessage sys_mixed{{TextContent{"note"}, ConfigContent{}}};
  run(agent, {feedback, config_only, mixed, sys_mixed});
  EXPECT_EQ(recorded(agent).size(), 4u);
  ASSERT_EQ(provider_->CallCount(), 1u);
  EXPECT_EQ(provider_->Calls()[0].messages,
            (std::vector<Message>{NewSystemMessage("be useful"), NewUserMessage("hello"), NewSystemMessage("note")}));
}

// Looks files up by the whole URI, scheme included; a URI that isn't listed is a resolver failure.
class MapResolver : public Resolver {
 public:
  explicit MapResolver(std::map<std::string, ResolvedFile> files) : files_(std::move(files)) {}
  base::Result<ResolvedFile> Resolve(const base::Context&, const std::string& uri) override {
    auto it = files_.find(uri);
    if (it == files_.end()) return base::Fail(base::Error("no such file"));
    return it->second;
  }

 private:
  std::map<std::string, ResolvedFile> files_;
};

// Returns two parts for one file, so the test can see a single reference replaced by several
// contents. The data "fail" selects the error path.
class UpperExtractor : public Extractor {
 public:
  base::Result<std::vector<UserContent>> Extract(const base::Context&, const std::string& data,
                                                 const MediaType& type) override {
    if (data == "fail") return base::Fail(base::Error("cannot extract"));
    return std::vector<UserContent>{TextContent{"extracted:" + data}, TextContent{type}};
  }
};

TEST(URISchemeTest, Cases) {
  struct Case {
    const char* uri;
    const char* want;
  } cases[] = {
      {"s3://bucket/x", "s3"}, {"File+x.y-z:rest", "File+x.y-z"}, {"report.pdf", ""}, {":x", ""},
      {"1abc:x", ""},          {"a b:c", ""},                     {"https://a:b@c", "https"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(URIScheme(c.uri), c.want) << c.uri;
}

TEST_F(AgentTest, FileResolution) {
  // PNG is accepted natively, so such a file is sent with its data filled in. PDF is not, which
  // sends it to the extractor.
  provider_->SetNativeTypes({{"image/png", true}});
  AgentConfig cfg = config();
  cfg.Resolvers["s3"] = std::make_shared<MapResolver>(std::map<std::string, ResolvedFile>{
      {"s3://bucket/img", {"PNGDATA", "image/png"}},
      {"s3://bucket/doc", {"text", "application/pdf"}},
      {"s3://bucket/bad", {"fail", "application/pdf"}},
      {"s3://bucket/typed", {"raw", "image/png"}}});
  // A URI without a scheme is looked up under the empty key.
  cfg.Resolvers[""] = std::make_shared<MapResolver>(
      std::map<std::string, ResolvedFile>{{"notes.txt", {"plain", "text/plain"}}});
  cfg.Extractors["application/pdf"] = std::make_shared<UpperExtractor>();
  auto agent = NewAgent(cfg);
  UserMessage input{{
      FileContent{"s3://bucket/img", "", "", "img.png"},         // native: completed file
      FileContent{"s3://bucket/doc", "", "", "doc.pdf"},         // extracted to text
      FileContent{"s3://bucket/bad", "", "", "bad.pdf"},         // extractor fails: completed file
      FileContent{"s3://bucket/missing", "", "", "gone"},        // resolver fails: unchanged
      FileContent{"ftp://host/x", "", "", "x"},                  // no resolver: unchanged
      FileContent{"notes.txt", "", "", "notes"},                 // empty scheme; no extractor
      FileContent{"s3://bucket/typed", "text/x-own", "", "t"},   // own media type kept
      FileContent{"s3://bucket/img", "", "inline", "held"},      // has data: untouched
  }};
  run(agent, {input});
  ASSERT_EQ(provider_->CallCount(), 1u);
  const auto* sent = provider_->Calls()[0].messages[1].As<UserMessage>();
  ASSERT_NE(sent, nullptr);
  // Eight references become nine parts in their original order, because the document expands into
  // two texts. "typed" keeps text/x-own over the resolver's image/png; that type is neither native
  // nor has an extractor, so the file is sent completed.
  std::vector<UserContent> want = {
      FileContent{"s3://bucket/img", "image/png", "PNGDATA", "img.png"},
      TextContent{"extracted:text"},
      TextContent{"application/pdf"},
      FileContent{"s3://bucket/bad", "application/pdf", "fail", "bad.pdf"},
      FileContent{"s3://bucket/missing", "", "", "gone"},
      FileContent{"ftp://host/x", "", "", "x"},
      FileContent{"notes.txt", "text/plain", "plain", "notes"},
      FileContent{"s3://bucket/typed", "text/x-own", "raw", "t"},
      FileContent{"s3://bucket/img", "", "inline", "held"},
  };
  EXPECT_EQ(sent->Content, want);
  // The tree keeps the reference unresolved.
  EXPECT_EQ(recorded(agent)[0], Message(input));
}

// When the call can't even start, no UsageDelta is sent, unlike a failure in the middle of a
// stream.
TEST_F(AgentTest, ProviderFailsToStart) {
  Response r;
  r.start_error = base::Error("connection refused");
  provider_->Push(r);
  auto agent = NewAgent(config());
  auto deltas = run(agent, {NewUserMessage("hi")});
  EXPECT_EQ(Names(deltas), (std::vector<std::string>{"ErrorDelta", "DoneDelta"}));
  EXPECT_EQ(std::get<ErrorDelta>(deltas[0]).Error.message(), "connection refused");
  auto logged = logger_->Find("provider call failed");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, base::LogLevel::kError);
  EXPECT_EQ(logged[0].Attr("error"), "connection refused");
  // Iterations are counted from zero.
  EXPECT_EQ(logged[0].Attr("iteration"), "0");
  auto m = metrics_->Calls();
  ASSERT_FALSE(m.empty());
  // A provider call that fails to start is still measured, with its error.
  EXPECT_EQ(m[0].kind, "provider");
  EXPECT_EQ(m[0].err, "connection refused");
}

// The scripted stream breaks off without a TextEndDelta, and none is made up. The text received so
// far is recorded, and usage still precedes DoneDelta.
TEST_F(AgentTest, ErrorWhileStreamingIsRelayedAndPartialReplyKept) {
  base::Error failure = NewProviderError("scripted", "m", ErrorKindTransient, 503, base::Error("overloaded"));
  provider_->Push({TextStartDelta{}, TextContentDelta{"part"}, ErrorDelta{failure}});
  auto agent = NewAgent(config());
  auto deltas = run(agent, {NewUserMessage("hi")});
  EXPECT_EQ(Names(deltas), (std::vector<std::string>{"TextStartDelta", "TextContentDelta", "ErrorDelta",
                                                      "UsageDelta", "DoneDelta"}));
  // The relayed error keeps its chain, so it can still be matched against the sentinel.
  EXPECT_TRUE(base::Is(std::get<ErrorDelta>(deltas[2]).Error, ErrProviderFailed));
  EXPECT_EQ(recorded(agent).back(), Message(AssistantMessage{{TextContent{"part"}}}));
}

TEST_F(AgentTest, CompactionBeforeEachCallLeavesTreeWhole) {
  tools_->Register(constTool("t", "r"));
  provider_->Push(ToolCallDeltas("c1", "t", std::nullopt));
  provider_->Push(TextDeltas({"end"}));
  AgentConfig cfg = config();
  cfg.CompactCfg = CompactConfig{CompactSlidingWindow, 1, 0};
  auto agent = NewAgent(cfg);
  run(agent, {NewUserMessage("a"), NewUserMessage("b")});
  auto calls = provider_->Calls();
  ASSERT_EQ(calls.size(), 2u);
  // A window of one keeps the system message and the latest other message: "b" at first, then the
  // tool results. The assistant's request falls outside the window in the second call.
  EXPECT_EQ(calls[0].messages, (std::vector<Message>{NewSystemMessage("be useful"), NewUserMessage("b")}));
  EXPECT_EQ(calls[1].messages, (std::vector<Message>{NewSystemMessage("be useful"), NewToolResultMessage({{"c1", "r"}})}));
  // The tree holds a, b, the request, the results and "end", untouched by compaction.
  EXPECT_EQ(recorded(agent).size(), 5u);
}

TEST_F(AgentTest, ConfigContentSwitchesCompaction) {
  provider_->Push(TextDeltas({"end"}));
  AgentConfig cfg = config();
  cfg.CompactCfg = CompactConfig{CompactSlidingWindow, 1, 0};
  auto agent = NewAgent(cfg);
  // A later ConfigContent turns compaction off again.
  UserMessage off{{TextContent{"c"}, ConfigContent{"", 0, CompactConfig{"none", 0, 0}, false}}};
  run(agent, {NewUserMessage("a"), NewUserMessage("b"), off});
  // All four messages go out: the root, a, b and c. The configured window of one would have left
  // two.
  EXPECT_EQ(provider_->Calls()[0].messages.size(), 4u);
}

TEST_F(AgentTest, UnknownBranchFailsTheRun) {
  auto agent = NewAgent(config());
  // With input the run fails when it records the input, without input when it flattens the branch.
  // Both must report the same error.
  for (bool with_input : {true, false}) {
    std::vector<Message> input;
    if (with_input) input.push_back(NewUserMessage("x"));
    auto stream = agent->Invoke(kBg, input, "nope");
    auto deltas = Drain(*stream);
    ASSERT_EQ(Names(deltas), (std::vector<std::string>{"ErrorDelta", "DoneDelta"}));
    EXPECT_EQ(std::get<ErrorDelta>(deltas[0]).Error.message(), "branch not found: nope");
    EXPECT_TRUE(base::Is(std::get<ErrorDelta>(deltas[0]).Error, tree::ErrBranchNotFound));
  }
  EXPECT_EQ(provider_->CallCount(), 0u);
}

TEST_F(AgentTest, RunsOnTheGivenBranch) {
  provider_->Push(TextDeltas({"on alt"}));
  auto agent = NewAgent(config());
  auto [alt, node] = agent->Tree()->Branch(agent->Tree()->Root().ID, "alt", NewUserMessage("alt start")).value();
  auto stream = agent->Invoke(kBg, {NewUserMessage("q")}, alt);
  Drain(*stream);
  // The branch holds the root, "alt start", "q" and the reply; main still has the root alone.
  EXPECT_EQ(agent->Tree()->FlattenBranch(alt)->size(), 4u);
  EXPECT_EQ(agent->Tree()->FlattenBranch("main")->size(), 1u);
  EXPECT_EQ(logger_->Find("agent loop started")[0].Attr("branch"), "alt");
}

// A provider that blocks until cancelled: the consumer cancels once it has
// seen the first text, and the run still ends and closes its stream.
TEST_F(AgentTest, CancelDuringProviderCall) {
  Response r;
  r.deltas = {TextStartDelta{}, TextContentDelta{"partial"}};
  r.block_until_cancelled = true;
  provider_->Push(r);
  auto agent = NewAgent(config());
  auto stream = agent->Invoke(kBg, {NewUserMessage("hi")});
  std::vector<Delta> deltas;
  // Reading continues after Cancel until the stream closes, which shows that the run ends although
  // its provider was blocked.
  while (auto d = stream->Deltas().Receive()) {
    if (std::holds_alternative<TextContentDelta>(*d)) stream->Cancel();
    deltas.push_back(std::move(*d));
  }
  EXPECT_TRUE(stream->Wait().has_value());
  EXPECT_EQ(provider_->CallCount(), 1u);
  // The partial reply is recorded even though the run's context is already cancelled.
  EXPECT_EQ(recorded(agent).back(), Message(AssistantMessage{{TextContent{"partial"}}}));
}

// A consumer that stops reading stalls the run; cancelling lets it finish.
TEST_F(AgentTest, ConsumerStopsReadingThenCancels) {
  std::vector<Delta> many = {TextStartDelta{}};
  for (int i = 0; i < 1000; ++i) many.push_back(TextContentDelta{"x"});
  many.push_back(TextEndDelta{});
  provider_->Push(many);
  auto agent = NewAgent(config());
  auto stream = agent->Invoke(kBg, {NewUserMessage("hi")});
  auto first = stream->Deltas().Receive();
  ASSERT_TRUE(first.has_value());
  stream->Cancel();
  auto rest = Drain(*stream);
  // What remains to be read is bounded by the stream's capacity plus two, not by the thousand
  // scripted chunks.
  EXPECT_LE(rest.size(), kRunStreamCapacity + 2);
  EXPECT_TRUE(stream->Wait().has_value());
}

// Dropping a stream without reading it cancels the run instead of leaving
// it blocked forever.
TEST_F(AgentTest, DroppedStreamCancelsRun) {
  std::vector<Delta> many;
  for (int i = 0; i < 500; ++i) many.push_back(TextContentDelta{"x"});
  provider_->Push(many);
  auto agent = NewAgent(config());
  { auto stream = agent->Invoke(kBg, {NewUserMessage("hi")}); }
  // The log line is looked up right after the scope closes, so this holds only if destroying the
  // last handle waits for the run to finish.
  EXPECT_EQ(logger_->Find("agent loop finished").size(), 1u);
}

TEST_F(AgentTest, CancelledParentContextEndsWithStreamCanceled) {
  // The parent is cancelled before Invoke, so the run's child context starts out cancelled and the
  // provider is not called.
  auto [ctx, cancel] = base::WithCancel(kBg);
  cancel();
  auto agent = NewAgent(config());
  auto stream = agent->Invoke(ctx, {NewUserMessage("hi")});
  auto deltas = Drain(*stream);
  // Sends give up once the context is cancelled, so the error may be dropped.
  for (const auto& e : OfKind<ErrorDelta>(deltas)) EXPECT_TRUE(base::Is(e.Error, ErrStreamCanceled));
  EXPECT_EQ(provider_->CallCount(), 0u);
  EXPECT_EQ(recorded(agent).size(), 1u);  // the input is still recorded
}

TEST_F(AgentTest, ConcurrentRunsShareTreeAndRegistry) {
  provider_->SetResponder([](const Call&) {
    Response r;
    r.deltas = TextDeltas({"ok"});
    return r;
  });
  auto agent = NewAgent(config());
  std::vector<std::shared_ptr<EventStream>> streams;
  // All runs are started before any is drained, so they can overlap on the same branch.
  for (int i = 0; i < 4; ++i) streams.push_back(agent->Invoke(kBg, {NewUserMessage("q")}));
  for (auto& s : streams) Drain(*s);
  EXPECT_EQ(provider_->CallCount(), 4u);
  // Runs interleave on one branch, so some replies land on side paths; all
  // of them are in the tree.
  std::size_t nodes = 0;
  // Walks the whole tree from the root, since flattening a branch would show one path and miss the
  // replies on side paths.
  std::vector<NodeID> todo = {agent->Tree()->Root().ID};
  while (!todo.empty()) {
    NodeID id = todo.back();
    todo.pop_back();
    ++nodes;
    auto children = agent->Tree()->Children(id).value();
    for (const auto& c : children) todo.push_back(c.ID);
  }
  // The root plus an input and a reply for each of the four runs: 1 + 4 * 2 = 9.
  EXPECT_EQ(nodes, 9u);
}

TEST_F(AgentTest, NewAgentDefaults) {
  AgentConfig cfg;
  cfg.Provider = provider_;
  cfg.SystemPrompt = "root text";
  auto agent = NewAgent(cfg);
  EXPECT_EQ(agent->Config().MaxIter, kDefaultMaxIter);
  EXPECT_EQ(agent->Config().Logger, base::DefaultLogger());
  EXPECT_NE(agent->Config().Metrics, nullptr);
  EXPECT_NE(agent->Tools(), nullptr);
  // The registry the agent creates is reachable through Tools() only; the stored configuration
  // isn't updated with it.
  EXPECT_EQ(agent->Config().Tools, nullptr);  // kept as the caller gave it
  EXPECT_EQ(agent->Tree()->Root().Message, Message(NewSystemMessage("root text")));

  auto given = tree::Tree::New(NewSystemMessage("given")).value();
  cfg.Tree = given;
  cfg.Tools = tools_;
  cfg.SubAgents = {SubAgentDef{"x", "", "", provider_, nullptr, {}, 0}};
  auto agent2 = NewAgent(cfg);
  // These compare pointers: the agent works on the caller's own tree and registry, not on copies.
  EXPECT_EQ(agent2->Tree(), given);
  EXPECT_EQ(agent2->Tools(), tools_);
  EXPECT_NE(tools_->Get("delegate_to_x"), nullptr);  // the caller's registry is used
}

}  // namespace
}  // namespace orvane::agent
