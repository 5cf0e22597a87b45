// The Ollama provider: the agent's messages and tools as one streamed
// /api/chat request, its chunks translated into deltas.
//
// Unlike the hosted providers, a failure before streaming (no server, an
// error status) is returned at once as a ProviderError ("ollama", the
// client's model, code 0; transient for refused connections, time limits,
// 5xx and 429 statuses). A stream that breaks later simply ends: the agent
// keeps what arrived.
#ifndef ORVANE_AGENT_PROVIDER_OLLAMA_ADAPTER_H_
#define ORVANE_AGENT_PROVIDER_OLLAMA_ADAPTER_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/agent/provider/ollama/client.h"
#include "orvane/agent/provider/schema_stream.h"
#include "orvane/agent/types/provider.h"

namespace orvane::agent::provider::ollama {

class Adapter : public SchemaStreamProvider,
                public types::NamedProvider,
                public types::ContentNegotiator {
 public:
  explicit Adapter(std::shared_ptr<ollama::Client> client) : Client(std::move(client)) {}

  std::string Name() const override { return "ollama"; }
  // image/jpeg and image/png.
  types::ContentSupport ContentSupport() const override;

  // The client's operations, unchanged.
  base::Result<std::string> Generate(const base::Context& ctx, const std::string& prompt) const;
  base::Result<std::string> GenerateWithModel(const base::Context& ctx, const std::string& prompt,
                                              const std::string& model,
                                              const std::optional<types::JSON>& format,
                                              const std::optional<types::JSON>& options) const;
  base::Result<TextStream> GenerateStream(const base::Context& ctx, const std::string& prompt) const;
  base::Result<std::vector<float>> Embed(const base::Context& ctx, const std::string& text) const;

  std::shared_ptr<ollama::Client> Client;

 protected:
  // The schema goes to the server as the request's format.
  base::Result<types::DeltaStream> stream(const base::Context& ctx,
                                          const std::vector<types::Message>& messages,
                                          const std::vector<types::ToolDef>& tools,
                                          const types::ParameterSchema* schema) override;
};

std::shared_ptr<Adapter> NewAdapter(std::shared_ptr<Client> client);

// Messages and tools in the client's records.
std::vector<ChatMessage> ToOllamaMessages(const std::vector<types::Message>& messages);
std::vector<Tool> ToOllamaTools(const std::vector<types::ToolDef>& tools);

// Transient when the error's text names a refused connection, a timeout, a
// 5xx status or 429; permanent otherwise.
types::ErrorKind ClassifyOllamaError(const base::Error& err);

}  // namespace orvane::agent::provider::ollama

#endif  // ORVANE_AGENT_PROVIDER_OLLAMA_ADAPTER_H_
