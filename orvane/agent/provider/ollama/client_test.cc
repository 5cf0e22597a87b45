/*
 * Checks the client alone against a loopback server: the exact JSON it posts, the values or stream
 * pieces it returns, its error texts and its log lines. The fixture gives the client a recording
 * logger, and tests change the client's Host or Timeout between calls to provoke failures. Errors
 * before streaming must come back from the call itself, while later ones must show only as an
 * early end of the stream. That difference is the main thing these tests protect.
 */
#include "orvane/agent/provider/ollama/client.h"

#include <gtest/gtest.h>

#include "orvane/agent/provider/testing/loopback_server.h"

namespace orvane::agent::provider::ollama {
namespace {

using testing::Gate;
using testing::LoopbackServer;
using testing::Reply;
using types::JSON;
using Strings = std::vector<std::string>;

// One chat line with its newline. The created_at key shows that a realistic line with more than
// the content still parses.
std::string chunk(const std::string& content, bool done = false) {
  JSON j = {{"model", "llama3"}, {"created_at", "2024-05-01T10:00:00Z"},
            {"message", {{"role", "assistant"}, {"content", content}}}, {"done", done}};
  return j.dump() + "\n";
}

class OllamaClientTest : public ::testing::Test {
 protected:
  OllamaClientTest() {
    client_ = NewClient(server_.URL(), "llama3", "nomic-embed-text");
    // Member initialisers run before the constructor body, so log_ already exists here. Tests keep
    // their own pointer to it to read what the client wrote.
    client_->Logger = log_;
  }

  // Blocks until the stream is closed, so a test that uses it also proves that the task ends.
  // "|done" marks the final chunk, which would otherwise look like any other empty one.
  std::vector<std::string> Contents(ChunkStream s) {
    std::vector<std::string> out;
    while (auto c = s.Receive()) out.push_back(c->Message.Content + (c->Done ? "|done" : ""));
    return out;
  }

  LoopbackServer server_;
  std::shared_ptr<RecordingLineLogger> log_ = std::make_shared<RecordingLineLogger>();
  std::shared_ptr<Client> client_;
};

TEST_F(OllamaClientTest, NewClientDefaults) {
  auto c = NewClient("http://localhost:11434", "m", "e");
  EXPECT_EQ(c->Host, "http://localhost:11434");
  EXPECT_EQ(c->Model, "m");
  EXPECT_EQ(c->EmbeddingModel, "e");
  EXPECT_EQ(c->HTTP.Timeout, std::chrono::seconds(300));
  // Compares pointers: StandardLogger() has to return the same shared object each time.
  EXPECT_EQ(c->Logger, StandardLogger());
}

TEST_F(OllamaClientTest, ChatStreamSendsTheRequestAndReadsChunks) {
  // Three lines must vanish without ending the stream: an empty one, one that isn't JSON and one
  // whose content has the wrong type. The chunk after the done mark must not be delivered.
  server_.Handle("/api/chat", Reply().Write(chunk("Hel")).Write("\n").Write("not json\n")
                                  .Write("{\"message\":{\"content\":5}}\n")  // wrong type: skipped
                                  .Write(chunk("lo")).Write(chunk("", true))
                                  .Write(chunk("after done")));
  auto s = client_->ChatStream(base::Context::Background(), {{"user", "hi", {}, {}}}, {});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(Contents(*s), (Strings{"Hel", "lo", "|done"}));

  auto req = server_.OnlyRequest();
  EXPECT_EQ(req.path, "/api/chat");
  EXPECT_EQ(req.Header("content-type"), "application/json");
  // Empty lists and an absent format leave no keys behind: there are no tools, images or
  // tool_calls here, not even as null.
  EXPECT_EQ(req.json, JSON::parse(R"({"model":"llama3","messages":[{"role":"user","content":"hi"}],"stream":true})"));
  // The log gives counts and never the message text "hi".
  EXPECT_EQ(log_->Lines(), (Strings{"[ollama] chat_stream model=llama3 msgs=1 tools=0"}));
}

TEST_F(OllamaClientTest, ChatStreamFailuresBeforeStreaming) {
  server_.Handle("/api/chat", Reply::Body(404, "application/json", R"({"error":"model \"llama3\" not found"})"));
  auto s = client_->ChatStream(base::Context::Background(), {}, {});
  ASSERT_FALSE(s);
  // The server's explanation is left out, because the body of a failed stream request isn't read.
  EXPECT_EQ(s.error().message(), "ollama returned 404");
  EXPECT_EQ(log_->Lines(), (Strings{"[ollama] chat_stream model=llama3 msgs=0 tools=0",
                                    "[ollama] chat_stream failed: 404"}));

  // The same client can be pointed elsewhere, since Host is read anew for each request.
  client_->Host = testing::RefusingURL();
  s = client_->ChatStream(base::Context::Background(), {}, {});
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("ollama chat_stream: Post \"")) << s.error().message();
  // The adapter classifies errors by their text, so losing these words would turn a transient
  // failure into a permanent one.
  EXPECT_NE(s.error().message().find("connection refused"), std::string::npos);

  // Fails the URL check, before any connection is tried, hence the different prefix.
  client_->Host = "not a url";
  s = client_->ChatStream(base::Context::Background(), {}, {});
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("create request: ")) << s.error().message();
}

TEST_F(OllamaClientTest, StreamEndsSilentlyOnReadFailures) {
  {
    // A line over 64 KiB ends the stream after what came before it.
    server_.Handle("/api/chat", Reply().Write(chunk("one")).Write(std::string(70 * 1024, 'x') + "\n").Write(chunk("two")));
    auto s = client_->ChatStream(base::Context::Background(), {}, {});
    ASSERT_TRUE(s);
    EXPECT_EQ(Contents(*s), (Strings{"one"}));
  }
  {
    // The time limit cuts a stream that is still running.
    auto never = std::make_shared<Gate>();
    server_.Handle("/api/chat", Reply().Write(chunk("one")).WaitFor(never));
    // Long enough for the status and first chunk to arrive from a local server, short enough to
    // keep the test quick. The call succeeds since the status was 200; the limit then ends the
    // stream.
    client_->HTTP.Timeout = std::chrono::milliseconds(300);
    auto s = client_->ChatStream(base::Context::Background(), {}, {});
    ASSERT_TRUE(s);
    EXPECT_EQ(Contents(*s), (Strings{"one"}));
  }
  {
    // The connection drops in the middle of a line. The fragment is not valid JSON, so it must not
    // surface as a chunk with the content "tw".
    server_.Handle("/api/chat", Reply().Write(chunk("one")).Write("{\"message\":{\"content\":\"tw").Cut());
    auto s = client_->ChatStream(base::Context::Background(), {}, {});
    ASSERT_TRUE(s);
    EXPECT_EQ(Contents(*s), (Strings{"one"}));
  }
}

TEST_F(OllamaClientTest, CancellingEndsTheStream) {
  auto hold = std::make_shared<Gate>();
  server_.Handle("/api/chat", Reply().Write(chunk("one")).WaitFor(hold));
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto s = client_->ChatStream(ctx, {}, {});
  ASSERT_TRUE(s);
  // Waiting for the first chunk before cancelling shows that the stream had really begun.
  EXPECT_EQ(s->Receive()->Message.Content, "one");
  cancel();
  EXPECT_FALSE(s->Receive().has_value());
  // Nobody has opened the gate, so it was the cancellation that ended the stream and not the end
  // of the reply.
  EXPECT_FALSE(hold->Released());
}

TEST_F(OllamaClientTest, Generate) {
  server_.Handle("/api/generate", Reply::Body(200, "application/json",
                                              R"({"model":"llama3","response":"The sky is blue.","done":true})"));
  auto r = client_->Generate(base::Context::Background(), "Why?");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "The sky is blue.");
  EXPECT_EQ(server_.OnlyRequest().json, JSON::parse(R"({"model":"llama3","prompt":"Why?","stream":false})"));
  // The lengths are bytes: "Why?" has 4 and "The sky is blue." has 16.
  EXPECT_EQ(log_->Lines(), (Strings{"[ollama] generate model=llama3 prompt_len=4",
                                    "[ollama] generate done, response_len=16"}));

  // The model argument replaces the client's own for this call. The format may be a plain string
  // and the options an object; both are sent as given, whereas the request above has neither key.
  r = client_->GenerateWithModel(base::Context::Background(), "p", "other", JSON("json"), JSON{{"temperature", 0}});
  ASSERT_TRUE(r);
  EXPECT_EQ(server_.Requests().back().json,
            JSON::parse(R"({"model":"other","prompt":"p","stream":false,"format":"json","options":{"temperature":0}})"));
}

TEST_F(OllamaClientTest, GenerateFailures) {
  server_.Handle("/api/generate", Reply::Body(500, "text/plain", "boom"));
  auto r = client_->Generate(base::Context::Background(), "p");
  ASSERT_FALSE(r);
  // Unlike the streaming calls, a one-shot call reads the body of a failed reply and puts it in
  // both the error and the log.
  EXPECT_EQ(r.error().message(), "ollama returned 500: boom");
  EXPECT_EQ(log_->Lines().back(), "[ollama] generate failed: 500 boom");

  // A success status with JSON that breaks off is reported as a decoding error, not as an empty
  // answer.
  server_.Handle("/api/generate", Reply::Body(200, "application/json", "{\"response\":"));
  r = client_->Generate(base::Context::Background(), "p");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("decode ollama response: ")) << r.error().message();

  client_->Host = testing::RefusingURL();
  r = client_->Generate(base::Context::Background(), "p");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("ollama generate: ")) << r.error().message();
}

TEST_F(OllamaClientTest, GenerateStream) {
  auto piece = [](const std::string& s, bool done = false) {
    return JSON{{"model", "llama3"}, {"response", s}, {"done", done}}.dump() + "\n";
  };
  // The empty piece and the junk line are both passed over, and the empty final piece stops the
  // reading before "late".
  server_.Handle("/api/generate", Reply().Write(piece("The")).Write(piece("")).Write("junk\n").Write(piece(" sky"))
                                      .Write(piece("", true)).Write(piece("late")));
  auto s = client_->GenerateStream(base::Context::Background(), "p");
  ASSERT_TRUE(s);
  Strings got;
  while (auto p = s->Receive()) got.push_back(*p);
  EXPECT_EQ(got, (Strings{"The", " sky"}));
  EXPECT_EQ(server_.OnlyRequest().json, JSON::parse(R"({"model":"llama3","prompt":"p","stream":true})"));
  // Streaming generation writes no log line, in contrast to Generate.
  EXPECT_TRUE(log_->Lines().empty());

  server_.Handle("/api/generate", Reply::Body(503, "text/plain", "busy"));
  auto failed = client_->GenerateStream(base::Context::Background(), "p");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "ollama returned 503");
}

TEST_F(OllamaClientTest, Embed) {
  // Two vectors come back for one input, and only the first may be returned. Its numbers have
  // exact binary forms, so comparing floats for equality works.
  server_.Handle("/api/embed", Reply::Body(200, "application/json",
                                           R"({"model":"nomic-embed-text","embeddings":[[0.5,-1.25],[9]]})"));
  auto v = client_->Embed(base::Context::Background(), "hello");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(*v, (std::vector<float>{0.5f, -1.25f}));
  EXPECT_EQ(server_.OnlyRequest().json, JSON::parse(R"({"model":"nomic-embed-text","input":"hello"})"));
  EXPECT_EQ(log_->Lines(), (Strings{"[ollama] embed text_len=5"}));

  // An empty list is an error of its own, so a caller never gets an empty vector in its place.
  server_.Handle("/api/embed", Reply::Body(200, "application/json", R"({"embeddings":[]})"));
  EXPECT_EQ(client_->Embed(base::Context::Background(), "x").error().message(), "no embeddings returned");
  server_.Handle("/api/embed", Reply::Body(400, "application/json", R"({"error":"bad"})"));
  EXPECT_EQ(client_->Embed(base::Context::Background(), "x").error().message(),
            R"(ollama embed returned 400: {"error":"bad"})");
  server_.Handle("/api/embed", Reply::Body(200, "application/json", "nope"));
  EXPECT_TRUE(client_->Embed(base::Context::Background(), "x").error().message().starts_with("decode embed response: "));
}

}  // namespace
}  // namespace orvane::agent::provider::ollama
