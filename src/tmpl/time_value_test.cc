/*
 * Checks time values in two ways: by running small templates over them through the whole engine,
 * and by calling FormatTime directly with layouts.
 */
#include "src/tmpl/time_value.h"

#include <gtest/gtest.h>

#include "src/tmpl/template.h"

namespace quillet::tmpl {
namespace {

// A parse or execution error comes back as the rendered text, so a failure shows its message in
// the EXPECT_EQ output.
std::string render(std::string_view text, const Value& data) {
  Template t("t");
  auto st = t.Parse(text);
  if (!st) return st.error().message();
  std::string out;
  auto ex = t.Execute(out, data);
  if (!ex) return ex.error().message();
  return out;
}

// Expected texts come from Go's time package on the same instants.
TEST(TimeValueTest, MethodsAndPrintingMatchGo) {
  base::Time t = base::Time::Date(2021, 2, 3, 14, 5, 9, 120000000);
  // The offset is in seconds east of UTC: -(25200 + 1800) = -27000, printed as -0730. With no zone
  // name given, that offset also stands where the abbreviation would.
  base::Time u = base::Time::Date(1999, 12, 31, 0, 0, 0, 0, -(7 * 3600 + 30 * 60));
  base::Time zero;
  Value data = ValueMap::Make({{"T", BorrowTime(&t)}, {"U", MakeTime(u)}, {"Z", BorrowTime(&zero)}});
  EXPECT_EQ(render("{{.T.Year}} {{.T.Month}} {{printf \"%d\" .T.Month}} {{.T.Day}} {{.T.IsZero}} {{.Z.IsZero}} "
                   "{{.T.Unix}}|{{.T}}|{{.U}}",
                   data),
            "2021 February 2 3 false true 1612361109|2021-02-03 14:05:09.12 +0000 UTC|"
            "1999-12-31 00:00:00 -0730 -0730");
}

TEST(TimeValueTest, FormatLayouts) {
  base::Time t = base::Time::Date(2021, 2, 3, 14, 5, 9, 120000000);
  EXPECT_EQ(FormatTime(t, "Mon Monday Jan January 01 1 02 2 _2 __2 002 15 03 3 04 4 05 5 PM pm MST -0700 -07:00 -07 "
                          "Z0700 Z07:00 .000 .999 ,00 2006 06"),
            "Wed Wednesday Feb February 02 2 03 3  3  34 034 14 02 2 05 5 09 9 PM pm UTC +0000 +00:00 +00 Z Z .120 "
            ".12 ,12 2021 21");
  base::Time u = base::Time::Date(1999, 12, 31, 0, 0, 0, 0, -(7 * 3600 + 30 * 60));
  // The instant has no fraction, so .999 yields nothing and the expected text ends in the space
  // before it.
  EXPECT_EQ(FormatTime(u, "Z07:00 -0700 MST 3PM .999"), "-07:30 -0730 -0730 12AM ");
  EXPECT_EQ(FormatTime(t, "January 2006"), "February 2021");
}

}  // namespace
}  // namespace quillet::tmpl
