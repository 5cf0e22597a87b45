/*
 * Checks the shared formatting rules by comparing exact output strings, so a change of one blank
 * or dash shows up as a failure. Dates enter through a small helper that parses them as resume
 * JSON does, which gives them the precision (year, month or day) that the formatters branch on.
 * Most tests feed small tables or single calls to the static methods and keep no state between
 * them. The sorting test also looks at its input afterwards, and the postal test reuses rows of
 * its table by index.
 */
#include "src/generators/formatter_base.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quillet::generators {
namespace {

using resume::PartialDate;

// The argument is JSON, not a plain date: a bare number such as 2021 is a year, while a month or
// day needs its quotes inside the raw string. A parse failure is recorded without stopping the
// test, and d is returned as it stands.
PartialDate date(std::string_view json) {
  PartialDate d;
  EXPECT_TRUE(d.UnmarshalJSON(json)) << json;
  return d;
}

TEST(BaseFormatterTest, DatesAndRanges) {
  EXPECT_EQ(baseFormatter::formatPartialDate(PartialDate{}), "");
  EXPECT_EQ(baseFormatter::formatPartialDate(date("2021")), "2021");
  EXPECT_EQ(baseFormatter::formatPartialDate(date(R"("2021-03")")), "Mar 2021");
  // The day is parsed but not shown, so this gives the same text as the month alone.
  EXPECT_EQ(baseFormatter::formatPartialDate(date(R"("2021-03-15")")), "Mar 2021");

  // An absent end and an unset end both read "Present", but only when there is a start; without
  // one, a set end stands alone and an unset one gives nothing. March 2021 to 31 March 2021
  // collapses to one date, since both sides would print the same text.
  struct Case {
    PartialDate start;
    std::optional<PartialDate> end;
    const char* want;
  } cases[] = {
      {date(R"("2020-01")"), std::nullopt, "Jan 2020 \u2013 Present"},
      {date(R"("2020-01")"), date("2021"), "Jan 2020 \u2013 2021"},
      {PartialDate{}, date(R"("2018-06")"), "Jun 2018"},
      {PartialDate{}, std::nullopt, ""},
      {PartialDate{}, PartialDate{}, ""},
      {date(R"("2021-03")"), date(R"("2021-03-31")"), "Mar 2021"},
      {date("2015"), date("2019"), "2015 \u2013 2019"},
      {date("2015"), PartialDate{}, "2015 \u2013 Present"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(baseFormatter::formatDateRangeInternal(c.start, c.end), c.want);
  }
  EXPECT_EQ(baseFormatter::FormatOptionalDateRange(std::nullopt), "");
  EXPECT_EQ(baseFormatter::FormatOptionalDateRange(resume::DateRange{date("2015"), date("2016")}),
            "2015 \u2013 2016");
}

TEST(BaseFormatterTest, Duration) {
  // A fixed "now" keeps the open-ended case below independent of the day the test runs.
  base::Time now = base::Time::Date(2030, 1, 1, 0, 0, 0, 0);
  auto dur = [&](const char* s, std::optional<PartialDate> e) {
    return baseFormatter::CalculateDurationAt(date(s), e, now);
  };
  EXPECT_EQ(dur(R"("2020-01-01")", date(R"("2020-12-28")")), "< 1 mo");
  EXPECT_EQ(dur(R"("2020-01-01")", date(R"("2021-01-01")")), "1 yr");
  // 45 days: the part of a month left over is dropped, not rounded up.
  EXPECT_EQ(dur(R"("2020-01-01")", date(R"("2020-02-15")")), "1 mo");
  EXPECT_EQ(dur(R"("2020-01-01")", date(R"("2021-02-04")")), "1 yr 1 mo");  // 400 days
  // 2020 is a leap year, so the span is 366 + 364 = 730 days, or twice 365. It reads as two years
  // although the calendar anniversary is a day later.
  EXPECT_EQ(dur(R"("2020-01-01")", date(R"("2021-12-31")")), "2 yr");      // 730 days
  // An end before the start gives the shortest text rather than a negative count.
  EXPECT_EQ(dur(R"("2021-01-01")", date(R"("2020-01-01")")), "< 1 mo");
  EXPECT_EQ(dur(R"("2029-01-01")", std::nullopt), "1 yr");
  // An end that is given but unset counts as the zero instant.
  EXPECT_EQ(dur(R"("2020-01-01")", PartialDate{}), "< 1 mo");
}

TEST(BaseFormatterTest, LocationGPAPhone) {
  resume::Location toronto{"Toronto", "ON", "", "Canada", false};
  EXPECT_EQ(baseFormatter::FormatLocation(toronto), "Toronto, ON, Canada");
  // The country is compared trimmed and without regard to case, so it counts as a repeat of the
  // city and is left out.
  resume::Location sg{" Singapore ", "", "", "singapore", true};
  EXPECT_EQ(baseFormatter::FormatLocation(sg), "Singapore");
  EXPECT_EQ(baseFormatter::FormatLocation(std::nullopt), "");
  // The blank city trims to nothing, and neither the third field nor the flag adds text of its
  // own.
  EXPECT_EQ(baseFormatter::FormatLocation(resume::Location{" ", "", "prov", "", true}), "");
  // One pair of brackets around the whole line shows that the escaper ran once, after the parts
  // were joined.
  EXPECT_EQ(baseFormatter::FormatLocation(toronto, [](std::string_view s) { return "[" + std::string(s) + "]"; }),
            "[Toronto, ON, Canada]");

  // The maximum is compared as text, not as a number: "4.0" is left out, while "4" and "4.00"
  // below are printed.
  EXPECT_EQ(baseFormatter::FormatGPA("3.8", "4.0"), "3.8");
  EXPECT_EQ(baseFormatter::FormatGPA("3.8", " 5 "), "3.8 / 5");
  EXPECT_EQ(baseFormatter::FormatGPA("", "5"), "");
  EXPECT_EQ(baseFormatter::FormatGPA("3.9", "4"), "3.9 / 4");
  EXPECT_EQ(baseFormatter::FormatGPA("3.9", "4.00"), "3.9 / 4.00");
  EXPECT_EQ(baseFormatter::FormatGPAStruct(resume::GPA{"3.7", "4.3"}), "3.7 / 4.3");

  // The last character is an Arabic-Indic digit; it goes the way of the letters and punctuation,
  // because only ASCII digits count.
  EXPECT_EQ(baseFormatter::SanitizePhone("+1 (555) 010-9999 ext. ٣"), "+15550109999");
}

TEST(BaseFormatterTest, ListsAndCase) {
  EXPECT_EQ(baseFormatter::FormatList({" SQL ", "", "  ", "Docker"}), "SQL, Docker");
  // The middle item is a no-break space, which counts as white space and so leaves an empty item
  // to drop.
  EXPECT_EQ(baseFormatter::SkillNames({" a", "\u00a0", "b "}), (StringList{"a", "b"}));
  // Unlike FormatList, Join keeps blanks and empty items, hence the two separators with nothing
  // between them.
  EXPECT_EQ(baseFormatter::Join(" | ", {" a", "", "b"}), " a |  | b");
  EXPECT_EQ(baseFormatter::Title("machine LEARNING"), "Machine Learning");
  // An apostrophe inside a word does not start a new one, but a hyphen does.
  EXPECT_EQ(baseFormatter::Title("o'neil and co-op"), "O'neil And Co-Op");
  // One letter becomes two, so code that uses Upper can't assume the length stays the same.
  EXPECT_EQ(baseFormatter::Upper("straße"), "STRASSE");
  EXPECT_EQ(baseFormatter::Lower("ÉCOLE Ω"), "école ω");
  EXPECT_TRUE(containsIgnoreCase({" Canada "}, "canada"));
  EXPECT_FALSE(containsIgnoreCase({"Canada"}, "Can"));
}

TEST(BaseFormatterTest, XMLEscape) {
  EXPECT_EQ(xmlEscape("a\"b'c&d<e>f\tg\nh\ri"), "a&#34;b&#39;c&amp;d&lt;e&gt;f&#x9;g&#xA;h&#xD;i");
  // A stray byte and a control character each become one U+FFFD, while the valid two-byte letter
  // passes through.
  EXPECT_EQ(xmlEscape("bad\xff ctl\x01 ok é"), "bad\uFFFD ctl\uFFFD ok é");
}

TEST(BaseFormatterTest, SortingIsStableAndNewestFirst) {
  base::Slice<resume::Experience> in;
  for (const char* s : {R"("2020-01")", R"("2022-01")", R"("2020-01")"}) {
    resume::Experience e;
    // The name records the insertion position (0, 1, 2), which lets the checks tell the two equal
    // dates apart.
    e.company = std::to_string(in.size());
    e.dates.start = date(s);
    in.push_back(e);
  }
  auto out = baseFormatter::SortExperienceByDate(in);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].company, "1");
  EXPECT_EQ(out[1].company, "0");
  EXPECT_EQ(out[2].company, "2");
  EXPECT_EQ(in[0].company, "0");  // input untouched

  // Two undated projects surround an old one, to show that they move behind the dated ones and
  // keep their own order.
  base::Slice<resume::Project> projects(std::vector<resume::Project>(4));
  projects[0].name = "undated-a";
  projects[1].name = "old";
  projects[1].dates = resume::DateRange{date("2010"), std::nullopt};
  projects[2].name = "undated-b";
  projects[3].name = "new";
  projects[3].dates = resume::DateRange{date("2020"), std::nullopt};
  auto sorted = baseFormatter::SortProjectsByDate(projects);
  std::vector<std::string> names;
  for (const auto& p : sorted) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"new", "old", "undated-a", "undated-b"}));
}

TEST(BaseFormatterTest, PostalAddress) {
  using L = resume::Location;
  struct Case {
    L loc;
    std::string want;
  } cases[] = {
      {{.city = "Oslo", .country = "Norway", .address = "Storgata 12", .postal_code = "0155"},
       "Storgata 12, 0155 Oslo, Norway"},
      {{.city = "Berlin", .address = "Musterstraße 12", .postal_code = "10115"}, "Musterstraße 12, 10115 Berlin"},
      {{.city = "London", .country = "United Kingdom", .postal_code = "SW1A 1AA"}, "London SW1A 1AA, United Kingdom"},
      {{.city = "San Francisco", .state = "CA", .country = "US", .address = "2712 Broadway St",
        .postal_code = "94115"},
       "2712 Broadway St, San Francisco, CA 94115, US"},
      {{.city = "Singapore", .country = "Singapore", .postal_code = "018956"}, "Singapore 018956"},
      {{.address = " Main Street 1 "}, "Main Street 1"},
      {{.postal_code = "10115"}, "10115"},
      // Without a street or a postal code, the location line as everywhere.
      {{.city = "Berlin", .state = "BE", .country = "Germany"}, "Berlin, BE, Germany"},
      {{}, ""},
  };
  // The second call adds a marking escaper: the line must be wrapped once, and an empty address
  // must stay empty instead of becoming "[]".
  for (const auto& c : cases) {
    EXPECT_EQ(baseFormatter::FormatPostalAddress(c.loc), c.want) << c.want;
    EXPECT_EQ(baseFormatter::FormatPostalAddress(c.loc, [](std::string_view s) { return "[" + std::string(s) + "]"; }),
              c.want.empty() ? "" : "[" + c.want + "]");
  }
  EXPECT_EQ(baseFormatter::FormatPostalAddress(std::nullopt), "");
  // These checks pick rows by position, so new cases belong at the end of the table. Row 5 has
  // only a street, which leaves no city line.
  EXPECT_EQ(baseFormatter::FormatPostalCityLine(cases[0].loc), "0155 Oslo, Norway");
  EXPECT_EQ(baseFormatter::FormatPostalCityLine(cases[3].loc), "San Francisco, CA 94115, US");
  EXPECT_EQ(baseFormatter::FormatPostalCityLine(cases[5].loc), "");
  EXPECT_EQ(baseFormatter::FormatPostalCityLine(cases[7].loc), "Berlin, BE, Germany");
}

TEST(BaseFormatterTest, SafeLinkURLs) {
  // A colon after a slash ("a/b:c") or after a name starting with a digit ("1http:x") does not
  // mark a scheme, so both count as addresses without one.
  for (const char* ok : {"https://a.b", "HTTP://a.b", "mailto:a@b.c", "tel:+47", "github.com/ada", "/cv.pdf",
                         "a/b:c", "#top", "", "1http:x"}) {
    EXPECT_TRUE(IsSafeLinkURL(ok)) << ok;
  }
  for (const char* bad : {"javascript:alert(1)", " JavaScript:x", "file:///etc/passwd", "data:text/html,x",
                          "vbscript:x", "ftp://a.b", "x-app:open"}) {
    EXPECT_FALSE(IsSafeLinkURL(bad)) << bad;
  }
}

// An address written without its scheme links to the web, as a reader
// clicking it expects; anything else stays as given.
TEST(BaseFormatterTest, WebURLs) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"github.com/ada/tool", "https://github.com/ada/tool"},
      {" www.example.org ", "https://www.example.org"},
      {"example.com:8080/x", "https://example.com:8080/x"},
      {"//cdn.example.com/a", "https://cdn.example.com/a"},
      {"https://a.b/c", "https://a.b/c"},
      {"HTTP://a.b", "HTTP://a.b"},
      {"mailto:a@b.c", "mailto:a@b.c"},
      {"tel:+4712", "tel:+4712"},
      {"javascript:alert(1)", "javascript:alert(1)"},
      {"/cv.pdf", "/cv.pdf"},
      {"#top", "#top"},
      {"./notes", "./notes"},
      {"localhost:3000", "localhost:3000"},
      {"not a url", "not a url"},
      {"a@b.c", "a@b.c"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(WebURL(in), want) << in;
}

TEST(BaseFormatterTest, TrimSpaceUnicode) {
  EXPECT_EQ(TrimSpace("\u00a0\u2003 x y \t\n"), "x y");
  // Malformed UTF-8 is not white space: the byte stays and only the blank after it goes.
  EXPECT_EQ(TrimSpace("\xff "), "\xff");
  EXPECT_EQ(TrimSpace("   "), "");
}

}  // namespace
}  // namespace quillet::generators
