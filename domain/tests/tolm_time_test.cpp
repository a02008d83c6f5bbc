/*
 * Pins the text of time labels, mostly against a fixed present, so that results do not shift with
 * the day the tests run. label() fills in UTC, en_US and that present, which leaves a test to name
 * just what it varies; shortTime() supplies the locale's own time text for comparison. The later
 * tests turn to the time zone, to a formatter cache that outlives single calls, and to calls from
 * several threads at once.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "domain/tolm_time.h"

namespace varn::domain {
namespace tolm_time_test {

using support::CalendarZone;
using support::Date;
using support::DateFormatter;
using support::DateStyle;

Date utc(int year, int month, int day, int hour, int minute) {
  return support::dateFromUtcFields({year, month, day, hour, minute, 0, 0});
}

const CalendarZone kUtc("UTC");
// Friday 2024-05-10, 21:05 in UTC.
const Date kNow = utc(2024, 5, 10, 21, 5);

// Takes the expected time from the formatter instead of a literal, so the tests do not depend on
// which characters the locale data puts before AM or PM.
std::string shortTime(Date date, const char* zone = "UTC") {
  return DateFormatter::fromStyles(DateStyle::none, DateStyle::shortStyle, "en_US", zone).format(date);
}

std::string label(TolmTimeForm form, Date date, Date now = kNow, const CalendarZone& calendar = kUtc) {
  return TolmTime::text(form, date, now, calendar, "en_US");
}

TEST(TolmTime, FixedClockIsTwentyFourHourEverywhere) {
  EXPECT_EQ(label(TolmTimeForm::fixedClock, kNow), "21:05");
  // The locale must not matter for this form: en_US would prefer a 12-hour clock, and Arabic
  // locales may use other digits.
  EXPECT_EQ(TolmTime::text(TolmTimeForm::fixedClock, kNow, kNow, kUtc, "de_DE"), "21:05");
  EXPECT_EQ(TolmTime::text(TolmTimeForm::fixedClock, kNow, kNow, kUtc, "ar_EG"), "21:05");
}

// The wording follows the distance in calendar days: the same day gives the time alone, one day
// back "Yesterday", three back the weekday, ten back month and day, and another year adds the
// year. A future day gets month and day even when it is tomorrow.
TEST(TolmTime, TurnMoment) {
  const Date earlierToday = utc(2024, 5, 10, 8, 30);
  EXPECT_EQ(label(TolmTimeForm::turnMoment, earlierToday), shortTime(earlierToday));
  const Date yesterday = utc(2024, 5, 9, 21, 5);
  EXPECT_EQ(label(TolmTimeForm::turnMoment, yesterday), "Yesterday " + shortTime(yesterday));
  const Date threeDaysBefore = utc(2024, 5, 7, 21, 5);
  EXPECT_EQ(label(TolmTimeForm::turnMoment, threeDaysBefore), "Tue " + shortTime(threeDaysBefore));
  const Date tenDaysBefore = utc(2024, 4, 30, 21, 5);
  EXPECT_EQ(label(TolmTimeForm::turnMoment, tenDaysBefore), "Apr 30 " + shortTime(tenDaysBefore));
  const Date lastYear = utc(2023, 4, 30, 21, 5);
  EXPECT_EQ(label(TolmTimeForm::turnMoment, lastYear), "Apr 30, 2023 " + shortTime(lastYear));
  const Date tomorrow = utc(2024, 5, 11, 9, 0);
  EXPECT_EQ(label(TolmTimeForm::turnMoment, tomorrow), "May 11 " + shortTime(tomorrow));
}

TEST(TolmTime, CalendarDay) {
  EXPECT_EQ(label(TolmTimeForm::calendarDay, utc(2024, 5, 10, 1, 0)), "Today");
  // 23:59 is just 21 hours and 6 minutes before the present, yet it counts as yesterday because
  // days are compared, not hours.
  EXPECT_EQ(label(TolmTimeForm::calendarDay, utc(2024, 5, 9, 23, 59)), "Yesterday");
  EXPECT_EQ(label(TolmTimeForm::calendarDay, utc(2024, 5, 5, 12, 0)), "Sunday");
  EXPECT_EQ(label(TolmTimeForm::calendarDay, utc(2024, 5, 12, 12, 0)), "May 12");
  // "Now" one day after the actual present: the actual present's day is yesterday.
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const Date actual = Date::fromUnixSeconds(std::chrono::duration<double>(since).count());
  // Code that asked the system clock instead of using the present it was given would answer
  // "Today" here.
  EXPECT_EQ(TolmTime::text(TolmTimeForm::calendarDay, actual, kUtc.addingDays(actual, 1), kUtc, "en_US"), "Yesterday");
}

TEST(TolmTime, OtherForms) {
  EXPECT_EQ(label(TolmTimeForm::absoluteDate, kNow), "May 10, 2024");
  EXPECT_EQ(label(TolmTimeForm::monthDay, kNow), "May 10");
  EXPECT_NE(label(TolmTimeForm::absoluteDateTime, kNow).find("May 10, 2024"), std::string::npos);
  EXPECT_EQ(label(TolmTimeForm::clock, kNow), shortTime(kNow));
  EXPECT_EQ(TolmTime::text(TolmTimeForm::clock, kNow, kNow, kUtc, "de_DE"), "21:05");
}

// Every label is written in the calendar's zone, whatever zone an earlier
// call used and whatever the process's own zone is.
TEST(TolmTime, LabelsFollowTheCalendarsZone) {
  const CalendarZone tokyo("Asia/Tokyo");  // UTC+9: 21:05 UTC is 06:05 the next day
  EXPECT_EQ(label(TolmTimeForm::fixedClock, kNow), "21:05");
  EXPECT_EQ(label(TolmTimeForm::fixedClock, kNow, kNow, tokyo), "06:05");
  // The present is read in Tokyo too, so both fall on the same day there and the time stands
  // alone.
  EXPECT_EQ(label(TolmTimeForm::turnMoment, kNow, kNow, tokyo), shortTime(kNow, "Asia/Tokyo"));
  EXPECT_EQ(label(TolmTimeForm::absoluteDate, kNow, kNow, tokyo), "May 11, 2024");
  EXPECT_EQ(label(TolmTimeForm::monthDay, kNow, kNow, tokyo), "May 11");
  // Three days before in Tokyo is Wednesday 2024-05-08 06:05.
  EXPECT_EQ(label(TolmTimeForm::turnMoment, utc(2024, 5, 7, 21, 5), kNow, tokyo),
            "Wed " + shortTime(kNow, "Asia/Tokyo"));

  // The cache may already hold formatters from earlier calls, so its growth is measured, not its
  // size. The +2 needs both zones to be new to the cache for this form.
  const auto before = TolmTime::cachedFormatterCount();
  const CalendarZone berlin("Europe/Berlin");
  const CalendarZone newYork("America/New_York");
  const auto inBerlin = label(TolmTimeForm::clock, kNow, kNow, berlin);
  const auto inNewYork = label(TolmTimeForm::clock, kNow, kNow, newYork);
  EXPECT_EQ(TolmTime::cachedFormatterCount(), before + 2);
  EXPECT_NE(inBerlin, inNewYork);
  EXPECT_EQ(label(TolmTimeForm::clock, kNow, kNow, berlin), inBerlin);
  EXPECT_EQ(TolmTime::cachedFormatterCount(), before + 2);
}

// The cache and its formatters are shared by every thread.
TEST(TolmTime, LabelsFromManyThreadsAgree) {
  const std::vector<CalendarZone> zones{kUtc, CalendarZone("Asia/Tokyo"), CalendarZone("Europe/Berlin"),
                                        CalendarZone("America/Los_Angeles")};
  const std::vector<TolmTimeForm> forms{TolmTimeForm::fixedClock, TolmTimeForm::turnMoment, TolmTimeForm::calendarDay,
                                        TolmTimeForm::absoluteDate, TolmTimeForm::clock};
  // The expected labels are made on one thread first. The threads walk zones and forms in the same
  // order, so index i runs from 0 to 19 and matches.
  std::vector<std::string> expected;
  for (const auto& zone : zones) {
    for (auto form : forms) expected.push_back(label(form, utc(2024, 5, 7, 21, 5), kNow, zone));
  }
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it. Each thread then writes to its
    // own slot of mismatches, so the counters need no lock.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        std::size_t i = 0;
        for (const auto& zone : zones) {
          for (auto form : forms) {
            if (label(form, utc(2024, 5, 7, 21, 5), kNow, zone) != expected[i]) ++mismatches[t];
            ++i;
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(TolmTime, DifferentCalendarDay) {
  EXPECT_FALSE(TolmTime::isDifferentCalendarDay(utc(2024, 5, 10, 11, 59), utc(2024, 5, 10, 12, 0), kUtc));
  // Two minutes apart, but across midnight.
  EXPECT_TRUE(TolmTime::isDifferentCalendarDay(utc(2024, 5, 10, 23, 59), utc(2024, 5, 11, 0, 1), kUtc));
}

}  // namespace tolm_time_test
}  // namespace varn::domain
