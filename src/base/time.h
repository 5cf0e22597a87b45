// An instant with the time-zone offset it was written in, in the manner of
// Go's time.Time (without location names). Years outside 0..9999 are
// representable; the zero value is 0001-01-01T00:00:00Z.
#ifndef QUILLET_SRC_BASE_TIME_H_
#define QUILLET_SRC_BASE_TIME_H_

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::base {

struct CivilTime {
  int64_t year;
  int month;   // 1..12
  int day;     // 1..31
  int hour;
  int minute;
  int second;
  int nanosecond;
  int weekday;  // 0 = Sunday
  int yday;     // 1..366
};

class Time {
 public:
  // Seconds from the Unix epoch to 0001-01-01T00:00:00Z.
  static constexpr int64_t kZeroUnix = -62135596800;

  Time() = default;
  // The instant of the given civil time at `offset_seconds` east of UTC.
  // Out-of-range fields are normalised (month 13 is January of the next year).
  static Time Date(int64_t year, int month, int day, int hour, int minute, int second, int nanosecond,
                   int offset_seconds = 0);
  static Time FromUnix(int64_t unix_sec, int32_t nanos, int offset_seconds = 0);

  int64_t Unix() const { return unix_; }
  int32_t Nanosecond() const { return nsec_; }
  int Offset() const { return offset_; }
  // The civil fields in the instant's own offset.
  CivilTime Civil() const;

  bool IsZero() const { return unix_ == kZeroUnix && nsec_ == 0; }
  // Instant comparisons; the offset does not take part.
  bool After(const Time& o) const { return unix_ > o.unix_ || (unix_ == o.unix_ && nsec_ > o.nsec_); }
  bool Before(const Time& o) const { return o.After(*this); }
  bool Equal(const Time& o) const { return unix_ == o.unix_ && nsec_ == o.nsec_; }
  // The same instant seen at another offset.
  Time In(int offset_seconds) const { return FromUnix(unix_, nsec_, offset_seconds); }

  // "2006-01-02T15:04:05Z07:00" without fractional seconds: Z for offset 0.
  std::string FormatRFC3339() const;

  // Go's time.Parse with the RFC 3339 layout: YYYY-MM-DDThh:mm:ss, an optional
  // fraction, then Z or ±hh:mm. nullopt when the text does not parse.
  static std::optional<Time> ParseRFC3339(std::string_view s);
  // Go's time.Parse with the layout "2006-01-02" (midnight UTC).
  static std::optional<Time> ParseDate(std::string_view s);

  // Field-wise equality (instant and offset), for tests.
  bool operator==(const Time&) const = default;

 private:
  int64_t unix_ = kZeroUnix;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;
};

// The current instant at the system's local offset.
Time LocalNow();

// Days from 1970-01-01 to the given proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d);
// Days in the month of the given year.
int DaysIn(int64_t year, int month);

}  // namespace quillet::base

#endif  // QUILLET_SRC_BASE_TIME_H_
