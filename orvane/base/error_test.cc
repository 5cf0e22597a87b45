/*
 * Checks that layered errors keep their text, their identity and their typed detail. Two
 * file-level sentinels serve as targets, one wrapped into the chains and the other attached
 * through Make in the last test. Each test builds an inner error and wraps it, so the outer one
 * must find what it is asked for through its causes.
 */
#include "orvane/base/error.h"

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

const Error kErrMissing = Error::Sentinel("missing");
const Error kErrOther = Error::Sentinel("other");

struct Detail : ErrorDetail {
  explicit Detail(int c) : code(c) {}
  int code;
};

TEST(ErrorTest, WrapKeepsChainAndText) {
  Error inner = WrapDetail(kErrMissing, "thing");
  Error outer = Wrap(inner, "loading");
  EXPECT_EQ(inner.message(), "missing: thing");
  EXPECT_EQ(outer.message(), "loading: missing: thing");
  EXPECT_TRUE(Is(outer, kErrMissing));
  EXPECT_FALSE(Is(outer, kErrOther));
  ASSERT_NE(Unwrap(outer), nullptr);
  EXPECT_EQ(Unwrap(outer)->message(), "missing: thing");
  // Plain errors with the sentinel's text are not the sentinel.
  EXPECT_FALSE(Is(Error("missing"), kErrMissing));
  // Two sentinels with one text are still distinct.
  EXPECT_FALSE(Is(Error::Sentinel("missing"), kErrMissing));
}

TEST(ErrorTest, FormattedWrapPutsContextBeforeCause) {
  Error inner = WrapDetail(kErrMissing, "thing");
  Error outer = Wrap(inner, "reading {} ({} bytes)", "/tmp/a b", 12);
  EXPECT_EQ(outer.message(), "reading /tmp/a b (12 bytes): missing: thing");
  ASSERT_NE(Unwrap(outer), nullptr);
  EXPECT_EQ(Unwrap(outer)->message(), "missing: thing");
  EXPECT_TRUE(Is(outer, kErrMissing));
  // The target may be a link of the chain as well as a sentinel.
  EXPECT_TRUE(Is(outer, inner));
  // Braces in an argument are text, not format.
  EXPECT_EQ(Wrap(Error("x"), "key {}", "{a}").message(), "key {a}: x");
}

TEST(ErrorTest, MakeMatchesSentinelAndCarriesDetail) {
  Error cause("boom");
  // Sentinel and cause come in as separate arguments, so both checks below must hold although
  // neither of the two wraps the other.
  Error e = Error::Make("wrapped boom", &cause, &kErrOther, std::make_shared<Detail>(7));
  EXPECT_TRUE(Is(e, kErrOther));
  EXPECT_TRUE(Is(e, cause));
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->message(), "boom");
  Error outer = Wrapf(e, "outer: {}", e.message());
  // The detail sits on e, one cause below outer, so As has to walk the chain to reach 7.
  ASSERT_NE(outer.As<Detail>(), nullptr);
  EXPECT_EQ(outer.As<Detail>()->code, 7);
  EXPECT_TRUE(Is(outer, kErrOther));
  EXPECT_EQ(Error("x").As<Detail>(), nullptr);
}

}  // namespace
}  // namespace orvane::base
