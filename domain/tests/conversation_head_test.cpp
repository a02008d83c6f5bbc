/*
 * Covers the data sent at the top of a conversation and in the host's directory: permission views,
 * conversation heads and completions derived from attention facts. The fact helper builds a fact
 * that passes the checks, and the table tests then spoil one aspect at a time, so a failing row
 * points at a single rule. The Directory fixture pairs facts with turns to drive liveCompletions
 * through its filter, order and cap. JSON round trips check which fields may be absent.
 */
#include <gtest/gtest.h>

#include <functional>

#include "domain/conversation_head.h"
#include "domain/host_conversation_directory.h"
#include "domain/tests/transcript_builders.h"
#include "support/json_codec.h"

namespace varn::domain {
namespace conversation_head_test {

using namespace testing;
using support::DecodeError;
using support::decodeJsonText;
using support::encodeJsonText;

PermissionRequest request(std::string id, std::string agentID = "a1") {
  PermissionRequest r;
  r.id = std::move(id);
  r.agentID = std::move(agentID);
  r.title = "Run?";
  r.createdAt = support::Date{10};
  return r;
}

// The object id goes into both the source id and the reply target, which must agree for a
// completion to count. The rest is set to the accepted state: live, current, new and unresolved.
AttentionFact fact(AttentionKind kind, std::string agentID, std::string objectID, std::string generation = "g1") {
  AttentionFact f;
  f.source = {AttentionSourceID{{"h1", std::move(agentID)}, kind, objectID, std::move(generation)}, at("ep", 1)};
  f.target = AttentionTargetReply{objectID, AttentionMessageTarget{"m1", "g1", at("ep", 3), std::nullopt}};
  f.origin = AttentionFactOrigin::live;
  f.validity = AttentionFactValidity::current;
  f.isNewOccurrence = true;
  return f;
}

TEST(ConversationPermissions, Belongs) {
  struct Case {
    const char* name;
    std::function<void(ConversationPermissions&)> change;
    bool belongs;
  };
  const Case cases[] = {
      {"well formed", [](auto&) {}, true},
      {"empty view", [](auto& v) { v.requests.clear(), v.facts.clear(); }, true},
      {"other agent's view", [](auto& v) { v.agentID = "a2"; }, false},
      {"request of another agent", [](auto& v) { v.requests[0].agentID = "a2"; }, false},
      {"request without id", [](auto& v) { v.requests[0].id = ""; }, false},
      {"repeated request id", [](auto& v) { v.requests.push_back(request("p1")); }, false},
      {"fact of another kind", [](auto& v) { v.facts[0].source.id.kind = AttentionKind::completed; }, false},
      {"fact of another conversation", [](auto& v) { v.facts[0].source.id.key.agentID = "a2"; }, false},
  };
  for (const auto& c : cases) {
    // Built afresh for each row, so one row's change cannot leak into the next. The second request
    // has no fact of its own, which is allowed.
    ConversationPermissions view{"a1", {request("p1"), request("p2")}, {fact(AttentionKind::approval, "a1", "p1")}, {}};
    // Requests need a unique, non-empty id and the view's own agent; facts must be approvals of
    // that same conversation. An empty view still belongs.
    c.change(view);
    EXPECT_EQ(view.belongs("a1"), c.belongs) << c.name;
  }
}

TEST(ConversationPermissions, LocalizedAndJson) {
  const auto source = *support::Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  ConversationPermissions view{"a1", {request("p1")}, {fact(AttentionKind::approval, "a1", "p1")},
                               ConversationPermissions::Revision{source, 7}};
  // Only the host id inside the facts is rewritten, here from "h1" to "mac"; a view without facts
  // comes back equal.
  const auto local = view.localized("mac");
  EXPECT_EQ(local.facts[0].source.id.key.hostID, "mac");
  EXPECT_EQ(local.facts[0].source.id.key.agentID, "a1");
  EXPECT_EQ(local.revision, view.revision);
  EXPECT_EQ(local.requests, view.requests);
  const ConversationPermissions empty{"a1", {}, {}, {}};
  EXPECT_EQ(empty.localized("mac"), empty);

  EXPECT_EQ(decodeJsonText<ConversationPermissions>(encodeJsonText(view)), view);
  EXPECT_EQ(encodeJsonText(view.revision), R"({"sequence":7,"source":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})");
  // The source must parse as a UUID and the sequence must be a whole number that is not negative;
  // neither may be missing.
  for (const char* bad : {R"({"source":"nope","sequence":1})", R"({"source":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","sequence":-1})",
                          R"({"source":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","sequence":1.5})",
                          R"({"source":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})"}) {
    EXPECT_THROW(decodeJsonText<ConversationPermissions::Revision>(bad), DecodeError) << bad;
  }
  EXPECT_EQ((ConversationPermissions::Revision{source, 7}), (ConversationPermissions::Revision{source, 7}));
}

TEST(ConversationHead, JsonForm) {
  // The turn id is repeated on purpose: repeats of an active turn collapse, as the decode of
  // ["t","t"] below shows, and the round trip must still compare equal.
  ConversationHead head{{positioned("m1", "ep", 1)}, {}, std::nullopt, ConversationRuntime{"a1", {"t1", "t1"}},
                        std::nullopt, std::nullopt, std::nullopt};
  const auto text = encodeJsonText(head);
  // An absent list is left out of the JSON entirely, and the key appears once the list is set.
  EXPECT_EQ(text.find("historyReplacements"), std::string::npos);
  const auto back = decodeJsonText<ConversationHead>(text);
  EXPECT_EQ(back.messages, head.messages);
  EXPECT_EQ(back.runtime, head.runtime);
  head.historyReplacements = std::vector<TranscriptHistoryReplacement>{{"a1", "old", "new", {}, {}}};
  EXPECT_NE(encodeJsonText(head).find("historyReplacements"), std::string::npos);
  EXPECT_EQ(decodeJsonText<ConversationRuntime>(R"({"agentID":"a1","activeTurnIDs":["t","t"]})"),
            (ConversationRuntime{"a1", {"t"}}));
  EXPECT_THROW(decodeJsonText<ConversationHead>(R"({"messages":[]})"), DecodeError);
}

// A listed conversation's completion with its completed turn.
struct Directory {
  HostConversationDirectory::Group group{"paseo", {}, true, std::nullopt, HostConversationDirectory::Attention{},
                                         std::nullopt, std::nullopt};
  Directory() {
    AgentSummary summary;
    summary.id = "a1";
    group.agents = {summary};
    summary.id = "a2";
    group.agents.push_back(summary);
  }
  // Appends a fact and its turn together, so the same index in both lists refers to the same
  // completion. Each time is set only when given, which lets a test choose where the completion's
  // time comes from.
  void add(std::string agentID, std::string turnID, std::optional<double> eventAt, std::optional<double> endedAt,
           std::string generation = "g1") {
    auto f = fact(AttentionKind::completed, agentID, turnID, generation);
    if (eventAt) f.eventAt = support::Date{*eventAt};
    group.attention->facts.push_back(f);
    ChatTurn turn{turnID, agentID, TurnStatus::completed, support::Date{0}, {}, {}, {}, {}};
    if (endedAt) turn.endedAt = support::Date{*endedAt};
    group.attention->turns.push_back(turn);
  }
};

TEST(HostConversationDirectory, LiveCompletions) {
  Directory d;
  d.add("a1", "t1", 30, std::nullopt);
  d.add("a2", "t2", std::nullopt, 20);  // no event time: the turn's end
  d.add("a1", "t3", std::nullopt, std::nullopt);  // neither: nothing
  // The result runs from oldest to newest: "t2" at 20 comes before "t1" at 30, although it was
  // added later.
  const auto live = d.group.liveCompletions();
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0], (HostConversationDirectory::Completion{"a2", "g1", "t2", support::Date{20}}));
  EXPECT_EQ(live[1].turnID, "t1");

  struct Case {
    const char* name;
    std::function<void(AttentionFact&, ChatTurn&)> change;
  };
  // Each row starts from a completion that would be accepted. The last one changes the fact and
  // the turn alike, so they still agree and the refusal comes from the agent not being listed.
  const Case refused[] = {
      {"reply names another turn", [](auto& f, auto&) { std::get<AttentionTargetReply>(f.target).turnID = "other"; }},
      {"turn still active", [](auto&, auto& t) { t.status = TurnStatus::active; }},
      {"turn of another agent", [](auto&, auto& t) { t.agentID = "a2"; }},
      {"resolved", [](auto& f, auto&) { f.resolution = AttentionResolutionRecovered{}; }},
      {"not new", [](auto& f, auto&) { f.isNewOccurrence = false; }},
      {"from recovery", [](auto& f, auto&) { f.origin = AttentionFactOrigin::recovery; }},
      {"from history", [](auto& f, auto&) { f.origin = AttentionFactOrigin::history; }},
      {"historical", [](auto& f, auto&) { f.validity = AttentionFactValidity::historical; }},
      {"not a completion", [](auto& f, auto&) { f.source.id.kind = AttentionKind::failure; }},
      {"conversation not listed", [](auto& f, auto& t) { f.source.id.key.agentID = t.agentID = "a9"; }},
  };
  for (const auto& c : refused) {
    Directory one;
    one.add("a1", "t1", 30, std::nullopt);
    c.change(one.group.attention->facts[0], one.group.attention->turns[0]);
    EXPECT_TRUE(one.group.liveCompletions().empty()) << c.name;
  }
}

TEST(HostConversationDirectory, LiveCompletionOrderAndCap) {
  Directory d;
  // Forty completions at 100 to 139 and two at 50 make 42. The cap keeps the newest 32, so both at
  // 50 and "t0" to "t7" fall out, and the list starts with "t8" at 108.
  for (int i = 0; i < 40; ++i) d.add("a1", "t" + std::to_string(i), 100 + i, std::nullopt);
  d.add("a2", "same", 50, std::nullopt, "g2");
  d.add("a1", "same", 50, std::nullopt, "g9");
  const auto live = d.group.liveCompletions();
  ASSERT_EQ(live.size(), 32u);
  EXPECT_EQ(live.front().turnID, "t8");
  EXPECT_EQ(live.back().turnID, "t39");

  // With equal times the agent id decides first, then the turn id within one agent and generation.
  // "a2" comes last although its generation "g1" sorts before "g2", so generation does not outrank
  // the agent.
  Directory tie;
  tie.add("a2", "x", 50, std::nullopt, "g1");
  tie.add("a1", "y", 50, std::nullopt, "g2");
  tie.add("a1", "x", 50, std::nullopt, "g2");
  const auto ordered = tie.group.liveCompletions();
  ASSERT_EQ(ordered.size(), 3u);
  EXPECT_EQ(ordered[0].agentID + ordered[0].turnID, "a1x");
  EXPECT_EQ(ordered[1].agentID + ordered[1].turnID, "a1y");
  EXPECT_EQ(ordered[2].agentID, "a2");

  auto withoutAttention = d.group;
  withoutAttention.attention.reset();
  // The stored completions list is not a fallback: without attention facts there is nothing to
  // derive, even though this list has an entry.
  withoutAttention.completions = std::vector<HostConversationDirectory::Completion>{live.front()};
  EXPECT_TRUE(withoutAttention.liveCompletions().empty());
}

TEST(HostConversationDirectory, CompleteAndForms) {
  // A directory without groups is complete, and one incomplete group makes the whole directory
  // incomplete.
  EXPECT_TRUE(HostConversationDirectory{}.complete());
  Directory d;
  HostConversationDirectory directory{{d.group}};
  EXPECT_TRUE(directory.complete());
  directory.groups.push_back(d.group);
  directory.groups.back().complete = false;
  EXPECT_FALSE(directory.complete());

  // An empty completions list that is present is written as [], which differs from an absent one
  // that is left out. A reader can so tell "none" from "not reported".
  HostConversationDirectory::Group summary{"herdr", {}, true, std::nullopt, std::nullopt,
                                           std::vector<HostConversationDirectory::Completion>{}, 3};
  const auto text = encodeJsonText(summary);
  EXPECT_EQ(text, R"({"agents":[],"complete":true,"completions":[],"ecosystem":"herdr","pendingApprovalCount":3})");
  EXPECT_EQ(decodeJsonText<HostConversationDirectory::Group>(text), summary);
  const auto full = encodeJsonText(d.group);
  EXPECT_EQ(full.find("completions"), std::string::npos);
  EXPECT_EQ(full.find("pendingApprovalCount"), std::string::npos);
  EXPECT_EQ(decodeJsonText<HostConversationDirectory>(encodeJsonText(directory)), directory);
  // The complete flag is required; it is not assumed when missing.
  EXPECT_THROW(decodeJsonText<HostConversationDirectory::Group>(R"({"ecosystem":"x","agents":[]})"), DecodeError);
}

}  // namespace conversation_head_test
}  // namespace varn::domain
