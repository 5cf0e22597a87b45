// The Google Gemini provider: the agent's messages and tools as Gemini
// contents, a system instruction and function declarations, and each
// streamed response as deltas.
//
// Every call returns its stream at once; a failure arrives as one
// ErrorDelta with a permanent ProviderError ("google", the adapter's model,
// code 0), after which the stream closes. With a schema the request asks
// for a JSON response constrained by it, delivered as text.
#ifndef ORVANE_AGENT_PROVIDER_GOOGLE_ADAPTER_H_
#define ORVANE_AGENT_PROVIDER_GOOGLE_ADAPTER_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/agent/provider/google/client.h"
#include "orvane/agent/provider/line_logger.h"
#include "orvane/agent/provider/schema_stream.h"
#include "orvane/agent/types/provider.h"

namespace orvane::agent::provider::google {

class Adapter : public SchemaStreamProvider,
                public types::NamedProvider,
                public types::ContentNegotiator {
 public:
  Adapter(std::shared_ptr<const Client> client, std::string model)
      : client_(std::move(client)), model_(std::move(model)) {}

  std::string Name() const override { return "google"; }
  // image/jpeg, image/png, image/gif, image/webp and application/pdf.
  types::ContentSupport ContentSupport() const override;

  const std::string& model() const { return model_; }
  const Client& client() const { return *client_; }
  // Where the warnings about multiple candidates and non-text parts go (the
  // process's standard logger unless set).
  void set_logger(std::shared_ptr<LineLogger> logger) { logger_ = std::move(logger); }

 protected:
  // Never fails at once: failures arrive in the stream.
  base::Result<types::DeltaStream> stream(const base::Context& ctx,
                                          const std::vector<types::Message>& messages,
                                          const std::vector<types::ToolDef>& tools,
                                          const types::ParameterSchema* schema) override;

 private:
  std::shared_ptr<const Client> client_;
  std::string model_;
  std::shared_ptr<LineLogger> logger_;
};

// An adapter for `model` on a Gemini Developer API client with `api_key`
// and the client's defaults (DefaultClientConfig); the client's
// construction error when it cannot be made.
base::Result<std::shared_ptr<Adapter>> NewAdapter(const base::Context& ctx, std::string api_key,
                                                  std::string model);
// The same with explicit client settings.
base::Result<std::shared_ptr<Adapter>> NewAdapter(const base::Context& ctx, ClientConfig config,
                                                  std::string model);

// A JSON-schema type name as a Gemini type: STRING, NUMBER, INTEGER,
// BOOLEAN, ARRAY, OBJECT; anything else is STRING.
std::string MapType(const std::string& type);

}  // namespace orvane::agent::provider::google

#endif  // ORVANE_AGENT_PROVIDER_GOOGLE_ADAPTER_H_
