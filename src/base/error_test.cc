/*
 * Checks how chained errors read and how they match. Each Wrap puts its context in front of the
 * message beneath it, Unwrap steps down one layer, and Is searches from the outer error towards
 * the cause, by identity rather than text.
 */
#include "src/base/error.h"

#include <gtest/gtest.h>

namespace quillet::base {
namespace {

const Error kErrMissing = Error::Sentinel("thing missing");

TEST(ErrorTest, WrapPrefixesContextAndKeepsCause) {
  Error root("disk full");
  Error mid = Wrap(root, "failed to write");
  Error top = Wrap(mid, "failed to save registry");
  EXPECT_EQ(top.message(), "failed to save registry: failed to write: disk full");
  ASSERT_NE(Unwrap(top), nullptr);
  EXPECT_EQ(Unwrap(top)->message(), "failed to write: disk full");
  EXPECT_TRUE(Is(top, root));
  // The search runs only downwards: root has no cause that could lead to top.
  EXPECT_FALSE(Is(root, top));
}

TEST(ErrorTest, SentinelsMatchThroughChainsOnly) {
  // Wrapf's format gives the whole message, so the sentinel's text is passed in explicitly.
  Error wrapped = Wrapf(kErrMissing, "{}: {}", kErrMissing.message(), "search");
  Error outer = Wrap(wrapped, "lookup");
  EXPECT_EQ(outer.message(), "lookup: thing missing: search");
  EXPECT_TRUE(Is(outer, kErrMissing));
  // Same text, different identity: not the sentinel.
  EXPECT_FALSE(Is(Error("thing missing"), kErrMissing));
  EXPECT_FALSE(Is(Error::Sentinel("thing missing"), kErrMissing));
  // Copies keep the identity.
  Error copy = kErrMissing;
  EXPECT_TRUE(Is(copy, kErrMissing));
}

TEST(ErrorTest, ResultCarriesErrors) {
  auto f = [](bool ok) -> Result<int> {
    if (!ok) return Fail(Errorf("bad value {}", 7));
    return 3;
  };
  EXPECT_EQ(*f(true), 3);
  EXPECT_EQ(f(false).error().message(), "bad value 7");
}

}  // namespace
}  // namespace quillet::base
