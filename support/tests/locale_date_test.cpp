/*
 * Checks date formatting by locale and time zone, and calendar arithmetic in a zone. Most cases
 * format or compare kEvening, one fixed instant whose expected texts were worked out per locale
 * and zone, so they do not depend on the machine. The exceptions are the relative day word, which
 * reads the system clock, and the last test, which changes the process's TZ variable and puts it
 * back.
 */
#include "support/locale_date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>

#include "support/error.h"
#include "support/tests/expect_raises.h"

namespace varn::support {
namespace locale_date_test {

// 2024-05-01T19:05:00Z, a Wednesday; 21:05 in Berlin (summer time).
const Date kEvening = dateFromUtcFields({2024, 5, 1, 19, 5, 0, 0});
const std::string kNarrowSpace = "\xE2\x80\xAF";  // before AM/PM in recent CLDR

TEST(DateFormatter, TemplateDependsOnLocaleAndZone) {
  struct Case {
    std::string dateTemplate, locale, zone, pattern, label;
  } cases[] = {
      {"jmm", "en_US", "UTC", "h:mm" + kNarrowSpace + "a", "7:05" + kNarrowSpace + "PM"},
      {"jmm", "en_US", "Europe/Berlin", "h:mm" + kNarrowSpace + "a", "9:05" + kNarrowSpace + "PM"},
      {"jmm", "de_DE", "UTC", "HH:mm", "19:05"},
      {"jmm", "de_DE", "Europe/Berlin", "HH:mm", "21:05"},
      {"MMMd", "en_US", "UTC", "MMM d", "May 1"},
      {"MMMd", "de_DE", "UTC", "d. MMM", "1. Mai"},
      {"MMMd", "en_US", "Asia/Tokyo", "MMM d", "May 2"},  // already the next day there
      {"EEEE", "de_DE", "UTC", "cccc", "Mittwoch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dateTemplate + " " + c.locale + " " + c.zone);
    const auto formatter = DateFormatter::fromTemplate(c.dateTemplate, c.locale, c.zone);
    EXPECT_EQ(formatter.pattern(), c.pattern);
    EXPECT_EQ(formatter.format(kEvening), c.label);
    EXPECT_EQ(formatter.locale(), c.locale);
    EXPECT_EQ(formatter.timeZone(), c.zone);
  }
}

TEST(DateFormatter, FixedPatternsAndStyles) {
  // With no locale or zone given, the expected text is in UTC. The next line names New York, four
  // hours behind in May, which turns 19:05 into 15:05.
  EXPECT_EQ(formatDatePattern(kEvening, "yyyyMMdd-HHmmss"), "20240501-190500");
  EXPECT_EQ(formatDatePattern(kEvening, "HH:mm", "de_DE", "America/New_York"), "15:05");
  EXPECT_EQ(DateFormatter::fromStyles(DateStyle::mediumStyle, DateStyle::none, "en_US", "UTC").format(kEvening),
            "May 1, 2024");
  const auto time = DateFormatter::fromStyles(DateStyle::none, DateStyle::shortStyle, "de_DE", "Europe/Berlin");
  EXPECT_EQ(time.format(kEvening), "21:05");
  EXPECT_EQ(time.pattern(), "HH:mm");

  // A relative day word is judged against the system clock.
  const Date now = Date::fromUnixSeconds(static_cast<double>(std::time(nullptr)));
  const auto relative = DateFormatter::fromStyles(DateStyle::fullStyle, DateStyle::none, "en_US", "UTC", true);
  EXPECT_EQ(relative.format(now), "Today");
  // The same formatter falls back to the full style for a date that has no relative word.
  EXPECT_EQ(relative.format(kEvening), "Wednesday, May 1, 2024");
}

TEST(DateFormatter, RefusesUnknownZonesAndEmptyPatterns) {
  auto failsWith = [](auto make, LocaleDateError code) {
    EXPECT_RAISES(code, make()) << "no error";
  };
  failsWith([] { DateFormatter::fromTemplate("jmm", "en_US", "Mars/Olympus"); }, LocaleDateError::unknownTimeZone);
  // An empty zone name is an error, not a request for UTC or the system's zone.
  failsWith([] { DateFormatter::fromPattern("HH", "en_US", ""); }, LocaleDateError::unknownTimeZone);
  failsWith([] { CalendarZone("Nowhere/City"); }, LocaleDateError::unknownTimeZone);
  failsWith([] { DateFormatter::fromPattern("", "en_US", "UTC"); }, LocaleDateError::invalidPattern);
  // With neither a date nor a time style there is nothing to format, which is reported like an
  // empty pattern.
  failsWith([] { DateFormatter::fromStyles(DateStyle::none, DateStyle::none, "en_US", "UTC"); },
            LocaleDateError::invalidPattern);
  EXPECT_TRUE(isKnownTimeZone("Europe/Berlin"));
  // This is the identifier ICU uses for a zone it could not resolve, so it must not count as a
  // known one.
  EXPECT_FALSE(isKnownTimeZone("Etc/Unknown"));
}

TEST(DateFormatter, SharedAcrossThreads) {
  const auto formatter = DateFormatter::fromTemplate("yMMMd jmm", "en_US", "UTC");
  std::vector<Date> dates;
  std::vector<std::string> expected;
  for (int t = 0; t < 4; ++t) {
    // Steps of 400 days give each thread a different date, 2024-05-01 and then 2025-06-05, so a
    // text leaking from one thread to another shows up as a mismatch.
    dates.push_back(kEvening.addingSeconds(86400.0 * 400 * t));
    expected.push_back(formatter.format(dates.back()));
  }
  // One counter per thread: no two threads write the same element, and they are read only after
  // the joins, so no lock is needed.
  std::vector<int> wrong(dates.size());
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < dates.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) wrong[t] += formatter.format(dates[t]) != expected[t];
    });
  }
  for (auto& thread : threads) thread.join();
  for (int count : wrong) EXPECT_EQ(count, 0);
  // Makes sure the expected texts differ, since equal ones would hide a mix-up between threads.
  EXPECT_NE(expected[0], expected[1]);
}

TEST(CalendarZone, DaysInAZone) {
  const CalendarZone berlin("Europe/Berlin");
  EXPECT_EQ(berlin.identifier(), "Europe/Berlin");
  // 23:59 and 00:01 of the next day in Berlin.
  const Date lateMay1 = dateFromUtcFields({2024, 5, 1, 21, 59, 0, 0});
  const Date earlyMay2 = dateFromUtcFields({2024, 5, 1, 22, 1, 0, 0});
  EXPECT_FALSE(berlin.isSameDay(lateMay1, earlyMay2));
  // Counts calendar days and not spans of 24 hours: these instants are two minutes apart, yet
  // midnight in Berlin lies between them.
  EXPECT_EQ(berlin.dayDistance(lateMay1, earlyMay2), 1);
  EXPECT_EQ(berlin.dayDistance(earlyMay2, lateMay1), -1);
  EXPECT_TRUE(CalendarZone("UTC").isSameDay(lateMay1, earlyMay2));
  EXPECT_TRUE(berlin.isSameDay(dateFromUtcFields({2024, 5, 1, 10, 59, 0, 0}), dateFromUtcFields({2024, 5, 1, 11, 0, 0, 0})));

  // Midnight of 1 May in Berlin, two hours ahead of UTC, is 22:00 UTC on 30 April.
  EXPECT_EQ(berlin.startOfDay(kEvening), dateFromUtcFields({2024, 4, 30, 22, 0, 0, 0}));
  // One day to 1 January, then 31 + 29 + 31 + 30 for the months of a leap year: 122.
  EXPECT_EQ(berlin.dayDistance(dateFromUtcFields({2023, 12, 31, 12, 0, 0, 0}), kEvening), 122);

  // Across the change to summer time a day is 23 hours long.
  const Date march30Noon = dateFromUtcFields({2024, 3, 30, 11, 0, 0, 0});
  // The local hour is kept, not the elapsed time: noon is 11:00 UTC on 30 March and 10:00 UTC on
  // the 31st.
  EXPECT_EQ(berlin.addingDays(march30Noon, 1), dateFromUtcFields({2024, 3, 31, 10, 0, 0, 0}));
  EXPECT_EQ(berlin.addingDays(march30Noon, -1), dateFromUtcFields({2024, 3, 29, 11, 0, 0, 0}));
}

TEST(CurrentTimeZone, FollowsTz) {
  const char* saved = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer from getenv. The pointer itself is then
  // only tested for null, to tell an unset TZ from an empty one.
  const std::string previous = saved ? saved : "";
  ::setenv("TZ", "Asia/Tokyo", 1);
  EXPECT_EQ(currentTimeZoneId(), "Asia/Tokyo");
  if (saved) {
    ::setenv("TZ", previous.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  EXPECT_FALSE(currentTimeZoneId().empty());
}

}  // namespace locale_date_test
}  // namespace varn::support
