// The Anthropic provider: the agent's messages and tools as one streaming
// Messages API request, and the response's events as deltas.
//
// Every call returns its stream at once; whatever goes wrong afterwards
// (connecting, an error status, a broken stream, a cancelled context)
// arrives as one ErrorDelta carrying a ProviderError ("anthropic", with the
// HTTP status when there was one) just before the stream closes. With a
// schema, the model is made to answer through a forced "structured_output"
// tool whose arguments are delivered as one text block.
#ifndef ORVANE_AGENT_PROVIDER_ANTHROPIC_ADAPTER_H_
#define ORVANE_AGENT_PROVIDER_ANTHROPIC_ADAPTER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/agent/provider/anthropic/client.h"
#include "orvane/agent/provider/schema_stream.h"
#include "orvane/agent/types/provider.h"

namespace orvane::agent::provider::anthropic {

inline constexpr std::int64_t kDefaultMaxTokens = 4096;

class Adapter : public SchemaStreamProvider,
                public types::NamedProvider,
                public types::ContentNegotiator {
 public:
  // Changes a newly built adapter; applied in order after the defaults.
  using Option = std::function<void(Adapter&)>;

  Adapter(std::shared_ptr<const Client> client, std::string model, std::int64_t max_tokens)
      : client_(std::move(client)), model_(std::move(model)), max_tokens_(max_tokens) {}

  std::string Name() const override { return "anthropic"; }
  // image/jpeg, image/png, image/gif, image/webp and application/pdf.
  types::ContentSupport ContentSupport() const override;

  const std::string& model() const { return model_; }
  std::int64_t max_tokens() const { return max_tokens_; }
  const Client& client() const { return *client_; }
  void set_client(std::shared_ptr<const Client> client) { client_ = std::move(client); }
  void set_model(std::string model) { model_ = std::move(model); }
  void set_max_tokens(std::int64_t n) { max_tokens_ = n; }

 protected:
  // Never fails at once: failures arrive in the stream.
  base::Result<types::DeltaStream> stream(const base::Context& ctx,
                                          const std::vector<types::Message>& messages,
                                          const std::vector<types::ToolDef>& tools,
                                          const types::ParameterSchema* schema) override;

 private:
  std::shared_ptr<const Client> client_;
  std::string model_;
  std::int64_t max_tokens_;
};

// An adapter whose client sends `api_key` (with the client's defaults: see
// DefaultClientConfig), for `model`, with max_tokens 4096, then `options`.
std::shared_ptr<Adapter> NewAdapter(std::string api_key, std::string model,
                                    const std::vector<Adapter::Option>& options = {});

// Options.
Adapter::Option WithClientConfig(ClientConfig config);
Adapter::Option WithBaseURL(std::string base_url);
Adapter::Option WithMaxTokens(std::int64_t max_tokens);

// The ProviderError for a failed call: the HTTP status and its class when
// the error carries one, otherwise code 0 and permanent.
base::Error ClassifyError(const base::Error& err);

}  // namespace orvane::agent::provider::anthropic

#endif  // ORVANE_AGENT_PROVIDER_ANTHROPIC_ADAPTER_H_
