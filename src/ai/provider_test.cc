#include "src/ai/provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "orvane/agent/provider/anthropic/adapter.h"
#include "orvane/agent/provider/google/adapter.h"
#include "orvane/agent/provider/ollama/adapter.h"
#include "orvane/agent/provider/openai/adapter.h"
#include "testing/temp_dir.h"

namespace quillet::ai {
namespace {

namespace prov = orvane::agent::provider;
using quillet::testing::ScopedEnv;

const orvane::base::Context kBg = orvane::base::Context::Background();

// Sets the three key variables for one scope (nullopt: unset).
struct Keys {
  Keys(std::optional<std::string> anthropic, std::optional<std::string> openai, std::optional<std::string> google)
      : a("ANTHROPIC_API_KEY", std::move(anthropic)),
        o("OPENAI_API_KEY", std::move(openai)),
        g("GOOGLE_API_KEY", std::move(google)) {}
  ScopedEnv a, o, g;
};

TEST(ProviderOptionsTest, DetectionAndDefaults) {
  struct Case {
    const char* name;
    std::optional<std::string> anthropic, openai, google;
    ProviderOptions opts;
    std::string provider, model;
  };
  const Case cases[] = {
      {"no keys", std::nullopt, std::nullopt, std::nullopt, {}, "ollama", "qwen3.5:4b"},
      {"empty keys do not count", "", "", "", {}, "ollama", "qwen3.5:4b"},
      {"openai before google", std::nullopt, "sk-o", "g-k", {}, "openai", "gpt-4o"},
      {"anthropic first", "sk-a", "sk-o", "g-k", {}, "anthropic", "claude-sonnet-4-6-20250514"},
      {"google alone", std::nullopt, std::nullopt, "g-k", {}, "google", "gemini-2.0-flash"},
      {"explicit provider wins over keys", "sk-a", std::nullopt, std::nullopt, {"ollama", "", ""}, "ollama",
       "qwen3.5:4b"},
      {"explicit model", std::nullopt, std::nullopt, std::nullopt, {"", "llama3:8b", ""}, "ollama", "llama3:8b"},
      {"unknown name kept as given, no model", "sk-a", std::nullopt, std::nullopt, {"Anthropic", "", ""},
       "Anthropic", ""},
  };
  for (const auto& c : cases) {
    Keys keys(c.anthropic, c.openai, c.google);
    EXPECT_EQ(c.opts.resolvedProvider(), c.provider) << c.name;
    EXPECT_EQ(c.opts.resolvedModel(), c.model) << c.name;
  }
}

TEST(ResolveProviderTest, MissingKeyForTheChosenProvider) {
  struct Case {
    std::string name, message;
  };
  const Case cases[] = {
      {"anthropic", "ANTHROPIC_API_KEY is required for anthropic provider"},
      {"openai", "OPENAI_API_KEY is required for openai provider"},
      {"google", "GOOGLE_API_KEY is required for google provider"},
  };
  for (const auto& c : cases) {
    // Every other key is set: there is no fallback to another provider.
    Keys keys(c.name == "anthropic" ? std::nullopt : std::optional<std::string>("a"),
              c.name == "openai" ? std::optional<std::string>("") : std::optional<std::string>("o"),
              c.name == "google" ? std::nullopt : std::optional<std::string>("g"));
    auto p = ResolveProvider(kBg, ProviderOptions{c.name, "", ""});
    ASSERT_FALSE(p.has_value()) << c.name;
    EXPECT_EQ(p.error().message(), c.message);
  }
}

TEST(ResolveProviderTest, UnknownNamesAreCaseSensitive) {
  Keys keys("a", "o", "g");
  for (const char* name : {"Anthropic", "OLLAMA", " openai", "claude"}) {
    auto p = ResolveProvider(kBg, ProviderOptions{name, "", ""});
    ASSERT_FALSE(p.has_value()) << name;
    EXPECT_EQ(p.error().message(), std::string("unknown provider: ") + name);
  }
}

TEST(ResolveProviderTest, BuildsTheAdapterWithTheModel) {
  {
    Keys keys("sk-ant", std::nullopt, std::nullopt);
    auto p = ResolveProvider(kBg, ProviderOptions{});
    ASSERT_TRUE(p.has_value()) << p.error().message();
    auto a = std::dynamic_pointer_cast<prov::anthropic::Adapter>(*p);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->model(), "claude-sonnet-4-6-20250514");
  }
  {
    Keys keys(std::nullopt, "sk-oai", std::nullopt);
    auto p = ResolveProvider(kBg, ProviderOptions{"", "gpt-4.1", ""});
    ASSERT_TRUE(p.has_value()) << p.error().message();
    auto a = std::dynamic_pointer_cast<prov::openai::Adapter>(*p);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->model(), "gpt-4.1");
  }
  {
    Keys keys(std::nullopt, std::nullopt, "g-key");
    auto p = ResolveProvider(kBg, ProviderOptions{});
    ASSERT_TRUE(p.has_value()) << p.error().message();
    auto a = std::dynamic_pointer_cast<prov::google::Adapter>(*p);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->model(), "gemini-2.0-flash");
  }
}

TEST(ResolveProviderTest, OllamaAtTheStandardOrGivenHost) {
  struct Case {
    ProviderOptions opts;
    std::string host, model;
  };
  Keys keys("a", "o", "g");
  const Case cases[] = {
      {{"ollama", "", ""}, "http://localhost:11434", "qwen3.5:4b"},
      {{"ollama", "mistral:7b", "http://10.0.0.5:8080"}, "http://10.0.0.5:8080", "mistral:7b"},
  };
  for (const auto& c : cases) {
    auto p = ResolveProvider(kBg, c.opts);
    ASSERT_TRUE(p.has_value()) << p.error().message();
    auto a = std::dynamic_pointer_cast<prov::ollama::Adapter>(*p);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Client->Host, c.host);
    EXPECT_EQ(a->Client->Model, c.model);
    EXPECT_TRUE(a->Client->EmbeddingModel.empty());
  }
}

TEST(ResolveProviderTest, EveryAdapterOffersStructuredOutput) {
  Keys keys("a", "o", "g");
  for (const char* name : {"anthropic", "openai", "google", "ollama"}) {
    auto p = ResolveProvider(kBg, ProviderOptions{name, "", ""});
    ASSERT_TRUE(p.has_value()) << name;
    EXPECT_NE(std::dynamic_pointer_cast<orvane::agent::types::StructuredOutputProvider>(*p), nullptr) << name;
    auto named = std::dynamic_pointer_cast<orvane::agent::types::NamedProvider>(*p);
    ASSERT_NE(named, nullptr) << name;
    EXPECT_EQ(named->Name(), name);
  }
}

}  // namespace
}  // namespace quillet::ai
