#pragma once
// Short labels for moments on a conversation timeline: a clock time, a day
// word (today, yesterday), a weekday or a date.
//
// Every label is computed in the given calendar's time zone and the given
// locale, for a given "now", so labels are reproducible. Formatters are kept
// in one process-wide cache keyed by form, locale and time zone; the cache is
// safe to use from any thread (its lock guards lookups, and each formatter
// guards its own ICU object while it formats).

#include <string>
#include <string_view>

#include "support/date.h"
#include "support/locale_date.h"

namespace varn::domain {

enum class TolmTimeForm {
  fixedClock,        // 24-hour "HH:mm" in every locale
  turnMoment,        // clock time, preceded by a day word, weekday or date when not today
  calendarDay,       // day word, weekday or date, without a time
  absoluteDate,      // the locale's medium date
  monthDay,          // abbreviated month and day
  absoluteDateTime,  // abbreviated date with short time
  clock,             // clock time in the locale's hour cycle
};

namespace TolmTime {

// The label of `date` in `form`, judged against `now`, in the calendar's time
// zone and the locale ("en_US", "de_DE"). Never fails.
std::string text(TolmTimeForm form, support::Date date, support::Date now, const support::CalendarZone& calendar,
                 std::string_view locale);

// The calendar puts the two moments on different days.
bool isDifferentCalendarDay(support::Date a, support::Date b, const support::CalendarZone& calendar);

// Formatters built so far (for tests and diagnostics).
std::size_t cachedFormatterCount();

}  // namespace TolmTime

}  // namespace varn::domain
