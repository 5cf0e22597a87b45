// The library's own client of the Ollama HTTP API: streaming chat
// (/api/chat), one-shot and streaming generation (/api/generate) and
// embeddings (/api/embed). Streams are newline-delimited JSON, read by a
// task of their own; each request is limited to 300 seconds in all.
//
// Log lines begin "[ollama]" and go to the client's line logger (the
// process's standard logger unless replaced). Request bodies are never
// logged.
#ifndef ORVANE_AGENT_PROVIDER_OLLAMA_CLIENT_H_
#define ORVANE_AGENT_PROVIDER_OLLAMA_CLIENT_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/agent/provider/line_logger.h"
#include "orvane/agent/provider/ollama/records.h"
#include "orvane/base/channel.h"
#include "orvane/base/context.h"
#include "orvane/base/error.h"

namespace orvane::agent::provider::ollama {

inline constexpr std::chrono::seconds kRequestTimeout{300};
inline constexpr std::size_t kStreamCapacity = 64;

using ChunkStream = base::Channel<ChatChunk>;
using TextStream = base::Channel<std::string>;

// Transport settings.
struct HTTPClient {
  // The limit for one request: connecting, headers and the whole body.
  std::chrono::milliseconds Timeout = kRequestTimeout;
};

struct Client {
  // The server's base address; a request goes to Host followed directly by
  // the path ("http://localhost:11434" + "/api/chat").
  std::string Host;
  std::string Model;           // for chat and generation
  std::string EmbeddingModel;  // for embeddings
  HTTPClient HTTP;
  std::shared_ptr<LineLogger> Logger;

  // Streams a chat: POST /api/chat with Model and stream true. On status 200
  // returns a stream of the parsed chunks (capacity 64) that a task fills:
  // empty and unparsable lines are skipped, the task ends after the chunk
  // marked done, at the end of the body, on a read failure (an over-long
  // line, the time limit) or when the context is cancelled while it waits
  // for room, and then closes the stream. Errors before streaming:
  // "ollama chat_stream: <transport error>", "ollama returned <status>"
  // (body unread), "create request: <cause>".
  base::Result<ChunkStream> ChatStream(const base::Context& ctx, const std::vector<ChatMessage>& messages,
                                       const std::vector<Tool>& tools) const;
  // As ChatStream, with `format` sent when present.
  base::Result<ChunkStream> ChatStreamWithFormat(const base::Context& ctx,
                                                 const std::vector<ChatMessage>& messages,
                                                 const std::vector<Tool>& tools,
                                                 const std::optional<types::JSON>& format) const;

  // GenerateWithModel with Model and neither format nor options.
  base::Result<std::string> Generate(const base::Context& ctx, const std::string& prompt) const;
  // POST /api/generate with stream false; the response text.
  base::Result<std::string> GenerateWithModel(const base::Context& ctx, const std::string& prompt,
                                              const std::string& model,
                                              const std::optional<types::JSON>& format,
                                              const std::optional<types::JSON>& options) const;
  // POST /api/generate with Model and stream true: the non-empty response
  // pieces (capacity 64), read like a chat stream.
  base::Result<TextStream> GenerateStream(const base::Context& ctx, const std::string& prompt) const;
  // POST /api/embed with EmbeddingModel: the first embedding vector.
  base::Result<std::vector<float>> Embed(const base::Context& ctx, const std::string& text) const;
};

// A client for `host` with the 300-second limit and the standard logger.
std::shared_ptr<Client> NewClient(std::string host, std::string model, std::string embedding_model);

}  // namespace orvane::agent::provider::ollama

#endif  // ORVANE_AGENT_PROVIDER_OLLAMA_CLIENT_H_
