/*
 * Checks that a snapshot survives the trip to JSON and back, and that damaged JSON is refused as a
 * whole. The helper full() builds one fixed value with the snapshot's optional members filled; the
 * tests encode it, change the JSON tree where needed and decode it again. Each call of full()
 * returns a fresh, equal value, so a test may alter its own copy and still compare with a new one.
 */
#include <gtest/gtest.h>

#include "domain/tolm_snapshot.h"
#include "support/json_codec.h"

namespace varn::domain {
namespace tolm_snapshot_test {

using support::Date;
using support::DecodeError;
using support::decodeJsonText;
using support::encodeJsonText;
using support::Json;

AgentSummary agent(std::string id) {
  AgentSummary a;
  a.id = std::move(id);
  a.hostID = "h1";
  // Reads a.id because the parameter has already been moved from; agent("a1") gets the title
  // "Thread a1".
  a.title = "Thread " + a.id;
  a.status = AgentStatus::idle;
  a.updatedAt = Date{736214400};
  return a;
}

TolmSnapshot full() {
  TolmSnapshot s;
  s.agents = {agent("a1"), agent("a2")};
  ChatMessage m;
  m.id = "m1";
  m.agentID = "a1";
  m.role = MessageRole::agent;
  m.parts = {MessagePart::text("Done.")};
  m.state = MessageState::done;
  m.createdAt = Date{736214400};
  s.messages = {m};
  ChatTurn t;
  t.id = "t1";
  t.agentID = "a1";
  t.startedAt = Date{736214300};
  s.turns = {t};
  PermissionRequest p;
  p.id = "r1";
  p.agentID = "a2";
  p.title = "Run?";
  p.kind = PermissionKind::tool;
  p.createdAt = Date{736214400};
  s.permissions = {p};
  s.cursor = SyncCursor{"c-9"};
  s.idleAgentIDs = TextSet{"a1"};
  AttentionFact f;
  f.source = {{{"h1", "a1"}, AttentionKind::completed, "t1", "g"}, {"e", 1}};
  f.target = AttentionTargetReply{"t1", {"m1", "g", {"e", 1}, std::nullopt}};
  f.eventAt = Date{736214400};
  s.attentionFacts = std::vector{f};
  s.attentionIssues = std::vector{AttentionIssue{{"h1", "a2"}, AttentionKind::approval, std::nullopt,
                                                 AttentionIssueCode::sourceUnavailable}};
  s.coverage = SnapshotCoverage{true, {"a1"}, {"a1"}, {"a1", "a2"}};
  StepGroup g;
  g.id = "g1";
  g.agentID = "a1";
  g.startedAt = Date{736214300};
  s.stepGroups = std::vector{g};
  return s;
}

TEST(TolmSnapshot, EmptySnapshotWritesOnlyTheRequiredKeys) {
  const TolmSnapshot empty;
  // The exact text also pins the key order, which is alphabetical, and shows that an unset
  // optional such as the cursor leaves no key rather than a null.
  EXPECT_EQ(encodeJsonText(empty),
            R"({"agents":[],"coverage":{"directory":false,"messages":[],"permissions":[],"turns":[]},)"
            R"("messages":[],"permissions":[],"turns":[]})");
  EXPECT_EQ(decodeJsonText<TolmSnapshot>(encodeJsonText(empty)), empty);
}

TEST(TolmSnapshot, FullSnapshotRoundTripsInBothDateForms) {
  // The same options go into both directions, since the decoder has to read dates in the form in
  // which the encoder wrote them.
  for (auto form : {support::DateForm::secondsSince2001, support::DateForm::iso8601}) {
    const support::JsonOptions options{form};
    EXPECT_EQ(decodeJsonText<TolmSnapshot>(encodeJsonText(full(), options), options), full());
  }
}

TEST(TolmSnapshot, AbsentAndEmptyDiffer) {
  TolmSnapshot emptyIdle;
  // emplace() makes the set present but empty, which must be kept apart from a set that was not
  // given.
  emptyIdle.idleAgentIDs.emplace();
  EXPECT_NE(emptyIdle, TolmSnapshot{});
  const auto text = encodeJsonText(emptyIdle);
  EXPECT_NE(text.find(R"("idleAgentIDs":[])"), std::string::npos);
  EXPECT_EQ(decodeJsonText<TolmSnapshot>(text), emptyIdle);
  Json nulls = support::encodeJson(TolmSnapshot{});
  // A null reads like a missing key, so these five nulls decode to a snapshot in which none of the
  // members is set.
  for (const char* key : {"cursor", "idleAgentIDs", "attentionFacts", "attentionIssues", "stepGroups"}) nulls[key] = nullptr;
  EXPECT_EQ(support::decodeJson<TolmSnapshot>(nulls), TolmSnapshot{});
}

TEST(TolmSnapshot, SetsIgnoreOrderListsDoNot) {
  Json a = support::encodeJson(full());
  Json b = a;
  a["idleAgentIDs"] = {"a1", "a2"};
  b["idleAgentIDs"] = {"a2", "a1"};
  EXPECT_EQ(support::decodeJson<TolmSnapshot>(a), support::decodeJson<TolmSnapshot>(b));
  auto swapped = full();
  // The same two agents in another order make a different snapshot.
  std::swap(swapped.agents[0], swapped.agents[1]);
  EXPECT_NE(swapped, full());
}

TEST(TolmSnapshot, OneBadRecordFailsTheWhole) {
  const std::pair<const char*, std::function<void(Json&)>> cases[] = {
      {"missing coverage", [](Json& j) { j.erase("coverage"); }},
      {"missing turns", [](Json& j) { j.erase("turns"); }},
      {"bad agent status", [](Json& j) { j["agents"][1]["status"] = "sleeping"; }},
      {"bad message role", [](Json& j) { j["messages"][0]["role"] = "system"; }},
      {"cursor as text", [](Json& j) { j["cursor"] = "c-9"; }},
      {"idle ids as numbers", [](Json& j) { j["idleAgentIDs"] = {1, 2}; }},
      {"bad fact", [](Json& j) { j["attentionFacts"][0].erase("origin"); }},
      {"bad issue code", [](Json& j) { j["attentionIssues"][0]["code"] = "x"; }},
  };
  for (const auto& [name, damage] : cases) {
    // Damages a newly encoded tree for each case, so one case cannot cause or hide the failure of
    // the next.
    Json json = support::encodeJson(full());
    damage(json);
    EXPECT_THROW(support::decodeJson<TolmSnapshot>(json), DecodeError) << name;
  }
  try {
    Json json = support::encodeJson(full());
    json["agents"][1]["status"] = "sleeping";
    support::decodeJson<TolmSnapshot>(json);
  } catch (const DecodeError& e) {
    // The path counts from zero: the second agent's status is agents[1].status.
    EXPECT_EQ(e.pathText(), "agents[1].status");
  }
}

}  // namespace tolm_snapshot_test
}  // namespace varn::domain
