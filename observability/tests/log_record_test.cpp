/*
 * Pins the JSON line that LogRecord::jsonLine writes, as raw text where order and escaping matter
 * and through support::parseJson where the decoded value is enough. record() supplies a small
 * record that tests change member by member before rendering it. The cases cover what happens to
 * text on its way into the line: the home path is replaced, long text cut, invalid UTF-8 replaced
 * and controls escaped, with redaction coming before the cut. The last test ties down the names
 * and the order of LogLevel.
 */
#include <gtest/gtest.h>

#include "observability/log_record.h"
#include "observability/tests/test_support.h"
#include "support/json_codec.h"
#include "support/utf8.h"

namespace varn::observability {
namespace log_record_test {

using testing::sampleDate;

constexpr std::string_view kNoHome = "";

// The optional members stay unset and the fields empty, so the line holds just ts, level, category
// and message until a test sets more. The time comes from sampleDate(), which lets whole lines be
// compared as text.
LogRecord record(std::string message = "started") {
  return LogRecord{sampleDate(), LogLevel::info, "app.lifecycle", std::move(message), std::nullopt,
                   std::nullopt, std::nullopt, {}};
}

TEST(LogRecordLine, MembersAppearInFixedOrderAndOnlyWhenSet) {
  LogRecord full = record();
  full.level = LogLevel::warning;
  full.corr = "host-1";
  full.event = "connectFailed";
  full.durationMs = -5;
  // b is given before a, yet the expected line has a first. The private value shows only as a
  // placeholder, and the negative duration above is written as it is.
  full.fields = {{"b", public_("x")}, {"a", private_("secret")}};

  LogRecord emptyFields = record();
  // Fields set to an empty list must leave the member out, not write an empty object.
  emptyFields.fields = {};

  struct Case {
    LogRecord record;
    std::string line;
  } cases[] = {
      {record(), R"({"ts":"2026-09-10T05:19:09.223Z","level":"info","category":"app.lifecycle","message":"started"})"},
      {emptyFields,
       R"({"ts":"2026-09-10T05:19:09.223Z","level":"info","category":"app.lifecycle","message":"started"})"},
      {full,
       R"({"ts":"2026-09-10T05:19:09.223Z","level":"warning","category":"app.lifecycle","message":"started",)"
       R"("corr":"host-1","event":"connectFailed","durationMs":-5,"fields":{"a":"<redacted>","b":"x"}})"},
  };
  // Compared as raw text, since a JSON parser would accept the members in another order too.
  for (const Case& c : cases) EXPECT_EQ(c.record.jsonLine(kNoHome), c.line);
}

TEST(LogRecordLine, FieldKeysAreOrderedByTheirCanonicalForms) {
  LogRecord r = record();
  // "e" + U+0301 is canonically U+00E9, so it sorts after "f" although its
  // first byte is smaller; keys are written as given.
  r.fields = {{"\xF0\x9F\x98\x80", public_("4")}, {"\xEF\xBD\x9E", public_("3")}, {"e\xCC\x81", public_("2")},
              {"f", public_("1")}};
  // The keys were given in reverse. U+FF5E must come before U+1F600; ordering by UTF-16 units
  // would turn them round, as the surrogate 0xD83D is less than 0xFF5E.
  EXPECT_TRUE(r.jsonLine(kNoHome).ends_with(
      "\"fields\":{\"f\":\"1\",\"e\xCC\x81\":\"2\",\"\xEF\xBD\x9E\":\"3\",\"\xF0\x9F\x98\x80\":\"4\"}}"));
  // Canonically equal keys are one key.
  r.fields.insert_or_assign("\xC3\xA9", public_("replaced"));
  // The other spelling replaced the value under the stored key; a fifth entry would mean that it
  // was taken for a new key.
  EXPECT_EQ(r.fields.size(), 4u);
}

TEST(LogRecordLine, TimestampIsUtcWithMillisecondsFloored) {
  LogRecord r = record();
  // 0.9 ms more must not move the printed .223 to .224, as rounding to the nearest millisecond
  // would.
  r.ts = support::Date{sampleDate().secondsSince2001 + 0.0009};
  EXPECT_TRUE(r.jsonLine(kNoHome).starts_with(R"({"ts":"2026-09-10T05:19:09.223Z",)"));
}

TEST(LogRecordLine, EscapesControlsInLowerCaseAndLeavesTheRestAlone) {
  struct Case {
    std::string text;
    std::string literal;
  } cases[] = {
      {"", R"("")"},
      {"a\tb", R"("a\tb")"},
      {"\n\r\"\\", R"("\n\r\"\\")"},
      {"\x01", R"("\u0001")"},
      {"\x08", R"("\u0008")"},
      {"\x0c", R"("\u000c")"},
      {"\x1b", R"("\u001b")"},
      {"\x1f", R"("\u001f")"},
      {std::string(1, '\0'), R"("\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 / \xf0\x9f\x98\x80", "\"caf\xc3\xa9 / \xf0\x9f\x98\x80\""},
  };
  for (const Case& c : cases) EXPECT_EQ(LogRecord::jsonString(c.text), c.literal) << c.literal;

  // Every position of a longer text, so no byte slips through unescaped.
  const std::pair<std::string, std::string> specials[] = {
      {"\"", "\\\""}, {"\\", "\\\\"}, {"\x1f", "\\u001f"}, {"\x01", "\\u0001"}, {" ", " "}, {"\xc3\xa9", "\xc3\xa9"}};
  // length counts the special piece as one, so the two-byte character makes a text of length + 1
  // bytes. The space (0x20) lies just above the last escaped control, 0x1f, and must pass
  // unchanged.
  for (std::size_t length = 1; length <= 20; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const auto& [raw, escaped] : specials) {
        const std::string text = std::string(at, 'a') + raw + std::string(length - at - 1, 'b');
        EXPECT_EQ(LogRecord::jsonString(text),
                  "\"" + std::string(at, 'a') + escaped + std::string(length - at - 1, 'b') + "\"");
      }
    }
  }
}

TEST(LogRecordLine, InvalidUtf8BecomesReplacementCharactersSoTheLineStaysJson) {
  // Each stray byte becomes its own U+FFFD: \xff\xfe gives two, and the lead byte \xc3 without its
  // continuation gives one.
  LogRecord r = record("bad \xff\xfe bytes \xc3");
  r.category = "cat\x80";
  r.corr = "\xed\xa0\x80";  // an encoded surrogate
  r.fields = {{"k\xc0", public_("v\xe2\x82")}, {"p", private_("\xff")}};
  const std::string line = r.jsonLine(kNoHome);
  // Looking at the whole line covers corr and the broken field key and value, which are not
  // compared one by one below.
  EXPECT_TRUE(support::isValidUtf8(line));
  const support::Json parsed = support::parseJson(line);
  EXPECT_EQ(parsed["message"], "bad \xef\xbf\xbd\xef\xbf\xbd bytes \xef\xbf\xbd");
  EXPECT_EQ(parsed["category"], "cat\xef\xbf\xbd");
  EXPECT_EQ(parsed["fields"]["p"], "<redacted>");
  // Past a long ASCII run too.
  EXPECT_EQ(LogRecord::jsonString(std::string(17, 'a') + "\xff"), "\"" + std::string(17, 'a') + "\xef\xbf\xbd\"");
}

TEST(LogRecordLine, PublicValuesAreCutAfter2048BytesOnScalarBoundaries) {
  const std::string suffix(LogRecord::truncationSuffix);
  ASSERT_EQ(suffix.size(), 14u);
  const std::string e = "\xc3\xa9";          // 2 bytes
  const std::string euro = "\xe2\x82\xac";   // 3 bytes
  const std::string emoji = "\xf0\x9f\x98\x80";  // 4 bytes
  // 2047 a's and a 2-byte character make 2049 bytes. A cut at 2048 would split the character, so
  // it goes whole and 2047 bytes stay. After 2044 a's a 4-byte character ends exactly at 2048 and
  // is kept, and only the z is dropped. The suffix comes on top of the limit: 2048 + 14 = 2062
  // bytes.
  struct Case {
    std::string value;
    std::string written;
  } cases[] = {
      {std::string(2048, 'a'), std::string(2048, 'a')},
      {std::string(2049, 'a'), std::string(2048, 'a') + suffix},
      {std::string(2047, 'a') + e, std::string(2047, 'a') + suffix},
      {std::string(2046, 'a') + euro, std::string(2046, 'a') + suffix},
      {std::string(2045, 'a') + emoji, std::string(2045, 'a') + suffix},
      {std::string(2044, 'a') + emoji + "z", std::string(2044, 'a') + emoji + suffix},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LogRecord::truncated(c.value), c.written);
    LogRecord r = record();
    r.fields = {{"v", public_(c.value)}};
    EXPECT_EQ(support::parseJson(r.jsonLine(kNoHome))["fields"]["v"], c.written);
  }
  // Keys and private values are never cut, nor a message up to its own cap.
  LogRecord r = record(std::string(5000, 'm'));
  // The private value is replaced whole by its placeholder, so its length leaves no trace in the
  // line.
  r.fields = {{std::string(3000, 'k'), private_(std::string(3000, 'p'))}};
  const support::Json parsed = support::parseJson(r.jsonLine(kNoHome));
  EXPECT_EQ(parsed["message"].get<std::string>().size(), 5000u);
  EXPECT_EQ(parsed["fields"][std::string(3000, 'k')], "<redacted>");
}

// The home path was redacted in the message and values only: a category,
// correlation key, event or key holding it reached the file as it was.
TEST(LogRecordLine, HomeDirectoryIsRedactedInEveryTextButPrivateValues) {
  const std::string home = "/Users/ab";
  const std::string text = "/Users/abc/x and /Users/ab/y";
  const std::string redacted = "~c/x and ~/y";
  // The match is on plain text, not on path components: /Users/abc begins with the home /Users/ab
  // and so becomes ~c.
  LogRecord r{sampleDate(), LogLevel::info, text, text, text, text, std::nullopt,
              {{text, public_(text)}, {"secret", private_(text)}}};
  const support::Json parsed = support::parseJson(r.jsonLine(home));
  for (const char* member : {"message", "category", "corr", "event"}) EXPECT_EQ(parsed[member], redacted) << member;
  EXPECT_EQ(parsed["fields"], support::parseJson(R"({")" + redacted + R"(":")" + redacted +
                                                 R"(","secret":"<redacted>"})"));
  // Searching the raw line finds the path in any member, even one not compared above.
  EXPECT_EQ(r.jsonLine(home).find(home), std::string::npos);

  // A home of "/" must leave the text alone, as replacing it would turn every slash into "~".
  EXPECT_EQ(LogRecord::redactHomePaths(text, "/"), text);
  EXPECT_EQ(LogRecord::redactHomePaths(text, ""), text);
  EXPECT_EQ(record(text).jsonLine("/"), record(text).jsonLine(""));
}

// A 10 MB message made a 10 MB line.
TEST(LogRecordLine, MessagesAreCutAfter16KiBOnScalarBoundaries) {
  const std::string suffix(LogRecord::truncationSuffix);
  const std::size_t cap = LogRecord::maxMessageBytes;
  ASSERT_EQ(cap, 16384u);
  const std::string home = "/home/someone";
  const std::string emoji = "\xf0\x9f\x98\x80";
  // 16381 a's and a 4-byte character make 16385 bytes, one too many. A cut at 16384 would split
  // the character, so it goes whole and 16381 bytes stay before the suffix.
  struct Case {
    std::string message;
    std::string written;
  } cases[] = {
      {std::string(cap, 'a'), std::string(cap, 'a')},
      {std::string(cap + 1, 'a'), std::string(cap, 'a') + suffix},
      {std::string(cap - 3, 'a') + emoji, std::string(cap - 3, 'a') + suffix},
      {std::string(10'000'000, 'a'), std::string(cap, 'a') + suffix},
      // Redaction first: 13 + cap - 1 bytes shrink to cap.
      {home + std::string(cap - 1, 'b'), "~" + std::string(cap - 1, 'b')},
  };
  for (const Case& c : cases) {
    const std::string line = record(c.message).jsonLine(home);
    EXPECT_EQ(support::parseJson(line)["message"], c.written) << c.message.size();
    // 200 bytes leave room for the suffix and the other members, so the bound holds for the line
    // and not just for the message. These messages need no escapes, which would lengthen the line.
    EXPECT_LT(line.size(), cap + 200);
  }
}

TEST(LogRecordLine, RedactionComesBeforeTruncation) {
  const std::string home = "/home/someone";
  // 13 + 2040 = 2053 bytes before redaction, 2041 after: written whole.
  LogRecord r = record();
  // Cut first, the value would lose its last 5 bytes and gain the suffix.
  r.fields = {{"path", public_(home + std::string(2040, 'x'))}};
  EXPECT_EQ(support::parseJson(r.jsonLine(home))["fields"]["path"], "~" + std::string(2040, 'x'));
}

TEST(LogLevelNames, RawValuesOrderAndExactMatch) {
  const auto cases = support::allCases<LogLevel>();
  const std::vector<std::string_view> names = {"debug", "info", "warning", "error", "fault"};
  // names is matched to the enumerators by index. A level added without its name stops the test
  // here, before names[i] runs past the end.
  ASSERT_EQ(cases.size(), names.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(support::rawValue(cases[i]), names[i]);
    EXPECT_EQ(support::enumFromRaw<LogLevel>(names[i]), cases[i]);
    if (i > 0) {
      // Minimum levels are checked by comparison, so the enumerators must rise from debug to
      // fault.
      EXPECT_LT(cases[i - 1], cases[i]);
    }
  }
  // Names match by exact case, and an unknown one gives nullopt, not some default level.
  EXPECT_EQ(support::enumFromRaw<LogLevel>("Info"), std::nullopt);
  EXPECT_EQ(support::enumFromRaw<LogLevel>("WARNING"), std::nullopt);
  EXPECT_EQ(support::enumFromRaw<LogLevel>("notice"), std::nullopt);
}

}  // namespace log_record_test
}  // namespace varn::observability
