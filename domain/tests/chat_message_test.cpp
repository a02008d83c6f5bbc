/*
 * Tests what a chat message derives from its parts and revisions: its only tool call, the text
 * part still being written, whether it is an older state of the same tool call, and whether it
 * shows an inline image. The rest pins the JSON form, equality and hashing. Messages come from
 * shared builders and are then altered field by field. The revision test starts from a pair that
 * meets each condition, so one change shows which condition matters.
 */
#include <gtest/gtest.h>

#include <functional>

#include "domain/chat_message.h"
#include "domain/tests/transcript_builders.h"
#include "support/json_codec.h"

namespace varn::domain {
namespace chat_message_test {

using namespace testing;

TEST(ChatMessage, SingleToolCall) {
  // The answer is a pointer that is set only when the message has exactly one part and that part
  // is a tool call. No parts, two calls, or a call beside text all give null.
  const auto call = toolCall("c1", "read", ToolCallState::done);
  EXPECT_NE(toolMessage("m", call).singleToolCall(), nullptr);
  auto two = toolMessage("m", call);
  two.parts.push_back(MessagePart::toolCall(call));
  EXPECT_EQ(two.singleToolCall(), nullptr);
  auto mixed = message("m");
  mixed.parts = {MessagePart::text("a"), MessagePart::toolCall(call)};
  EXPECT_EQ(mixed.singleToolCall(), nullptr);
  EXPECT_EQ(message("m").singleToolCall(), nullptr);
  auto status = message("m");
  status.parts = {MessagePart::status("s")};
  EXPECT_EQ(status.singleToolCall(), nullptr);
}

// A pair of revisions of one tool-call message that passes every step.
struct Revisions {
  ChatMessage older = toolMessage("m1", toolCall("call-9", "shell", ToolCallState::running));
  ChatMessage newer = toolMessage("m1", toolCall("call-9", "shell", ToolCallState::done));
  // Both revisions share turn and position, and only the version moves, from 5 to 6 in the same
  // scope. Cases that compare scopes or values depend on these numbers.
  Revisions() {
    older.turnID = newer.turnID = "t1";
    older.position = newer.position = at("ep", 4);
    older.version = at("ep", 5);
    newer.version = at("ep", 6);
  }
};

TEST(ChatMessage, OlderToolProjection) {
  struct Case {
    const char* name;
    std::function<void(Revisions&)> change;
    bool older;
  };
  // Ids and tool names changed on one side test for a mismatch. The user role and the made-up call
  // id are set on both sides instead, so the refusal comes from the value itself and not from a
  // difference. Equal versions are refused too, since older means strictly lower.
  const Case cases[] = {
      {"every step passes", [](Revisions&) {}, true},
      {"other has no version", [](Revisions& r) { r.newer.version.reset(); }, false},
      {"own position stands in for own version",
       [](Revisions& r) {
         r.older.version.reset();
         r.older.position = at("ep", 5);
       },
       true},
      {"equal values", [](Revisions& r) { r.older.version = at("ep", 6); }, false},
      {"newer value", [](Revisions& r) { r.older.version = at("ep", 7); }, false},
      {"other scope", [](Revisions& r) { r.older.version = at("ep2", 1); }, false},
      {"own position in another scope", [](Revisions& r) { r.older.position = at("old", 1); }, false},
      {"other position in another scope", [](Revisions& r) { r.newer.position = at("old", 1); }, false},
      {"empty scope",
       [](Revisions& r) {
         // The values 1 and 2 are in the right order and the scopes agree, so the empty scope
         // alone causes the refusal.
         r.older.version = at("", 1);
         r.newer.version = at("", 2);
         r.older.position = r.newer.position = at("", 0);
       },
       false},
      {"other id", [](Revisions& r) { r.newer.id = "m2"; }, false},
      {"other agent", [](Revisions& r) { r.newer.agentID = "a2"; }, false},
      {"user message", [](Revisions& r) { r.older.role = r.newer.role = MessageRole::user; }, false},
      {"no turn", [](Revisions& r) { r.older.turnID.reset(); }, false},
      {"other turn", [](Revisions& r) { r.newer.turnID = "t2"; }, false},
      {"made-up call id",
       [](Revisions& r) { r.older.parts[0].asToolCall()->callID = r.newer.parts[0].asToolCall()->callID = "a1-tl-3"; },
       false},
      {"other tool name",
       [](Revisions& r) { r.newer.parts = {MessagePart::toolCall(toolCall("call-9", "read", ToolCallState::done))}; },
       false},
      {"text part", [](Revisions& r) { r.older.parts.push_back(MessagePart::text("x")); }, false},
  };
  for (const auto& c : cases) {
    // Built anew for each case, because the change alters the pair in place.
    Revisions r;
    c.change(r);
    EXPECT_EQ(r.older.isOlderToolProjection(r.newer), c.older) << c.name;
  }
}

TEST(ChatMessage, LastTextPart) {
  auto m = message("m");
  m.parts = {MessagePart::text("a"), MessagePart::toolCall(toolCall("c", "read", ToolCallState::done)),
             MessagePart::text("b"), MessagePart::text("thinking", true)};
  // A finished message has no text still being written, whatever its parts are.
  EXPECT_EQ(m.lastTextPartIndex(), std::nullopt);  // done
  m.state = MessageState::streaming;
  // The index counts all parts, the tool call included, so the fourth part is 3. Thinking text
  // counts as text.
  EXPECT_EQ(m.lastTextPartIndex(), 3u);
  EXPECT_EQ(m.lastTextFlavorThinking(), true);
  // Still streaming, but there is no text part to point to, so both answers are empty.
  m.parts = {MessagePart::status("s")};
  EXPECT_EQ(m.lastTextPartIndex(), std::nullopt);
  EXPECT_EQ(m.lastTextFlavorThinking(), std::nullopt);
}

TEST(ChatMessage, JsonForm) {
  auto m = message("m1");
  m.agentPhase = AgentMessagePhase::finalAnswer;
  m.parts = {MessagePart::text("hello")};
  m.position = at("ep", 1);
  const std::string text = support::encodeJsonText(m);
  // The phase is written as "final_answer", and a part's fields sit under "_0" inside the key that
  // names its case. createdAt is a plain number of seconds in the default date form.
  EXPECT_EQ(text,
            R"({"agentID":"a1","agentPhase":"final_answer","createdAt":1000,"id":"m1","parts":[{"text":{"_0":)"
            R"({"content":"hello","thinking":false}}}],"position":{"scope":"ep","value":1},"role":"agent","state":"done"})");
  EXPECT_EQ(support::decodeJsonText<ChatMessage>(text), m);

  auto json = support::encodeJson(m);
  // Null for an optional field reads as absent, and an unknown key is ignored, so the message
  // comes back equal.
  json["turnID"] = nullptr;
  json["unknown"] = "x";
  EXPECT_EQ(support::decodeJson<ChatMessage>(json), m);
  // The enumerator's own spelling is not a raw name and must be refused.
  json["agentPhase"] = "finalAnswer";
  EXPECT_THROW(support::decodeJson<ChatMessage>(json), support::DecodeError);
  // These keys are required. Leaving out a single one fails the whole message.
  for (const char* key : {"id", "agentID", "role", "parts", "state", "createdAt"}) {
    auto missing = support::encodeJson(m);
    missing.erase(key);
    EXPECT_THROW(support::decodeJson<ChatMessage>(missing), support::DecodeError) << key;
  }
  auto badPart = support::encodeJson(m);
  // One part that cannot be decoded makes the message fail instead of being dropped from the list.
  badPart["parts"].push_back({{"image", {{"_0", 1}}}});
  EXPECT_THROW(support::decodeJson<ChatMessage>(badPart), support::DecodeError);

  const auto isoJson = support::encodeJson(m, {support::DateForm::iso8601});
  // 1000 seconds are 16 minutes and 40 seconds after the start of 2001.
  EXPECT_EQ(isoJson["createdAt"], "2001-01-01T00:16:40Z");
}

TEST(ChatMessage, EqualityCoversIdentityMerge) {
  auto a = message("m");
  auto b = a;
  // Everything else is equal, so this shows that merge data takes part in both equality and hash.
  b.identityMerge = TranscriptIdentityMerge{"a1", "m", at("s", 1), "seg-", {{1, 1}}, std::nullopt};
  EXPECT_FALSE(a == b);
  EXPECT_NE(std::hash<ChatMessage>{}(a), std::hash<ChatMessage>{}(b));
}

TEST(ChatMessage, InlineImage) {
  auto m = message("m");
  EXPECT_FALSE(m.hasInlineImage());
  m.parts = {MessagePart::file(FilePart{"a.png", 1, std::nullopt, std::nullopt, "r", FilePresentation::inlineSquare})};
  EXPECT_TRUE(m.hasInlineImage());
}

}  // namespace chat_message_test
}  // namespace varn::domain
