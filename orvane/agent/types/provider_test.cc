/*
 * Pins down status classification, the text and chain of provider errors, and the lookup of media
 * types and names. The fake providers stand in for real back ends, so no network is used.
 */
#include <gtest/gtest.h>

#include "orvane/agent/testing/fake_provider.h"
#include "orvane/agent/types/types.h"

namespace orvane::agent::types {
namespace {

TEST(ProviderTest, ClassifyHTTPStatus) {
  for (int code : {408, 429, 500, 503, 599}) {
    EXPECT_EQ(ClassifyHTTPStatus(code), ErrorKindTransient) << code;
  }
  // 499 and 600 sit just outside the transient range, and 0 means that there was no HTTP status.
  for (int code : {0, 200, 400, 401, 404, 499, 600}) {
    EXPECT_EQ(ClassifyHTTPStatus(code), ErrorKindPermanent) << code;
  }
}

TEST(ProviderTest, ProviderErrorTextChainAndDetail) {
  base::Error cause("upstream busy");
  base::Error with_code = NewProviderError("openai", "gpt-x", ErrorKindTransient, 503, cause);
  EXPECT_EQ(with_code.message(), "provider openai (model gpt-x, status 503): upstream busy");
  base::Error no_code = NewProviderError("anthropic", "", ErrorKindPermanent, 0, cause);
  // An empty model still prints its label, which leaves the space before the closing bracket. A
  // code of 0 drops the status part.
  EXPECT_EQ(no_code.message(), "provider anthropic (model ): upstream busy");

  // Both forms must match the sentinel and still unwrap to the cause.
  for (const auto& e : {with_code, no_code}) {
    EXPECT_TRUE(base::Is(e, ErrProviderFailed));
    ASSERT_NE(base::Unwrap(e), nullptr);
    EXPECT_TRUE(base::Is(*base::Unwrap(e), cause));
  }
  // Found through further wrapping too.
  base::Error wrapped = base::Wrap(with_code, "summarization");
  EXPECT_TRUE(base::Is(wrapped, ErrProviderFailed));
  const auto* pe = wrapped.As<ProviderError>();
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->Code, 503);
  EXPECT_EQ(pe->Kind, ErrorKindTransient);
  EXPECT_EQ(pe->Provider, "openai");
  // An error with the same text does not match, so callers must test against the sentinel itself
  // and not compare messages.
  EXPECT_FALSE(base::Is(base::Error("provider failed"), ErrProviderFailed));
}

TEST(ProviderTest, ContentSupportAndName) {
  EXPECT_FALSE(ContentSupport{}.Supports("image/png"));
  ContentSupport cs{{{"image/png", true}, {"application/pdf", false}}};
  EXPECT_TRUE(cs.Supports("image/png"));
  // A type listed as false counts as unsupported, just like one that is not listed.
  EXPECT_FALSE(cs.Supports("application/pdf"));
  EXPECT_FALSE(cs.Supports("image/gif"));

  auto named = std::make_shared<testing::ScriptedProvider>("anthropic");
  testing::PlainProvider plain(named);
  EXPECT_EQ(ProviderName(named.get()), "anthropic");
  // The plain provider is built from a named one yet reports "unknown", as the name is not looked
  // up through it.
  EXPECT_EQ(ProviderName(&plain), "unknown");
  EXPECT_EQ(ProviderName(nullptr), "unknown");
}

}  // namespace
}  // namespace orvane::agent::types
