/*
 * Feeds small JSON texts to the session, message, part and event readers and compares the decoded
 * records, or the thrown support::DecodeError, with literals. The inputs come in two wire shapes:
 * a v1 shape with top-level fields and "properties", and a v2 shape with "location", "content" and
 * "data". v2 message pages are decoded first and then turned into v1-style entries by normalized,
 * which needs the session id from its caller. The tests share just one session literal and
 * otherwise stand alone, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "bridges/opencode/wire/opencode_error.h"
#include "bridges/opencode/wire/opencode_records.h"
#include "support/error.h"

namespace varn::opencode {
namespace opencode_records_test {

// Leaves out "slug" and "version" on purpose, so the first test can show that both read as empty
// strings when absent. It also serves as the good neighbour in the lists that must fail.
const std::string kSession =
    R"({"id":"s1","projectID":"p","directory":"/d","title":"t","time":{"created":1000,"updated":2500}})";

TEST(OpenCodeRecords, SessionsReadBothFormsAndFailWholeListsOnOneBadSession) {
  const auto v1 = decodeOCSessions("[" + kSession + "]");
  ASSERT_EQ(v1.size(), 1u);
  EXPECT_EQ(v1[0].slug, "");
  EXPECT_EQ(v1[0].version, "");
  EXPECT_EQ(v1[0].directory, "/d");
  EXPECT_EQ(v1[0].time.updated, 2500);

  // Here the directory sits under "location" instead of at the top level, and both places must
  // fill the same field.
  const auto v2 = decodeOCSession(
      R"({"id":"s","projectID":"p","location":{"directory":"/v2"},"title":"t","time":{"created":1,"updated":2}})");
  EXPECT_EQ(v2.directory, "/v2");
  // An explicit null counts as absent, so the reader goes on to "location" instead of failing on
  // the type.
  const auto nullTop = decodeOCSession(
      R"({"id":"s","projectID":"p","directory":null,"location":{"directory":"/v2"},"title":"t","time":{"created":1,"updated":2}})");
  EXPECT_EQ(nullTop.directory, "/v2");
  // With both places filled the top-level value wins: "/top" is kept and "/v2" ignored.
  const auto both = decodeOCSession(
      R"({"id":"s","projectID":"p","directory":"/top","location":{"directory":"/v2"},"title":"t","time":{"created":1,"updated":2}})");
  EXPECT_EQ(both.directory, "/top");

  // In order: no project id, no title, no time, a slug of the wrong type, no directory in either
  // place, and a creation time given as a string. The slug case shows that an optional field may
  // be missing but not mistyped.
  for (const std::string bad :
       {R"({"id":"s","directory":"/d","title":"t","time":{"created":1,"updated":2}})",
        R"({"id":"s","projectID":"p","directory":"/d","time":{"created":1,"updated":2}})",
        R"({"id":"s","projectID":"p","directory":"/d","title":"t"})",
        R"({"id":"s","slug":5,"projectID":"p","directory":"/d","title":"t","time":{"created":1,"updated":2}})",
        R"({"id":"s","projectID":"p","title":"t","time":{"created":1,"updated":2}})",
        R"({"id":"s","projectID":"p","directory":"/d","title":"t","time":{"created":"1","updated":2}})"}) {
    // The valid session comes first, so a reader that skipped bad elements would return one record
    // here instead of throwing.
    EXPECT_THROW(decodeOCSessions("[" + kSession + "," + bad + "]"), support::DecodeError) << bad;
  }
}

// Separates what may be left out from what may not: a page can lack its cursor but not "data", and
// an entry can have empty "parts" but must carry the member.
TEST(OpenCodeRecords, PagesStatusesAndEntries) {
  const auto empty = decodeOCSessionPage(R"({"data":[]})");
  EXPECT_TRUE(empty.data.empty());
  EXPECT_FALSE(empty.cursor);
  // A cursor object with one direction is still present; the missing direction is empty by itself,
  // so callers must test both levels.
  const auto previousOnly = decodeOCSessionPage(R"({"data":[],"cursor":{"previous":"a"}})");
  ASSERT_TRUE(previousOnly.cursor);
  EXPECT_FALSE(previousOnly.cursor->next);
  EXPECT_THROW(decodeOCSessionPage(R"({"cursor":{}})"), support::DecodeError);

  // The statuses come back as a sequence of id and status pairs, not a map, which is why the test
  // indexes them by position.
  const auto statuses = decodeOCSessionStatuses(R"({"A":{"type":"busy"},"B":{"type":"idle"}})");
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0].second.type, "busy");

  const std::string message = R"({"id":"m","role":"user","sessionID":"s","time":{"created":1},"agent":"build"})";
  EXPECT_EQ(decodeOCMessageEntries("[{\"info\":" + message + ",\"parts\":[]}]").size(), 1u);
  EXPECT_THROW(decodeOCMessageEntries("[{\"info\":" + message + "}]"), support::DecodeError);
  // A message without "agent", and tokens without "cache", fail.
  EXPECT_THROW(decodeOCMessageEntries(
                   R"([{"info":{"id":"m","role":"user","sessionID":"s","time":{"created":1}},"parts":[]}])"),
               support::DecodeError);
  // This message does have an agent, so the failure can come only from the token record, whose
  // "cache" is missing.
  EXPECT_THROW(
      decodeOCMessageEntries(
          R"([{"info":{"id":"m","role":"user","sessionID":"s","time":{"created":1},"agent":"a","tokens":{"input":1,"output":1,"reasoning":0}},"parts":[]}])"),
      support::DecodeError);
}

// Unfamiliar part types must survive decoding, because one new type should not cost the whole
// message list.
TEST(OpenCodeRecords, PartTypesAndToolKeys) {
  const auto entries = decodeOCMessageEntries(
      R"([{"info":{"id":"m","role":"assistant","sessionID":"s","time":{"created":1},"agent":"a"},"parts":[
        {"id":"p1","type":"text-delta","messageID":"m","sessionID":"s"},
        {"id":"p2","type":"Tool","messageID":"m","sessionID":"s"},
        {"id":"p3","type":"tool","tool":"subagent","state":{"status":"done"},"messageID":"m","sessionID":"s"}]}])");
  const auto& parts = entries[0].parts;
  // The kind falls back to unknown while name() still gives the wire spelling, so nothing is lost
  // for display or logging.
  EXPECT_EQ(parts[0].type.kind, OCMessagePartType::Kind::unknown);
  EXPECT_EQ(parts[0].type.name(), "text-delta");
  // The capital letter is kept: the type name is not folded to "tool".
  EXPECT_EQ(parts[1].type.name(), "Tool");
  EXPECT_FALSE(parts[2].toolName);  // read from "name" only
  // The tool state is read although the tool name was not found, so the two fields are independent
  // of each other.
  ASSERT_TRUE(parts[2].toolState);
  EXPECT_EQ(parts[2].toolState->status, "done");
}

// Events of either shape end up as one OCEvent whose properties are JSON text, so consumers need
// not know which shape arrived.
TEST(OpenCodeRecords, EventsOfBothDialects) {
  // The properties are compared as a string, which works because the reader writes them in a
  // canonical form.
  const OCEvent idle = decodeOCEventText(R"({"type":"session.idle","properties":{"sessionID":"s"}})");
  EXPECT_EQ(idle.type, OCEventType::sessionIdle);
  EXPECT_EQ(idle.properties, R"({"sessionID":"s"})");
  // The v1 form never consults the v2 table.
  EXPECT_THROW(decodeOCEventText(R"({"type":"session.text.ended","properties":{}})"), support::DecodeError);

  struct Case {
    std::string name;
    OCEventType type;
    std::string properties;
  };
  // The session.execution events collapse into a status event: started gives busy, the three
  // endings give idle. Their payload is rebuilt, so "extra" disappears. The last two rows keep
  // their data whole and change only the type.
  for (const Case& c : std::vector<Case>{
           {"session.execution.started", OCEventType::sessionStatus, R"({"sessionID":"s","status":{"type":"busy"}})"},
           {"session.execution.succeeded", OCEventType::sessionStatus, R"({"sessionID":"s","status":{"type":"idle"}})"},
           {"session.execution.failed", OCEventType::sessionStatus, R"({"sessionID":"s","status":{"type":"idle"}})"},
           {"session.execution.interrupted", OCEventType::sessionStatus,
            R"({"sessionID":"s","status":{"type":"idle"}})"},
           {"message.updated", OCEventType::messageUpdated, R"({"extra":1,"sessionID":"s"})"},
           {"session.text.ended", OCEventType::messagePartUpdated, R"({"extra":1,"sessionID":"s"})"}}) {
    // The input puts "sessionID" before "extra" while the expected text has them the other way
    // round, which shows that keys are written in sorted order.
    const OCEvent event =
        decodeOCEventText(R"({"id":"e","type":")" + c.name + R"(","data":{"sessionID":"s","extra":1}})");
    EXPECT_EQ(event.type, c.type) << c.name;
    EXPECT_EQ(event.properties, c.properties) << c.name;
  }
  // Data that is not an object, or a session id that is not a string, drops the id but still
  // yields the status. The event is not refused.
  EXPECT_EQ(decodeOCEventText(R"({"id":"e","type":"session.execution.started","data":[1]})").properties,
            R"({"status":{"type":"busy"}})");
  EXPECT_EQ(decodeOCEventText(R"({"id":"e","type":"session.execution.started","data":{"sessionID":3}})").properties,
            R"({"status":{"type":"busy"}})");
  // EXPECT_THROW cannot look at the message, so the exception is caught by hand; FAIL covers the
  // case where nothing is thrown.
  try {
    decodeOCEventText(R"({"id":"e","type":"made.up"})");
    FAIL();
  } catch (const support::DecodeError& error) {
    // The text ends with the rejected event name, so a log line shows which name had no mapping.
    EXPECT_EQ(error.description(), "v2 事件名无内部映射:made.up");
  }
  EXPECT_THROW(decodeOCEventText(R"({"type":"session.idle","data":{}})"), support::DecodeError);  // no "id"
  // Members in another order give the same canonical bytes.
  EXPECT_EQ(decodeOCEventText(R"({"type":"session.idle","properties":{"b":1,"a":[2,true]}})"),
            decodeOCEventText(R"({"properties":{"a":[2,true],"b":1},"type":"session.idle"})"));
}

// One page holds the convertible and the inconvertible kinds together: decoding keeps all four
// entries, and only normalized decides which become messages.
TEST(OpenCodeRecords, V2EntriesNormalise) {
  const auto page = decodeV2MessagePage(R"({"data":[
    {"type":"user","id":"u1","time":{"created":5}},
    {"type":"user","id":"u2","time":{"created":5},"text":"hi"},
    {"type":"assistant","id":"a1","time":{"created":6,"completed":7},"model":{"id":"m","providerID":"p"},
     "content":[{"type":"text","text":"x"},{"type":"step"},{"type":"tool","id":"t9"}]},
    {"type":"system","id":"z","time":{"created":1}}]})");
  ASSERT_EQ(page.data.size(), 4u);
  // A user entry without text has nothing to show, so it gives no message instead of an empty one.
  EXPECT_FALSE(page.data[0].normalized("s"));
  const auto user = page.data[1].normalized("s");
  ASSERT_TRUE(user);
  // The v1 reader refuses a message without an agent, whereas here the missing agent becomes an
  // empty string.
  EXPECT_EQ(user->info.agent, "");
  ASSERT_EQ(user->parts.size(), 1u);
  // The text of a user entry becomes a single part that borrows the message id, and the session id
  // is the one passed in.
  EXPECT_EQ(user->parts[0].id, "u2");
  EXPECT_EQ(user->parts[0].sessionID, "s");
  const auto assistant = page.data[2].normalized("s");
  ASSERT_TRUE(assistant);
  ASSERT_EQ(assistant->parts.size(), 3u);
  // Content without an id gets one made from the message id and its index, so repeated conversions
  // agree. The index counts every element: the tool at index 2 keeps its own id "t9" and gets no
  // made-up one.
  EXPECT_EQ(assistant->parts[0].id, "a1-content-0");
  EXPECT_EQ(assistant->parts[1].id, "a1-content-1");
  EXPECT_EQ(assistant->parts[1].type.name(), "step");
  EXPECT_EQ(assistant->parts[1].type.kind, OCMessagePartType::Kind::unknown);
  EXPECT_EQ(assistant->parts[2].id, "t9");
  ASSERT_TRUE(assistant->info.model);
  // The v2 model names its id "id"; it must land in modelID.
  EXPECT_EQ(assistant->info.model->modelID, "m");
  EXPECT_EQ(assistant->info.model->providerID, "p");
  EXPECT_FALSE(page.data[3].normalized("s"));
}

// The session lookup takes raw properties text and answers nullopt for a missing id or a
// non-object, so callers need no exception handling for those.
TEST(OpenCodeRecords, EventSessionsAndErrorTexts) {
  EXPECT_EQ(sessionIDOfProperties(R"({"info":{"sessionID":"S"}})"), "S");
  // A top-level id takes precedence over the one nested in "info".
  EXPECT_EQ(sessionIDOfProperties(R"({"sessionID":"T","info":{"sessionID":"S"}})"), "T");
  EXPECT_EQ(sessionIDOfProperties(R"({"other":1})"), std::nullopt);
  EXPECT_EQ(sessionIDOfProperties(R"([1])"), std::nullopt);

  EXPECT_EQ(OpenCodeError::http(404).text(), "opencode http error: 404");
  EXPECT_EQ(OpenCodeError::unhealthy("1.2").text(), "opencode unhealthy (version 1.2)");
  EXPECT_EQ(OpenCodeError::probeFailed("v2: http 404").text(), "opencode wire dialect probe failed (v2: http 404)");
  // The trail comes back without the sentence that text() wraps around it, and other errors have
  // none.
  EXPECT_EQ(OpenCodeError::probeFailed("x").probeTrail(), "x");
  EXPECT_EQ(OpenCodeError::http(1).probeTrail(), std::nullopt);
  EXPECT_EQ(OpenCodeError::attachmentsUnsupported().text(),
            "opencode bridge: image attachments unsupported in v1 (no silent text-only fallback)");
  // Basic authorization joins name and password with a colon before the base64 step.
  EXPECT_EQ(BasicAuth({"opencode", "pw"}).authorizationValue(), "Basic b3BlbmNvZGU6cHc=");
}

}  // namespace opencode_records_test
}  // namespace varn::opencode
