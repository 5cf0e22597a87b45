// The OpenAI provider: the agent's messages and tools as one streaming Chat
// Completions request, the completion chunks as deltas.
//
// Every call returns its stream at once; a failure arrives as one
// ErrorDelta carrying a ProviderError ("openai", with the HTTP status when
// there was one) near the end of the stream. With a schema the request asks
// for a strict JSON-schema response format, and the answer arrives as an
// ordinary text block.
#ifndef ORVANE_AGENT_PROVIDER_OPENAI_ADAPTER_H_
#define ORVANE_AGENT_PROVIDER_OPENAI_ADAPTER_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/agent/provider/openai/client.h"
#include "orvane/agent/provider/schema_stream.h"
#include "orvane/agent/types/provider.h"

namespace orvane::agent::provider::openai {

// Construction settings that options may change.
struct Config {
  std::string baseURL;  // replaces the client's base address when non-empty
};

class Adapter : public SchemaStreamProvider,
                public types::NamedProvider,
                public types::ContentNegotiator {
 public:
  using Option = std::function<void(Config&)>;

  Adapter(std::shared_ptr<const Client> client, std::string model)
      : client_(std::move(client)), model_(std::move(model)) {}

  std::string Name() const override { return "openai"; }
  // image/jpeg, image/png, image/gif, image/webp and application/pdf.
  types::ContentSupport ContentSupport() const override;

  const std::string& model() const { return model_; }
  const Client& client() const { return *client_; }

 protected:
  // Never fails at once: failures arrive in the stream.
  base::Result<types::DeltaStream> stream(const base::Context& ctx,
                                          const std::vector<types::Message>& messages,
                                          const std::vector<types::ToolDef>& tools,
                                          const types::ParameterSchema* schema) override;

 private:
  std::shared_ptr<const Client> client_;
  std::string model_;
};

// An adapter for `model` whose client sends `api_key` with the client's
// defaults (DefaultClientConfig), after `options` have run on the Config.
std::shared_ptr<Adapter> NewAdapter(std::string api_key, std::string model,
                                    const std::vector<Adapter::Option>& options = {});

Adapter::Option WithBaseURL(std::string base_url);

// The ProviderError for a failed call: the HTTP status and its class when
// the error carries one, otherwise code 0 and permanent.
base::Error ClassifyError(const base::Error& err);

}  // namespace orvane::agent::provider::openai

#endif  // ORVANE_AGENT_PROVIDER_OPENAI_ADAPTER_H_
