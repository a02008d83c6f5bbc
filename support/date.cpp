#include "support/date.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace varn::support {
namespace {

// Days from 1970-01-01 to a civil date, and back (Howard Hinnant's algorithms).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

// "00" to "99", two characters each.
constexpr char kDigitPairs[] =
    "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546474849"
    "5051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";

bool readDigits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  out = value;
  return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// Inlined into the formatter: the receipt's date is written on every reply.
[[gnu::always_inline]] inline UtcFields fieldsOf(Date date) {
  // A time read from text lies within a few units of the last place of its
  // double around its millisecond, and may fall just below it (".002" read
  // as 0.00199999...), which would format one millisecond early: a value
  // that close below a whole millisecond counts as it. Near today that is
  // half a microsecond; far from 1970 a double's last place grows past a
  // microsecond, and eight of its units are taken instead.
  const double exactMillis = date.unixSeconds() * 1000.0;
  const double slack = std::max(0.0005, std::fabs(exactMillis) * 0x1p-49);
  double unixMillis = std::floor(exactMillis);
  if (exactMillis - unixMillis >= 1.0 - slack) unixMillis += 1.0;
  const auto totalMillis = static_cast<std::int64_t>(unixMillis);
  std::int64_t days = totalMillis / 86'400'000;
  std::int64_t rem = totalMillis % 86'400'000;
  if (rem < 0) {
    rem += 86'400'000;
    --days;
  }
  UtcFields f;
  civilFromDays(days, f.year, f.month, f.day);
  f.hour = static_cast<int>(rem / 3'600'000);
  f.minute = static_cast<int>(rem / 60'000 % 60);
  f.second = static_cast<int>(rem / 1000 % 60);
  f.millisecond = static_cast<int>(rem % 1000);
  return f;
}

}  // namespace

UtcFields utcFields(Date date) { return fieldsOf(date); }

Date dateFromUtcFields(const UtcFields& f) {
  const std::int64_t days = daysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day));
  const double unix = static_cast<double>(days) * 86400.0 + f.hour * 3600.0 + f.minute * 60.0 + f.second +
                      f.millisecond / 1000.0;
  return Date::fromUnixSeconds(unix);
}

std::string formatIso8601(Date date, bool milliseconds) { return std::string(iso8601Text(date, milliseconds).view()); }

Iso8601Text iso8601Text(Date date, bool milliseconds) {
  const UtcFields f = fieldsOf(date);
  Iso8601Text out;
  if (f.year < 0 || f.year > 9999) {
    // Outside four digits: printf's widths say what such a year looks like.
    const int written =
        milliseconds ? std::snprintf(out.chars, sizeof out.chars, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", f.year,
                                     f.month, f.day, f.hour, f.minute, f.second, f.millisecond)
                     : std::snprintf(out.chars, sizeof out.chars, "%04d-%02d-%02dT%02d:%02d:%02dZ", f.year, f.month,
                                     f.day, f.hour, f.minute, f.second);
    out.size = written < 0 ? 0 : std::min(static_cast<std::size_t>(written), sizeof out.chars - 1);
    return out;
  }
  // Written two digits at a time from a table: every reply carries a date or
  // two, and snprintf cost a tenth of a receipt's encoding.
  char* text = out.chars;
  const auto pair = [text](std::size_t at, int value) {
    text[at] = kDigitPairs[2 * value];
    text[at + 1] = kDigitPairs[2 * value + 1];
  };
  pair(0, f.year / 100);
  pair(2, f.year % 100);
  text[4] = '-';
  pair(5, f.month);
  text[7] = '-';
  pair(8, f.day);
  text[10] = 'T';
  pair(11, f.hour);
  text[13] = ':';
  pair(14, f.minute);
  text[16] = ':';
  pair(17, f.second);
  if (!milliseconds) {
    text[19] = 'Z';
    out.size = 20;
    return out;
  }
  text[19] = '.';
  text[20] = static_cast<char>('0' + f.millisecond / 100);
  pair(21, f.millisecond % 100);
  text[23] = 'Z';
  out.size = 24;
  return out;
}

std::optional<Date> parseIso8601(std::string_view text, bool allowFraction) {
  std::size_t pos = 0;
  UtcFields f;
  if (!readDigits(text, pos, 4, f.year) || !expect(text, pos, '-') || !readDigits(text, pos, 2, f.month) ||
      !expect(text, pos, '-') || !readDigits(text, pos, 2, f.day) || !expect(text, pos, 'T') ||
      !readDigits(text, pos, 2, f.hour) || !expect(text, pos, ':') || !readDigits(text, pos, 2, f.minute) ||
      !expect(text, pos, ':') || !readDigits(text, pos, 2, f.second)) {
    return std::nullopt;
  }
  static constexpr int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > kDaysInMonth[f.month - 1] || f.hour > 23 ||
      f.minute > 59 || f.second > 59) {
    return std::nullopt;
  }
  const bool leap = (f.year % 4 == 0 && f.year % 100 != 0) || f.year % 400 == 0;
  if (f.month == 2 && f.day == 29 && !leap) return std::nullopt;

  double fraction = 0;
  if (pos < text.size() && text[pos] == '.') {
    if (!allowFraction) return std::nullopt;
    ++pos;
    double scale = 0.1;
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      fraction += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  int offsetSeconds = 0;
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos] == '+' ? 1 : -1;
    ++pos;
    int hours = 0;
    int minutes = 0;
    if (!readDigits(text, pos, 2, hours) || !expect(text, pos, ':') || !readDigits(text, pos, 2, minutes) ||
        hours > 23 || minutes > 59) {
      return std::nullopt;
    }
    offsetSeconds = sign * (hours * 3600 + minutes * 60);
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  Date date = dateFromUtcFields(f);
  return Date{date.secondsSince2001 + fraction - offsetSeconds};
}

}  // namespace varn::support
