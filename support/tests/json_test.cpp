/*
 * Pins the JSON codec by exact bytes, by round trips and by the kind and path of its errors. The
 * small types at the top describe themselves through field tables and enum names, and Record
 * combines them so that one value covers optionals, variants, maps, dates and the number limits.
 * Several tests encode sample(), damage the JSON in one place and decode it again, so a change to
 * Record or sample() also moves the texts and paths expected there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "support/json_codec.h"
#include "support/tests/expect_raises.h"
#include "support/uuid.h"

namespace varn::support {
namespace json_test {

enum class Tier { standard, priorityTier, flex };
// The JSON names are listed by hand because they differ from the enumerators: Tier::priorityTier
// is written as "priority". Matching is exact, so "Priority" is refused.
constexpr auto varnEnumNames(Tier) {
  return makeEnumNames<Tier>("Tier", {{Tier::standard, "default"}, {Tier::priorityTier, "priority"}, {Tier::flex, "flex"}});
}

// Here the enumerator's own name is the JSON text, as in "finalAnswer".
VARN_ENUM(Phase, commentary, finalAnswer)

struct Direct {
  // The case name becomes the single key of the object that a variant is written as. A case
  // without fields still has an empty payload: {"direct":{}}.
  static constexpr std::string_view kCaseName = "direct";
  friend bool operator==(const Direct&, const Direct&) = default;
};
struct Worktree {
  static constexpr std::string_view kCaseName = "worktree";
  std::string branch;
  std::optional<std::string> base;
  friend bool operator==(const Worktree&, const Worktree&) = default;
  static auto jsonFields() {
    // An unset base is left out entirely, so Worktree{"feature", nullopt} is written as
    // {"worktree":{"branch":"feature"}}.
    return FieldTable{field("branch", &Worktree::branch), field("base", &Worktree::base)};
  }
};
struct Text {
  static constexpr std::string_view kCaseName = "text";
  std::string value;
  bool thinking = false;
  friend bool operator==(const Text&, const Text&) = default;
  // The payload keys are positional, not the member names: Text{"hi", true} becomes
  // {"text":{"_0":"hi","_1":true}}.
  static auto jsonFields() { return FieldTable{field("_0", &Text::value), field("_1", &Text::thinking)}; }
};
using Mode = std::variant<Direct, Worktree, Text>;

struct Record {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::int64_t> count;
  std::optional<std::string> cleared;
  Tier tier = Tier::standard;
  Phase phase = Phase::commentary;
  Mode mode;
  Date at;
  std::vector<Mode> history;
  std::map<std::string, int> tallies;
  std::uint64_t big = 0;
  double ratio = 0;
  friend bool operator==(const Record&, const Record&) = default;
  static auto jsonFields() {
    using S = Record;
    // The policies differ in what they forgive. An empty optional under field is omitted, while
    // nullableField writes it as null. defaulted supplies its value for a missing key but still
    // refuses a wrong one, and lenient falls back to 0.5 even when the value has the wrong type.
    // The order of the entries does not reach the output, where keys are sorted.
    return FieldTable{field("id", &S::id),
                      field("title", &S::title),
                      field("count", &S::count),
                      nullableField("cleared", &S::cleared),
                      field("tier", &S::tier),
                      defaulted("phase", &S::phase, Phase::commentary),
                      field("mode", &S::mode),
                      field("at", &S::at),
                      field("history", &S::history),
                      field("tallies", &S::tallies),
                      field("big", &S::big),
                      lenient("ratio", &S::ratio, 0.5)};
  }
};

// Leaves count and cleared unset on purpose for the byte test: the first must vanish from the text
// and the second must appear as null.
Record sample() {
  Record r;
  // The explicit length keeps all three bytes; built from the pointer alone, the string would end
  // at the NUL and hold just "a".
  r.id = std::string("a\0b", 3);  // ids may hold NUL
  r.title = "Title / with slash";
  r.tier = Tier::priorityTier;
  r.phase = Phase::finalAnswer;
  r.mode = Worktree{"feature", std::nullopt};
  // Seconds since 2001, here 2024-05-01 at midnight UTC plus a quarter second. The fraction is
  // exact in binary and fits in milliseconds, so it survives both date forms of the round trip
  // test.
  r.at = Date{736214400.25};
  r.history = {Direct{}, Text{"hi", true}};
  r.tallies = {{"b", 2}, {"a", 1}};
  // The largest 64-bit unsigned value. It does not fit a signed integer, and a detour through
  // double would round it up to 2^64.
  r.big = 18446744073709551615ull;
  r.ratio = 0.1;
  return r;
}

TEST(Json, RecordWritesSortedCompactBytes) {
  EXPECT_EQ(encodeJsonText(sample()),
            R"({"at":736214400.25,"big":18446744073709551615,"cleared":null,"history":[{"direct":{}},)"
            R"({"text":{"_0":"hi","_1":true}}],"id":"a\u0000b","mode":{"worktree":{"branch":"feature"}},)"
            R"("phase":"finalAnswer","ratio":0.1,"tallies":{"a":1,"b":2},"tier":"priority","title":"Title / with slash"})");
}

TEST(Json, RecordRoundTripsInEveryDateForm) {
  // Just the two forms that keep the fraction of sample().at; the whole-second form would lose the
  // .25 and is checked on its own below.
  for (auto form : {DateForm::secondsSince2001, DateForm::iso8601Milliseconds}) {
    const JsonOptions options{form};
    auto text = encodeJsonText(sample(), options);
    EXPECT_EQ(decodeJsonText<Record>(text, options), sample()) << text;
  }
  // Whole seconds: the fraction is dropped on writing and refused on reading.
  auto whole = sample();
  whole.at = Date{736214400};
  EXPECT_EQ(decodeJsonText<Record>(encodeJsonText(whole, {DateForm::iso8601}), {DateForm::iso8601}), whole);
  auto json = encodeJson(whole, {DateForm::iso8601});
  EXPECT_EQ(json["at"], "2024-05-01T00:00:00Z");
  json["at"] = "2024-05-01T00:00:00.5Z";
  EXPECT_THROW(decodeJson<Record>(json, {DateForm::iso8601}), DecodeError);
}

// The millisecond form reads back exactly what it writes: any other shape of
// an ISO 8601 date is refused and named in the error.
TEST(Json, MillisecondDatesReadOnlyTheirOwnShape) {
  const JsonOptions options{DateForm::iso8601Milliseconds};
  EXPECT_EQ(decodeJson<Date>(Json("2026-01-02T00:00:00.500Z"), options),
            Date::fromUnixSeconds(1767312000.5));
  EXPECT_EQ(encodeJson(Date::fromUnixSeconds(1767312000.5), options), Json("2026-01-02T00:00:00.500Z"));
  // Most rows break the shape: a missing, short or long fraction, an offset or a small z for the
  // Z, a space for the T. The one for 30 February has the right shape but names a day that does
  // not exist, so the calendar is checked too.
  for (const char* text : {"2026-01-02T00:00:00Z", "2026-01-02T00:00:00.5Z", "2026-01-02T00:00:00.5000Z",
                           "2026-01-02T00:00:00.500+00:00", "2026-01-02T00:00:00.500z", "2026-01-02 00:00:00.500Z",
                           "2026-02-30T00:00:00.000Z", "2026-01-02T00:00:00.5a0Z", ""}) {
    try {
      decodeJson<Date>(Json(text), options);
      ADD_FAILURE() << text;
    } catch (const DecodeError& e) {
      EXPECT_EQ(e.kind(), DecodeErrorKind::dataCorrupted) << text;
      EXPECT_EQ(e.description(), std::string("invalid ISO8601 date: ") + text);
    }
  }
}

TEST(Json, DatesWithoutATextFormAreRefusedAsWriteErrors) {
  // The last two are finite but lie far outside the years an ISO 8601 text can hold here: -1e17
  // seconds is about three billion years before 2001.
  for (const double seconds : {std::nan(""), double(INFINITY), -double(INFINITY), 1e300, -1e17}) {
    for (auto form : {DateForm::iso8601, DateForm::iso8601Milliseconds}) {
      EXPECT_RAISES(JsonWriteError::invalidValue, encodeJson(Date{seconds}, {form})) << seconds;
    }
  }
}

TEST(Json, OptionalAndDefaultPolicies) {
  auto json = encodeJson(sample());
  json["title"] = nullptr;          // null reads as absent
  json.erase("count");              // missing reads as absent
  json.erase("phase");              // defaulted
  json["ratio"] = "not a number";   // lenient
  json["unknown"] = {1, 2, 3};      // ignored
  auto r = decodeJson<Record>(json);
  EXPECT_EQ(r.title, std::nullopt);
  EXPECT_EQ(r.count, std::nullopt);
  EXPECT_EQ(r.phase, Phase::commentary);
  EXPECT_EQ(r.ratio, 0.5);
}

TEST(Json, DecodeErrorsCarryKindAndPath) {
  struct Case {
    const char* name;
    // Applied to a freshly encoded sample(), so each row starts from JSON that decodes and has one
    // defect.
    std::function<void(Json&)> damage;
    DecodeErrorKind kind;
    std::string path;
    // Left empty when the wording is not part of the check; kind and path are compared for every
    // row.
    std::string description;
  };
  // The kinds tell the causes apart: no key is keyNotFound, a null where a value is needed is
  // valueNotFound, another JSON type is typeMismatch, and the right type with an unusable value is
  // dataCorrupted, such as 1.5 for an int or -1 for an unsigned. Paths go through variant case
  // keys and array indexes, as in history[1].text._1.
  const std::vector<Case> cases = {
      {"missing required", [](Json& j) { j.erase("id"); }, DecodeErrorKind::keyNotFound, "id", ""},
      {"null required", [](Json& j) { j["id"] = nullptr; }, DecodeErrorKind::valueNotFound, "id", ""},
      {"wrong type", [](Json& j) { j["id"] = 5; }, DecodeErrorKind::typeMismatch, "id",
       "Expected to decode String but found a number instead."},
      {"unknown raw value", [](Json& j) { j["tier"] = "Priority"; }, DecodeErrorKind::dataCorrupted, "tier", ""},
      {"defaulted but wrong", [](Json& j) { j["phase"] = "x"; }, DecodeErrorKind::dataCorrupted, "phase", ""},
      {"two case keys", [](Json& j) { j["mode"] = {{"direct", Json::object()}, {"text", Json::object()}}; },
       DecodeErrorKind::typeMismatch, "mode", "Invalid number of keys found, expected one."},
      {"no case key", [](Json& j) { j["mode"] = {{"other", Json::object()}}; }, DecodeErrorKind::typeMismatch, "mode",
       "Invalid number of keys found, expected one."},
      {"unknown keys beside a case are not counted",
       [](Json& j) { j["mode"] = {{"direct", Json::object()}, {"other", 1}, {"text", 1}}; },
       DecodeErrorKind::typeMismatch, "mode", "Invalid number of keys found, expected one."},
      {"payload not an object", [](Json& j) { j["mode"] = {{"direct", nullptr}}; }, DecodeErrorKind::valueNotFound,
       "mode.direct", ""},
      {"nested in array", [](Json& j) { j["history"][1]["text"]["_1"] = "yes"; }, DecodeErrorKind::typeMismatch,
       "history[1].text._1", ""},
      {"map value", [](Json& j) { j["tallies"]["a"] = 1.5; }, DecodeErrorKind::dataCorrupted, "tallies.a", ""},
      {"unsigned overflow", [](Json& j) { j["big"] = -1; }, DecodeErrorKind::dataCorrupted, "big", ""},
      {"date as text in number form", [](Json& j) { j["at"] = "2024-05-01T00:00:00Z"; },
       DecodeErrorKind::typeMismatch, "at", ""},
  };
  for (const auto& c : cases) {
    Json json = encodeJson(sample());
    c.damage(json);
    try {
      decodeJson<Record>(json);
      // Reached when the damaged JSON decodes after all; without it such a row would pass
      // silently.
      ADD_FAILURE() << c.name << ": decoded";
    } catch (const DecodeError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.name;
      EXPECT_TRUE(e.is(c.kind)) << c.name;
      EXPECT_EQ(e.pathText(), c.path) << c.name;
      if (!c.description.empty()) {
        EXPECT_EQ(e.description(), c.description) << c.name;
      }
    }
  }
  // The valid payload case wins when the other key is not a case name.
  Json json = encodeJson(sample());
  // The count covers known case names alone: "direct" is one, "other" is none, so exactly one
  // remains. With "text" added, the same object is refused in the table above.
  json["mode"] = {{"direct", Json::object()}, {"other", 1}};
  EXPECT_EQ(decodeJson<Record>(json).mode, Mode{Direct{}});
}

// A record whose own reading fails with an error that is not the codec's.
struct Refusing {
  friend bool operator==(const Refusing&, const Refusing&) = default;
};
VARN_ENUM(RefusingError, refused)
void varnFromJson(const Json&, Refusing&, const JsonOptions&) { raise(RefusingError::refused, "always"); }

TEST(Json, TryDecodeAnswersNothingOnlyForTheCodecsOwnError) {
  EXPECT_EQ(tryDecodeJson<Record>(encodeJson(sample())), sample());
  Json damaged = encodeJson(sample());
  damaged.erase("id");
  EXPECT_EQ(tryDecodeJson<Record>(damaged), std::nullopt);
  // JSON of the wrong type altogether is also the codec's own refusal, just like a missing key.
  EXPECT_EQ(tryDecodeJson<Record>(Json("text")), std::nullopt);
  // The same RefusingError that tryDecode turns into no value below passes through tryDecodeJson,
  // so a failure raised by a type's own reading is not mistaken for malformed JSON.
  EXPECT_THROW(tryDecodeJson<Refusing>(Json::object()), Error);
  // Any decoder: a typed refusal is no value, anything else passes.
  EXPECT_EQ(tryDecode([] { return 7; }), 7);
  EXPECT_EQ(tryDecode([]() -> int { raise(RefusingError::refused); }), std::nullopt);
  EXPECT_THROW(tryDecode([]() -> int { throw std::runtime_error("not a refusal"); }), std::runtime_error);
}

TEST(Json, NumbersKeepTheirKind) {
  const Json parsed = parseJson(R"([1, 1.0, -3, 18446744073709551615, 1e2, 0.5])");
  EXPECT_TRUE(parsed[0].is_number_integer());
  EXPECT_TRUE(parsed[1].is_number_float());
  EXPECT_EQ(decodeJson<std::uint64_t>(parsed[3]), 18446744073709551615ull);
  EXPECT_EQ(decodeJson<int>(parsed[1]), 1);     // an integral float reads as an integer
  EXPECT_EQ(decodeJson<int>(parsed[4]), 100);
  EXPECT_THROW(decodeJson<int>(parsed[5]), DecodeError);
  // One step past each limit: uint8_t ends at 255 and int8_t begins at -128. The value is refused,
  // not wrapped to 0 or 127.
  EXPECT_THROW(decodeJson<std::uint8_t>(Json(256)), DecodeError);
  EXPECT_THROW(decodeJson<std::int8_t>(Json(-129)), DecodeError);
  EXPECT_EQ(decodeJson<double>(parsed[0]), 1.0);
  // The kind is kept in the parsed value but not in the text: the floats 1.0 and 1e2 are written
  // as 1 and 100, which would parse again as integers.
  EXPECT_EQ(writeJson(parsed), "[1,1,-3,18446744073709551615,100,0.5]");
}

TEST(Json, DoubleFormatting) {
  // The expected texts fix where the exponent form begins: 0.0001 is still written out while
  // 1.5e-07 is not, and 2^53 gets an exponent although all of its sixteen digits are kept.
  const std::pair<double, const char*> cases[] = {
      {0, "0"},           {-0.0, "-0"},         {3, "3"},
      {0.1, "0.1"},       {1.5e-7, "1.5e-07"},  {1e-4, "0.0001"},
      {123456789.123, "123456789.123"},         {9007199254740992.0, "9.007199254740992e+15"},
      {1e300, "1e+300"},  {-2.5, "-2.5"},       {736214400.25, "736214400.25"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(formatJsonDouble(value), text);
    // Zero and negative zero compare equal as doubles, so the sign of "-0" is guarded by the text
    // comparison alone.
    EXPECT_EQ(parseJson(text).get<double>(), value) << text;
  }
  // JSON has no spelling for these values, so writing fails instead of putting out null or an
  // invalid token.
  EXPECT_THROW(writeJson(Json(std::nan(""))), Error);
  EXPECT_THROW(writeJson(Json(INFINITY)), Error);
}

TEST(Json, WriterEscapesAndStyles) {
  // A braced list whose elements are all pairs starting with a string becomes an object, so this
  // has the members b, a and c; {1, 2} does not fit that rule and stays an array.
  Json value = {{"b", "line\nbreak \"q\" \x01 / é"}, {"a", Json::array()}, {"c", {1, 2}}};
  EXPECT_EQ(writeJson(value), "{\"a\":[],\"b\":\"line\\nbreak \\\"q\\\" \\u0001 / é\",\"c\":[1,2]}");
  EXPECT_EQ(writeJson(Json("a/b"), {.escapeSlashes = true}), "\"a\\/b\"");
  EXPECT_EQ(writeJson(value, {.pretty = true}),
            "{\n  \"a\" : [],\n  \"b\" : \"line\\nbreak \\\"q\\\" \\u0001 / é\",\n  \"c\" : [\n    1,\n    2\n  ]\n}");
  // Invalid UTF-8 in a value never makes an invalid document.
  EXPECT_EQ(writeJson(Json(std::string("x\xFFy"))), "\"x\xEF\xBF\xBDy\"");
  // Escapes at the ends of a text, side by side and alone, between runs
  // written as they stand.
  const struct {
    // A std::string and not a char pointer, so that the row with a NUL inside keeps its four
    // bytes: a, 0x1f, 0x00 and b.
    std::string text;
    const char* written;
  } strings[] = {
      {"\\", "\"\\\\\""},
      {"\tab\r", "\"\\tab\\r\""},
      {"\b\f\n\"\\", "\"\\b\\f\\n\\\"\\\\\""},
      {std::string("a\x1f\0b", 4), "\"a\\u001f\\u0000b\""},
      {"plain text", "\"plain text\""},
      {"", "\"\""},
  };
  for (const auto& [text, written] : strings) EXPECT_EQ(writeJson(Json(text)), written) << text;
}

TEST(Json, ParseRefusesBadTextAndDeepNesting) {
  // Reading is stricter than writing: a stray 0xFF byte is refused here, while the writer replaces
  // it. 1e400 is well-formed but too large for a double, and "[1] x" has text after a complete
  // value.
  for (const char* bad : {"", "{", "[1,]", "{\"a\":1,}", "nul", "\"\xFF\"", "1e400", "[1] x"}) {
    EXPECT_THROW(parseJson(bad), DecodeError) << bad;
  }
  // The limit is inclusive: exactly kMaxJsonDepth open brackets still parse, and one more is
  // refused even though the brackets balance.
  EXPECT_NO_THROW(parseJson(std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']')));
  EXPECT_THROW(parseJson(std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']')), DecodeError);
  // Brackets inside strings do not count.
  EXPECT_NO_THROW(parseJson("\"" + std::string(10000, '[') + "\""));
}

TEST(Json, UuidAndBytesForms) {
  const auto id = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  ASSERT_TRUE(id);
  // Reading the identifier accepts small letters, but the written form is in capitals. The form
  // without hyphens is refused.
  EXPECT_EQ(encodeJson(*id), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(decodeJson<Uuid>(Json("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")), *id);
  EXPECT_THROW(decodeJson<Uuid>(Json("E621E1F8C36C495A93FC0C247A3E6E5F")), DecodeError);
  const std::vector<std::uint8_t> bytes{0, 1, 254, 255};
  // Byte vectors become padded base64, not an array of numbers: 0, 1, 254 gives "AAH+" and the
  // remaining 255 gives "/w==". Without its padding the text is refused.
  EXPECT_EQ(encodeJson(bytes), "AAH+/w==");
  EXPECT_EQ(decodeJson<std::vector<std::uint8_t>>(Json("AAH+/w==")), bytes);
  EXPECT_THROW(decodeJson<std::vector<std::uint8_t>>(Json("AAH+/w")), DecodeError);
}

TEST(Json, EnumKeyedMapsAndSets) {
  std::map<Tier, int> byTier{{Tier::priorityTier, 1}, {Tier::standard, 2}};
  // The keys are the enum's JSON names, so an unknown name such as "nope" is refused as a key.
  EXPECT_EQ(encodeJsonText(byTier), R"({"default":2,"priority":1})");
  EXPECT_EQ(decodeJsonText<decltype(byTier)>(R"({"default":2,"priority":1})"), byTier);
  EXPECT_THROW(decodeJsonText<decltype(byTier)>(R"({"nope":2})"), DecodeError);
  std::set<std::string> names{"b", "a"};
  EXPECT_EQ(decodeJsonText<std::set<std::string>>(encodeJsonText(names)), names);
}

}  // namespace json_test
}  // namespace varn::support
