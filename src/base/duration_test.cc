#include "src/base/duration.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace quillet::base {
namespace {

// Expected values and messages are Go's time.ParseDuration's.
TEST(DurationTest, ParsesLikeGo) {
  struct Case {
    const char* text;
    int64_t nanos;      // when `error` is empty
    const char* error;  // the whole message otherwise
  } cases[] = {
      {"90s", 90'000'000'000, ""},
      {"2m", 120'000'000'000, ""},
      {"500ms", 500'000'000, ""},
      {"1h2m3.5s", 3'723'500'000'000, ""},
      {"0", 0, ""},
      {"+0", 0, ""},
      {"-0", 0, ""},
      {"1.5h", 5'400'000'000'000, ""},
      {".5s", 500'000'000, ""},
      {"5.s", 5'000'000'000, ""},
      {"-1.5m", -90'000'000'000, ""},
      {"300us", 300'000, ""},
      {"300\u00b5s", 300'000, ""},
      {"300\u03bcs", 300'000, ""},
      {"1ns", 1, ""},
      {"9223372036854775807ns", std::numeric_limits<int64_t>::max(), ""},
      {"2562047h", 9'223'369'200'000'000'000, ""},
      {"0.000000001s", 1, ""},
      {"1.0000000005s", 1'000'000'000, ""},
      {"", 0, "time: invalid duration \"\""},
      {"1", 0, "time: missing unit in duration \"1\""},
      {"1d", 0, "time: unknown unit \"d\" in duration \"1d\""},
      {".s", 0, "time: invalid duration \".s\""},
      {"9223372036854775808ns", 0, "time: invalid duration \"9223372036854775808ns\""},
      {"2562048h", 0, "time: invalid duration \"2562048h\""},
      {"5 minutes", 0, "time: unknown unit \" minutes\" in duration \"5 minutes\""},
      {"1e3s", 0, "time: unknown unit \"e\" in duration \"1e3s\""},
      {"1s2", 0, "time: missing unit in duration \"1s2\""},
      {"s", 0, "time: invalid duration \"s\""},
      {"-", 0, "time: invalid duration \"-\""},
      {"1h-2m", 0, "time: unknown unit \"h-\" in duration \"1h-2m\""},
      {"\"x\"", 0, "time: invalid duration \"\\\"x\\\"\""},
      {"1\x7f" "s", 0, "time: unknown unit \"\x7f" "s\" in duration \"1\x7f" "s\""},
      {"10\u00e9", 0, "time: unknown unit \"\\xc3\\xa9\" in duration \"10\\xc3\\xa9\""},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.text);
    if (c.error[0] == '\0') {
      ASSERT_TRUE(d) << c.text << ": " << d.error().message();
      EXPECT_EQ(d->count(), c.nanos) << c.text;
    } else {
      ASSERT_FALSE(d) << c.text;
      EXPECT_EQ(d.error().message(), c.error) << c.text;
    }
  }
}

TEST(DurationTest, FormatsLikeGo) {
  struct Case {
    int64_t nanos;
    const char* text;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1000, "1\u00b5s"},
      {1500, "1.5\u00b5s"},
      {999'999, "999.999\u00b5s"},
      {1'000'000, "1ms"},
      {1'500'000, "1.5ms"},
      {999'999'999, "999.999999ms"},
      {1'000'000'000, "1s"},
      {1'500'000'000, "1.5s"},
      {60'000'000'000, "1m0s"},
      {90'000'000'000, "1m30s"},
      {600'000'000'000, "10m0s"},
      {3'600'000'000'000, "1h0m0s"},
      {3'723'500'000'000, "1h2m3.5s"},
      {-1'500'000'000, "-1.5s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
      {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(std::chrono::nanoseconds(c.nanos)), c.text) << c.nanos;
    // What is printed reads back as the same duration.
    auto back = ParseDuration(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(back->count(), c.nanos) << c.text;
  }
}

}  // namespace
}  // namespace quillet::base
