/*
 * Renders time values through a layout written as a sample date, and exposes times and months to
 * templates as typed values with callable methods. FormatTime scans the layout once, left to
 * right, replacing each recognised piece with a field of the time and copying other characters
 * through. The Format and String methods of the record type both go through it. Template values
 * carry a bare pointer to a time, either borrowed from the caller or pointing into a heap box, and
 * the methods read both kinds the same way.
 */
#include "src/tmpl/time_value.h"

#include <cstdlib>

namespace quillet::tmpl {
namespace {

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// The width counts digits only, so a minus sign comes on top of it: -5 at width 4 gives "-0005".
// Width 0 means no padding, and a number longer than the width is never cut.
void appendInt(std::string& b, int64_t x, int width, char pad = '0') {
  if (x < 0) {
    b.push_back('-');
    x = -x;
  }
  std::string d = std::to_string(x);
  for (int i = static_cast<int>(d.size()); i < width; ++i) b.push_back(pad);
  b += d;
}

// Needs i <= s.size(), since substr throws beyond that; the scan loop calls it only with i inside
// the layout.
bool startsWith(std::string_view s, size_t i, std::string_view p) { return s.substr(i).starts_with(p); }
bool isDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

class TimeBox final : public Object {
 public:
  explicit TimeBox(const base::Time& t) : time(t) {}
  base::Time time;
};

// The cast goes from an untyped pointer straight to Time, so every value of TimeType must store
// the address of the Time itself, not of an object that contains it. There is no type or null
// check.
const base::Time& timeOf(const Value& v) { return *static_cast<const base::Time*>(v.object()); }

Method method(const char* name, Signature sig, Function::Impl impl) {
  return Method{name, MakeFunction(name, std::move(sig), std::move(impl))};
}

}  // namespace

std::string FormatTime(const base::Time& t, std::string_view layout) {
  base::CivilTime c = t.Civil();
  int off = t.Offset();
  std::string b;
  size_t i = 0;
  // Writes the UTC offset, given in seconds. The sign is split off first so that division and
  // remainder work on a positive number: -19800 becomes '-', 19800 / 3600 = 5 and 19800 / 60 % 60
  // = 30, giving "-05:30" with a colon. With z set, a zero offset shrinks to a single 'Z'; without
  // it the result is "+00:00".
  auto zone = [&](bool z, bool colon, bool minutes, bool seconds) {
    if (z && off == 0) {
      b.push_back('Z');
      return;
    }
    int a = off < 0 ? -off : off;
    b.push_back(off < 0 ? '-' : '+');
    appendInt(b, a / 3600, 2);
    if (minutes) {
      if (colon) b.push_back(':');
      appendInt(b, a / 60 % 60, 2);
    }
    if (seconds) {
      if (colon) b.push_back(':');
      appendInt(b, a % 60, 2);
    }
  };
  // Inside the switch, continue means a piece was matched and i already moved past it, while break
  // falls to the bottom, where the character is copied literally. Longer pieces are tested before
  // their own prefixes; otherwise "January" would match as "Jan" and leave "uary" in the output.
  while (i < layout.size()) {
    char ch = layout[i];
    switch (ch) {
      case 'J':
        if (startsWith(layout, i, "January")) {
          b += kMonths[c.month - 1];
          i += 7;
          continue;
        }
        if (startsWith(layout, i, "Jan")) {
          b.append(kMonths[c.month - 1], 3);
          i += 3;
          continue;
        }
        break;
      case 'M':
        if (startsWith(layout, i, "Monday")) {
          b += kDays[c.weekday];
          i += 6;
          continue;
        }
        if (startsWith(layout, i, "Mon")) {
          b.append(kDays[c.weekday], 3);
          i += 3;
          continue;
        }
        if (startsWith(layout, i, "MST")) {
          if (off == 0) {
            b += "UTC";
          } else {
            // No zone name is looked up: a nonzero offset prints as digits, such as "-0700".
            zone(false, false, true, false);
          }
          i += 3;
          continue;
        }
        break;
      case '0':
        if (startsWith(layout, i, "002")) {
          appendInt(b, c.yday, 3);
          i += 3;
          continue;
        }
        if (i + 1 < layout.size() && layout[i + 1] >= '1' && layout[i + 1] <= '6') {
          switch (layout[i + 1]) {
            case '1': appendInt(b, c.month, 2); break;
            case '2': appendInt(b, c.day, 2); break;
            // Twelve-hour clock: hours 0 and 12 both print as 12, and 13 prints as 01.
            case '3': appendInt(b, c.hour % 12 == 0 ? 12 : c.hour % 12, 2); break;
            case '4': appendInt(b, c.minute, 2); break;
            case '5': appendInt(b, c.second, 2); break;
            // The remainder of a negative year is negative in C++, so 100 is added before the
            // second remainder: year -1 gives 99.
            case '6': appendInt(b, ((c.year % 100) + 100) % 100, 2); break;
          }
          i += 2;
          continue;
        }
        break;
      case '1':
        if (startsWith(layout, i, "15")) {
          appendInt(b, c.hour, 2);
          i += 2;
          continue;
        }
        // A lone 1 is replaced wherever it stands, even within other text: "v1" gives "v3" in
        // March. The same holds for a lone 2, 3, 4 or 5.
        appendInt(b, c.month, 0);
        i += 1;
        continue;
      case '2':
        if (startsWith(layout, i, "2006")) {
          appendInt(b, c.year, 4);
          i += 4;
          continue;
        }
        appendInt(b, c.day, 0);
        i += 1;
        continue;
      case '_':
        if (startsWith(layout, i, "_2")) {
          // Here the underscore is plain text before a year. Without this test "_2" would take the
          // day and leave "006" behind.
          if (startsWith(layout, i, "_2006")) {
            b.push_back('_');
            appendInt(b, c.year, 4);
            i += 5;
            continue;
          }
          appendInt(b, c.day, 2, ' ');
          i += 2;
          continue;
        }
        if (startsWith(layout, i, "__2")) {
          appendInt(b, c.yday, 3, ' ');
          i += 3;
          continue;
        }
        break;
      case '3':
        appendInt(b, c.hour % 12 == 0 ? 12 : c.hour % 12, 0);
        i += 1;
        continue;
      case '4':
        appendInt(b, c.minute, 0);
        i += 1;
        continue;
      case '5':
        appendInt(b, c.second, 0);
        i += 1;
        continue;
      case 'P':
        if (startsWith(layout, i, "PM")) {
          b += c.hour >= 12 ? "PM" : "AM";
          i += 2;
          continue;
        }
        break;
      case 'p':
        if (startsWith(layout, i, "pm")) {
          b += c.hour >= 12 ? "pm" : "am";
          i += 2;
          continue;
        }
        break;
      case '-':
      case 'Z': {
        bool z = ch == 'Z';
        // The longest offset forms come first, as "07" would also match the start of the others. A
        // '-' followed by anything else, as in "2006-01-02", is an ordinary dash.
        std::string_view rest = layout.substr(i + 1);
        if (rest.starts_with("070000")) {
          zone(z, false, true, true);
          i += 7;
          continue;
        }
        if (rest.starts_with("07:00:00")) {
          zone(z, true, true, true);
          i += 9;
          continue;
        }
        if (rest.starts_with("0700")) {
          zone(z, false, true, false);
          i += 5;
          continue;
        }
        if (rest.starts_with("07:00")) {
          zone(z, true, true, false);
          i += 6;
          continue;
        }
        if (rest.starts_with("07")) {
          zone(z, false, false, false);
          i += 3;
          continue;
        }
        break;
      }
      case '.':
      case ',':
        if (i + 1 < layout.size() && (layout[i + 1] == '0' || layout[i + 1] == '9')) {
          char d = layout[i + 1];
          size_t j = i + 1;
          while (j < layout.size() && layout[j] == d) ++j;
          // A run of 0s or 9s followed by another digit is no fraction: in "15.04" the dot is
          // copied and "04" then becomes the minute.
          if (!isDigitAt(layout, j)) {
            size_t n = std::min<size_t>(j - i - 1, 9);
            // Adding 1000000000 keeps the leading zeros, and substr(1, n) drops the extra 1:
            // 5000000 ns becomes "1005000000", and n = 3 gives "005". Digits are cut, not rounded.
            // Runs longer than nine yield nine digits but are consumed whole.
            std::string digits = std::to_string(1000000000 + c.nanosecond).substr(1, n);
            if (d == '9') {
              while (!digits.empty() && digits.back() == '0') digits.pop_back();
              // With 9s, trailing zeros go, and if nothing remains the separator goes too.
              if (!digits.empty()) {
                b.push_back(ch);
                b += digits;
              }
            } else {
              b.push_back(ch);
              b += digits;
            }
            i = j;
            continue;
          }
        }
        break;
      default:
        break;
    }
    b.push_back(ch);
    ++i;
  }
  return b;
}

const Type* MonthType() {
  // The function-local static is built once, on first use, so later calls return the same pointer.
  static const Type* t = Type::Named(
      "time.Month", Kind::kInt,
      {method("String", Signature{{nullptr}, false, Type::String(), false},
              [](std::span<const Value> a) -> base::Result<Value> {
                int64_t m = a[0].AsInt();
                if (m >= 1 && m <= 12) return Value::String(kMonths[m - 1]);
                return Value::OwnedString("%!Month(" + std::to_string(m) + ")");
              })});
  return t;
}

const Type* TimeType() {
  // The receiver slot in each signature is nullptr; calling TimeType() there would re-enter this
  // static's own initialisation.
  static const Type* t = Type::Record(
      "time.Time", {},
      {
          method("Year", Signature{{nullptr}, false, Type::Int(), false},
                 [](std::span<const Value> a) -> base::Result<Value> { return Value::Int(timeOf(a[0]).Civil().year); }),
          method("Month", Signature{{nullptr}, false, MonthType(), false},
                 [](std::span<const Value> a) -> base::Result<Value> {
                   return Value::Int(MonthType(), timeOf(a[0]).Civil().month);
                 }),
          method("Day", Signature{{nullptr}, false, Type::Int(), false},
                 [](std::span<const Value> a) -> base::Result<Value> { return Value::Int(timeOf(a[0]).Civil().day); }),
          method("Format", Signature{{nullptr, Type::String()}, false, Type::String(), false},
                 [](std::span<const Value> a) -> base::Result<Value> {
                   return Value::OwnedString(FormatTime(timeOf(a[0]), a[1].AsString()));
                 }),
          method("IsZero", Signature{{nullptr}, false, Type::Bool(), false},
                 [](std::span<const Value> a) -> base::Result<Value> { return Value::Bool(timeOf(a[0]).IsZero()); }),
          method("Unix", Signature{{nullptr}, false, Type::Int64(), false},
                 [](std::span<const Value> a) -> base::Result<Value> {
                   return Value::Int(Type::Int64(), timeOf(a[0]).Unix());
                 }),
          method("String", Signature{{nullptr}, false, Type::String(), false},
                 [](std::span<const Value> a) -> base::Result<Value> {
                   // Half a second past 14:07:09 in UTC ends in "14:07:09.5 +0000 UTC"; on a whole
                   // second the fraction vanishes.
                   return Value::OwnedString(FormatTime(timeOf(a[0]), "2006-01-02 15:04:05.999999999 -0700 MST"));
                 }),
      });
  return t;
}

// Nothing is copied here, so *t must outlive the value.
Value BorrowTime(const base::Time* t) { return Value::Borrow(TimeType(), t); }

Value MakeTime(const base::Time& t) {
  auto* box = new TimeBox(t);
  // Passes the address of the inner time, which is what timeOf expects, with the box alongside as
  // the object that holds it.
  return Value::Shared(TimeType(), &box->time, box);
}

}  // namespace quillet::tmpl
