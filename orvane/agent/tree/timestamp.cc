/*
 * Converts between a nanosecond instant and its RFC 3339 text. Writing splits the count by floor
 * division into day, second of day and fraction. Reading goes once from left to right:
 * fixed-position fields, their ranges, an optional fraction, the zone, then the end of the text,
 * after which the parts are joined into one count. The first check that fails decides the error,
 * which quotes the whole input.
 */
#include "orvane/agent/tree/timestamp.h"

#include <chrono>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace orvane::agent::tree {

namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::sys_days;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Reads exactly n ASCII digits at pos as a decimal number: "2026" goes 2, 20, 202, 2026. The
// length test comes first, so a field running past the end is refused before s is indexed. out is
// written only on success.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

base::Error bad(std::string_view text, std::string_view why) {
  return base::Errorf("parsing time \"{}\": {}", text, why);
}

}  // namespace

std::string FormatTimestamp(types::Timestamp t) {
  // Whole-number arithmetic on the nanosecond count: converting the day back
  // to nanoseconds would overflow at the ends of the representable range.
  // Floor division, not truncation: instants before 1970 count down.
  const std::int64_t ns = std::chrono::duration_cast<nanoseconds>(t.time_since_epoch()).count();
  // C++ division truncates toward zero, so the quotient drops by one when there is a remainder and
  // the signs differ. For a count of -1, the quotient 0 becomes -1 and frac becomes 999999999.
  auto floorDiv = [](std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
  const std::int64_t secs = floorDiv(ns, 1000000000);
  std::int64_t frac = ns % 1000000000;
  if (frac < 0) frac += 1000000000;
  const std::int64_t day_count = floorDiv(secs, 86400);
  const std::int64_t sod = secs - day_count * 86400;
  const std::chrono::year_month_day ymd{sys_days{days{day_count}}};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), sod / 3600,
                                sod % 3600 / 60, sod % 60);
  if (frac != 0) {
    // Padding to nine digits keeps the place value: 1 becomes 000000001, and 500000000 is cut to
    // 5. The loop stops because a nonzero fraction has a nonzero digit.
    std::string f = fmt::format("{:09}", frac);
    while (f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  out += 'Z';
  return out;
}

base::Result<types::Timestamp> ParseTimestamp(std::string_view s) {
  int year, month, day, hour, minute, second;
  if (s.size() < 20 || !digits(s, 0, 4, year) || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || s[10] != 'T' || !digits(s, 11, 2, hour) ||
      s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
    return base::Fail(bad(s, "not an RFC 3339 timestamp"));
  }
  if (month < 1 || month > 12) return base::Fail(bad(s, "month out of range"));
  const std::chrono::year_month_day ymd{std::chrono::year{year},
                                        std::chrono::month{static_cast<unsigned>(month)},
                                        std::chrono::day{static_cast<unsigned>(day)}};
  // ok() knows month lengths and leap years. It is also false for a bad month, so the month is
  // tested earlier to get its own message.
  if (day < 1 || !ymd.ok()) return base::Fail(bad(s, "day out of range"));
  if (hour > 23) return base::Fail(bad(s, "hour out of range"));
  if (minute > 59) return base::Fail(bad(s, "minute out of range"));
  if (second > 59) return base::Fail(bad(s, "second out of range"));

  std::size_t pos = 19;
  std::int64_t frac = 0;
  if (s[pos] == '.') {
    std::size_t start = ++pos;
    int scale = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (scale < 9) {
        frac = frac * 10 + (s[pos] - '0');
        ++scale;
      }
      ++pos;
    }
    if (pos == start) return base::Fail(bad(s, "not an RFC 3339 timestamp"));
    // Scales a short fraction up to nanoseconds: .5 leaves frac 5 at scale 1, and eight
    // multiplications give 500000000.
    for (; scale < 9; ++scale) frac *= 10;
  }

  std::int64_t offset = 0;  // seconds east of UTC
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om)) {
      return base::Fail(bad(s, "not an RFC 3339 timestamp"));
    }
    if (oh > 23 || om > 59) return base::Fail(bad(s, "time zone offset out of range"));
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return base::Fail(bad(s, "not an RFC 3339 timestamp"));
  }
  if (pos != s.size()) return base::Fail(bad(s, "extra text after the timestamp"));

  // Whole seconds fit easily for years 0 to 9999; the nanosecond count is
  // formed wider and checked before it is narrowed.
  const std::int64_t secs = sys_days{ymd}.time_since_epoch().count() * std::int64_t{86400} +
                            hour * 3600 + minute * 60 + second - offset;
  // The earliest instant needs the width: its floored second is -9223372037, and that times a
  // billion lies below the 64-bit minimum until the fraction 145224192 is added.
  const __int128 total = static_cast<__int128>(secs) * kNanosPerSecond + frac;
  if (total > std::numeric_limits<std::int64_t>::max() ||
      total < std::numeric_limits<std::int64_t>::min()) {
    return base::Fail(bad(s, "out of the representable range"));
  }
  return types::Timestamp{nanoseconds{static_cast<std::int64_t>(total)}};
}

}  // namespace orvane::agent::tree
