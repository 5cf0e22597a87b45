/*
 * Runs the Gemini adapter against a loopback HTTP server and checks both directions: the JSON
 * request the server recorded and the deltas the caller received. In the fixture, Run installs a
 * canned event stream for kPath, calls a fresh adapter pointed at that server and drains the
 * stream; Describe turns deltas into short strings that are easy to compare. The failure and
 * cancellation tests also install replies by hand, because they need error statuses, a broken
 * reply or one held open. Warnings go to log_, which collects them over a whole test.
 */
#include "orvane/agent/provider/google/adapter.h"

#include <gtest/gtest.h>

#include <regex>

#include "orvane/agent/provider/testing/deltas.h"
#include "orvane/agent/provider/testing/loopback_server.h"

namespace orvane::agent::provider::google {
namespace {

using testing::Describe;
using testing::Drain;
using testing::Gate;
using testing::LoopbackServer;
using testing::Reply;
using types::JSON;
using Strings = std::vector<std::string>;

constexpr char kKey[] = "AIza-test-key";
constexpr char kPath[] = "/v1beta/models/gemini-x:streamGenerateContent";

// One streamed response as the API writes it (alt=sse, CRLF line ends).
std::string response(const JSON& parts, int candidates = 1, bool with_usage = true) {
  // The candidates all carry the same parts and differ only in index, so a test with two of them
  // tells by the count of texts and by the warnings that one was used.
  JSON cands = JSON::array();
  for (int i = 0; i < candidates; ++i) {
    cands.push_back({{"content", {{"parts", parts}, {"role", "model"}}}, {"index", i}});
  }
  JSON r = {{"candidates", cands}, {"modelVersion", "gemini-x"}, {"responseId", "r1"}};
  // These counts reappear in the expectations as Usage(8,2,10): prompt, candidates, total.
  if (with_usage) r["usageMetadata"] = {{"promptTokenCount", 8}, {"candidatesTokenCount", 2}, {"totalTokenCount", 10}};
  return "data: " + r.dump() + "\r\n\r\n";
}
// A parts list with a single text part: text("x") gives [{"text":"x"}].
JSON text(const std::string& t) { return JSON::array({{{"text", t}}}); }

class GeminiTest : public ::testing::Test {
 protected:
  std::shared_ptr<Adapter> adapter() {
    ClientConfig cfg;
    cfg.APIKey = kKey;
    // Pointing the base address at the loopback server keeps the requests on this machine.
    cfg.BaseURL = server_.URL();
    auto a = NewAdapter(base::Context::Background(), cfg, "gemini-x");
    EXPECT_TRUE(a) << a.error().message();
    (*a)->set_logger(log_);
    return *a;
  }
  std::vector<types::Delta> Run(const std::string& sse,
                                const std::vector<types::Message>& msgs = {types::NewUserMessage("hi")},
                                const std::vector<types::ToolDef>& tools = {},
                                const std::optional<types::ParameterSchema>& schema = std::nullopt) {
    // The reply goes in before the call, since the request may reach the server before draining
    // starts.
    server_.Handle(kPath, Reply().Write(sse));
    // The adapter is a temporary, and the test's reference to it is gone before Drain runs, so the
    // stream has to keep alive whatever it still needs.
    auto s = adapter()->ChatStreamWithSchema(base::Context::Background(), msgs, tools, schema);
    EXPECT_TRUE(s);
    // A failed call yields no deltas, so the caller's comparison fails instead of a missing stream
    // being read.
    return s ? Drain(*s) : std::vector<types::Delta>{};
  }

  LoopbackServer server_;
  // Shared with the adapters made in a test, so the lines can be read after those adapters are
  // gone. Lines add up over several Run calls.
  std::shared_ptr<RecordingLineLogger> log_ = std::make_shared<RecordingLineLogger>();
};

TEST_F(GeminiTest, RequestCarriesContentsSystemInstructionAndDeclarations) {
  std::vector<types::Message> msgs = {
      types::SystemMessage{{types::TextContent{"be brief"}, types::TextContent{"be kind"}}},
      types::NewUserMessage("hello"),
      types::AssistantMessage{{types::ToolUseContent{"call-1", "lookup", types::JSONObject{{"q", "x"}}}}},
      types::UserMessage{{types::ToolResultContent{"call-1", "found"}, types::TextContent{"and?"},
                          types::FileContent{"", "application/pdf", "%PDF", "r.pdf"},
                          types::FileContent{"gs://b/x.png", "image/png", "", "x.png"}}},
      types::NewToolResultMessage({{"call-2", "two"}}),
      types::AssistantMessage{{types::TextContent{"ok"}, types::ToolUseContent{"call-3", "noargs", std::nullopt}}},
      types::AssistantMessage{},
      types::UserMessage{{types::ConfigContent{}}},
  };
  // Covers the type names MapType knows plus "date", which falls back to STRING, and nesting
  // through an array of objects. The empty description of noargs must be left out, not sent as an
  // empty string.
  std::vector<types::ToolDef> tools = {
      {"lookup", "Looks up",
       {.Type = "object", .Required = {"q"},
        .Properties = {{"q", {.Type = "string", .Description = "query", .Enum = {"x"}}},
                       {"n", {.Type = "integer", .Default = JSON(2)}},
                       {"when", {.Type = "date"}},
                       {"list", {.Type = "array", .Items = std::make_shared<types::PropertyDef>(types::PropertyDef{
                                                   .Type = "object", .Properties = {{"ok", {.Type = "boolean"}}}, .Required = {"ok"}})}},
                       {"ratio", {.Type = "number"}}}}},
      {"noargs", "", {.Type = "object"}},
  };
  // The reply is of no interest here; it only lets the call finish.
  Run(response(text("x")), msgs, tools);
  auto req = server_.OnlyRequest();
  EXPECT_EQ(req.path, kPath);
  // The exact match also shows that the key is not in the query; it is expected in the header
  // checked next.
  EXPECT_EQ(req.query, (std::multimap<std::string, std::string>{{"alt", "sse"}}));
  EXPECT_EQ(req.Header("x-goog-api-key"), kKey);
  EXPECT_EQ(req.Header("content-type"), "application/json");
  JSON want = JSON::parse(R"({
    "systemInstruction": {"parts": [{"text":"be brief"},{"text":"be kind"}]},
    "contents": [
      {"role":"user","parts":[{"text":"hello"}]},
      {"role":"model","parts":[{"functionCall":{"name":"lookup","args":{"q":"x"}}}]},
      {"role":"user","parts":[{"functionResponse":{"name":"call-1","response":{"result":"found"}}}]},
      {"role":"user","parts":[{"text":"and?"},{"inlineData":{"mimeType":"application/pdf","data":"JVBERg=="}}]},
      {"role":"user","parts":[{"functionResponse":{"name":"call-2","response":{"result":"two"}}}]},
      {"role":"model","parts":[{"text":"ok"},{"functionCall":{"name":"noargs"}}]}
    ],
    "tools": [{"functionDeclarations": [
      {"name":"lookup","description":"Looks up","parameters":{"type":"OBJECT","required":["q"],"properties":{
        "q":{"type":"STRING","description":"query","enum":["x"]},
        "n":{"type":"INTEGER","default":2},
        "when":{"type":"STRING"},
        "list":{"type":"ARRAY","items":{"type":"OBJECT","required":["ok"],"properties":{"ok":{"type":"BOOLEAN"}}}},
        "ratio":{"type":"NUMBER"}}}},
      {"name":"noargs","parameters":{"type":"OBJECT"}}
    ]}]
  })");
  // Comparing the whole document, not chosen fields, also catches a field that should not have
  // been sent.
  EXPECT_EQ(req.json, want) << req.json.dump(2);
}

// A schema changes the request, not the shape of the stream: the JSON answer still arrives as
// ordinary text deltas.
TEST_F(GeminiTest, SchemaAsksForJSON) {
  types::ParameterSchema schema{.Type = "object", .Required = {"name"}, .Properties = {{"name", {.Type = "string"}}}};
  auto ds = Run(response(text("{\"name\":\"x\"}")), {types::NewUserMessage("hi")}, {}, schema);
  EXPECT_EQ(Describe(ds), (Strings{"TextStart", "Text({\"name\":\"x\"})", "TextEnd", "Usage(8,2,10)"}));
  auto req = server_.OnlyRequest();
  EXPECT_EQ(req.json["generationConfig"], JSON::parse(R"({"responseMimeType":"application/json",
      "responseSchema":{"type":"OBJECT","required":["name"],"properties":{"name":{"type":"STRING"}}}})"));
  // Without a system message or tools the fields are absent, not present and empty.
  EXPECT_FALSE(req.json.contains("systemInstruction"));
  EXPECT_FALSE(req.json.contains("tools"));
}

// Each streamed response opens and closes its own text block, so "Hel" and "lo" stay two blocks
// with a usage delta after each. Within one response the text parts are joined, so "A" and "B"
// give one Text(AB).
TEST_F(GeminiTest, ResponsesBecomeDeltas) {
  EXPECT_EQ(Describe(Run(response(text("Hel")) + response(text("lo")))),
            (Strings{"TextStart", "Text(Hel)", "TextEnd", "Usage(8,2,10)", "TextStart", "Text(lo)", "TextEnd", "Usage(8,2,10)"}));
  EXPECT_TRUE(log_->Lines().empty());

  // Thoughts are skipped; text parts join; no usage when none is reported.
  EXPECT_EQ(Describe(Run(response(JSON::parse(R"([{"text":"hmm","thought":true},{"text":"A"},{"text":"B"}])"), 1, false))),
            (Strings{"TextStart", "Text(AB)", "TextEnd"}));

  // Eight deltas are expected: three for the text at 0 to 2, a start and an end for each call at 3
  // to 6, and the usage at 7.
  auto ds = Run(response(JSON::parse(R"([{"text":"Calling."},
      {"functionCall":{"name":"get_time","args":{"zone":"UTC"}}},
      {"functionCall":{"id":"fc-7","name":"ping"}}])")));
  auto got = Describe(ds);
  // Must stop the test on a mismatch, because the fixed indexes below would run past the end.
  ASSERT_EQ(got.size(), 8u) << ::testing::PrintToString(got);
  EXPECT_EQ(got[1], "Text(Calling.)");
  // This call came without an id, so the adapter has to make one up. Its value differs from run to
  // run, hence a check of the form (8-4-4-4-12 lower-case hex digits) on the delta itself.
  const auto* first = std::get_if<types::ToolCallStartDelta>(&ds[3]);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(std::regex_match(first->ID, std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")))
      << first->ID;
  EXPECT_EQ(first->Name, "get_time");
  EXPECT_EQ(got[4], "CallEnd({\"zone\":\"UTC\"})");
  // An id sent by the model is kept as it is.
  EXPECT_EQ(got[5], "CallStart(fc-7,ping)");
  EXPECT_EQ(got[6], "CallEnd(-)");
  EXPECT_EQ(got[7], "Usage(8,2,10)");
  // One warning covers the response and lists both calls in it. The exact match also shows that
  // the skipped thought in the run before logged nothing.
  EXPECT_EQ(log_->Lines(), (Strings{"Warning: there are non-text parts FunctionCall, FunctionCall in the response, returning "
                                    "concatenation of all text parts. Please refer to the non text parts for a full "
                                    "response from model.\n"}));
}

// Text and function calls are taken from the response separately, and each step warns for itself.
// That is why two lines are expected although the reply holds no call.
TEST_F(GeminiTest, MultipleCandidatesUseTheFirstAndWarn) {
  auto ds = Run(response(text("first"), 2));
  EXPECT_EQ(Describe(ds), (Strings{"TextStart", "Text(first)", "TextEnd", "Usage(8,2,10)"}));
  EXPECT_EQ(log_->Lines(),
            (Strings{"Warning: there are multiple candidates in the response, returning text from the first one.",
                     "Warning: there are multiple candidates in the response, returning function calls from the first one."}));
}

// The form each adapter failure must have, whatever its cause. Code stays 0 even when the server
// answered with an HTTP status. An ASSERT here leaves only this helper, not the calling test.
void ExpectPermanentError(const base::Error& err) {
  const auto* pe = err.As<types::ProviderError>();
  ASSERT_NE(pe, nullptr) << err.message();
  EXPECT_EQ(pe->Provider, "google");
  EXPECT_EQ(pe->Model, "gemini-x");
  EXPECT_EQ(pe->Code, 0);
  EXPECT_EQ(pe->Kind, types::ErrorKindPermanent);
  EXPECT_TRUE(base::Is(err, types::ErrProviderFailed));
  // The key must not reach the message, even when the server repeats it in its own error text.
  EXPECT_EQ(err.message().find(kKey), std::string::npos) << err.message();
}

// Goes through an error status, an error inside the stream, a broken connection and a refused one.
// Statuses such as 429 and 503 count as permanent here too.
TEST_F(GeminiTest, FailuresArePermanentErrorsNamingTheModel) {
  for (int status : {400, 403, 429, 500, 503}) {
    SCOPED_TRACE(status);
    // Puts the key into the server's message, so that the check for a leaked key has something to
    // find.
    JSON body = {{"error", {{"code", status}, {"message", std::string("API key not valid: ") + kKey}, {"status", "INVALID_ARGUMENT"}}}};
    server_.Handle(kPath, Reply::Body(status, "application/json", body.dump()));
    auto ds = Drain(*adapter()->ChatStream(base::Context::Background(), {types::NewUserMessage("hi")}, {}));
    // The error is the only delta: no text block is opened for a failed request.
    ASSERT_EQ(ds.size(), 1u);
    ExpectPermanentError(testing::Errors(ds)[0]);
    // The server's own status word has to survive into the message.
    EXPECT_NE(testing::Errors(ds)[0].message().find("INVALID_ARGUMENT"), std::string::npos);
  }
  {
    auto ds = Run(response(text("Hel")) + "data: {\"error\":{\"code\":500,\"message\":\"internal\",\"status\":\"INTERNAL\"}}\r\n\r\n" +
                  response(text("never")));
    // Four deltas for "Hel" with its usage, then the error. The response after the error must not
    // be delivered.
    ASSERT_EQ(Describe(ds).size(), 5u) << ::testing::PrintToString(Describe(ds));
    ExpectPermanentError(testing::Errors(ds)[0]);
  }
  {
    server_.Handle(kPath, Reply().Write(response(text("Hel"))).Cut());
    auto ds = Drain(*adapter()->ChatStream(base::Context::Background(), {types::NewUserMessage("hi")}, {}));
    // The first response arrived whole, so its four deltas come before the error: 4 + 1 = 5.
    ASSERT_EQ(ds.size(), 5u);
    ExpectPermanentError(testing::Errors(ds)[0]);
  }
  {
    ClientConfig cfg;
    cfg.APIKey = kKey;
    // Nothing answers here, so the failure comes from the connection and no HTTP status exists.
    cfg.BaseURL = testing::RefusingURL();
    auto ds = Drain(*(*NewAdapter(base::Context::Background(), cfg, "gemini-x"))
                         ->ChatStream(base::Context::Background(), {types::NewUserMessage("hi")}, {}));
    ASSERT_EQ(ds.size(), 1u);
    ExpectPermanentError(testing::Errors(ds)[0]);
  }
}

TEST_F(GeminiTest, CancellingClosesTheStreamPromptly) {
  auto hold = std::make_shared<Gate>();
  // The gate holds the reply open after one complete response, so the client is left waiting for
  // more when the cancel comes.
  server_.Handle(kPath, Reply().Write(response(text("Hel"))).WaitFor(hold));
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto s = adapter()->ChatStream(ctx, {types::NewUserMessage("hi")}, {});
  ASSERT_TRUE(s);
  // Receives exactly the four deltas that are due. Drain would wait for the end of the stream,
  // which does not come while the gate is held.
  for (const char* want : {"TextStart", "Text(Hel)", "TextEnd", "Usage(8,2,10)"}) EXPECT_EQ(Describe(*s->Receive()), want);
  cancel();
  auto rest = Drain(*s);
  ASSERT_EQ(rest.size(), 1u);
  ExpectPermanentError(testing::Errors(rest)[0]);
  // The cancellation must still be found beneath the ProviderError, so callers can tell it from a
  // real failure.
  EXPECT_TRUE(base::Is(testing::Errors(rest)[0], base::ErrCanceled));
  // The gate is still shut, so it was the cancel that ended the stream, not the server finishing
  // its reply.
  EXPECT_FALSE(hold->Released());
}

TEST_F(GeminiTest, ConstructionAndDefaults) {
  auto missing = NewAdapter(base::Context::Background(), std::string(), "gemini-x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "api key is required for Google AI backend");

  ClientConfig vertex;
  // With a key present, the back end is the only reason left for the failure.
  vertex.APIKey = kKey;
  vertex.Backend = Backend::kVertexAI;
  EXPECT_FALSE(NewAdapter(base::Context::Background(), vertex, "gemini-x"));

  // A lookup function of its own keeps the test independent of the environment it runs in.
  ClientConfig env = DefaultClientConfig(kKey, [](const std::string& k) -> std::optional<std::string> {
    if (k == "GOOGLE_GEMINI_BASE_URL") return "http://proxy.test";
    return std::nullopt;
  });
  EXPECT_EQ(env.BaseURL, "http://proxy.test");
  EXPECT_EQ(DefaultClientConfig(kKey, [](const std::string&) { return std::nullopt; }).BaseURL,
            "https://generativelanguage.googleapis.com");

  auto a = adapter();
  EXPECT_EQ(a->Name(), "google");
  auto cs = a->ContentSupport();
  for (const char* t : {"image/jpeg", "image/png", "image/gif", "image/webp", "application/pdf"}) EXPECT_TRUE(cs.Supports(t));
  // Together with the loop above, the count shows that no further type is listed.
  EXPECT_EQ(cs.NativeTypes.size(), 5u);
  EXPECT_EQ(MapType("integer"), "INTEGER");
  EXPECT_EQ(MapType(""), "STRING");
  EXPECT_EQ(MapType("date"), "STRING");
}

}  // namespace
}  // namespace orvane::agent::provider::google
