/*
 * Sends chat, generation and embedding requests to an Ollama server and turns the replies into
 * channels or plain values. Each call builds a request, checks its URL and posts it. Streaming
 * calls post from a detached task, which parses the body line by line into a channel while the
 * caller waits only for the status; one-shot calls post on the calling thread and collect the
 * whole body first. The task and its caller share two things: a small record that carries the
 * status or an early error, and the channel, which the task closes last.
 */
#include "orvane/base/sync.h"
#include "orvane/agent/provider/ollama/client.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "orvane/agent/provider/http.h"
#include "orvane/agent/provider/lines.h"
#include "orvane/agent/provider/wire.h"

namespace orvane::agent::provider::ollama {

using types::JSON;

namespace {

// Joins host and path with no separator or clean-up, so a Host ending in "/" gives "//api/chat".
// The time limit is copied from the client here, so changing it later does not affect a request
// already built.
HTTPRequest newRequest(const Client& c, const std::string& path, const JSON& body) {
  HTTPRequest req;
  req.url = c.Host + path;
  req.body = Dump(body);
  req.timeout = c.HTTP.Timeout;
  return req;
}

// What the reader task tells the caller once the response has begun (or
// failed to).
struct Head {
  // Guards known, status and err, which the reader task writes and the caller waits for.
  std::mutex mu;
  std::condition_variable cv;
  bool known = false;
  int status = 0;
  // Set only when the exchange failed before a status arrived; status is then 0.
  std::optional<base::Error> err;

  // The first call wins. If OnStatus has recorded 200 and the connection then breaks, the later
  // Set(0, error) changes nothing, and the caller still gets its stream.
  void Set(int s, std::optional<base::Error> e) {
    std::lock_guard<std::mutex> lock(mu);
    if (known) return;
    known = true;
    status = s;
    err = std::move(e);
    cv.notify_all();
  }
  // The predicate covers a Set that ran before the wait began. There is no time limit here: the
  // wait ends only when the task records a status or an error.
  void Wait() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [this] { return known; });
  }
};

// Reads a 200 response line by line into `on_line`; any other status ends
// the exchange without reading the body.
class LinesHandler : public ResponseHandler {
 public:
  LinesHandler(std::shared_ptr<Head> head, LineReader::Handler on_line)
      : head_(std::move(head)), reader_(std::move(on_line)) {}
  // Wakes the caller before any of the body is read, so it can start receiving while lines are
  // still arriving.
  bool OnStatus(int status) override {
    status_ = status;
    head_->Set(status, std::nullopt);
    return status == 200;
  }
  bool OnBody(std::string_view data) override { return reader_.Feed(data); }
  // Hands over a last line that had no line feed. After any other status no body was fed, so there
  // is nothing to flush.
  void Finish() {
    if (status_ == 200) reader_.Finish();
  }

 private:
  std::shared_ptr<Head> head_;
  LineReader reader_;
  int status_ = 0;
};

// Starts `req` on a task of its own that hands each line of a 200 body to
// `on_line` (false stops) and calls `done` when the exchange is over. Waits
// until the status is known and returns it, or the transport error.
base::Result<int> startLineStream(const base::Context& ctx, HTTPRequest req,
                                  std::function<bool(std::string_view)> on_line,
                                  std::function<void()> done) {
  // Shared ownership, because the caller may return while the task is still reading, or the task
  // may end first.
  auto head = std::make_shared<Head>();
  base::StartDetachedTask([ctx, req = std::move(req), head, on_line = std::move(on_line), done = std::move(done)] {
    LinesHandler h(head, on_line);
    auto st = Post(ctx, req, h);
    // A failure after the status arrived (a cut body, the time limit, an
    // over-long line) ends the stream silently.
    if (!st) head->Set(0, st.error());
    // Must come before done: the final line may still be sent to the channel that done closes.
    h.Finish();
    done();
  });
  head->Wait();
  // Read without the mutex, since Set writes these fields once, before Wait can return, and never
  // again.
  if (head->err) return base::Fail(*head->err);
  return head->status;
}

// Reads a whole response of any status.
class WholeHandler : public ResponseHandler {
 public:
  // Accepts every status so that the body of an error reply is collected too and can be quoted in
  // the error.
  bool OnStatus(int s) override {
    status = s;
    return true;
  }
  bool OnBody(std::string_view data) override {
    body.append(data);
    return true;
  }
  int status = 0;
  std::string body;
};

// The fallback is fetched once, on the first call, and held for the life of the process, so the
// returned reference stays valid for clients without a logger.
LineLogger& loggerOf(const Client& c) {
  static const std::shared_ptr<LineLogger> fallback = StandardLogger();
  return c.Logger ? *c.Logger : *fallback;
}

}  // namespace

std::shared_ptr<Client> NewClient(std::string host, std::string model, std::string embedding_model) {
  auto c = std::make_shared<Client>();
  c->Host = std::move(host);
  c->Model = std::move(model);
  c->EmbeddingModel = std::move(embedding_model);
  c->HTTP.Timeout = kRequestTimeout;
  c->Logger = StandardLogger();
  return c;
}

base::Result<ChunkStream> Client::ChatStream(const base::Context& ctx,
                                             const std::vector<ChatMessage>& messages,
                                             const std::vector<Tool>& tools) const {
  return ChatStreamWithFormat(ctx, messages, tools, std::nullopt);
}

base::Result<ChunkStream> Client::ChatStreamWithFormat(const base::Context& ctx,
                                                       const std::vector<ChatMessage>& messages,
                                                       const std::vector<Tool>& tools,
                                                       const std::optional<JSON>& format) const {
  loggerOf(*this).Printf("[ollama] chat_stream model={} msgs={} tools={}", Model, messages.size(), tools.size());
  ChunkStream out(kStreamCapacity);
  ChatRequest body{Model, messages, tools, true, format};
  HTTPRequest req = newRequest(*this, "/api/chat", ToJSON(body));
  if (auto v = ValidateURL(req.url); !v) {
    // No task has been started yet, so nothing else would close the channel.
    out.Close();
    return base::Fail(base::Wrap(v.error(), "create request"));
  }
  // Both lambdas hold copies of out that refer to the same channel as the one returned. Once 64
  // chunks are waiting, Send blocks the task, which slows reading to the consumer's pace.
  auto status = startLineStream(
      ctx, std::move(req),
      [ctx, out](std::string_view line) {
        if (line.empty()) return true;
        auto chunk = ParseChatChunk(line);
        if (!chunk) return true;
        // Read before the chunk is moved into the channel.
        bool done = chunk->Done;
        if (!out.Send(ctx, std::move(*chunk))) return false;
        // The chunk marked done is itself delivered; only then does reading stop.
        return !done;
      },
      [out] { out.Close(); });
  if (!status) return base::Fail(base::Wrap(status.error(), "ollama chat_stream"));
  // The channel needs no closing here, because the task does that through its done callback.
  if (*status != 200) {
    loggerOf(*this).Printf("[ollama] chat_stream failed: {}", *status);
    return base::Fail(base::Errorf("ollama returned {}", *status));
  }
  return out;
}

base::Result<std::string> Client::Generate(const base::Context& ctx, const std::string& prompt) const {
  return GenerateWithModel(ctx, prompt, Model, std::nullopt, std::nullopt);
}

base::Result<std::string> Client::GenerateWithModel(const base::Context& ctx, const std::string& prompt,
                                                    const std::string& model,
                                                    const std::optional<JSON>& format,
                                                    const std::optional<JSON>& options) const {
  loggerOf(*this).Printf("[ollama] generate model={} prompt_len={}", model, prompt.size());
  HTTPRequest req = newRequest(*this, "/api/generate", ToJSON(GenerateRequest{model, prompt, false, format, options}));
  if (auto v = ValidateURL(req.url); !v) {
    return base::Fail(base::Wrap(v.error(), "create request"));
  }
  WholeHandler h;
  if (auto st = Post(ctx, req, h); !st) {
    return base::Fail(base::Wrap(st.error(), "ollama generate"));
  }
  // The server's reply text goes into both the log and the error, unlike the streaming calls,
  // which leave an error body unread.
  if (h.status != 200) {
    loggerOf(*this).Printf("[ollama] generate failed: {} {}", h.status, h.body);
    return base::Fail(base::Errorf("ollama returned {}: {}", h.status, h.body));
  }
  auto resp = ParseGenerateResponse(h.body);
  if (!resp) {
    // The parser returns no reason for a failure, so a fixed cause is supplied.
    base::Error cause("invalid JSON for a generate response");
    return base::Fail(base::Wrap(cause, "decode ollama response"));
  }
  loggerOf(*this).Printf("[ollama] generate done, response_len={}", resp->Response.size());
  return resp->Response;
}

base::Result<TextStream> Client::GenerateStream(const base::Context& ctx, const std::string& prompt) const {
  TextStream out(kStreamCapacity);
  HTTPRequest req = newRequest(*this, "/api/generate", ToJSON(GenerateRequest{Model, prompt, true, std::nullopt, std::nullopt}));
  if (auto v = ValidateURL(req.url); !v) {
    out.Close();
    return base::Fail(base::Wrap(v.error(), "create request"));
  }
  auto status = startLineStream(
      ctx, std::move(req),
      [ctx, out](std::string_view line) {
        if (line.empty()) return true;
        auto piece = ParseGenerateResponse(line);
        if (!piece) return true;
        // A closing piece such as {"response":"","done":true} sends nothing and just ends the
        // stream, while a done piece with text is sent first. Only Response is moved out, so Done
        // can still be read afterwards.
        if (!piece->Response.empty() && !out.Send(ctx, std::move(piece->Response))) return false;
        return !piece->Done;
      },
      [out] { out.Close(); });
  if (!status) {
    return base::Fail(base::Wrap(status.error(), "ollama generate stream"));
  }
  if (*status != 200) return base::Fail(base::Errorf("ollama returned {}", *status));
  return out;
}

base::Result<std::vector<float>> Client::Embed(const base::Context& ctx, const std::string& text) const {
  loggerOf(*this).Printf("[ollama] embed text_len={}", text.size());
  HTTPRequest req = newRequest(*this, "/api/embed", ToJSON(EmbedRequest{EmbeddingModel, text}));
  if (auto v = ValidateURL(req.url); !v) {
    return base::Fail(base::Wrap(v.error(), "create request"));
  }
  WholeHandler h;
  if (auto st = Post(ctx, req, h); !st) {
    return base::Fail(base::Wrap(st.error(), "ollama embed"));
  }
  if (h.status != 200) return base::Fail(base::Errorf("ollama embed returned {}: {}", h.status, h.body));
  auto resp = ParseEmbedResponse(h.body);
  if (!resp) {
    base::Error cause("invalid JSON for an embed response");
    return base::Fail(base::Wrap(cause, "decode embed response"));
  }
  // A well-formed reply may still hold no vectors, and front() on an empty list is undefined. One
  // text is sent, so only the first vector is used.
  if (resp->Embeddings.empty()) return base::Fail(base::Error("no embeddings returned"));
  return resp->Embeddings.front();
}

}  // namespace orvane::agent::provider::ollama
