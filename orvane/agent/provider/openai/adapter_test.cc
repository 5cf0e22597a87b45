/*
 * Runs the adapter against a loopback HTTP server and checks both ends: the request that arrives
 * there and the deltas that come out of the stream. Small builders produce event-stream text; Run
 * installs it as the reply, makes one call and drains the stream, and Describe turns the deltas
 * into short strings to compare. A reply has to be installed before the call that uses it. Tests
 * that need an error status, a broken connection or their own context skip Run and call ChatStream
 * themselves.
 */
#include "orvane/agent/provider/openai/adapter.h"

#include <gtest/gtest.h>

#include "orvane/agent/provider/testing/deltas.h"
#include "orvane/agent/provider/testing/loopback_server.h"

namespace orvane::agent::provider::openai {
namespace {

using testing::Describe;
using testing::Drain;
using testing::Gate;
using testing::LoopbackServer;
using testing::Reply;
using types::JSON;
using Strings = std::vector<std::string>;

// A recognisable value, so that ExpectProviderError can search error messages for it.
constexpr char kKey[] = "sk-proj-test-key";

// One chunk event as the API streams it, with the first choice's delta.
std::string chunk(const JSON& delta, const JSON& finish = nullptr) {
  // The null "usage" matches what the API sends on ordinary chunks when usage is requested, so
  // each of these also checks that Handle ignores it. JSON::array makes the one-element list an
  // array beyond doubt, where bare braces could be read in another way.
  JSON c = {{"id", "chatcmpl-1"}, {"object", "chat.completion.chunk"}, {"created", 1700000000},
            {"model", "gpt-x"}, {"system_fingerprint", "fp_1"},
            {"choices", JSON::array({{{"index", 0}, {"delta", delta}, {"logprobs", nullptr}, {"finish_reason", finish}}})},
            {"usage", nullptr}};
  // The blank line ends an event in the event-stream format.
  return "data: " + c.dump() + "\n\n";
}
std::string content(const std::string& s) { return chunk({{"content", s}}); }
// Imitates how a call is split up: the first fragment has id, type and name, and the rest, built
// with an empty id, have only the index and more argument text.
std::string toolFrag(int index, const std::string& id, const std::string& name, const std::string& args) {
  JSON f = {{"index", index}, {"function", {{"arguments", args}}}};
  if (!id.empty()) {
    f["id"] = id;
    f["type"] = "function";
    f["function"]["name"] = name;
  }
  return chunk({{"tool_calls", JSON::array({f})}});
}
// The choices array is empty, so this reaches the output only if usage is handled before choices
// are checked. The total is derived: usage(10, 5) reports 15.
std::string usage(int p, int c) {
  JSON u = {{"id", "chatcmpl-1"}, {"object", "chat.completion.chunk"}, {"model", "gpt-x"}, {"choices", JSON::array()},
            {"usage", {{"prompt_tokens", p}, {"completion_tokens", c}, {"total_tokens", p + c},
                       {"prompt_tokens_details", {{"cached_tokens", 0}}}}}};
  return "data: " + u.dump() + "\n\n";
}
// Has present but empty content. It counts as a text part for the Accumulator, yet must not
// produce a TextStart.
const std::string kRoleChunk = chunk({{"role", "assistant"}, {"content", ""}, {"refusal", nullptr}});
const std::string kDone = "data: [DONE]\n\n";

class OpenAITest : public ::testing::Test {
 protected:
  // Builds a new adapter for each call. The "/v1" belongs to the base address, which is why
  // replies are installed under /v1/chat/completions.
  std::shared_ptr<Adapter> adapter() { return NewAdapter(kKey, "gpt-x", {WithBaseURL(server_.URL() + "/v1")}); }
  std::vector<types::Delta> Run(const std::string& sse,
                                const std::vector<types::Message>& msgs = {types::NewUserMessage("hi")},
                                const std::vector<types::ToolDef>& tools = {},
                                const std::optional<types::ParameterSchema>& schema = std::nullopt) {
    server_.Handle("/v1/chat/completions", Reply().Write(sse));
    auto s = adapter()->ChatStreamWithSchema(base::Context::Background(), msgs, tools, schema);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. A failed call therefore falls back to an empty list.
    EXPECT_TRUE(s);
    return s ? Drain(*s) : std::vector<types::Delta>{};
  }
  // GoogleTest creates a fixture object per test, so no requests or replies carry over from one
  // test to another.
  LoopbackServer server_;
};

TEST_F(OpenAITest, RequestCarriesConvertedMessagesAndTools) {
  // Ten messages become twelve entries: the second gives three, the one mixing a CSV file with a
  // tool result gives two, and the one holding only a ConfigContent gives none. The
  // FeedbackContent beside the CSV file is dropped as well.
  std::vector<types::Message> msgs = {
      types::SystemMessage{{types::TextContent{"A"}, types::TextContent{"B"}}},
      types::SystemMessage{{types::TextContent{"S"}, types::ToolResultContent{"call_1", "r1"}, types::ToolResultContent{"call_2", "r2"}}},
      types::NewUserMessage("just text"),
      types::UserMessage{{types::TextContent{"see"}, types::FileContent{"", "image/png", "PNG", "a.png"}}},
      types::UserMessage{{types::FileContent{"", "application/pdf", "", "r.pdf"}}},
      types::UserMessage{{types::FileContent{"https://x/img.jpg", "image/jpeg", "", "img.jpg"}}},
      types::UserMessage{{types::FileContent{"", "text/csv", "a,b", "d.csv"}, types::ToolResultContent{"call_3", "r3"},
                          types::FeedbackContent{"n", types::RatingPositive, ""}}},
      types::UserMessage{{types::ConfigContent{}}},
      types::AssistantMessage{{types::ToolUseContent{"call_4", "noargs", std::nullopt}}},
      types::AssistantMessage{{types::TextContent{"x"}, types::ToolUseContent{"call_5", "f", types::JSONObject{{"z", 1}, {"a", "b"}}},
                               types::TextContent{"y"}}},
  };
  std::vector<types::ToolDef> tools = {{"f", "Does f", {.Type = "object", .Required = {"a"},
                                                       .Properties = {{"a", {.Type = "string", .Enum = {"b"}}}}}}};
  // The reply ends at once, since only the request matters here.
  Run(kDone, msgs, tools);
  auto req = server_.OnlyRequest();
  EXPECT_EQ(req.path, "/v1/chat/completions");
  EXPECT_EQ(req.Header("authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(req.Header("content-type"), "application/json");
  // Object keys compare without regard to order, but "arguments" is a string, so its order counts:
  // z and a go in and must come out as a, then z. The image data "PNG" appears as its Base64 form
  // UE5H. "stream" is not among the parameters the adapter builds; the client adds it.
  JSON want = JSON::parse(R"({
    "model": "gpt-x", "stream": true, "stream_options": {"include_usage": true},
    "messages": [
      {"role":"system","content":"AB"},
      {"role":"system","content":"S"},
      {"role":"tool","tool_call_id":"call_1","content":"r1"},
      {"role":"tool","tool_call_id":"call_2","content":"r2"},
      {"role":"user","content":"just text"},
      {"role":"user","content":[{"type":"text","text":"see"},{"type":"image_url","image_url":{"url":"data:image/png;base64,UE5H"}}]},
      {"role":"user","content":"[File: r.pdf, type: application/pdf]"},
      {"role":"user","content":[{"type":"image_url","image_url":{"url":"https://x/img.jpg"}}]},
      {"role":"user","content":"[File: d.csv, type: text/csv]\na,b"},
      {"role":"tool","tool_call_id":"call_3","content":"r3"},
      {"role":"assistant","content":"","tool_calls":[{"type":"function","id":"call_4","function":{"name":"noargs","arguments":"null"}}]},
      {"role":"assistant","content":"xy","tool_calls":[{"type":"function","id":"call_5","function":{"name":"f","arguments":"{\"a\":\"b\",\"z\":1}"}}]}
    ],
    "tools": [{"type":"function","function":{"name":"f","description":"Does f","parameters":
      {"type":"object","required":["a"],"properties":{"a":{"type":"string","enum":["b"]}}}}}]
  })");
  EXPECT_EQ(req.json, want) << req.json.dump(2);
}

TEST_F(OpenAITest, SchemaAsksForStrictJSONSchemaAndKeepsTools) {
  types::ParameterSchema schema{.Type = "object", .Required = {"name"}, .Properties = {{"name", {.Type = "string"}}}};
  // The structured answer comes as two pieces of plain text. The empty delta with "stop" ends the
  // text, and the usage chunk follows it, hence TextEnd before Usage(9,4,13).
  auto ds = Run(kRoleChunk + content("{\"name\":") + content("\"x\"}") + chunk(JSON::object(), "stop") + usage(9, 4) + kDone,
                {types::NewUserMessage("hi")}, {{"t", "", {.Type = "object"}}}, schema);
  EXPECT_EQ(Describe(ds), (Strings{"TextStart", "Text({\"name\":)", "Text(\"x\"})", "TextEnd", "Usage(9,4,13)"}));
  auto req = server_.OnlyRequest();
  EXPECT_EQ(req.json["response_format"], JSON::parse(R"({"type":"json_schema","json_schema":{"name":"response","strict":true,
      "schema":{"type":"object","required":["name"],"properties":{"name":{"type":"string"}}}}})"));
  // A schema must not push out the tools: both go in the same request.
  EXPECT_EQ(req.json["tools"].size(), 1u);
  // Limits, sampling and tool choice are left to the server's defaults, so these keys must not
  // appear at all.
  for (const char* absent : {"max_tokens", "max_completion_tokens", "temperature", "tool_choice"}) {
    EXPECT_FALSE(req.json.contains(absent)) << absent;
  }
}

TEST_F(OpenAITest, ChunksBecomeDeltasInOrder) {
  // `want` holds the full output of Describe, so an extra, missing or misplaced delta fails the
  // case.
  struct Case {
    const char* name;
    std::string sse;
    Strings want;
  };
  // In the first case the role chunk gives nothing, "Hel" opens the text, and the first tool
  // fragment ends it and starts the call without a CallArg, because its arguments are empty. The
  // next two fragments join to {"a":1}, which CallEnd reports once the empty delta arrives. With
  // two calls, the move from index 0 to 1 ends the first. A refusal is tracked as a part but sends
  // no delta.
  const Case cases[] = {
      {"text then a tool call",
       kRoleChunk + content("Hel") + content("lo") + toolFrag(0, "call_1", "get", "") + toolFrag(0, "", "", "{\"a\":") +
           toolFrag(0, "", "", "1}") + chunk(JSON::object(), "tool_calls") + usage(10, 5) + kDone,
       {"TextStart", "Text(Hel)", "Text(lo)", "TextEnd", "CallStart(call_1,get)", "CallArg({\"a\":)", "CallArg(1})",
        "CallEnd({\"a\":1})", "Usage(10,5,15)"}},
      {"usage chunk alone", usage(3, 4), {"Usage(3,4,7)"}},
      {"two tool calls, each ended before the next starts",
       toolFrag(0, "call_1", "a", "{}") + toolFrag(1, "call_2", "b", "{\"x\"") + toolFrag(1, "", "", ":2}") +
           chunk(JSON::object(), "tool_calls") + kDone,
       {"CallStart(call_1,a)", "CallArg({})", "CallEnd({})", "CallStart(call_2,b)", "CallArg({\"x\")", "CallArg(:2})",
        "CallEnd({\"x\":2})"}},
      {"refusal gives nothing",
       chunk({{"role", "assistant"}, {"content", nullptr}, {"refusal", ""}}) + chunk({{"refusal", "I can't"}}) +
           chunk(JSON::object(), "stop") + kDone,
       {}},
      {"text ended at the finish",
       kRoleChunk + content("Hi") + chunk(JSON::object(), "stop") + kDone, {"TextStart", "Text(Hi)", "TextEnd"}},
      {"text left open is ended at the close", kRoleChunk + content("Hi"), {"TextStart", "Text(Hi)", "TextEnd"}},
      {"a final [DONE] without its blank line", kRoleChunk + content("Hi") + "data: [DONE]",
       {"TextStart", "Text(Hi)", "TextEnd"}},
      {"a call never completed gets no end", toolFrag(0, "call_1", "a", "{\"a\""), {"CallStart(call_1,a)", "CallArg({\"a\")"}},
      {"unparsable arguments", toolFrag(0, "call_1", "a", "{oops") + chunk(JSON::object(), "tool_calls"),
       {"CallStart(call_1,a)", "CallArg({oops)", "CallEnd(-)"}},
  };
  for (const auto& c : cases) {
    // Adds the case name to a failure message, as all cases share one assertion.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Describe(Run(c.sse)), c.want);
  }
}

// Shared checks for each failure path. The ASSERT stops this helper before a null `pe` is read,
// but it does not stop the calling test.
void ExpectProviderError(const base::Error& err, int code, types::ErrorKind kind) {
  const auto* pe = err.As<types::ProviderError>();
  ASSERT_NE(pe, nullptr) << err.message();
  EXPECT_EQ(pe->Provider, "openai");
  EXPECT_EQ(pe->Model, "");
  EXPECT_EQ(pe->Code, code);
  EXPECT_EQ(pe->Kind, kind);
  // The general sentinel has to match too, so callers can test for a provider failure without
  // knowing ProviderError.
  EXPECT_TRUE(base::Is(err, types::ErrProviderFailed));
  // The key must not reach the message, even when the server repeats it in its reply, as the error
  // bodies below do.
  EXPECT_EQ(err.message().find(kKey), std::string::npos) << err.message();
}

TEST_F(OpenAITest, ErrorStatusesAreClassified) {
  // The status alone sets the kind: 429 is transient even with the type "insufficient_quota", and
  // 400 and 401 are permanent.
  const std::tuple<int, const char*, types::ErrorKind> cases[] = {
      {400, "invalid_request_error", types::ErrorKindPermanent},
      {401, "invalid_request_error", types::ErrorKindPermanent},
      {429, "insufficient_quota", types::ErrorKindTransient},
      {500, "server_error", types::ErrorKindTransient},
      {503, "server_error", types::ErrorKindTransient},
  };
  for (const auto& [status, type, kind] : cases) {
    SCOPED_TRACE(status);
    server_.Handle("/v1/chat/completions",
                   Reply::Body(status, "application/json",
                               JSON{{"error", {{"message", std::string("Incorrect API key provided: ") + kKey},
                                               {"type", type}, {"param", nullptr}, {"code", "invalid_api_key"}}}}.dump()));
    auto ds = Drain(*adapter()->ChatStream(base::Context::Background(), {types::NewUserMessage("hi")}, {}));
    // Just the error: no text was open, so Finish has no TextEnd to add.
    ASSERT_EQ(ds.size(), 1u);
    auto errs = testing::Errors(ds);
    ASSERT_EQ(errs.size(), 1u);
    ExpectProviderError(errs[0], status, kind);
    // The server's error type must survive in the message, although the key from the same body
    // must not.
    EXPECT_NE(errs[0].message().find(type), std::string::npos) << errs[0].message();
  }
}

TEST_F(OpenAITest, BrokenStreams) {
  {
    // An error in the middle: the error comes first, then the open text is ended.
    auto ds = Run(kRoleChunk + content("Hi") + R"(data: {"error":{"message":"The server had an error","type":"server_error"}})" "\n\n");
    auto got = Describe(ds);
    // The four are TextStart, Text(Hi), the error and TextEnd. The size is asserted first because
    // the indexing below relies on it.
    ASSERT_EQ(got.size(), 4u) << ::testing::PrintToString(got);
    EXPECT_EQ(got[1], "Text(Hi)");
    // The error came inside a stream that had begun normally, so there is no HTTP status to
    // classify. That gives code 0 and permanent, whatever the "type" in the event says.
    ExpectProviderError(testing::Errors(ds)[0], 0, types::ErrorKindPermanent);
    EXPECT_EQ(got[3], "TextEnd");
  }
  {
    // Cut breaks the connection after the text, which must be an error. A reply that merely ends
    // without [DONE] is not one, as the case of text left open at the close shows.
    server_.Handle("/v1/chat/completions", Reply().Write(kRoleChunk + content("Hi")).Cut());
    auto ds = Drain(*adapter()->ChatStream(base::Context::Background(), {types::NewUserMessage("hi")}, {}));
    auto got = Describe(ds);
    ASSERT_EQ(got.size(), 4u) << ::testing::PrintToString(got);
    ExpectProviderError(testing::Errors(ds)[0], 0, types::ErrorKindPermanent);
    EXPECT_EQ(got[3], "TextEnd");
  }
  {
    auto s = NewAdapter(kKey, "gpt-x", {WithBaseURL(testing::RefusingURL())})
                 ->ChatStream(base::Context::Background(), {types::NewUserMessage("hi")}, {});
    // Even a refused connection returns a stream; the failure is found only by reading it.
    ASSERT_TRUE(s);
    auto ds = Drain(*s);
    ASSERT_EQ(ds.size(), 1u);
    ExpectProviderError(testing::Errors(ds)[0], 0, types::ErrorKindPermanent);
  }
}

TEST_F(OpenAITest, CancellingClosesTheStreamPromptly) {
  auto hold = std::make_shared<Gate>();
  // The gate holds the reply open after the first text, so the stream cannot end by itself and
  // only the cancellation can end it.
  server_.Handle("/v1/chat/completions", Reply().Write(kRoleChunk + content("Hel")).WaitFor(hold));
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto s = adapter()->ChatStream(ctx, {types::NewUserMessage("hi")}, {});
  ASSERT_TRUE(s);
  // Both deltas are read before cancelling. This proves the request is under way and leaves
  // exactly the error and TextEnd for the drain.
  EXPECT_EQ(Describe(*s->Receive()), "TextStart");
  EXPECT_EQ(Describe(*s->Receive()), "Text(Hel)");
  cancel();
  auto rest = Drain(*s);
  ASSERT_EQ(rest.size(), 2u);
  ExpectProviderError(testing::Errors(rest)[0], 0, types::ErrorKindPermanent);
  // The cancellation must stay visible through the ProviderError wrapped around it.
  EXPECT_TRUE(base::Is(testing::Errors(rest)[0], base::ErrCanceled));
  EXPECT_EQ(Describe(rest[1]), "TextEnd");
  // The server was still waiting, so the stream closed because of the cancellation and not because
  // the reply finished.
  EXPECT_FALSE(hold->Released());
}

TEST_F(OpenAITest, EnvironmentAndDefaults) {
  // The trailing slash is deliberate: the request must still arrive at /v1/chat/completions
  // without a doubled slash.
  std::map<std::string, std::string> env = {{"OPENAI_BASE_URL", server_.URL() + "/v1/"},
                                            {"OPENAI_ORG_ID", "org-1"}, {"OPENAI_PROJECT_ID", "proj-2"}};
  // The lookup function stands in for the process environment, so variables set on the test
  // machine cannot change the result.
  ClientConfig cfg = DefaultClientConfig(kKey, [&](const std::string& k) -> std::optional<std::string> {
    auto it = env.find(k);
    return it == env.end() ? std::nullopt : std::optional(it->second);
  });
  server_.Handle("/v1/chat/completions", Reply().Write(kDone));
  // Built from a Client directly, because NewAdapter makes its own configuration and would not use
  // `cfg`.
  Adapter a(std::make_shared<const Client>(cfg), "gpt-x");
  Drain(*a.ChatStream(base::Context::Background(), {types::NewUserMessage("hi")}, {}));
  auto req = server_.OnlyRequest();
  EXPECT_EQ(req.Header("openai-organization"), "org-1");
  EXPECT_EQ(req.Header("openai-project"), "proj-2");

  // A lookup that finds nothing shows the built-in defaults.
  ClientConfig plain = DefaultClientConfig("k", [](const std::string&) { return std::nullopt; });
  EXPECT_EQ(plain.BaseURL, "https://api.openai.com/v1");
  EXPECT_TRUE(plain.Organization.empty() && plain.Project.empty());

  // No request is sent to this address; only the stored configuration is read back.
  auto d = NewAdapter(kKey, "gpt-x", {WithBaseURL("http://example.test/v1")});
  EXPECT_EQ(d->client().config().BaseURL, "http://example.test/v1");
  EXPECT_EQ(d->Name(), "openai");
  auto cs = d->ContentSupport();
  for (const char* t : {"image/jpeg", "image/png", "image/gif", "image/webp", "application/pdf"}) EXPECT_TRUE(cs.Supports(t));
  // Together with the five checks above, the count shows that no further type is listed.
  EXPECT_EQ(cs.NativeTypes.size(), 5u);
}

}  // namespace
}  // namespace orvane::agent::provider::openai
