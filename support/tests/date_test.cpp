#include "support/date.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <cmath>
#include <string>

namespace varn::support {
namespace date_test {

TEST(Date, Iso8601FormsFloorAndRoundTrip) {
  struct Case {
    double since2001;
    const char* seconds;
    const char* millis;
  };
  const Case cases[] = {
      {0, "2001-01-01T00:00:00Z", "2001-01-01T00:00:00.000Z"},
      {-978307200, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000Z"},
      {0.9999, "2001-01-01T00:00:00Z", "2001-01-01T00:00:00.999Z"},
      {-0.5, "2000-12-31T23:59:59Z", "2000-12-31T23:59:59.500Z"},
      {736214400.25, "2024-05-01T00:00:00Z", "2024-05-01T00:00:00.250Z"},
      {5000000000.0 + 0.001, "2159-06-12T08:53:20Z", "2159-06-12T08:53:20.001Z"},
      {-31614692032.992, "0999-03-04T05:06:07Z", "0999-03-04T05:06:07.008Z"},
      {252423993599.999, "9999-12-31T23:59:59Z", "9999-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) {
    const Date date{c.since2001};
    EXPECT_EQ(formatIso8601(date), c.seconds);
    EXPECT_EQ(formatIso8601(date, true), c.millis);
    EXPECT_EQ(parseIso8601(c.seconds)->secondsSince2001, std::floor(c.since2001));
    EXPECT_NEAR(parseIso8601(c.millis)->secondsSince2001, c.since2001, 0.001);
  }
  // Past four digits of year the text only grows.
  EXPECT_EQ(formatIso8601(Date{252423993600.0}, true), "10000-01-01T00:00:00.000Z");
}

// Every field at its width, with the digits that pad and carry: one and two
// digit values, the largest of each field, and years of one to four digits.
TEST(Date, Iso8601WritesEveryFieldAtItsWidth) {
  struct Case {
    double since2001;
    const char* millis;
  };
  const Case cases[] = {
      {-63113904000.0, "0001-01-01T00:00:00.000Z"},
      {-62839723851.0 + 0.009, "0009-09-09T09:09:09.009Z"},
      {-62805505790.0 + 0.010, "0010-10-10T10:10:10.010Z"},
      {-59989766401.0 + 0.099, "0099-12-31T23:59:59.099Z"},
      {-59984711999.0 + 0.100, "0100-02-28T12:00:01.100Z"},
      {-34315810.0 + 0.990, "1999-11-30T19:49:50.990Z"},
      {-26450960.0 + 0.909, "2000-02-29T20:30:40.909Z"},
      {73228928523.0 + 0.456, "4321-07-15T01:02:03.456Z"},
  };
  for (const auto& c : cases) {
    const Date date{c.since2001};
    EXPECT_EQ(formatIso8601(date, true), c.millis);
    EXPECT_EQ(formatIso8601(date), std::string(c.millis, 19) + "Z");
    EXPECT_EQ(iso8601Text(date, true).view(), c.millis);
  }
}

// Every millisecond read from text formats back to the same text: a time
// read as a double may fall a hair below its millisecond (".002" as
// 0.00199999...), which flooring alone turned into ".001"; far from 1970
// the hair is wider than a microsecond.
TEST(Date, EveryMillisecondReadFromTextFormatsBackTheSame) {
  for (const char* second : {"2024-05-01T12:34:56", "2001-01-01T00:00:00", "2159-06-12T08:53:20",
                             "6837-09-10T05:19:09", "9999-12-31T23:59:59", "0000-01-01T00:00:00"}) {
    for (int ms = 0; ms < 1000; ++ms) {
      char text[40];
      std::snprintf(text, sizeof text, "%s.%03dZ", second, ms);
      const auto date = parseIso8601(text);
      ASSERT_TRUE(date) << text;
      EXPECT_EQ(formatIso8601(*date, true), text);
    }
  }
}

TEST(Date, ParseAcceptsOffsetsAndRefusesMalformedText) {
  EXPECT_EQ(parseIso8601("2001-01-01T02:00:00+02:00"), Date{0});
  EXPECT_EQ(parseIso8601("2000-12-31T23:00:00-01:00"), Date{0});
  EXPECT_EQ(parseIso8601("2024-02-29T00:00:00Z")->secondsSince2001, 730857600);
  for (const char* bad : {"", "2001-01-01", "2001-01-01T00:00:00", "2001-01-01 00:00:00Z", "2001-13-01T00:00:00Z",
                          "2023-02-29T00:00:00Z", "2001-01-01T24:00:00Z", "2001-01-01T00:00:00.Z",
                          "2001-01-01T00:00:00Zjunk", "2001-01-01T00:00:00+0200", "+2001-01-01T00:00:00Z"}) {
    EXPECT_EQ(parseIso8601(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(parseIso8601("2001-01-01T00:00:00.5Z", false), std::nullopt);
}

}  // namespace date_test
}  // namespace varn::support
