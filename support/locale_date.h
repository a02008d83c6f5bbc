#pragma once
// Locale-aware date formatting and calendar days in a time zone (ICU).
//
// A `DateFormatter` is made once from a localized template ("jmm", "MMMd"),
// a fixed pattern ("yyyyMMdd-HHmmss") or date and time styles, for one locale
// ("en_US", "de_DE"; "en_US_POSIX" for machine forms) and one time zone
// ("UTC", "Europe/Berlin"), and formats any number of dates. A cache of
// formatters must key on all three: the kind with its template, pattern or
// styles, the locale and the time zone.
//
// A `CalendarZone` answers day questions (start of day, days between, same
// day, adding days) in the Gregorian calendar of one time zone.
//
// Thread-safety: both classes are immutable values once made; copies share
// one ICU object guarded by a mutex held only while formatting or computing,
// so one instance may be used from many threads at the same time.
// Failure: a time-zone identifier that ICU does not know throws
// `Error(LocaleDateError::unknownTimeZone)`; a pattern or template that ICU
// cannot use throws `Error(LocaleDateError::invalidPattern)`. A locale
// identifier ICU has no data for falls back to its parent or the root locale,
// as every ICU lookup does. Formatting itself does not fail.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/date.h"
#include "support/enum_names.h"

namespace varn::support {

VARN_ENUM(LocaleDateError, unknownTimeZone, invalidPattern)

VARN_ENUM(DateStyle, none, shortStyle, mediumStyle, longStyle, fullStyle)

class DateFormatter {
 public:
  // The locale's best pattern for a template of pattern fields ("jmm" gives
  // "h:mm a" in en_US and "HH:mm" in de_DE).
  static DateFormatter fromTemplate(std::string_view dateTemplate, std::string_view locale,
                                    std::string_view timeZone);

  // A fixed pattern used as written.
  static DateFormatter fromPattern(std::string_view pattern, std::string_view locale, std::string_view timeZone);

  // The locale's date and time styles (at least one not `none`). With
  // `relative`, a date on a day near today reads as a word such as "Today" or
  // "Yesterday", judged against the system clock in `timeZone`, and the text
  // is capitalized as at the start of a sentence.
  static DateFormatter fromStyles(DateStyle dateStyle, DateStyle timeStyle, std::string_view locale,
                                  std::string_view timeZone, bool relative = false);

  // The pattern in use (for a template, the locale's best pattern).
  const std::string& pattern() const;
  const std::string& locale() const;
  const std::string& timeZone() const;

  std::string format(Date date) const;

 private:
  struct State;
  explicit DateFormatter(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Formats with a fixed pattern once, e.g. formatDatePattern(d, "yyyyMMdd-HHmmss")
// for a machine form. Builds a formatter per call: use DateFormatter to format
// many dates.
std::string formatDatePattern(Date date, std::string_view pattern, std::string_view locale = "en_US_POSIX",
                              std::string_view timeZone = "UTC");

// The identifier of the system's time zone (from TZ, else the system's
// settings), "UTC" when none can be found.
std::string currentTimeZoneId();

bool isKnownTimeZone(std::string_view timeZone);

class CalendarZone {
 public:
  // Throws Error(LocaleDateError::unknownTimeZone) for an unknown identifier.
  explicit CalendarZone(std::string_view timeZone);

  const std::string& identifier() const;

  // The first moment of the date's day in this zone.
  Date startOfDay(Date date) const;

  // Calendar days from the day of `from` to the day of `to`: positive when
  // `from` lies on an earlier day, 0 on the same day.
  std::int64_t dayDistance(Date from, Date to) const;

  bool isSameDay(Date a, Date b) const;

  // The date moved by `days` calendar days, keeping its wall-clock time where
  // the zone allows (across a daylight-saving change the distance is not a
  // multiple of 24 hours).
  Date addingDays(Date date, std::int64_t days) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace varn::support
