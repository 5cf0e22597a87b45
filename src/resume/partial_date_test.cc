/*
 * Pins down which date texts are accepted, what instant and precision they give, and what is
 * written back. JSON forms go through UnmarshalJSON with their quotes still on, and YAML forms
 * through a node loaded by yaml-cpp. Refused forms are checked by their exact message, which is
 * longer for YAML than for JSON. Comparison is tested apart from reading, because it looks at the
 * instant and not at the precision.
 */
#include "src/resume/partial_date.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

namespace quillet::resume {
namespace {

struct ReadCase {
  const char* raw;           // JSON text of the value
  DatePrecision precision;
  const char* instant;       // RFC 3339 of the stored instant
  const char* written;       // canonical text written back
};

TEST(PartialDateTest, ReadsEveryAcceptedFormAndWritesCanonicalText) {
  const ReadCase cases[] = {
      {R"("2019")", PrecisionYear, "2019-01-01T00:00:00Z", "2019"},
      {"2019", PrecisionYear, "2019-01-01T00:00:00Z", "2019"},
      {R"("2019-07")", PrecisionMonth, "2019-07-01T00:00:00Z", "2019-07"},
      {R"("2019-07-04")", PrecisionFull, "2019-07-04T00:00:00Z", "2019-07-04T00:00:00Z"},
      {R"("2019-07-04T09:30:00+02:00")", PrecisionFull, "2019-07-04T09:30:00+02:00",
       "2019-07-04T09:30:00+02:00"},
      {R"("2019-07-04T09:30:00.123456Z")", PrecisionFull, "2019-07-04T09:30:00Z", "2019-07-04T09:30:00Z"},
      {R"("2020-02-29")", PrecisionFull, "2020-02-29T00:00:00Z", "2020-02-29T00:00:00Z"},
      {R"("0000")", PrecisionYear, "0000-01-01T00:00:00Z", "0000"},
  };
  for (const auto& c : cases) {
    PartialDate d;
    // An ASSERT, because the checks after it would otherwise look at a default date.
    ASSERT_TRUE(d.UnmarshalJSON(c.raw)) << c.raw;
    EXPECT_EQ(d.precision, c.precision) << c.raw;
    // The comparison is on formatted text, which carries no fraction: the .123456 case formats as
    // 09:30:00Z.
    EXPECT_EQ(d.time.FormatRFC3339(), c.instant) << c.raw;
    EXPECT_EQ(d.MarshalJSON(), std::string("\"") + c.written + "\"") << c.raw;
  }
}

TEST(PartialDateTest, RefusesOtherForms) {
  // "2019-7" is one character short of the year-month form, and "2019-13" has its length but fails
  // the month range. A bare null is taken as text here, not as an absent date.
  const char* cases[] = {R"("2019-7")", R"("July 2019")", "null", R"("")", R"("2019-13")",
                         R"("2019-02-30")", R"("19")", R"("2019-07-04T25:00:00Z")",
                         R"("2019-07-04T09:30:00")", R"("+201")", "{}"};
  for (const char* raw : cases) {
    PartialDate d;
    auto st = d.UnmarshalJSON(raw);
    ASSERT_FALSE(st) << raw;
    // Strips the quotes as UnmarshalJSON does, since its message quotes the text after stripping.
    std::string text(raw);
    while (!text.empty() && text.front() == '"') text.erase(0, 1);
    while (!text.empty() && text.back() == '"') text.pop_back();
    EXPECT_EQ(st.error().message(), "cannot parse date \"" + text + "\"") << raw;
  }
}

TEST(PartialDateTest, ZeroAndAfter) {
  PartialDate zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.MarshalJSON(), "\"0001-01-01T00:00:00Z\"");

  PartialDate year, month, later;
  ASSERT_TRUE(year.UnmarshalJSON("2021"));
  ASSERT_TRUE(month.UnmarshalJSON(R"("2021-01")"));
  ASSERT_TRUE(later.UnmarshalJSON(R"("2021-02")"));
  // "2021" and "2021-01" both hold 2021-01-01T00:00:00Z, so neither is later although their
  // precisions differ.
  EXPECT_FALSE(year.After(month));
  EXPECT_FALSE(month.After(year));
  EXPECT_TRUE(later.After(year));
  EXPECT_FALSE(year.IsZero());
  // Same instant written at another offset is not later.
  PartialDate a, b;
  // 02:00 at offset +02:00 is 00:00 UTC, the same instant as the next date.
  ASSERT_TRUE(a.UnmarshalJSON(R"("2021-01-01T02:00:00+02:00")"));
  ASSERT_TRUE(b.UnmarshalJSON(R"("2021-01-01T00:00:00Z")"));
  EXPECT_FALSE(a.After(b));
  EXPECT_FALSE(b.After(a));
}

TEST(PartialDateTest, YAMLForms) {
  struct Case {
    const char* text;
    bool ok;
    const char* written;
  } cases[] = {
      {" 2019 ", true, "2019"},
      {"2019-07", true, "2019-07"},
      {"2019-07-04", true, "2019-07-04T00:00:00Z"},
      {"2019-07-04T09:30:00-05:00", true, "2019-07-04T09:30:00-05:00"},
      {"July 2019", false, nullptr},
  };
  for (const auto& c : cases) {
    PartialDate d;
    auto st = d.UnmarshalYAML(YAML::Load(c.text));
    ASSERT_EQ(static_cast<bool>(st), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(d.MarshalYAML(), c.written);
    } else {
      // The text is spelled out because the table has a single failing row; another one would need
      // its own message.
      EXPECT_EQ(st.error().message(),
                "cannot parse date \"July 2019\": expected YYYY, YYYY-MM, or full date/timestamp");
    }
  }
}

}  // namespace
}  // namespace quillet::resume
