/*
 * Turns dates into localized text and answers calendar-day questions, both through ICU objects
 * held in shared state. The formatter factories validate the zone, build one ICU format and store
 * it with the strings that describe it; the template route first resolves its template to a
 * pattern and then continues through the pattern route. The day calculations run on one calendar
 * per zone, which is set to the date in question under a lock before anything is read from it.
 * Instants cross into ICU as milliseconds and come back as seconds.
 */
#include "support/locale_date.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <limits>
#include <mutex>

#include "support/error.h"
#include "support/icu_util.h"

namespace varn::support {
namespace {

// ICU answers an unrecognized identifier with a zone of this id, not with null, so a null test
// alone would let a misspelt name through.
constexpr std::string_view kUnknownZoneId = "Etc/Unknown";

// Returns null for an unknown or empty identifier; the caller owns the zone otherwise.
std::unique_ptr<icu::TimeZone> findZone(std::string_view identifier) {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(toIcu(identifier)));
  if (!zone) throw std::bad_alloc();
  icu::UnicodeString id;
  zone->getID(id);
  if (identifier.empty() || fromIcu(id) == kUnknownZoneId) return nullptr;
  return zone;
}

std::unique_ptr<icu::TimeZone> requireZone(std::string_view identifier) {
  auto zone = findZone(identifier);
  if (!zone) raise(LocaleDateError::unknownTimeZone, std::string(identifier));
  return zone;
}

// An identifier ICU cannot parse yields a bogus locale, which is replaced by the root locale, so a
// bad locale never fails a factory here.
icu::Locale makeLocale(std::string_view identifier) {
  icu::Locale locale = icu::Locale::createFromName(std::string(identifier).c_str());
  return locale.isBogus() ? icu::Locale::getRoot() : locale;
}

// UDate counts milliseconds from the same 1970 epoch: 1.5 s becomes 1500.0.
UDate toUDate(Date date) { return date.unixSeconds() * 1000.0; }

Date fromUDate(UDate millis) { return Date::fromUnixSeconds(millis / 1000.0); }

icu::DateFormat::EStyle icuStyle(DateStyle style) {
  switch (style) {
    case DateStyle::none: return icu::DateFormat::kNone;
    case DateStyle::shortStyle: return icu::DateFormat::kShort;
    case DateStyle::mediumStyle: return icu::DateFormat::kMedium;
    case DateStyle::longStyle: return icu::DateFormat::kLong;
    case DateStyle::fullStyle: return icu::DateFormat::kFull;
  }
  return icu::DateFormat::kNone;
}

// Gives an empty string for a format that is not a SimpleDateFormat, since only that class exposes
// a pattern.
std::string patternOf(const icu::DateFormat& format) {
  const auto* simple = dynamic_cast<const icu::SimpleDateFormat*>(&format);
  if (!simple) return {};
  icu::UnicodeString pattern;
  simple->toPattern(pattern);
  return fromIcu(pattern);
}

}  // namespace

// The strings are filled in before a formatter receives the state and not changed afterwards, so
// the accessors read them without the lock.
struct DateFormatter::State {
  std::string pattern;
  std::string locale;
  std::string timeZone;
  std::mutex mutex;  // guards `format`: ICU formatters are not thread-safe
  std::unique_ptr<icu::DateFormat> format;
};

DateFormatter DateFormatter::fromPattern(std::string_view pattern, std::string_view locale, std::string_view timeZone) {
  if (pattern.empty()) raise(LocaleDateError::invalidPattern, "empty pattern");
  auto zone = requireZone(timeZone);
  UErrorCode status = U_ZERO_ERROR;
  auto format = std::make_unique<icu::SimpleDateFormat>(toIcu(pattern), makeLocale(locale), status);
  if (U_FAILURE(status)) raise(LocaleDateError::invalidPattern, std::string(pattern));
  // The format takes ownership of the zone, hence `release()`.
  format->adoptTimeZone(zone.release());
  auto state = std::make_shared<State>();
  state->pattern = patternOf(*format);
  // Locale and zone are kept as the caller spelled them, not as ICU resolved them.
  state->locale = std::string(locale);
  state->timeZone = std::string(timeZone);
  state->format = std::move(format);
  return DateFormatter(std::move(state));
}

DateFormatter DateFormatter::fromTemplate(std::string_view dateTemplate, std::string_view locale,
                                          std::string_view timeZone) {
  if (dateTemplate.empty()) raise(LocaleDateError::invalidPattern, "empty template");
  // The zone found here is discarded, as `fromPattern` looks it up again; the call makes an
  // unknown zone fail before the generator is built.
  requireZone(timeZone);
  const icu::Locale icuLocale = makeLocale(locale);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(icuLocale, status));
  checkIcu(status, "date pattern generator");
  const icu::UnicodeString best = generator->getBestPattern(toIcu(dateTemplate), status);
  if (U_FAILURE(status) || best.isEmpty()) raise(LocaleDateError::invalidPattern, std::string(dateTemplate));
  return fromPattern(fromIcu(best), locale, timeZone);
}

DateFormatter DateFormatter::fromStyles(DateStyle dateStyle, DateStyle timeStyle, std::string_view locale,
                                        std::string_view timeZone, bool relative) {
  if (dateStyle == DateStyle::none && timeStyle == DateStyle::none) {
    raise(LocaleDateError::invalidPattern, "no date or time style");
  }
  auto zone = requireZone(timeZone);
  const icu::Locale icuLocale = makeLocale(locale);
  const auto date = icuStyle(dateStyle);
  const auto time = icuStyle(timeStyle);
  // The relative formatter is no SimpleDateFormat; its pattern is that of the
  // plain formatter of the same styles.
  std::unique_ptr<icu::DateFormat> plain(icu::DateFormat::createDateTimeInstance(date, time, icuLocale));
  if (!plain) raise(LocaleDateError::invalidPattern, "styles");
  std::unique_ptr<icu::DateFormat> format;
  // kNone is -1, so or-ing in the relative bit would leave it -1; without a date style the plain
  // format is used. For a short date the flag gives 3 | 128 = 131.
  if (relative && dateStyle != DateStyle::none) {
    const auto relativeDate = static_cast<icu::DateFormat::EStyle>(date | icu::DateFormat::kRelative);
    format.reset(icu::DateFormat::createDateTimeInstance(relativeDate, time, icuLocale));
    if (!format) raise(LocaleDateError::invalidPattern, "relative styles");
    // A label starts with the day word: "Today", not "today".
    UErrorCode status = U_ZERO_ERROR;
    format->setContext(UDISPCTX_CAPITALIZATION_FOR_BEGINNING_OF_SENTENCE, status);
    checkIcu(status, "capitalization context");
  }
  auto state = std::make_shared<State>();
  // Must be read before `plain` is moved from below.
  state->pattern = patternOf(*plain);
  state->locale = std::string(locale);
  state->timeZone = std::string(timeZone);
  state->format = format ? std::move(format) : std::move(plain);
  // Set after the choice between the two formats, so that whichever was kept gets the requested
  // zone.
  state->format->adoptTimeZone(zone.release());
  return DateFormatter(std::move(state));
}

const std::string& DateFormatter::pattern() const { return state_->pattern; }

const std::string& DateFormatter::locale() const { return state_->locale; }

const std::string& DateFormatter::timeZone() const { return state_->timeZone; }

std::string DateFormatter::format(Date date) const {
  icu::UnicodeString out;
  {
    // The lock covers only the ICU call; `out` is local, so its conversion can run outside.
    std::lock_guard lock(state_->mutex);
    state_->format->format(toUDate(date), out);
  }
  return fromIcu(out);
}

std::string formatDatePattern(Date date, std::string_view pattern, std::string_view locale,
                              std::string_view timeZone) {
  return DateFormatter::fromPattern(pattern, locale, timeZone).format(date);
}

std::string currentTimeZoneId() {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
  if (!zone) return "UTC";
  icu::UnicodeString id;
  zone->getID(id);
  std::string text = fromIcu(id);
  // `findZone` refuses both of these values, so returning them would make a formatter or calendar
  // built from the result throw.
  if (text.empty() || text == kUnknownZoneId) return "UTC";
  return text;
}

// Applies the same test as the factories and `CalendarZone`; an empty identifier is unknown.
bool isKnownTimeZone(std::string_view timeZone) { return findZone(timeZone) != nullptr; }

struct CalendarZone::State {
  std::string identifier;
  std::mutex mutex;  // guards `calendar`, whose fields every call changes
  std::unique_ptr<icu::Calendar> calendar;

  // Runs `f` on the calendar set to `date`.
  template <class F>
  auto at(Date date, F&& f) {
    std::lock_guard lock(mutex);
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(toUDate(date), status);
    checkIcu(status, "calendar time");
    return f(*calendar);
  }

  // A running day number that changes at local midnight in the calendar's zone, so days can be
  // subtracted across months and years.
  int32_t julianDay(Date date) {
    return at(date, [](icu::Calendar& calendar) {
      UErrorCode status = U_ZERO_ERROR;
      const int32_t day = calendar.get(UCAL_JULIAN_DAY, status);
      checkIcu(status, "calendar day");
      return day;
    });
  }
};

CalendarZone::CalendarZone(std::string_view timeZone) : state_(std::make_shared<State>()) {
  auto zone = requireZone(timeZone);
  UErrorCode status = U_ZERO_ERROR;
  // The calendar adopts the zone. The locale is fixed so that the host's default plays no part.
  state_->calendar = std::make_unique<icu::GregorianCalendar>(zone.release(), icu::Locale("en_US_POSIX"), status);
  checkIcu(status, "calendar");
  state_->identifier = std::string(timeZone);
}

const std::string& CalendarZone::identifier() const { return state_->identifier; }

Date CalendarZone::startOfDay(Date date) const {
  return state_->at(date, [](icu::Calendar& calendar) {
    // HOUR_OF_DAY is the 24-hour field; the 12-hour one would leave an afternoon date at noon.
    // 14:25:30.250 becomes 00:00:00.000, and `getTime` recomputes the instant from the changed
    // fields.
    calendar.set(UCAL_HOUR_OF_DAY, 0);
    calendar.set(UCAL_MINUTE, 0);
    calendar.set(UCAL_SECOND, 0);
    calendar.set(UCAL_MILLISECOND, 0);
    UErrorCode status = U_ZERO_ERROR;
    const UDate start = calendar.getTime(status);
    checkIcu(status, "start of day");
    return fromUDate(start);
  });
}

std::int64_t CalendarZone::dayDistance(Date from, Date to) const {
  // Counts midnights crossed, not elapsed hours: 23:30 to 00:30 the next day is 1. Widening before
  // the subtraction keeps it from overflowing 32 bits. The two lookups lock one after the other,
  // never nested.
  return static_cast<std::int64_t>(state_->julianDay(to)) - state_->julianDay(from);
}

bool CalendarZone::isSameDay(Date a, Date b) const { return state_->julianDay(a) == state_->julianDay(b); }

Date CalendarZone::addingDays(Date date, std::int64_t days) const {
  // ICU takes a 32-bit amount; a larger count is clamped instead of wrapping, so 3,000,000,000
  // becomes 2,147,483,647.
  const auto amount = static_cast<int32_t>(std::clamp<std::int64_t>(days, std::numeric_limits<int32_t>::min(),
                                                                    std::numeric_limits<int32_t>::max()));
  return state_->at(date, [amount](icu::Calendar& calendar) {
    UErrorCode status = U_ZERO_ERROR;
    calendar.add(UCAL_DATE, amount, status);
    const UDate moved = calendar.getTime(status);
    // One check covers both calls, because ICU functions do nothing when handed a status that
    // already holds a failure.
    checkIcu(status, "adding days");
    return fromUDate(moved);
  });
}

}  // namespace varn::support
