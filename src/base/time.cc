/*
 * Converts between civil dates and instants held as Unix seconds, nanoseconds and an offset, and
 * reads and writes them as text. The parsers check each field's range and pass the fields to Date,
 * which counts days, subtracts the offset and stores UTC seconds. Formatting goes the other way:
 * Civil adds the offset back and splits the local seconds into days and time of day. Both
 * directions round down, so instants before 1970 split the same way as later ones.
 */
#include "src/base/time.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace quillet::base {

namespace {

// Division in C++ truncates toward zero; this rounds down, so -1 over 86400 gives -1, and the
// remainder the callers derive is never negative for a positive b.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Inverse of DaysFromCivil. Years start on 1 March, which puts the leap day last, and are grouped
// in eras of 400 years or 146097 days. Day 0 gives era 4, year 369 of that era and day 306 of that
// year, so mp is 10: 1 January, with the year raised from 1969 to 1970.
void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  if (m <= 2) ++y;
}

// False when the range runs past the end, so callers may ask about positions beyond the text.
bool digits(std::string_view s, size_t pos, size_t n) {
  if (pos + n > s.size()) return false;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// The range must have passed digits first; nothing is checked here.
int num(std::string_view s, size_t pos, size_t n) {
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// Parses YYYY-MM-DD at the start of s; advances pos.
bool parseDatePart(std::string_view s, size_t& pos, int& y, int& m, int& d) {
  if (!digits(s, 0, 4) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' ||
      !digits(s, 8, 2)) {
    return false;
  }
  y = num(s, 0, 4);
  m = num(s, 5, 2);
  d = num(s, 8, 2);
  // The month is checked before DaysIn, which uses it as a table index.
  if (m < 1 || m > 12) return false;
  if (d < 1 || d > DaysIn(y, m)) return false;
  pos = 10;
  return true;
}

}  // namespace

int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February belong to the previous March-based year, as its months 10 and 11.
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int DaysIn(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeap(year)) return 29;
  return kDays[month - 1];
}

Time Time::Date(int64_t year, int month, int day, int hour, int minute, int second, int nanosecond,
                int offset_seconds) {
  // Normalise the month first, then let day arithmetic carry the rest.
  int64_t m0 = static_cast<int64_t>(month) - 1;
  // Month 0 gives m0 = -1: the year drops by one and m0 becomes 11, December.
  year += floorDiv(m0, 12);
  m0 -= floorDiv(m0, 12) * 12;
  int64_t days = DaysFromCivil(year, static_cast<int>(m0 + 1), 1) + (day - 1);
  int64_t secs = days * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
  // Nanoseconds outside one second carry or borrow: -1 takes a second and leaves 999999999.
  secs += floorDiv(nanosecond, 1000000000);
  int64_t ns = nanosecond - floorDiv(nanosecond, 1000000000) * 1000000000;
  return FromUnix(secs - offset_seconds, static_cast<int32_t>(ns), offset_seconds);
}

Time Time::FromUnix(int64_t unix_sec, int32_t nanos, int offset_seconds) {
  Time t;
  t.unix_ = unix_sec;
  t.nsec_ = nanos;
  t.offset_ = offset_seconds;
  return t;
}

CivilTime Time::Civil() const {
  int64_t local = unix_ + offset_;
  int64_t days = floorDiv(local, 86400);
  int64_t rem = local - days * 86400;
  CivilTime c{};
  civilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem % 3600 / 60);
  c.second = static_cast<int>(rem % 60);
  c.nanosecond = nsec_;
  // Adding 7 lifts a negative remainder: day -1 gives (-1 + 7 + 4) % 7 = 3, a Wednesday.
  c.weekday = static_cast<int>((floorDiv(days, 1) % 7 + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  c.yday = static_cast<int>(days - DaysFromCivil(c.year, 1, 1) + 1);
  return c;
}

std::string Time::FormatRFC3339() const {
  CivilTime c = Civil();
  char buf[64];
  int n;
  if (c.year >= 0 && c.year <= 9999) {
    n = std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(c.year),
                      c.month, c.day, c.hour, c.minute, c.second);
  } else {
    n = std::snprintf(buf, sizeof buf, "%lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(c.year),
                      c.month, c.day, c.hour, c.minute, c.second);
  }
  std::string s(buf, static_cast<size_t>(n));
  if (offset_ == 0) {
    s.push_back('Z');
  } else {
    int off = offset_;
    char sign = off < 0 ? '-' : '+';
    // With the sign taken off, both parts print as positive numbers: -19800 becomes -05:30.
    if (off < 0) off = -off;
    n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 3600, off % 3600 / 60);
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

std::optional<Time> Time::ParseDate(std::string_view s) {
  size_t pos = 0;
  int y, m, d;
  if (!parseDatePart(s, pos, y, m, d) || pos != s.size()) return std::nullopt;
  return Date(y, m, d, 0, 0, 0, 0, 0);
}

std::optional<Time> Time::ParseRFC3339(std::string_view s) {
  size_t pos = 0;
  int y, mon, d;
  if (!parseDatePart(s, pos, y, mon, d)) return std::nullopt;
  if (pos >= s.size() || s[pos] != 'T') return std::nullopt;
  ++pos;
  // Hours may have one or two digits, as Go's layout parser allows.
  int hour;
  if (digits(s, pos, 2)) {
    hour = num(s, pos, 2);
    pos += 2;
  } else if (digits(s, pos, 1)) {
    hour = num(s, pos, 1);
    pos += 1;
  } else {
    return std::nullopt;
  }
  if (hour > 23) return std::nullopt;
  if (pos >= s.size() || s[pos] != ':' || !digits(s, pos + 1, 2)) return std::nullopt;
  int minute = num(s, pos + 1, 2);
  pos += 3;
  if (pos >= s.size() || s[pos] != ':' || !digits(s, pos + 1, 2)) return std::nullopt;
  int second = num(s, pos + 1, 2);
  pos += 3;
  if (minute > 59 || second > 59) return std::nullopt;
  int nanos = 0;
  // A point with no digit after it is not consumed here and then fails the zone check.
  if (pos + 1 < s.size() && (s[pos] == '.' || s[pos] == ',') && digits(s, pos + 1, 1)) {
    ++pos;
    int scale = 100000000;
    // The fraction .25 adds 200000000 and 50000000. After nine digits scale is 0, so further
    // digits are consumed without effect.
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
  }
  if (pos >= s.size()) return std::nullopt;
  int offset = 0;
  if (s[pos] == 'Z') {
    ++pos;
  } else {
    if (s.size() - pos < 6 || (s[pos] != '+' && s[pos] != '-') || !digits(s, pos + 1, 2) ||
        s[pos + 3] != ':' || !digits(s, pos + 4, 2)) {
      return std::nullopt;
    }
    int oh = num(s, pos + 1, 2);
    int om = num(s, pos + 4, 2);
    // The limits themselves pass: +24:00 parses, +25:00 does not.
    if (oh > 24 || om > 60) return std::nullopt;
    offset = oh * 3600 + om * 60;
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  }
  if (pos != s.size()) return std::nullopt;
  return Date(y, mon, d, hour, minute, second, nanos, offset);
}

Time LocalNow() {
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // Fills tm_gmtoff with the offset in force at this instant, daylight saving included.
  localtime_r(&secs, &local);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() % 1000000000;
  return Time::FromUnix(secs, static_cast<int32_t>(nanos), static_cast<int>(local.tm_gmtoff));
}

}  // namespace quillet::base
