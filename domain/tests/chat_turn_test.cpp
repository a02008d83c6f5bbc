/*
 * Tests how turn ids are built and taken apart, which turn states are final, and the JSON form of
 * a turn. A scoped id carries the byte length of its middle part, and an occurrence id puts a UUID
 * in front of such an id. Taking an occurrence id apart returns the scoped id unchanged, or
 * nothing if the form does not fit.
 */
#include <gtest/gtest.h>

#include "domain/chat_turn.h"
#include "support/json_codec.h"

namespace varn::domain {
namespace chat_turn_test {

TEST(ChatTurn, ScopedIDCountsUtf8Bytes) {
  // The length tells where the middle part ends even if it holds colons: "a:b" with "x" gives
  // 3:a:b:x, while "a" with "b:x" would give 1:a:b:x.
  EXPECT_EQ(ChatTurn::scopedID("paseo", "ab", "7"), "paseo-turn:2:ab:7");
  // One character but two UTF-8 bytes, so the length is 2.
  EXPECT_EQ(ChatTurn::scopedID("paseo", "\xC3\xA9", "7"), "paseo-turn:2:\xC3\xA9:7");
  EXPECT_EQ(ChatTurn::scopedID("paseo", "", "7"), "paseo-turn:0::7");
  EXPECT_EQ(ChatTurn::scopedID("paseo", "a:b", "x"), "paseo-turn:3:a:b:x");
}

TEST(ChatTurn, PaseoNativeID) {
  const auto uuid = *support::Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  // Colons in both parts make sure that everything after the UUID is returned whole and not cut at
  // the next colon.
  const std::string native = ChatTurn::scopedID("paseo", "a:b", "t:1");
  const std::string occurrence = ChatTurn::paseoOccurrenceID(native, uuid);
  EXPECT_EQ(occurrence, "paseo-occurrence:E621E1F8-C36C-495A-93FC-0C247A3E6E5F:" + native);
  EXPECT_EQ(ChatTurn::paseoNativeID(occurrence), native);

  struct Case {
    std::string id;
    std::optional<std::string> native;
  };
  // Extra colons before the UUID are skipped, but a doubled colon after it is refused, because the
  // rest must begin directly with the turn prefix. The UUID may be in lower case but needs its
  // hyphens. Bytes that are not valid UTF-8 give no id and no throw.
  const Case cases[] = {
      {"paseo-occurrence:e621e1f8-c36c-495a-93fc-0c247a3e6e5f:paseo-turn:1:a:1", "paseo-turn:1:a:1"},
      {"::paseo-occurrence::E621E1F8-C36C-495A-93FC-0C247A3E6E5F:paseo-turn:x", "paseo-turn:x"},
      {"paseo-occurrence:E621E1F8-C36C-495A-93FC-0C247A3E6E5F:other-turn:1", std::nullopt},
      {"paseo-occurrence:E621E1F8-C36C-495A-93FC-0C247A3E6E5F::paseo-turn:1", std::nullopt},
      {"paseo-occurrence:not-a-uuid:paseo-turn:1", std::nullopt},
      {"paseo-occurrence:E621E1F8C36C495A93FC0C247A3E6E5F:paseo-turn:1", std::nullopt},
      {"paseo-occurrence:E621E1F8-C36C-495A-93FC-0C247A3E6E5F", std::nullopt},
      {"paseo-occurrence:E621E1F8-C36C-495A-93FC-0C247A3E6E5F:", std::nullopt},
      {"other:E621E1F8-C36C-495A-93FC-0C247A3E6E5F:paseo-turn:1", std::nullopt},
      {"", std::nullopt},
      {":::", std::nullopt},
      {std::string("paseo-occurrence:\xFF\xFE:paseo-turn:1"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ChatTurn::paseoNativeID(c.id), c.native) << c.id;
}

TEST(ChatTurn, StatusAndJson) {
  EXPECT_FALSE(isTerminal(TurnStatus::active));
  // An unknown status is not final, so it must not be taken as the end of a turn.
  EXPECT_FALSE(isTerminal(TurnStatus::unknown));
  EXPECT_TRUE(isTerminal(TurnStatus::cancelled));
  EXPECT_EQ(terminalMessageState(TurnStatus::completed), MessageState::done);
  EXPECT_EQ(terminalMessageState(TurnStatus::failed), MessageState::failed);
  // A turn that still runs has no final message state, hence an empty optional.
  EXPECT_EQ(terminalMessageState(TurnStatus::active), std::nullopt);

  const ChatTurn turn{"t1", "a1", TurnStatus::active, support::Date{100}, {}, {}, {}, {}};
  const auto text = support::encodeJsonText(turn, {support::DateForm::iso8601});
  EXPECT_EQ(text, R"({"agentID":"a1","id":"t1","startedAt":"2001-01-01T00:01:40Z","status":"active"})");
  EXPECT_EQ(support::decodeJsonText<ChatTurn>(text, {support::DateForm::iso8601}), turn);
  auto json = support::encodeJson(turn);
  // Null reads as an end time that was not given.
  json["endedAt"] = nullptr;
  EXPECT_EQ(support::decodeJson<ChatTurn>(json), turn);
  json["status"] = "paused";
  EXPECT_THROW(support::decodeJson<ChatTurn>(json), support::DecodeError);

  // A count of zero is a value of its own and differs from a count that was not reported.
  const UsageSample zero{1, 2, 0, {}, {}, {}};
  const UsageSample absent{1, 2, {}, {}, {}, {}};
  EXPECT_FALSE(zero == absent);
  const ModelDescriptor model{"m", "Model", 200000};
  EXPECT_EQ(support::decodeJsonText<ModelDescriptor>(support::encodeJsonText(model)), model);
}

}  // namespace chat_turn_test
}  // namespace varn::domain
