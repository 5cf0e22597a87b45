/*
 * Runs the adapter against a loopback HTTP server and checks both ends: the JSON that arrives at
 * /api/chat and the deltas that come out of the returned stream. The helpers build response lines
 * in the server's format, the fixture joins a server, a client and an adapter, and Run does one
 * whole exchange from canned body to drained deltas. Tests that look at the request or at errors
 * make the call themselves. Within a stream the expected order is text block, tool calls, then
 * usage, and a text block that was opened is closed even if the stream is cut or cancelled.
 */
#include "orvane/agent/provider/ollama/adapter.h"

#include <gtest/gtest.h>

#include <regex>

#include "orvane/agent/provider/testing/deltas.h"
#include "orvane/agent/provider/testing/loopback_server.h"

namespace orvane::agent::provider::ollama {
namespace {

using testing::Describe;
using testing::Drain;
using testing::Gate;
using testing::LoopbackServer;
using testing::Reply;
using types::JSON;
using Strings = std::vector<std::string>;

// One streamed chunk as a line. The newline matters, because the client parses line by line and
// the tests join several chunks into one body by plain concatenation.
std::string text(const std::string& content) {
  return JSON{{"model", "llama3"}, {"message", {{"role", "assistant"}, {"content", content}}}, {"done", false}}.dump() + "\n";
}
// The closing chunk, which stops the client's reading. Its two counts become the usage delta,
// whose third number is their sum: done(12, 5) gives Usage(12,5,17).
std::string done(int prompt, int eval) {
  return JSON{{"model", "llama3"},
              {"message", {{"role", "assistant"}, {"content", ""}}},
              {"done", true},
              {"done_reason", "stop"},
              {"total_duration", 4883583458},
              {"prompt_eval_count", prompt},
              {"eval_count", eval}}
             .dump() +
         "\n";
}
// A chunk that carries text and tool calls together. It is not marked done, so a test must still
// append done() to get a usage delta.
std::string calls(const std::string& content, const JSON& tool_calls) {
  return JSON{{"model", "llama3"},
              {"message", {{"role", "assistant"}, {"content", content}, {"tool_calls", tool_calls}}},
              {"done", false}}
             .dump() +
         "\n";
}

class OllamaAdapterTest : public ::testing::Test {
 protected:
  OllamaAdapterTest() {
    auto client = NewClient(server_.URL(), "llama3", "embed");
    // Keeps the client's log lines in memory instead of sending them to the process's standard
    // logger, which NewClient installs.
    client->Logger = std::make_shared<RecordingLineLogger>();
    adapter_ = NewAdapter(client);
  }
  // Serves `body` for one chat and returns all its deltas. A later call replaces the reply, so a
  // test can run several bodies in turn. The check is EXPECT and not ASSERT because ASSERT can't
  // be used in a function that returns a value; a failed call therefore yields an empty list.
  std::vector<types::Delta> Run(const std::string& body) {
    server_.Handle("/api/chat", Reply().Write(body));
    auto s = adapter_->ChatStream(base::Context::Background(), {types::NewUserMessage("hi")}, {});
    EXPECT_TRUE(s) << s.error().message();
    return s ? Drain(*s) : std::vector<types::Delta>{};
  }

  // Declared before the adapter, so it is running when the constructor body asks for its URL and
  // is destroyed after the adapter.
  LoopbackServer server_;
  std::shared_ptr<Adapter> adapter_;
};

TEST_F(OllamaAdapterTest, RequestCarriesConvertedMessagesAndTools) {
  server_.Handle("/api/chat", Reply().Write(done(1, 1)));
  // Mixes the content kinds within single messages to pin down the splitting. Text pieces join
  // with no separator ("A" and "B" give "AB"), and each tool result becomes a tool message of its
  // own after the message it sat in. The PDF's bytes "%PDF" go out as base64 "JVBERg==", while the
  // PNG, which has only an address and no data, leaves nothing. Feedback is dropped, and a user
  // message holding only configuration disappears, yet an empty assistant message is kept with
  // empty content.
  std::vector<types::Message> msgs = {
      types::SystemMessage{{types::TextContent{"A"}, types::ToolResultContent{"c0", "r0"}, types::TextContent{"B"}}},
      types::UserMessage{{types::TextContent{"look "}, types::FileContent{"", "application/pdf", "%PDF", "r.pdf"},
                          types::FileContent{"file:///x.png", "image/png", "", "x.png"}, types::TextContent{"here"},
                          types::ToolResultContent{"c1", "r1"}, types::FeedbackContent{"n", types::RatingNegative, ""}}},
      types::NewToolResultMessage({{"c2", "r2"}, {"c3", "r3"}}),
      types::AssistantMessage{{types::TextContent{"x"}, types::ToolUseContent{"id1", "get_time", types::JSONObject{{"zone", "UTC"}}},
                               types::TextContent{"y"}, types::ToolUseContent{"id2", "noargs", std::nullopt}}},
      types::AssistantMessage{},
      types::UserMessage{{types::ConfigContent{.Model = "m"}}},
  };
  // The first tool covers nested schemas, down to an array of objects with their own required
  // list. The second has a bare schema, which shows what is still sent when nothing is set: an
  // empty description, a null required list and an empty properties object.
  std::vector<types::ToolDef> tools = {
      {"get_time", "Current time",
       {.Type = "object", .Required = {"zone"},
        .Properties = {{"zone", {.Type = "string", .Description = "tz", .Enum = {"UTC", "CET"}, .Default = JSON("UTC")}},
                       {"list", {.Type = "array", .Items = std::make_shared<types::PropertyDef>(types::PropertyDef{
                                                   .Type = "object", .Properties = {{"k", {.Type = "string"}}}, .Required = {"k"}})}}}}},
      {"bare", "", {.Type = "object"}},
  };
  auto s = adapter_->ChatStream(base::Context::Background(), msgs, tools);
  ASSERT_TRUE(s);
  Drain(*s);
  // The whole request is compared, so an extra key fails as surely as a missing one. The
  // identifiers c0 to c3, id1 and id2 don't appear: tool results are sent by position alone. A
  // call without arguments carries null, not an empty object.
  JSON want = JSON::parse(R"({
    "model": "llama3", "stream": true,
    "messages": [
      {"role":"system","content":"AB"},
      {"role":"tool","content":"r0"},
      {"role":"user","content":"look here","images":["JVBERg=="]},
      {"role":"tool","content":"r1"},
      {"role":"tool","content":"r2"},
      {"role":"tool","content":"r3"},
      {"role":"assistant","content":"xy","tool_calls":[
        {"function":{"name":"get_time","arguments":{"zone":"UTC"}}},
        {"function":{"name":"noargs","arguments":null}}]},
      {"role":"assistant","content":""}
    ],
    "tools": [
      {"type":"function","function":{"name":"get_time","description":"Current time","parameters":{
        "type":"object","required":["zone"],"properties":{
          "zone":{"type":"string","description":"tz","enum":["UTC","CET"],"default":"UTC"},
          "list":{"type":"array","items":{"type":"object","properties":{"k":{"type":"string"}},"required":["k"]}}}}}},
      {"type":"function","function":{"name":"bare","description":"","parameters":{"type":"object","required":null,"properties":{}}}}
    ]
  })");
  EXPECT_EQ(server_.OnlyRequest().json, want) << server_.OnlyRequest().json.dump(2);
}

TEST_F(OllamaAdapterTest, SchemaIsSentAsFormat) {
  // The answer's JSON is split across two chunks on purpose. With a schema the pieces still pass
  // through as ordinary text deltas, neither joined nor parsed.
  server_.Handle("/api/chat", Reply().Write(text("{\"name\":") + text("\"x\"}") + done(3, 4)));
  types::ParameterSchema schema{.Type = "object", .Required = {"name"},
                                .Properties = {{"name", {.Type = "string", .Description = "who"}}}};
  auto s = adapter_->ChatStreamWithSchema(base::Context::Background(), {types::NewUserMessage("hi")}, {}, schema);
  ASSERT_TRUE(s);
  EXPECT_EQ(Describe(Drain(*s)), (Strings{"TextStart", "Text({\"name\":)", "Text(\"x\"})", "TextEnd", "Usage(3,4,7)"}));
  EXPECT_EQ(server_.OnlyRequest().json["format"],
            JSON::parse(R"({"type":"object","required":["name"],"properties":{"name":{"type":"string","description":"who"}}})"));

  // Without a schema the format key must be absent, not null. This is the second request to the
  // same server, so it is read with Requests().back() and not OnlyRequest().
  auto plain = adapter_->ChatStreamWithSchema(base::Context::Background(), {types::NewUserMessage("hi")}, {}, std::nullopt);
  ASSERT_TRUE(plain);
  Drain(*plain);
  EXPECT_FALSE(server_.Requests().back().json.contains("format"));
}

TEST_F(OllamaAdapterTest, ChunksBecomeDeltas) {
  // The block opens at the first non-empty content and closes when the done chunk arrives, before
  // the usage delta.
  EXPECT_EQ(Describe(Run(text("Hel") + text("lo") + done(12, 5))),
            (Strings{"TextStart", "Text(Hel)", "Text(lo)", "TextEnd", "Usage(12,5,17)"}));
  // A bad line in the middle is skipped; empty contents open no block.
  EXPECT_EQ(Describe(Run(text("") + text("a") + "{not json\n" + text("b") + done(0, 0))),
            (Strings{"TextStart", "Text(a)", "Text(b)", "TextEnd", "Usage(0,0,0)"}));
  // A cut stream ends without an error; an open text block is closed.
  EXPECT_EQ(Describe(Run(text("partial"))), (Strings{"TextStart", "Text(partial)", "TextEnd"}));
}

TEST_F(OllamaAdapterTest, ToolCallsGetFreshIdentifiers) {
  // Both calls arrive in the same chunk as the text, so the text block has to be closed before the
  // first call starts.
  auto ds = Run(calls("Checking.", JSON::parse(R"([{"function":{"name":"get_time","arguments":{"zone":"UTC"}}},
                                                  {"function":{"name":"ping","arguments":{}}}])")) +
                done(7, 2));
  auto got = Describe(ds);
  // Three deltas for the text, two for each of the two calls and one for usage make eight. The
  // count is asserted first because the indexes below depend on it.
  ASSERT_EQ(got.size(), 8u) << ::testing::PrintToString(got);
  EXPECT_EQ(got[0], "TextStart");
  EXPECT_EQ(got[1], "Text(Checking.)");
  EXPECT_EQ(got[2], "TextEnd");
  // The starts are taken from the raw deltas, since their random identifiers can't be compared as
  // described strings. get_if gives null if another kind of delta is at that place.
  const auto* first = std::get_if<types::ToolCallStartDelta>(&ds[3]);
  const auto* second = std::get_if<types::ToolCallStartDelta>(&ds[5]);
  ASSERT_TRUE(first && second);
  // The form of a random (version 4) UUID: the third group begins with 4 and the fourth with 8, 9,
  // a or b. The chunk has no identifiers, so the adapter has to make them.
  static const std::regex kUUID("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  EXPECT_TRUE(std::regex_match(first->ID, kUUID)) << first->ID;
  EXPECT_NE(first->ID, second->ID);
  EXPECT_EQ(first->Name, "get_time");
  EXPECT_EQ(got[4], "CallEnd({\"zone\":\"UTC\"})");
  EXPECT_EQ(second->Name, "ping");
  EXPECT_EQ(got[6], "CallEnd({})");
  EXPECT_EQ(got[7], "Usage(7,2,9)");
}

TEST_F(OllamaAdapterTest, FailuresBeforeStreamingAreImmediateProviderErrors) {
  struct Case {
    const char* name;
    int status;  // 0: refused connection
    types::ErrorKind kind;
    // Empty where the error text is the transport's own and is not compared.
    std::string cause;
  };
  const Case cases[] = {
      {"not found", 404, types::ErrorKindPermanent, "ollama returned 404"},
      {"bad request", 400, types::ErrorKindPermanent, "ollama returned 400"},
      {"unavailable", 503, types::ErrorKindTransient, "ollama returned 503"},
      {"internal", 500, types::ErrorKindTransient, "ollama returned 500"},
      {"rate limited", 429, types::ErrorKindTransient, "ollama returned 429"},
      {"refused", 0, types::ErrorKindTransient, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own server and client, so no reply carries over from the case before.
    LoopbackServer server;
    server.Handle("/api/chat", Reply::Body(c.status, "application/json", R"({"error":"nope"})"));
    auto client = NewClient(c.status == 0 ? testing::RefusingURL() : server.URL(), "llama3", "");
    client->Logger = std::make_shared<RecordingLineLogger>();
    auto s = NewAdapter(client)->ChatStream(base::Context::Background(), {types::NewUserMessage("hi")}, {});
    ASSERT_FALSE(s);
    const auto* pe = s.error().As<types::ProviderError>();
    ASSERT_NE(pe, nullptr);
    EXPECT_EQ(pe->Provider, "ollama");
    EXPECT_EQ(pe->Model, "llama3");
    // The HTTP status appears only in the cause's text; Code stays 0 even for a 404 or 503.
    EXPECT_EQ(pe->Code, 0);
    EXPECT_EQ(pe->Kind, c.kind);
    EXPECT_TRUE(base::Is(s.error(), types::ErrProviderFailed));
    if (!c.cause.empty()) {
      EXPECT_EQ(pe->Err.message(), c.cause);
      EXPECT_EQ(s.error().message(), "provider ollama (model llama3): " + c.cause);
    }
  }
  // Classification works on the text alone, so plain errors with the client's wording are enough
  // here. A timeout may be tried again; a cancelled context is permanent.
  EXPECT_EQ(ClassifyOllamaError(base::Error("ollama chat_stream: Post \"x\": timeout: slow")), types::ErrorKindTransient);
  EXPECT_EQ(ClassifyOllamaError(base::Error("ollama chat_stream: Post \"x\": context canceled")), types::ErrorKindPermanent);
}

TEST_F(OllamaAdapterTest, CancellingClosesTheStreamWithoutAnError) {
  // Holds the response open after the first chunk. The test never releases it, so the stream can't
  // end because the server finished.
  auto hold = std::make_shared<Gate>();
  server_.Handle("/api/chat", Reply().Write(text("Hel")).WaitFor(hold));
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto s = adapter_->ChatStream(ctx, {types::NewUserMessage("hi")}, {});
  ASSERT_TRUE(s);
  // Receiving both deltas before cancelling makes sure the text block is open at that moment,
  // which is why exactly one TextEnd must follow. No usage comes, as no done chunk was read.
  EXPECT_EQ(Describe(*s->Receive()), "TextStart");
  EXPECT_EQ(Describe(*s->Receive()), "Text(Hel)");
  cancel();
  EXPECT_EQ(Describe(Drain(*s)), (Strings{"TextEnd"}));
  EXPECT_FALSE(hold->Released());
}

TEST_F(OllamaAdapterTest, NameContentSupportAndForwarding) {
  EXPECT_EQ(adapter_->Name(), "ollama");
  auto cs = adapter_->ContentSupport();
  EXPECT_TRUE(cs.Supports("image/jpeg"));
  EXPECT_TRUE(cs.Supports("image/png"));
  EXPECT_FALSE(cs.Supports("image/gif"));
  EXPECT_FALSE(cs.Supports("application/pdf"));

  // Generation and embedding use other paths and answer with one whole JSON body, not lines.
  server_.Handle("/api/generate", Reply::Body(200, "application/json", R"({"response":"ok","done":true})"));
  auto r = adapter_->Generate(base::Context::Background(), "p");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "ok");
  server_.Handle("/api/embed", Reply::Body(200, "application/json", R"({"embeddings":[[1]]})"));
  auto e = adapter_->Embed(base::Context::Background(), "p");
  ASSERT_TRUE(e);
  // "embed" is the fixture's third argument to NewClient, so this shows that the embedding model
  // is sent and not the chat model.
  EXPECT_EQ(server_.Requests().back().json["model"], "embed");
}

}  // namespace
}  // namespace orvane::agent::provider::ollama
