// Go's time.Time as a template value, over base::Time: the methods templates
// call (Year, Month, Day, Format with Go layouts, IsZero, Unix, String), and
// fmt printing through String, as in Go.
#ifndef QUILLET_SRC_TMPL_TIME_VALUE_H_
#define QUILLET_SRC_TMPL_TIME_VALUE_H_

#include <string>
#include <string_view>

#include "src/base/time.h"
#include "src/tmpl/value.h"

namespace quillet::tmpl {

// "time.Time", a record type without fields.
const Type* TimeType();
// "time.Month", an int type that prints as the month's English name.
const Type* MonthType();

// A view of caller-owned time; `t` must outlive the value's use.
Value BorrowTime(const base::Time* t);
// A value that owns a copy of `t`.
Value MakeTime(const base::Time& t);

// Go's Time.Format: the layout's reference-time elements (2006 01 02 15 04 05,
// Jan January Mon Monday, _2 __2 002, 3 03 PM pm, MST, -0700 -07:00 -07 and
// the Z forms, .000 and .999 fractions) are replaced; other text is kept.
std::string FormatTime(const base::Time& t, std::string_view layout);

}  // namespace quillet::tmpl

#endif  // QUILLET_SRC_TMPL_TIME_VALUE_H_
