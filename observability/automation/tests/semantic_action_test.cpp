/*
 * Pins the JSON text of action requests, results and audit lines together with the raw texts of
 * their enumerations. Fixed strings are decoded, compared with values built in code and written
 * again, so a change in key order, slash escaping or date form shows up as a difference in text.
 * Inputs that break the rules must throw `DecodeError`. The tests share no state, and none needs a
 * file or a clock.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "observability/automation/semantic_action.h"
#include "observability/automation/wire_json.h"
#include "observability/semantic_action_audit_line.h"
#include "support/json_fwd.h"

namespace varn::observability {
namespace semantic_action_test {

using support::DecodeError;

TEST(SemanticActionKind, NamesTheThirtyThreeActionsInOrderAndNothingElse) {
  const auto all = support::allCases<SemanticActionKind>();
  // The size is asserted before any indexing, since the last index used below is 32 and a shorter
  // list would be read out of bounds.
  ASSERT_EQ(all.size(), 33u);
  EXPECT_EQ(support::rawValue(all[0]), "navigate");
  EXPECT_EQ(support::rawValue(all[12]), "dumpState");
  EXPECT_EQ(support::rawValue(all[13]), "dumpUIObservation");
  EXPECT_EQ(support::rawValue(all[29]), "dumpUIMotionTrace");
  EXPECT_EQ(support::rawValue(all[32]), "archiveConversation");
  // Raw texts match whole and with their case: "archive" is only the start of
  // "archiveConversation", and the empty text must not fall back to some first action.
  for (const char* text : {"Navigate", "dumpstate", "DUMPSTATE", "archive", ""}) {
    EXPECT_EQ(support::enumFromRaw<SemanticActionKind>(text), std::nullopt) << text;
  }
}

TEST(SemanticFailureCode, RawValuesAreSnakeCase) {
  const std::vector<std::string> raw = {"target_not_found", "host_offline", "action_rejected",
                                        "duplicate",        "stale_state",  "rate_limited"};
  const auto all = support::allCases<SemanticFailureCode>();
  ASSERT_EQ(all.size(), raw.size());
  // Compared position by position, so the order of the cases counts as well as their texts. The
  // refused "rateLimited" below is how the code spells the case, not how the wire does.
  for (std::size_t i = 0; i < raw.size(); ++i) EXPECT_EQ(support::rawValue(all[i]), raw[i]);
  EXPECT_EQ(support::enumFromRaw<SemanticFailureCode>("rateLimited"), std::nullopt);
}

TEST(SemanticActionRequest, DecodesFromTheDriversBytesAndWritesThemBack) {
  // Keys stand in alphabetical order and slashes are written as `\/`, the form `wireJSON`
  // produces. That is what allows the byte-for-byte comparison further down, while the decoded key
  // is plain `k/1`.
  const std::string fixture =
      R"({"action":"sendMessage","idempotencyKey":"k\/1","params":{"text":"a\/b"},"schema":"varn.semantic-action\/v1"})";
  const auto request = SemanticActionRequest::fromWireJSON(fixture);
  EXPECT_EQ(request.schema, SemanticActionRequest::schemaValue);
  EXPECT_EQ(request.idempotencyKey, "k/1");
  EXPECT_EQ(request.action, SemanticActionKind::sendMessage);
  EXPECT_EQ(request.params, (std::map<std::string, std::string>{{"text", "a/b"}}));
  EXPECT_EQ(request.wireJSON(), fixture);
  // A new request carries the schema tag; the order of keys a driver writes
  // and white space around them do not matter.
  const SemanticActionRequest made{.idempotencyKey = "k/1", .action = SemanticActionKind::sendMessage,
                                   .params = {{"text", "a/b"}}};
  EXPECT_EQ(made, request);
  EXPECT_EQ(SemanticActionRequest::fromWireJSON(
                "\n { \"schema\": \"varn.semantic-action/v1\", \"params\": {\"text\": \"a/b\"}, \"action\": "
                "\"sendMessage\", \"idempotencyKey\": \"k/1\" } \n"),
            request);
}

TEST(SemanticActionRequest, DecodingTakesWhatTheRulesAllowAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool decodes;
  };
  // Apart from the empty text, each refused row changes one thing in the accepted first row, so
  // its throw has a single cause. The second row shows that an unknown member is ignored, whatever
  // its type.
  const Case cases[] = {
      {R"({"schema":"x","idempotencyKey":"k","action":"navigate","params":{}})", true},  // another tag is kept
      {R"({"schema":"x","idempotencyKey":"k","action":"navigate","params":{},"extra":[1]})", true},
      {R"({"schema":"x","idempotencyKey":"k","action":"navigate"})", false},  // params missing
      {R"({"schema":"x","idempotencyKey":"k","action":"navigate","params":null})", false},
      {R"({"schema":"x","idempotencyKey":"k","action":"navigate","params":{"n":1}})", false},
      {R"({"schema":"x","idempotencyKey":"k","action":"Navigate","params":{}})", false},
      {R"({"schema":"x","idempotencyKey":"k","action":"dumpstate","params":{}})", false},
      {R"({"schema":"x","action":"navigate","params":{}})", false},
      {R"({"schema":"x","idempotencyKey":7,"action":"navigate","params":{}})", false},
      {R"({"idempotencyKey":"k","action":"navigate","params":{}})", false},
      {R"({"schema":null,"idempotencyKey":"k","action":"navigate","params":{}})", false},
      {R"([{"schema":"x","idempotencyKey":"k","action":"navigate","params":{}}])", false},
      {R"({"schema":"x","idempotencyKey":"k","action":"navigate","params":{})", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // Both accepted rows use the tag "x" and empty params, which lets them share these checks; an
    // accepted row with other values would need its own expectations.
    if (c.decodes) {
      const auto request = SemanticActionRequest::fromWireJSON(c.text);
      EXPECT_EQ(request.schema, "x") << c.text;
      EXPECT_TRUE(request.params.empty()) << c.text;
    } else {
      EXPECT_THROW(SemanticActionRequest::fromWireJSON(c.text), DecodeError) << c.text;
    }
  }
}

TEST(SemanticActionResult, WritesExactlyItsPresentKeysSortedWithEscapedSlashes) {
  // Failure, detail and console stay unset and must leave no key behind, not even a null. The
  // schema is not set here either, yet it is written, so it comes from the type's default.
  SemanticActionResult plain;
  plain.idempotencyKey = "k";
  plain.ok = true;
  EXPECT_EQ(plain.wireJSON(), R"({"idempotencyKey":"k","ok":true,"schema":"varn.semantic-action-result\/v1"})");

  // Nothing below touches `ok`, and the fixture expects false, so `refused` has to yield a result
  // that is not ok. The members of the nested console and failure objects are sorted too.
  SemanticActionResult full = SemanticActionResult::refused("k", SemanticFailureCode::staleState, "row moved");
  full.detail = "see /tmp";
  full.console = SemanticConsoleActionReceipt{.keyVerdict = "accepted", .matched = false, .waitedMs = 40};
  const std::string fixture =
      R"({"console":{"keyVerdict":"accepted","matched":false,"waitedMs":40},"detail":"see \/tmp",)"
      R"("failure":{"code":"stale_state","message":"row moved"},"idempotencyKey":"k","ok":false,)"
      R"("schema":"varn.semantic-action-result\/v1"})";
  EXPECT_EQ(full.wireJSON(), fixture);
  EXPECT_EQ(SemanticActionResult::fromWireJSON(fixture), full);
  EXPECT_EQ(SemanticActionResult::fromWireJSON(plain.wireJSON()), plain);
}

TEST(SemanticActionResult, OptionalMembersReadNullAsAbsentWhileAFailureNeedsBothFields) {
  const auto result = SemanticActionResult::fromWireJSON(
      R"({"schema":"s","idempotencyKey":"k","ok":true,"failure":null,"detail":null,"console":null})");
  EXPECT_EQ(result.failure, std::nullopt);
  EXPECT_EQ(result.detail, std::nullopt);
  EXPECT_EQ(result.console, std::nullopt);
  // The last row is valid except for a fraction inside the optional console. An optional member
  // that is present but malformed fails the whole result; it is not read as absent.
  for (const char* text : {
           R"({"schema":"s","idempotencyKey":"k","ok":false,"failure":{"code":"duplicate"}})",
           R"({"schema":"s","idempotencyKey":"k","ok":false,"failure":{"code":"Duplicate","message":"m"}})",
           R"({"schema":"s","idempotencyKey":"k","ok":"false"})",
           R"({"schema":"s","idempotencyKey":"k","ok":true,"console":{"waitedMs":1.5}})",
       }) {
    EXPECT_THROW(SemanticActionResult::fromWireJSON(text), DecodeError) << text;
  }
}

TEST(SemanticActionAuditLine, ReadsBackWhatItWritesAndRefusesOtherDates) {
  SemanticActionAuditLine line;
  // Half a second is exact in binary floating point, so writing three decimals loses nothing and
  // the line read back can equal the one written.
  line.ts = support::Date::fromUnixSeconds(1767312000.5);  // 2026-01-02T00:00:00.500Z
  line.key = "k";
  line.action = "dumpState";
  line.ok = false;
  line.failureCode = "duplicate";
  const std::string text = SemanticWireCoding::encode(line);
  EXPECT_EQ(text, R"({"action":"dumpState","failureCode":"duplicate","key":"k","ok":false,)"
                  R"("ts":"2026-01-02T00:00:00.500Z"})");
  EXPECT_EQ(SemanticWireCoding::decodeAuditLine(text), line);
  // Caught by hand because the message and the path are checked as well as the type. The path must
  // name the member `ts`, so a driver can tell which field was refused.
  try {
    SemanticWireCoding::decodeAuditLine(R"({"action":"a","key":"k","ok":true,"ts":"2026-01-02T00:00:00Z"})");
    ADD_FAILURE() << "a date without milliseconds was read";
  } catch (const DecodeError& e) {
    EXPECT_EQ(e.description(), "invalid ISO8601 date: 2026-01-02T00:00:00Z");
    EXPECT_EQ(e.pathText(), "ts");
  }
}

}  // namespace semantic_action_test
}  // namespace varn::observability
