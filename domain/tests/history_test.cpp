/*
 * Covers replacing an agent's history under a new epoch, and the JSON forms of history pages. A
 * replacement is tested from both sides: whether its contents belong to the agent and the new
 * epoch, and which existing messages and turns it retires from the old one. The page tests pin
 * exact JSON text, round trips and the inputs that must be refused.
 */
#include <gtest/gtest.h>

#include <functional>

#include "domain/history_page.h"
#include "domain/history_replacement.h"
#include "domain/tests/transcript_builders.h"
#include "support/json_codec.h"

namespace varn::domain {
namespace history_test {

using namespace testing;
using support::DecodeError;
using support::decodeJsonText;
using support::encodeJsonText;

// Turns built here differ only in id and version, so a failing row cannot be caused by status or
// date.
ChatTurn turn(std::string id, std::optional<TranscriptCoordinate> version) {
  return ChatTurn{std::move(id), "a1", TurnStatus::completed, support::Date{1}, {}, {}, std::move(version), {}};
}

// Well-formed baseline that moves agent a1 from epoch "old" to "new". A message and the turn both
// sit at value 0, which is allowed; sharing a position is refused between messages.
TranscriptHistoryReplacement replacement() {
  return {"a1", "old", "new", {positioned("m1", "new", 0), positioned("m2", "new", 1)}, {turn("t1", at("new", 0))}};
}

TEST(TranscriptHistoryReplacement, Belongs) {
  struct Case {
    const char* name;
    std::function<void(TranscriptHistoryReplacement&)> change;
    bool belongs;
  };
  // Message positions and turn versions are required, must use the new epoch and may not be
  // negative. A message version is optional, but follows the same scope and sign rules when set.
  const Case cases[] = {
      {"well formed", [](auto&) {}, true},
      {"epoch equals retired", [](auto& r) { r.epoch = "old"; }, false},
      {"empty retired epoch", [](auto& r) { r.retiredEpoch = ""; }, false},
      {"message in the retired epoch", [](auto& r) { r.messages[0].position = at("old", 0); }, false},
      {"negative message value", [](auto& r) { r.messages[0].position = at("new", -1); }, false},
      {"version in another scope", [](auto& r) { r.messages[0].version = at("other", 2); }, false},
      {"negative version", [](auto& r) { r.messages[0].version = at("new", -2); }, false},
      {"unpositioned message", [](auto& r) { r.messages[0].position.reset(); }, false},
      {"message of another agent", [](auto& r) { r.messages[0].agentID = "a2"; }, false},
      {"empty message id", [](auto& r) { r.messages[0].id = ""; }, false},
      {"repeated message id", [](auto& r) { r.messages[1].id = "m1"; }, false},
      {"shared position", [](auto& r) { r.messages[1].position = at("new", 0); }, false},
      {"turn without version", [](auto& r) { r.turns[0].version.reset(); }, false},
      {"negative turn version", [](auto& r) { r.turns[0].version = at("new", -1); }, false},
      {"repeated turn id", [](auto& r) { r.turns.push_back(turn("t1", at("new", 1))); }, false},
      {"only turns", [](auto& r) { r.messages.clear(); }, true},
      {"nothing at all",
       [](auto& r) {
         // An empty replacement still belongs, so a history can be replaced by nothing.
         r.messages.clear();
         r.turns.clear();
       },
       true},
  };
  for (const auto& c : cases) {
    auto r = replacement();
    c.change(r);
    EXPECT_EQ(r.belongs("a1"), c.belongs) << c.name;
  }
  // The agent asked about must match the replacement's own, and an empty id matches nothing here.
  EXPECT_FALSE(replacement().belongs(""));
  EXPECT_FALSE(replacement().belongs("a2"));
}

TEST(TranscriptHistoryReplacement, RetiresAndJson) {
  const auto r = replacement();
  EXPECT_TRUE(r.retires(positioned("x", "old", 3)));
  auto foreign = positioned("x", "old", 3);
  foreign.agentID = "a2";
  EXPECT_FALSE(r.retires(foreign));
  EXPECT_FALSE(r.retires(message("x")));
  // When both coordinates exist the position decides: it lies in the old epoch, so the message is
  // retired although its version is already in the new one. The version counts when there is no
  // position, as the next case shows.
  auto positionWins = positioned("x", "old", 3);
  positionWins.version = at("new", 9);
  EXPECT_TRUE(r.retires(positionWins));
  auto byVersion = message("x");
  byVersion.version = at("old", 1);
  EXPECT_TRUE(r.retires(byVersion));
  EXPECT_TRUE(r.retires(turn("t9", at("old", 4))));
  // Without a version nothing places the turn in the old epoch, so it is kept.
  EXPECT_FALSE(r.retires(turn("t9", std::nullopt)));

  EXPECT_EQ(decodeJsonText<TranscriptHistoryReplacement>(encodeJsonText(r)), r);
  auto json = support::encodeJson(r);
  // A missing list is an error and is not read as an empty one.
  json.erase("turns");
  EXPECT_THROW(support::decodeJson<TranscriptHistoryReplacement>(json), DecodeError);
}

TEST(HistoryPage, AvailabilityForms) {
  const std::vector<std::pair<HistoryAvailability, std::string>> cases{
      {availability::More{"c1"}, R"({"more":{"remoteCursor":"c1"}})"},
      {availability::Exhausted{}, R"({"exhausted":{}})"},
      {availability::Unavailable{TranscriptSyncError::staleRead}, R"({"unavailable":{"_0":"staleRead"}})"},
  };
  for (const auto& [value, json] : cases) {
    EXPECT_EQ(encodeJsonText(value), json);
    EXPECT_TRUE(valueEquals(decodeJsonText<HistoryAvailability>(json), value)) << json;
  }
  // A key that names no case is ignored as long as exactly one known case is present.
  EXPECT_TRUE(valueEquals(decodeJsonText<HistoryAvailability>(R"({"more":{"remoteCursor":"c"},"x":{}})"),
                          HistoryAvailability{availability::More{"c"}}));
  // No known case and two known cases give the same error text, so the message is pinned along
  // with the exception type.
  for (const char* bad : {"{}", R"({"more":{"remoteCursor":"c"},"exhausted":{}})"}) {
    try {
      decodeJsonText<HistoryAvailability>(bad);
      FAIL() << bad;
    } catch (const DecodeError& error) {
      EXPECT_EQ(error.description(), "Invalid number of keys found, expected one.");
    }
  }
  EXPECT_THROW(decodeJsonText<HistoryAvailability>(R"({"more":{}})"), DecodeError);
  EXPECT_THROW(decodeJsonText<HistoryAvailability>(R"({"unavailable":{"_0":"gone"}})"), DecodeError);
}

TEST(HistoryPage, PageForm) {
  // Optional fields that are unset leave no key at all, while the empty message list is still
  // written.
  HistoryPage page{{}, std::nullopt, std::nullopt, availability::Exhausted{}};
  EXPECT_EQ(encodeJsonText(page), R"({"availability":{"exhausted":{}},"messages":[]})");
  page.messages = {positioned("m1", "ep", 1)};
  page.nextOlder = TimelineCursor{"o"};
  page.issue = TranscriptSyncError::orderUnavailable;
  EXPECT_EQ(decodeJsonText<HistoryPage>(encodeJsonText(page)), page);
  EXPECT_THROW(decodeJsonText<HistoryPage>(R"({"messages":[]})"), DecodeError);
  // An unknown issue fails the whole page instead of being dropped, although the field may be
  // absent.
  EXPECT_THROW(decodeJsonText<HistoryPage>(R"({"messages":[],"availability":{"exhausted":{}},"issue":"bad"})"),
               DecodeError);

  EXPECT_EQ(TimelineCursor{"x"}, TimelineCursor{"x"});
  EXPECT_EQ(std::hash<TimelineCursor>{}(TimelineCursor{"x"}), std::hash<TimelineCursor>{}(TimelineCursor{"x"}));
  const HistoryRequest request{"a1", std::nullopt, std::nullopt, std::nullopt, 20};
  // Each variant changes one field of the same request, so equality has to look at both the limit
  // and the message anchor.
  auto otherLimit = request;
  otherLimit.limit = 21;
  auto anchored = request;
  anchored.beforeMessageID = "m";
  EXPECT_FALSE(request == otherLimit);
  EXPECT_FALSE(request == anchored);
}

}  // namespace history_test
}  // namespace varn::domain
