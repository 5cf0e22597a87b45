#include "src/ai/provider.h"

#include <cstdlib>


namespace quillet::ai {
namespace {

// The variable's value; "" when it is unset.
std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

const std::map<std::string, std::string>& defaultModels() {
  static const std::map<std::string, std::string> kModels = {
      {"anthropic", "claude-sonnet-4-6-20250514"},
      {"openai", "gpt-4o"},
      {"google", "gemini-2.0-flash"},
      {"ollama", "qwen3.5:4b"},
  };
  return kModels;
}

std::string ProviderOptions::resolvedProvider() const {
  if (!Provider.empty()) return Provider;
  if (!envValue("ANTHROPIC_API_KEY").empty()) return "anthropic";
  if (!envValue("OPENAI_API_KEY").empty()) return "openai";
  if (!envValue("GOOGLE_API_KEY").empty()) return "google";
  return "ollama";
}

std::string ProviderOptions::resolvedModel() const {
  if (!Model.empty()) return Model;
  const auto& models = defaultModels();
  auto it = models.find(resolvedProvider());
  return it == models.end() ? std::string() : it->second;
}

base::Error fromAgentError(const orvane::base::Error& err) { return base::Error(err.message()); }

base::Result<std::shared_ptr<orvane::agent::types::Provider>> ResolveProvider(
    const orvane::base::Context& ctx, const ProviderOptions& opts) {
  const std::string name = opts.resolvedProvider();
  const std::string model = opts.resolvedModel();
  for (const auto& [provider, variable] : {std::pair<const char*, const char*>{"anthropic", "ANTHROPIC_API_KEY"},
                                           {"openai", "OPENAI_API_KEY"},
                                           {"google", "GOOGLE_API_KEY"}}) {
    if (name != provider) continue;
    std::string key = envValue(variable);
    if (key.empty()) return base::Fail(base::Errorf("{} is required for {} provider", variable, provider));
    return newAdapter(ctx, name, std::move(key), model, "");
  }
  if (name == "ollama") {
    return newAdapter(ctx, name, "", model, opts.OllamaHost.empty() ? std::string(kDefaultOllamaHost) : opts.OllamaHost);
  }
  return base::Fail(base::Errorf("unknown provider: {}", name));
}

}  // namespace quillet::ai
