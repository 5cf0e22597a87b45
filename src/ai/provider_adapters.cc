// The adapters of the agent library behind ResolveProvider.
#include "orvane/agent/provider/anthropic/adapter.h"
#include "orvane/agent/provider/google/adapter.h"
#include "orvane/agent/provider/ollama/adapter.h"
#include "orvane/agent/provider/ollama/client.h"
#include "orvane/agent/provider/openai/adapter.h"
#include "src/ai/provider.h"

namespace quillet::ai {

namespace provider = orvane::agent::provider;

base::Result<std::shared_ptr<orvane::agent::types::Provider>> newAdapter(const orvane::base::Context& ctx,
                                                                         const std::string& name,
                                                                         std::string key, std::string model,
                                                                         std::string host) {
  if (name == "anthropic") return provider::anthropic::NewAdapter(std::move(key), std::move(model));
  if (name == "openai") return provider::openai::NewAdapter(std::move(key), std::move(model));
  if (name == "google") {
    auto adapter = provider::google::NewAdapter(ctx, std::move(key), std::move(model));
    if (!adapter) return base::Fail(adapter.error());
    return std::shared_ptr<orvane::agent::types::Provider>(*adapter);
  }
  // No connection is attempted here: the client connects on its first call.
  auto client = provider::ollama::NewClient(std::move(host), std::move(model), "");
  // The client's own transfer limit would end a stream it cuts without an
  // error, leaving a short answer that reads as a complete one; the limit
  // resolveLimitedProvider puts on every request reports it instead.
  client->HTTP.Timeout = std::chrono::milliseconds(0);
  return provider::ollama::NewAdapter(std::move(client));
}

}  // namespace quillet::ai
