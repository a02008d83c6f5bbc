#pragma once
// Points in time.
//
// A `Date` is a point in wall-clock time: seconds since 2001-01-01T00:00:00Z in
// a double, as the original platform keeps it, so stored numbers round-trip
// exactly. Its text and JSON forms belong to the document that carries it (see
// `DateForm` in support/json.h): ISO 8601 UTC with whole seconds, ISO 8601 with
// milliseconds, or the number of seconds since 2001.
//
// Monotonic instants are `Instant` (support/clock.h), never a `Date`.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varn::support {

struct Date {
  // 978307200 seconds lie between the Unix epoch and 2001-01-01T00:00:00Z.
  static constexpr double kUnixToReference = 978307200.0;

  double secondsSince2001 = 0;

  static constexpr Date fromUnixSeconds(double unix) { return Date{unix - kUnixToReference}; }
  constexpr double unixSeconds() const { return secondsSince2001 + kUnixToReference; }

  constexpr Date addingSeconds(double seconds) const { return Date{secondsSince2001 + seconds}; }
  constexpr double secondsSince(Date other) const { return secondsSince2001 - other.secondsSince2001; }

  friend constexpr auto operator<=>(const Date&, const Date&) = default;
  friend constexpr bool operator==(const Date&, const Date&) = default;
};

// Calendar fields of a date in UTC (proleptic Gregorian).
struct UtcFields {
  int year = 2001;
  int month = 1;   // 1...12
  int day = 1;     // 1...31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  friend bool operator==(const UtcFields&, const UtcFields&) = default;
};

// Floors to the millisecond, after rounding to the microsecond (so that a
// time read from text gives back its own millisecond).
UtcFields utcFields(Date date);
Date dateFromUtcFields(const UtcFields& fields);

// "2024-05-01T12:34:56Z", or with `milliseconds` "2024-05-01T12:34:56.789Z".
// The second (or millisecond) is floored, never rounded up.
std::string formatIso8601(Date date, bool milliseconds = false);
// The same text in a buffer of its own, for writers that append it to a text
// of theirs without making a string first.
struct Iso8601Text {
  char chars[40];
  std::size_t size = 0;
  std::string_view view() const { return {chars, size}; }
};
Iso8601Text iso8601Text(Date date, bool milliseconds = false);

// Reads "yyyy-MM-ddTHH:mm:ss" with an optional fraction (when `allowFraction`)
// and a zone of "Z" or "+hh:mm"/"-hh:mm". No value for anything else.
std::optional<Date> parseIso8601(std::string_view text, bool allowFraction = true);

}  // namespace varn::support
