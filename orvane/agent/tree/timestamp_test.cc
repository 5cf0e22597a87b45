/*
 * Checks the two conversions against each other and against fixed texts: instants written and read
 * back, offsets that must land on one UTC instant, refused texts with the reason expected for
 * each, and the two extreme instants. The tables compare exact strings, so rewording an error or
 * changing the output form fails here.
 */
#include "orvane/agent/tree/timestamp.h"

#include <gtest/gtest.h>

namespace orvane::agent::tree {
namespace {

using std::chrono::nanoseconds;
using types::Timestamp;

Timestamp at(std::int64_t ns) { return Timestamp{nanoseconds{ns}}; }

TEST(TimestampTest, FormatDropsTrailingZerosOfTheFraction) {
  // One table drives both directions. The -1 row needs floor division for the second and the day
  // alike, and 951782400 seconds is day 11016, the leap day of 2000.
  struct Case {
    std::int64_t ns;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1'781'785'468'000'000'000, "2026-06-18T12:24:28Z"},
      {1'781'785'468'500'000'000, "2026-06-18T12:24:28.5Z"},
      {1'781'785'468'000'000'001, "2026-06-18T12:24:28.000000001Z"},
      {1'781'785'468'123'456'780, "2026-06-18T12:24:28.12345678Z"},
      {-1, "1969-12-31T23:59:59.999999999Z"},
      {951'782'400'000'000'000, "2000-02-29T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatTimestamp(at(c.ns)), c.text) << c.ns;
    auto back = ParseTimestamp(c.text);
    // ASSERT rather than EXPECT, because the next line dereferences the result. The streamed error
    // is evaluated only when the assertion fails.
    ASSERT_TRUE(back) << c.text << ": " << back.error().message();
    EXPECT_EQ(*back, at(c.ns)) << c.text;
  }
}

TEST(TimestampTest, ParseAppliesTheOffset) {
  const Timestamp utc = ParseTimestamp("2026-06-18T12:24:28.5Z").value();
  // The offset is subtracted: 14:24:28 less 7200 seconds and 07:54:28 less -16200 seconds both
  // give 12:24:28.
  EXPECT_EQ(ParseTimestamp("2026-06-18T14:24:28.5+02:00").value(), utc);
  EXPECT_EQ(ParseTimestamp("2026-06-18T07:54:28.5-04:30").value(), utc);
  EXPECT_EQ(ParseTimestamp("2026-06-18T12:24:28.5+00:00").value(), utc);
  // Digits past nanoseconds are dropped, not rounded.
  EXPECT_EQ(ParseTimestamp("1970-01-01T00:00:00.0000000019Z").value(), at(1));
}

TEST(TimestampTest, ParseRefusesWhatIsNotStrictRFC3339) {
  // Texts with the same reason can fail at different steps: a missing zone leaves 19 characters
  // and fails the length test, while a lower-case z makes 20 and gets as far as the zone.
  struct Case {
    const char* text;
    const char* why;
  } cases[] = {
      {"", "not an RFC 3339 timestamp"},
      {"2026-06-18", "not an RFC 3339 timestamp"},
      {"2026-06-18 12:24:28Z", "not an RFC 3339 timestamp"},
      {"2026-06-18t12:24:28Z", "not an RFC 3339 timestamp"},
      {"2026-06-18T12:24:28z", "not an RFC 3339 timestamp"},
      {"2026-06-18T12:24:28", "not an RFC 3339 timestamp"},
      {"2026-06-18T12:24:28.Z", "not an RFC 3339 timestamp"},
      {"2026-06-18T12:24:28+0200", "not an RFC 3339 timestamp"},
      {"2026-6-18T12:24:28Z", "not an RFC 3339 timestamp"},
      {"2026-13-01T00:00:00Z", "month out of range"},
      {"2026-00-01T00:00:00Z", "month out of range"},
      {"2026-02-29T00:00:00Z", "day out of range"},
      {"2026-04-31T00:00:00Z", "day out of range"},
      {"2026-04-00T00:00:00Z", "day out of range"},
      {"2026-04-01T24:00:00Z", "hour out of range"},
      {"2026-04-01T00:60:00Z", "minute out of range"},
      {"2026-04-01T00:00:60Z", "second out of range"},
      {"2026-04-01T00:00:00+24:00", "time zone offset out of range"},
      {"2026-04-01T00:00:00ZZ", "extra text after the timestamp"},
      {"0001-01-01T00:00:00Z", "out of the representable range"},
      {"9999-12-31T23:59:59Z", "out of the representable range"},
  };
  for (const auto& c : cases) {
    auto t = ParseTimestamp(c.text);
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error().message(), fmt::format("parsing time \"{}\": {}", c.text, c.why));
  }
}

TEST(TimestampTest, RepresentableLimitsRoundTrip) {
  // The minimum is written as 1677-09-21T00:12:43.145224192Z; reading it back depends on the range
  // check coming after the fraction is added.
  for (Timestamp t : {Timestamp::max(), Timestamp::min()}) {
    auto back = ParseTimestamp(FormatTimestamp(t));
    ASSERT_TRUE(back) << FormatTimestamp(t) << ": " << back.error().message();
    EXPECT_EQ(*back, t);
  }
}

}  // namespace
}  // namespace orvane::agent::tree
