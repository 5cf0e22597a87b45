#include "src/ai/provider.h"

#include <cstdlib>

#include "src/ai/timed_provider.h"

namespace quillet::ai {
namespace {

// The variable's value; "" when it is unset.
std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::string ollamaHost(const ProviderOptions& opts) {
  return opts.OllamaHost.empty() ? std::string(kDefaultOllamaHost) : opts.OllamaHost;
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
  if (name == "ollama") return newAdapter(ctx, name, "", model, ollamaHost(opts));
  return base::Fail(base::Errorf("unknown provider: {}", name));
}

base::Result<std::shared_ptr<orvane::agent::types::Provider>> resolveLimitedProvider(
    const orvane::base::Context& ctx, const ProviderOptions& opts) {
  auto adapter = ResolveProvider(ctx, opts);
  if (!adapter) return adapter;
  return WithRequestLimit(std::move(*adapter), opts.resolvedModel(), opts.RequestTimeout);
}

base::Error explainRunFailure(const ProviderOptions& opts, const base::Error& cause) {
  const bool fell_back = opts.Provider.empty() && opts.resolvedProvider() == "ollama";
  if (!fell_back || cause.message().find("connection refused") == std::string::npos) return cause;
  return base::Wrap(cause, "no API key found (ANTHROPIC_API_KEY, OPENAI_API_KEY, GOOGLE_API_KEY) and no Ollama server at {}",
                    ollamaHost(opts));
}

}  // namespace quillet::ai
