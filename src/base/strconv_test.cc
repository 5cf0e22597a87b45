/*
 * Checks the integer parsers and the underscore rule against fixed tables. The first test runs
 * each literal through both the signed and the unsigned parser, since the two often disagree on
 * sign and range; the second feeds accepted and refused literals, floats among them, to the
 * underscore check alone.
 */
#include "src/base/strconv.h"

#include <gtest/gtest.h>

namespace quillet::base {
namespace {

// Expected results from Go's strconv.ParseInt(s, 0, bits) and
// ParseUint(s, 0, bits).
TEST(ParseGoIntTest, ReadsLiteralsAsGoDoes) {
  constexpr auto kOK = NumError::kNone;
  constexpr auto kSyntax = NumError::kSyntax;
  constexpr auto kRange = NumError::kRange;
  // A wanted value is compared only where the error beside it is kOK; the zeros next to other
  // errors are not looked at.
  struct Case {
    const char* in;
    int bits;
    NumError int_err;
    int64_t int_want;
    NumError uint_err;
    uint64_t uint_want;
  } cases[] = {
      {"0", 64, kOK, 0, kOK, 0},
      {"0X1F", 64, kOK, 31, kOK, 31},
      {"1_2_3", 64, kOK, 123, kOK, 123},
      {"-0b1_0", 64, kOK, -2, kSyntax, 0},
      {"0_7", 64, kOK, 7, kOK, 7},
      {"0x_", 64, kSyntax, 0, kSyntax, 0},
      {"0_", 64, kSyntax, 0, kSyntax, 0},
      {"0o", 64, kSyntax, 0, kSyntax, 0},
      {"0b2", 64, kSyntax, 0, kSyntax, 0},
      {"+", 64, kSyntax, 0, kSyntax, 0},
      {"1e3", 64, kSyntax, 0, kSyntax, 0},
      {"255", 8, kRange, 0, kOK, 255},
      {"256", 8, kRange, 0, kRange, 0},
      {"-128", 8, kOK, -128, kSyntax, 0},
      {"-129", 8, kRange, 0, kSyntax, 0},
      // A digit that does not fit the int but fits the uint of that size,
      // then junk: the junk decides. An overflow of the uint decides first.
      {"2147483649x", 32, kSyntax, 0, kSyntax, 0},
      {"4294967296x", 32, kRange, 0, kRange, 0},
      {"18446744073709551615", 64, kRange, 0, kOK, UINT64_MAX},
      {"18446744073709551616", 64, kRange, 0, kRange, 0},
      {"9223372036854775808", 64, kRange, 0, kOK, 9223372036854775808ULL},
      {"-9223372036854775808", 64, kOK, INT64_MIN, kSyntax, 0},
  };
  for (const Case& c : cases) {
    int64_t i = 0;
    EXPECT_EQ(ParseGoInt(c.in, c.bits, &i), c.int_err) << c.in;
    if (c.int_err == kOK) {
      EXPECT_EQ(i, c.int_want) << c.in;
    }
    uint64_t u = 0;
    // The unsigned parser takes no sign, so inputs that start with one expect kSyntax here even
    // where the signed result is valid.
    EXPECT_EQ(ParseGoUint(c.in, c.bits, &u), c.uint_err) << c.in;
    if (c.uint_err == kOK) {
      EXPECT_EQ(u, c.uint_want) << c.in;
    }
  }
}

TEST(ParseGoIntTest, UnderscoresStandBetweenDigits) {
  // A base prefix counts as a digit, which allows 0x_1f and -0b_1.
  for (const char* ok : {"1_000", "0x_1f", "-0b_1", "1_0.5", "0x_1p-2", "1_0e1_0"}) {
    EXPECT_TRUE(GoUnderscoresOK(ok)) << ok;
  }
  // A point is not a digit, so an underscore on either side of it is refused, as is a doubled one.
  for (const char* bad : {"_1", "1_", "1__0", "0x__1", "1_.5", "1._5", "-_1"}) {
    EXPECT_FALSE(GoUnderscoresOK(bad)) << bad;
  }
}

}  // namespace
}  // namespace quillet::base
