// Choosing the model provider and model for the AI tools, and building the
// agent library's adapter for it.
//
// The choice comes from three user options and the API-key variables of the
// process environment (ANTHROPIC_API_KEY, OPENAI_API_KEY, GOOGLE_API_KEY);
// a variable counts as set when its value is non-empty. Without any key the
// local Ollama server is used.
#ifndef QUILLET_SRC_AI_PROVIDER_H_
#define QUILLET_SRC_AI_PROVIDER_H_

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "orvane/agent/types/types.h"
#include "orvane/base/context.h"
#include "src/base/error.h"
#include "src/base/timeouts.h"

namespace quillet::ai {

// The local Ollama server's standard address.
inline constexpr char kDefaultOllamaHost[] = "http://localhost:11434";

struct ProviderOptions {
  std::string Provider;    // "anthropic", "openai", "google", "ollama"; empty: detect
  std::string Model;       // empty: the provider's default model
  std::string OllamaHost;  // empty: kDefaultOllamaHost
  // The limit on each model request, until its answer is complete
  // (timeouts.ai_request of config.yaml).
  std::chrono::milliseconds RequestTimeout = base::Timeouts{}.ai_request;

  // Provider when given (unchanged: no case folding, no check); otherwise the
  // first provider whose key variable is set, in the order anthropic,
  // openai, google; otherwise "ollama".
  std::string resolvedProvider() const;
  // Model when given; otherwise the default model of resolvedProvider(), or
  // "" for a name that has none.
  std::string resolvedModel() const;
};

// Provider name → default model.
const std::map<std::string, std::string>& defaultModels();

// The adapter for the resolved provider and model. Errors:
//   "<VAR> is required for <name> provider" when the chosen hosted
//   provider's key variable is empty (no fallback to another provider);
//   "unknown provider: <name>";
//   the Gemini client's construction error, unchanged.
// Only the Gemini constructor may touch the network; the Ollama branch never
// fails and connects to nothing here. The adapter's requests have no limit
// of their own: resolveLimitedProvider adds RequestTimeout.
base::Result<std::shared_ptr<orvane::agent::types::Provider>> ResolveProvider(
    const orvane::base::Context& ctx, const ProviderOptions& opts);

// ResolveProvider's adapter with every request limited to
// opts.RequestTimeout (WithRequestLimit); what Create, Optimize and Review
// run on.
base::Result<std::shared_ptr<orvane::agent::types::Provider>> resolveLimitedProvider(
    const orvane::base::Context& ctx, const ProviderOptions& opts);

// The adapter for a provider name already checked: "anthropic", "openai" and
// "google" with their key, "ollama" with its host; `model` as resolved.
base::Result<std::shared_ptr<orvane::agent::types::Provider>> newAdapter(const orvane::base::Context& ctx,
                                                                         const std::string& name,
                                                                         std::string key, std::string model,
                                                                         std::string host);

// The error of a failed model run as the user should read it. When the
// provider was not chosen but fallen back on (no provider option, no API key
// set) and no Ollama server could be reached, the message says so: "no API
// key found (ANTHROPIC_API_KEY, OPENAI_API_KEY, GOOGLE_API_KEY) and no
// Ollama server at <host>: <cause>". Otherwise the cause unchanged.
base::Error explainRunFailure(const ProviderOptions& opts, const base::Error& cause);

}  // namespace quillet::ai

#endif  // QUILLET_SRC_AI_PROVIDER_H_
