#include "orvane/agent/provider/anthropic/adapter.h"

#include <gtest/gtest.h>

#include <thread>

#include "orvane/agent/provider/testing/deltas.h"
#include "orvane/agent/provider/testing/loopback_server.h"

namespace orvane::agent::provider::anthropic {
namespace {

using testing::Describe;
using testing::Drain;
using testing::Gate;
using testing::LoopbackServer;
using testing::Reply;
using types::JSON;
using Strings = std::vector<std::string>;

constexpr char kKey[] = "sk-ant-test-key";

// One server-sent event as the Messages API writes it.
std::string event(const std::string& type, const std::string& data) {
  return "event: " + type + "\ndata: " + data + "\n\n";
}

std::string messageStart(int in, int out) {
  return event("message_start",
               R"({"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant","model":"claude-x","content":[],"stop_reason":null,"usage":{"input_tokens":)" +
                   std::to_string(in) + R"(,"output_tokens":)" + std::to_string(out) + "}}}");
}
std::string textStart(int i) {
  return event("content_block_start", R"({"type":"content_block_start","index":)" + std::to_string(i) +
                                          R"(,"content_block":{"type":"text","text":""}})");
}
std::string textDelta(int i, const std::string& text) {
  return event("content_block_delta", R"({"type":"content_block_delta","index":)" + std::to_string(i) +
                                          R"(,"delta":{"type":"text_delta","text":)" + JSON(text).dump() + "}}");
}
std::string toolStart(int i, const std::string& id, const std::string& name) {
  return event("content_block_start", R"({"type":"content_block_start","index":)" + std::to_string(i) +
                                          R"(,"content_block":{"type":"tool_use","id":")" + id +
                                          R"(","name":")" + name + R"(","input":{}}})");
}
std::string jsonDelta(int i, const std::string& part) {
  return event("content_block_delta", R"({"type":"content_block_delta","index":)" + std::to_string(i) +
                                          R"(,"delta":{"type":"input_json_delta","partial_json":)" +
                                          JSON(part).dump() + "}}");
}
std::string blockStop(int i) {
  return event("content_block_stop", R"({"type":"content_block_stop","index":)" + std::to_string(i) + "}");
}
std::string messageDelta(int out) {
  return event("message_delta",
               R"({"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":)" +
                   std::to_string(out) + "}}");
}
const std::string kPing = event("ping", R"({"type": "ping"})");
const std::string kMessageStop = event("message_stop", R"({"type":"message_stop"})");

class AnthropicTest : public ::testing::Test {
 protected:
  std::shared_ptr<Adapter> adapter() { return NewAdapter(kKey, "claude-x", {WithBaseURL(server_.URL())}); }

  void Serve(Reply reply) { server_.Handle("/v1/messages", std::move(reply)); }
  void Serve(const std::string& sse) { Serve(Reply().Write(sse)); }

  std::vector<types::Delta> Run(const std::vector<types::Message>& msgs = {types::NewUserMessage("hi")},
                                const std::vector<types::ToolDef>& tools = {},
                                const std::optional<types::ParameterSchema>& schema = std::nullopt) {
    auto s = adapter()->ChatStreamWithSchema(base::Context::Background(), msgs, tools, schema);
    EXPECT_TRUE(s.has_value());
    return s ? Drain(*s) : std::vector<types::Delta>{};
  }

  LoopbackServer server_;
};

TEST_F(AnthropicTest, RequestCarriesConvertedMessagesAndTools) {
  Serve(messageStart(1, 1) + kMessageStop);
  types::PropertyDef address{.Type = "object",
                             .Properties = {{"city", {.Type = "string"}}, {"zip", {.Type = "string"}}},
                             .Required = {"city"}};
  std::vector<types::ToolDef> tools = {
      {"lookup",
       "Looks a thing up",
       {.Type = "object",
        .Required = {"q"},
        .Properties = {{"q", {.Type = "string", .Description = "query", .Enum = {"x", "y"}}},
                       {"address", address},
                       {"n", {.Type = "integer", .Default = JSON(3)}},
                       {"tags", {.Type = "array",
                                 .Items = std::make_shared<types::PropertyDef>(types::PropertyDef{.Type = "string"})}}}}},
      {"noop", "", {.Type = "object"}},
  };
  std::vector<types::Message> msgs = {
      types::SystemMessage{{types::TextContent{"sys one"}, types::TextContent{"sys two"}}},
      types::NewUserMessage("look at this"),
      types::UserMessage{{types::FileContent{"", "image/png", "PNGDATA", "pic.png"}}},
      types::AssistantMessage{{types::TextContent{"calling"},
                               types::ToolUseContent{"toolu_1", "lookup", types::JSONObject{{"q", "x"}}},
                               types::ToolUseContent{"toolu_2", "noop", std::nullopt}}},
      types::NewToolResultMessage({{"toolu_1", "found"}, {"toolu_2", "done"}}),
      types::SystemMessage{{types::TextContent{"sys three"}, types::ConfigContent{.Model = "m"}}},
      types::UserMessage{{types::FileContent{"", "application/pdf", "%PDF-1.4 body", "report.pdf"},
                          types::FileContent{"file:///a.png", "image/png", "", "a.png"},
                          types::FeedbackContent{"n1", types::RatingPositive, "good"},
                          types::ToolResultContent{"toolu_3", "late"}}},
  };
  Run(msgs, tools);

  auto req = server_.OnlyRequest();
  EXPECT_EQ(req.path, "/v1/messages");
  EXPECT_EQ(req.Header("x-api-key"), kKey);
  EXPECT_EQ(req.Header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(req.Header("content-type"), "application/json");
  EXPECT_FALSE(req.HasHeader("authorization"));
  JSON want = JSON::parse(R"({
    "model": "claude-x",
    "max_tokens": 4096,
    "stream": true,
    "system": [{"type":"text","text":"sys one"},{"type":"text","text":"sys two"},{"type":"text","text":"sys three"}],
    "messages": [
      {"role":"user","content":[
        {"type":"text","text":"look at this"},
        {"type":"image","source":{"type":"base64","media_type":"image/png","data":"UE5HREFUQQ=="}}]},
      {"role":"assistant","content":[
        {"type":"text","text":"calling"},
        {"type":"tool_use","id":"toolu_1","name":"lookup","input":{"q":"x"}},
        {"type":"tool_use","id":"toolu_2","name":"noop","input":{}}]},
      {"role":"user","content":[
        {"type":"tool_result","tool_use_id":"toolu_1","content":[{"type":"text","text":"found"}],"is_error":false},
        {"type":"tool_result","tool_use_id":"toolu_2","content":[{"type":"text","text":"done"}],"is_error":false},
        {"type":"text","text":"[File: report.pdf] %PDF-1.4 body"},
        {"type":"tool_result","tool_use_id":"toolu_3","content":[{"type":"text","text":"late"}],"is_error":false}]}
    ],
    "tools": [
      {"name":"lookup","description":"Looks a thing up","input_schema":{"type":"object","properties":{
        "q":{"type":"string","description":"query","enum":["x","y"]},
        "address":{"type":"object","properties":{"city":{"type":"string"},"zip":{"type":"string"}},"required":["city"]},
        "n":{"type":"integer","default":3},
        "tags":{"type":"array","items":{"type":"string"}}}}},
      {"name":"noop","description":"","input_schema":{"type":"object","properties":{}}}
    ]
  })");
  EXPECT_EQ(req.json, want) << req.json.dump(2);
}

TEST_F(AnthropicTest, OnlySystemMessagesGiveNoConversationMessage) {
  Serve(kMessageStop);
  Run({types::SystemMessage{{types::TextContent{"a"}, types::TextContent{"b"}}}, types::NewSystemMessage("c")});
  auto req = server_.OnlyRequest();
  EXPECT_EQ(req.json["messages"], JSON::array());
  EXPECT_EQ(req.json["system"].size(), 3u);
  EXPECT_FALSE(req.json.contains("tools"));
  EXPECT_FALSE(req.json.contains("tool_choice"));
  for (const char* absent : {"temperature", "top_p", "top_k", "stop_sequences", "metadata"}) {
    EXPECT_FALSE(req.json.contains(absent)) << absent;
  }
}

TEST_F(AnthropicTest, SchemaAddsForcedStructuredOutputTool) {
  Serve(kMessageStop);
  types::ParameterSchema schema{.Type = "object",
                                .Required = {"name"},
                                .Properties = {{"name", {.Type = "string"}}}};
  Run({types::NewUserMessage("hi")}, {{"search", "Searches", {.Type = "object"}}}, schema);
  auto req = server_.OnlyRequest();
  EXPECT_EQ(req.json["tools"], JSON::parse(R"([
    {"name":"search","description":"Searches","input_schema":{"type":"object","properties":{}}},
    {"name":"structured_output","description":"Return the structured response",
     "input_schema":{"type":"object","properties":{"name":{"type":"string"}}}}])"));
  EXPECT_EQ(req.json["tool_choice"], JSON::parse(R"({"type":"tool","name":"structured_output"})"));
}

TEST_F(AnthropicTest, EventsBecomeDeltas) {
  struct Case {
    const char* name;
    std::string sse;
    bool schema;
    Strings want;
  };
  const Case cases[] = {
      {"text with usage",
       messageStart(25, 1) + kPing + textStart(0) + textDelta(0, "Hel") + textDelta(0, "lo") + blockStop(0) +
           messageDelta(40) + kMessageStop,
       false,
       {"Usage(25,0,26)", "TextStart", "Text(Hel)", "Text(lo)", "TextEnd", "Usage(0,40,40)"}},
      {"no usage when counts are zero", messageStart(0, 0) + messageDelta(0) + kMessageStop, false, {}},
      {"a final message_stop without its blank line",
       textStart(0) + textDelta(0, "x") + blockStop(0) + "event: message_stop\ndata: {\"type\":\"message_stop\"}\n",
       false,
       {"TextStart", "Text(x)", "TextEnd"}},
      {"tool call with split arguments",
       textStart(0) + textDelta(0, "Let me check.") + blockStop(0) + toolStart(1, "toolu_1", "get_weather") +
           jsonDelta(1, "") + jsonDelta(1, "{\"a\":") + jsonDelta(1, "1}") + blockStop(1) + kMessageStop,
       false,
       {"TextStart", "Text(Let me check.)", "TextEnd", "CallStart(toolu_1,get_weather)", "CallArg()",
        "CallArg({\"a\":)", "CallArg(1})", "CallEnd({\"a\":1})"}},
      {"tool call without arguments",
       toolStart(0, "toolu_9", "now") + blockStop(0),
       false,
       {"CallStart(toolu_9,now)", "CallEnd(-)"}},
      {"arguments that do not parse",
       toolStart(0, "toolu_9", "now") + jsonDelta(0, "{\"a\":") + blockStop(0),
       false,
       {"CallStart(toolu_9,now)", "CallArg({\"a\":)", "CallEnd(-)"}},
      {"structured output as text",
       toolStart(0, "toolu_s", "structured_output") + jsonDelta(0, "{\"a\":") + jsonDelta(0, "1}") + blockStop(0),
       true,
       {"TextStart", "Text({\"a\":)", "Text(1})", "TextEnd"}},
      {"structured_output is a tool call without a schema",
       toolStart(0, "toolu_s", "structured_output") + jsonDelta(0, "{}") + blockStop(0),
       false,
       {"CallStart(toolu_s,structured_output)", "CallArg({})", "CallEnd({})"}},
      {"other tools stay tool calls in schema mode",
       toolStart(0, "toolu_1", "search") + jsonDelta(0, "{}") + blockStop(0),
       true,
       {"CallStart(toolu_1,search)", "CallArg({})", "CallEnd({})"}},
      {"thinking blocks produce nothing",
       event("content_block_start",
             R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})") +
           event("content_block_delta",
                 R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"hmm"}})") +
           event("content_block_delta",
                 R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"EqQB"}})") +
           blockStop(0) +
           event("content_block_start",
                 R"({"type":"content_block_start","index":1,"content_block":{"type":"redacted_thinking","data":"x"}})") +
           blockStop(1) + textStart(2) + textDelta(2, "ok") + blockStop(2),
       false,
       {"TextStart", "Text(ok)", "TextEnd"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    server.Handle("/v1/messages", Reply().Write(c.sse));
    auto a = NewAdapter(kKey, "claude-x", {WithBaseURL(server.URL())});
    std::optional<types::ParameterSchema> schema;
    if (c.schema) schema = types::ParameterSchema{.Type = "object"};
    auto s = a->ChatStreamWithSchema(base::Context::Background(), {types::NewUserMessage("hi")}, {}, schema);
    ASSERT_TRUE(s);
    EXPECT_EQ(Describe(Drain(*s)), c.want);
  }
}

// The kind and status of the single error of a stream, which must be its
// last delta.
void ExpectFinalError(const std::vector<types::Delta>& ds, int code, types::ErrorKind kind) {
  auto errs = testing::Errors(ds);
  ASSERT_EQ(errs.size(), 1u) << ::testing::PrintToString(Describe(ds));
  ASSERT_TRUE(std::holds_alternative<types::ErrorDelta>(ds.back()));
  const auto* pe = errs[0].As<types::ProviderError>();
  ASSERT_NE(pe, nullptr) << errs[0].message();
  EXPECT_EQ(pe->Provider, "anthropic");
  EXPECT_EQ(pe->Model, "");
  EXPECT_EQ(pe->Code, code);
  EXPECT_EQ(pe->Kind, kind);
  EXPECT_TRUE(base::Is(errs[0], types::ErrProviderFailed));
  EXPECT_EQ(errs[0].message().find(kKey), std::string::npos) << errs[0].message();
}

TEST_F(AnthropicTest, ErrorStatusesAreClassified) {
  struct Case {
    int status;
    const char* type;
    types::ErrorKind kind;
  };
  const Case cases[] = {
      {400, "invalid_request_error", types::ErrorKindPermanent},
      {401, "authentication_error", types::ErrorKindPermanent},
      {429, "rate_limit_error", types::ErrorKindTransient},
      {500, "api_error", types::ErrorKindTransient},
      {529, "overloaded_error", types::ErrorKindTransient},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    LoopbackServer server;
    // The body echoes the key, as some proxies do: it must not come back out.
    std::string body = std::string(R"({"type":"error","error":{"type":")") + c.type +
                       R"(","message":"something about )" + kKey + R"("}})";
    server.Handle("/v1/messages", Reply::Body(c.status, "application/json", body));
    auto s = NewAdapter(kKey, "claude-x", {WithBaseURL(server.URL())})
                 ->ChatStream(base::Context::Background(), {types::NewUserMessage("hi")}, {});
    ASSERT_TRUE(s);
    auto ds = Drain(*s);
    ASSERT_EQ(ds.size(), 1u);
    ExpectFinalError(ds, c.status, c.kind);
    EXPECT_NE(testing::Errors(ds)[0].message().find(c.type), std::string::npos);
  }
}

TEST_F(AnthropicTest, TransportFailuresArePermanentWithoutStatus) {
  {
    auto s = NewAdapter(kKey, "claude-x", {WithBaseURL(testing::RefusingURL())})
                 ->ChatStream(base::Context::Background(), {types::NewUserMessage("hi")}, {});
    ASSERT_TRUE(s);
    auto ds = Drain(*s);
    ASSERT_EQ(ds.size(), 1u);
    ExpectFinalError(ds, 0, types::ErrorKindPermanent);
  }
  {
    // The connection breaks after the first text piece.
    Serve(Reply().Write(messageStart(3, 1) + textStart(0) + textDelta(0, "Hel")).Cut());
    auto ds = Run();
    EXPECT_EQ(Describe(ds)[2], "Text(Hel)");
    ASSERT_EQ(ds.size(), 4u);
    ExpectFinalError(ds, 0, types::ErrorKindPermanent);
  }
}

TEST_F(AnthropicTest, BrokenStreamsEndWithAnError) {
  const std::pair<const char*, std::string> cases[] = {
      {"error event",
       textStart(0) + textDelta(0, "Hi") +
           event("error", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})") +
           textDelta(0, "never")},
      {"data that is not JSON", textStart(0) + textDelta(0, "Hi") + "event: content_block_delta\ndata: {oops\n\n"},
      {"stream ending inside an event", textStart(0) + textDelta(0, "Hi") + "event: content_block_stop\ndata: {\"type\""},
  };
  for (const auto& [name, sse] : cases) {
    SCOPED_TRACE(name);
    LoopbackServer server;
    server.Handle("/v1/messages", Reply().Write(sse));
    auto s = NewAdapter(kKey, "claude-x", {WithBaseURL(server.URL())})
                 ->ChatStream(base::Context::Background(), {types::NewUserMessage("hi")}, {});
    ASSERT_TRUE(s);
    auto ds = Drain(*s);
    ASSERT_EQ(ds.size(), 3u) << ::testing::PrintToString(Describe(ds));
    EXPECT_EQ(Describe(ds[1]), "Text(Hi)");
    ExpectFinalError(ds, 0, types::ErrorKindPermanent);
  }
  auto overloaded = [&] {
    LoopbackServer server;
    server.Handle("/v1/messages",
                  Reply().Write(event("error", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})")));
    auto s = NewAdapter(kKey, "claude-x", {WithBaseURL(server.URL())})
                 ->ChatStream(base::Context::Background(), {types::NewUserMessage("hi")}, {});
    return testing::Errors(Drain(*s));
  }();
  ASSERT_EQ(overloaded.size(), 1u);
  EXPECT_NE(overloaded[0].message().find("overloaded_error: Overloaded"), std::string::npos)
      << overloaded[0].message();
}

TEST_F(AnthropicTest, CancellingClosesTheStreamPromptly) {
  auto hold = std::make_shared<Gate>();
  Serve(Reply().Write(messageStart(5, 1) + textStart(0) + textDelta(0, "Hel")).WaitFor(hold));
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto s = adapter()->ChatStream(ctx, {types::NewUserMessage("hi")}, {});
  ASSERT_TRUE(s);
  std::vector<types::Delta> ds;
  for (int i = 0; i < 3; ++i) ds.push_back(*s->Receive());
  EXPECT_EQ(Describe(ds), (Strings{"Usage(5,0,6)", "TextStart", "Text(Hel)"}));
  cancel();  // the server is still holding the response open
  auto rest = Drain(*s);
  ASSERT_EQ(rest.size(), 1u);
  ExpectFinalError(rest, 0, types::ErrorKindPermanent);
  EXPECT_TRUE(base::Is(testing::Errors(rest)[0], base::ErrCanceled));
  EXPECT_FALSE(hold->Released());
}

TEST_F(AnthropicTest, ServesConcurrentCalls) {
  server_.Handle("/v1/messages", [](const testing::RecordedRequest& req) {
    // Each call gets its own prompt echoed back.
    std::string prompt = req.json["messages"][0]["content"][0]["text"];
    return Reply().Write(textStart(0) + textDelta(0, prompt) + blockStop(0));
  });
  auto a = adapter();
  constexpr int kCalls = 4;
  std::vector<Strings> got(kCalls);
  {
    std::vector<std::jthread> readers;
    for (int i = 0; i < kCalls; ++i) {
      readers.emplace_back([&, i] {
        auto s = a->ChatStream(base::Context::Background(), {types::NewUserMessage("p" + std::to_string(i))}, {});
        if (s) got[i] = Describe(Drain(*s));
      });
    }
  }
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(got[i], (Strings{"TextStart", "Text(p" + std::to_string(i) + ")", "TextEnd"}));
  }
  EXPECT_EQ(server_.Requests().size(), static_cast<std::size_t>(kCalls));
}

TEST_F(AnthropicTest, EnvironmentSetsBaseAddressAndBearerToken) {
  Serve(kMessageStop);
  std::map<std::string, std::string> env = {{"ANTHROPIC_BASE_URL", server_.URL() + "/"},
                                            {"ANTHROPIC_AUTH_TOKEN", "tok-123"}};
  auto lookup = [&](const std::string& k) -> std::optional<std::string> {
    auto it = env.find(k);
    return it == env.end() ? std::nullopt : std::optional(it->second);
  };
  ClientConfig cfg = DefaultClientConfig(kKey, lookup);
  EXPECT_EQ(cfg.BaseURL, server_.URL() + "/");
  auto a = NewAdapter(kKey, "claude-x", {WithClientConfig(cfg)});
  Drain(*a->ChatStream(base::Context::Background(), {types::NewUserMessage("hi")}, {}));
  auto req = server_.OnlyRequest();
  EXPECT_EQ(req.path, "/v1/messages");
  EXPECT_EQ(req.Header("authorization"), "Bearer tok-123");
  EXPECT_EQ(req.Header("x-api-key"), kKey);

  ClientConfig plain = DefaultClientConfig("k", [](const std::string&) { return std::nullopt; });
  EXPECT_EQ(plain.BaseURL, "https://api.anthropic.com");
  EXPECT_EQ(plain.AuthToken, "");
}

TEST_F(AnthropicTest, NameContentSupportAndDefaults) {
  auto a = NewAdapter(kKey, "claude-x");
  EXPECT_EQ(a->Name(), "anthropic");
  EXPECT_EQ(types::ProviderName(a.get()), "anthropic");
  EXPECT_EQ(a->max_tokens(), 4096);
  EXPECT_EQ(NewAdapter(kKey, "m", {WithMaxTokens(100)})->max_tokens(), 100);
  auto cs = a->ContentSupport();
  for (const char* t : {"image/jpeg", "image/png", "image/gif", "image/webp", "application/pdf"}) {
    EXPECT_TRUE(cs.Supports(t)) << t;
  }
  EXPECT_FALSE(cs.Supports("text/plain"));
  EXPECT_EQ(cs.NativeTypes.size(), 5u);
}

}  // namespace
}  // namespace orvane::agent::provider::anthropic
