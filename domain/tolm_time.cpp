/*
 * Turns a moment into a short label in the calendar's zone and, for most forms, the caller's
 * locale. text() picks the wording from the number of calendar days between the moment and `now`,
 * then small helpers compose a key and fetch the matching formatter from one mutex-guarded map.
 * Cached formatters are built on first request and stay in the map until the process ends.
 */
#include "domain/tolm_time.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>

namespace varn::domain::TolmTime {
namespace {

using support::CalendarZone;
using support::Date;
using support::DateFormatter;
using support::DateStyle;

// Formatters by key. Every key names the time zone the formatter writes in, so
// a label never depends on the process's own zone or on a zone that an
// earlier call happened to use.
class FormatterCache {
 public:
  // `make` runs while the lock is held, so it must not call back into the cache: the mutex is not
  // recursive. If it throws, nothing is stored and the next call tries again. The result is a
  // copy, so no reference into the map outlives the lock.
  DateFormatter get(const std::string& key, const std::function<DateFormatter()>& make) {
    std::lock_guard lock(mutex_);
    auto found = storage_.find(key);
    if (found == storage_.end()) found = storage_.emplace(key, make()).first;
    return found->second;
  }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return storage_.size();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, DateFormatter> storage_;
};

FormatterCache& cache() {
  static FormatterCache instance;
  return instance;
}

// The key holds the kind but neither template nor styles, so one kind must stand for one way of
// building. Two templates sharing a kind would both get whichever formatter was built first.
std::string key(std::string_view kind, std::string_view locale, const CalendarZone& calendar) {
  std::string out(kind);
  out += '|';
  out += locale;
  out += '|';
  out += calendar.identifier();
  return out;
}

DateFormatter fromTemplate(std::string_view kind, std::string_view dateTemplate, std::string_view locale,
                           const CalendarZone& calendar) {
  return cache().get(key(kind, locale, calendar), [&] {
    return DateFormatter::fromTemplate(dateTemplate, locale, calendar.identifier());
  });
}

DateFormatter fromStyles(std::string_view kind, DateStyle date, DateStyle time, bool relative, std::string_view locale,
                         const CalendarZone& calendar) {
  return cache().get(key(kind, locale, calendar), [&] {
    return DateFormatter::fromStyles(date, time, locale, calendar.identifier(), relative);
  });
}

Date systemNow() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return Date::fromUnixSeconds(std::chrono::duration<double>(since).count());
}

// The relative word (today, yesterday) as if `now` were the present: the
// moment is moved by the days between `now` and the actual present, since
// the relative formatter judges against the system clock.
std::string relativeDayWord(Date date, Date now, std::string_view locale, const CalendarZone& calendar) {
  // With `now` on 10 March and the system clock on 15 March the shift is 5, so 9 March becomes 14
  // March and the formatter says yesterday.
  const std::int64_t shift = calendar.dayDistance(now, systemNow());
  const Date shifted = calendar.addingDays(date, shift);
  return fromStyles("relfull", DateStyle::fullStyle, DateStyle::none, true, locale, calendar).format(shifted);
}

std::string shortDate(Date date, Date now, std::string_view locale, const CalendarZone& calendar) {
  // Years are compared in the calendar's zone, because a moment near New Year can fall in
  // different years in different zones. For 20 December 2023 seen from 5 January 2024 the texts
  // differ, so the label includes the year.
  const auto year = cache().get(key("year", "en_US_POSIX", calendar), [&] {
    return DateFormatter::fromPattern("y", "en_US_POSIX", calendar.identifier());
  });
  const bool sameYear = year.format(date) == year.format(now);
  return sameYear ? fromTemplate("MMMd", "MMMd", locale, calendar).format(date)
                  : fromTemplate("yMMMd", "yMMMd", locale, calendar).format(date);
}

}  // namespace

std::string text(TolmTimeForm form, Date date, Date now, const CalendarZone& calendar, std::string_view locale) {
  switch (form) {
    case TolmTimeForm::fixedClock: {
      const auto formatter = cache().get(key("fixed", "en_US_POSIX", calendar), [&] {
        return DateFormatter::fromPattern("HH:mm", "en_US_POSIX", calendar.identifier());
      });
      return formatter.format(date);
    }
    case TolmTimeForm::turnMoment: {
      const std::string time =
          fromStyles("time", DateStyle::none, DateStyle::shortStyle, false, locale, calendar).format(date);
      if (calendar.isSameDay(date, now)) return time;
      // Positive for past days. Weekday names stop at 6 because 7 days back has the same name as
      // today; older and future moments (-1 for tomorrow) get a date.
      const std::int64_t days = calendar.dayDistance(date, now);
      std::string prefix;
      if (days == 1) {
        prefix = relativeDayWord(date, now, locale, calendar);
      } else if (days >= 2 && days <= 6) {
        prefix = fromTemplate("EEE", "EEE", locale, calendar).format(date);
      } else {
        prefix = shortDate(date, now, locale, calendar);
      }
      return prefix + " " + time;
    }
    case TolmTimeForm::calendarDay: {
      if (calendar.isSameDay(date, now)) return relativeDayWord(date, now, locale, calendar);
      const std::int64_t days = calendar.dayDistance(date, now);
      if (days == 1) return relativeDayWord(date, now, locale, calendar);
      if (days >= 2 && days <= 6) return fromTemplate("EEEE", "EEEE", locale, calendar).format(date);
      return shortDate(date, now, locale, calendar);
    }
    case TolmTimeForm::absoluteDate:
      return fromStyles("abs", DateStyle::mediumStyle, DateStyle::none, false, locale, calendar).format(date);
    // This form and absoluteDateTime build their formatter on each call, so they add nothing to
    // cachedFormatterCount().
    case TolmTimeForm::monthDay:
      return DateFormatter::fromTemplate("MMMd", locale, calendar.identifier()).format(date);
    case TolmTimeForm::absoluteDateTime:
      return DateFormatter::fromStyles(DateStyle::mediumStyle, DateStyle::shortStyle, locale, calendar.identifier())
          .format(date);
    case TolmTimeForm::clock:
      return fromTemplate("clock", "jmm", locale, calendar).format(date);
  }
  return {};
}

bool isDifferentCalendarDay(Date a, Date b, const CalendarZone& calendar) { return !calendar.isSameDay(a, b); }

std::size_t cachedFormatterCount() { return cache().size(); }

}  // namespace varn::domain::TolmTime
