// Which changes become push events, the suppression window, the preview line
// of a completed turn and the visibility lease.

#include <gtest/gtest.h>

#include "connector/push/push_events.h"
#include "domain/chat_message.h"
#include "domain/host_descriptor.h"
#include "domain/tolm_change.h"
#include "support/clock.h"

namespace push_events_test {

using namespace varn;
using namespace varn::connector;

const support::Date kNow = support::Date::fromUnixSeconds(1769850300);

domain::HostDescriptor hostOf(std::string id, domain::PairingPayload payload) {
  domain::HostDescriptor host;
  host.id = std::move(id);
  host.name = host.id;
  host.payload = std::move(payload);
  host.requiresEncryption = true;
  return host;
}
// The two hosts differ in id and in payload type. Agent changes yield events for the opencode one
// only, so both are needed to show the same change accepted and ignored.
const domain::HostDescriptor kPaseo = hostOf("paseo", domain::pairing::PaseoOffer{"", "", "", false});
const domain::HostDescriptor kOpencode = hostOf("opencode", domain::pairing::Opencode{"", std::nullopt, ""});

// The turn id is fixed at "t1", which is what ties a turn to the replies built with turn id "t1"
// in the preview cases. Leaving out `endedAt` makes the extractor take the event's time from its
// clock.
domain::ChatTurn turn(std::string agent, domain::TurnStatus status, std::optional<support::Date> endedAt = std::nullopt,
                      std::optional<std::string> finalReply = std::nullopt) {
  domain::ChatTurn t;
  t.id = "t1";
  t.agentID = std::move(agent);
  t.status = status;
  t.endedAt = endedAt;
  t.finalReplyMessageID = std::move(finalReply);
  return t;
}
domain::PermissionRequest permission(std::string id, std::string agent) {
  domain::PermissionRequest request;
  request.id = std::move(id);
  request.agentID = std::move(agent);
  request.title = "Run ls?";
  request.detailText = "ls -la";
  request.createdAt = kNow;
  return request;
}
domain::AgentSummary agent(std::string id, domain::AgentStatus status) {
  domain::AgentSummary a;
  a.id = std::move(id);
  a.status = status;
  a.updatedAt = kNow;
  return a;
}

// A fresh suppression memory on a manual clock that starts at `kNow`. The clock is declared before
// the extractor because members are initialised in declaration order and the extractor is built
// from it.
struct Fixture {
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>(kNow);
  PushEventExtractor extractor{PushPrivacy::showDetails, PushEventExtractor::defaultSuppressionWindow, clock};
  // Reduces each event to its thread and kind, so cases compare without the other fields. Calling
  // it has a lasting effect: every event returned is also recorded in the fixture's extractor and
  // can suppress later calls.
  std::vector<std::pair<std::string, PushKind>> extract(const domain::TolmChange& change,
                                                        const domain::HostDescriptor& host = kPaseo) {
    std::vector<std::pair<std::string, PushKind>> out;
    for (const PushEvent& e : extractAll(extractor, change, host)) out.emplace_back(e.threadID, e.kind);
    return out;
  }
};

TEST(PushEvents, OnlyFinishedTurnsPermissionsAndOpencodeAgentsBecomeEvents) {
  using Events = std::vector<std::pair<std::string, PushKind>>;
  struct Case {
    std::string name;
    domain::TolmChange change;
    domain::HostDescriptor host;
    Events expected;
  };
  // Two permissions of one thread give a single event, since the first is already recorded when
  // the second is looked at. For opencode agents, idle maps to completed and blocked to failed,
  // while working gives nothing; the events keep the order of the agents in the change.
  const std::vector<Case> cases = {
      {"completed turn", domain::change::TurnChanged{turn("a", domain::TurnStatus::completed)}, kPaseo,
       {{"a", PushKind::completed}}},
      {"failed turn", domain::change::TurnChanged{turn("a", domain::TurnStatus::failed)}, kPaseo,
       {{"a", PushKind::failed}}},
      {"cancelled turn", domain::change::TurnChanged{turn("a", domain::TurnStatus::cancelled)}, kPaseo, {}},
      {"two permissions of one thread", domain::change::PermissionsAdded{{permission("p1", "a"), permission("p2", "a")}},
       kPaseo, {{"a", PushKind::needsAttention}}},
      {"agents of another host", domain::change::AgentsChanged{{agent("a", domain::AgentStatus::idle)}}, kPaseo, {}},
      {"opencode agents",
       domain::change::AgentsChanged{{agent("a", domain::AgentStatus::idle), agent("b", domain::AgentStatus::blocked),
                                      agent("c", domain::AgentStatus::working)}},
       kOpencode, {{"a", PushKind::completed}, {"b", PushKind::failed}}},
      {"messages", domain::change::MessagesUpserted{}, kPaseo, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own fixture, so an event recorded by one case can't suppress an event
    // expected by another.
    Fixture f;
    EXPECT_EQ(f.extract(c.change, c.host), c.expected);
  }
}

TEST(PushEvents, EachHostThreadAndKindPassesOncePerWindow) {
  Fixture f;
  const domain::TolmChange done = domain::change::TurnChanged{turn("a", domain::TurnStatus::completed)};
  EXPECT_EQ(f.extract(done).size(), 1u);
  // At 299 s the repeat is still suppressed, and at 300 s, after the further second below, it
  // passes. The suppressed attempt at 299 s therefore doesn't renew the window: it runs from the
  // last event let through.
  f.clock->advance(std::chrono::seconds(299));
  EXPECT_TRUE(f.extract(done).empty());
  // Another kind, another thread or another host is not suppressed.
  EXPECT_EQ(f.extract(domain::change::TurnChanged{turn("a", domain::TurnStatus::failed)}).size(), 1u);
  // These events are recorded under keys of their own, so they neither use up nor extend the
  // window of the completed turn of thread "a" on the first host.
  EXPECT_EQ(f.extract(domain::change::TurnChanged{turn("b", domain::TurnStatus::completed)}).size(), 1u);
  EXPECT_EQ(f.extract(done, kOpencode).size(), 1u);
  f.clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(f.extract(done).size(), 1u);
}

TEST(PushEvents, DetailsFollowThePrivacyAndTimesFallBackToTheClock) {
  for (PushPrivacy privacy : {PushPrivacy::showDetails, PushPrivacy::hideDetails}) {
    Fixture f;
    // Replaces the fixture's extractor with one of the privacy under test, still on the same
    // clock. Hiding details doesn't drop the event: it arrives with its host id but with no title
    // and no body.
    f.extractor = PushEventExtractor{privacy, 300, f.clock};
    const auto events = extractAll(f.extractor, domain::change::PermissionsAdded{{permission("p1", "a")}}, kPaseo);
    ASSERT_EQ(events.size(), 1u);
    const bool shown = privacy == PushPrivacy::showDetails;
    EXPECT_EQ(events[0].title, shown ? std::optional<std::string>("Run ls?") : std::nullopt);
    EXPECT_EQ(events[0].body, shown ? std::optional<std::string>("ls -la") : std::nullopt);
    EXPECT_EQ(events[0].hostID, "paseo");
  }
  Fixture f;
  // The turn has no end time, so the event must carry the clock's present time. Moving the clock 5
  // s on makes that value differ from `kNow`, where the fixture started.
  f.clock->advance(std::chrono::seconds(5));
  const auto events = extractAll(f.extractor, domain::change::TurnChanged{turn("a", domain::TurnStatus::completed)},
                                 kPaseo);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].occurredAt, f.clock->now());
}

// An agent message of thread "a", the thread the previews are asked for. `turnID` matters when the
// turn names no final reply, since the messages are then matched by turn.
domain::ChatMessage reply(std::string id, std::optional<std::string> turnID, std::vector<domain::MessagePart> parts) {
  domain::ChatMessage m;
  m.id = std::move(id);
  m.agentID = "a";
  m.role = domain::MessageRole::agent;
  m.turnID = std::move(turnID);
  m.parts = std::move(parts);
  return m;
}

TEST(PushEvents, ThePreviewIsTheFinalReplysLastLineWithText) {
  const std::string longLine(500, 'x');
  struct Case {
    std::string name;
    std::vector<domain::ChatMessage> messages;
    std::optional<std::string> finalReply;
    std::optional<std::string> expected;
  };
  // In the first case the lines after "Done, all green." hold only a space or U+2028, which count
  // as blank, and the chosen line loses its surrounding spaces and tab. In the last case the turn
  // names "m9", which isn't among the messages: there is no fallback to "m1", although it belongs
  // to the same turn.
  const std::vector<Case> cases = {
      {"last line with text",
       {reply("m1", "t1", {domain::MessagePart::text("first\r\n  Done, all green.\t\n \n\u2028")})}, "m1",
       std::string("Done, all green.")},
      {"thinking is never used",
       {reply("m1", "t1", {domain::MessagePart::text("answer"), domain::MessagePart::text("hmm", true)})}, "m1",
       std::string("answer")},
      {"cut to 384 bytes", {reply("m1", "t1", {domain::MessagePart::text(longLine)})}, "m1",
       std::string(384, 'x')},
      {"without a final reply id the turn decides",
       {reply("m1", "t1", {domain::MessagePart::text("mine")}), reply("m2", "t2", {domain::MessagePart::text("no")})},
       std::nullopt, std::string("mine")},
      {"another final reply", {reply("m1", "t1", {domain::MessagePart::text("x")})}, "m9", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const domain::TolmChange change =
        domain::change::TurnChanged{turn("a", domain::TurnStatus::completed, kNow, c.finalReply)};
    EXPECT_EQ(completedTurnPreview(change, "a", c.messages), c.expected);
  }
  const std::string emoji = "\xF0\x9F\x91\x8D";
  std::string flags;
  for (int i = 0; i < 97; ++i) flags += emoji;  // 388 bytes: 96 whole characters fit
  // The limit counts bytes, not characters: 97 characters of 4 bytes make 388, and the expected
  // 384 bytes are the first 96 of them.
  EXPECT_EQ(completedTurnPreview(domain::change::TurnChanged{turn("a", domain::TurnStatus::completed, kNow, "m1")},
                                 "a", {reply("m1", "t1", {domain::MessagePart::text(flags)})}),
            flags.substr(0, 384));
  // A failed turn has no preview, even though its final reply is present and holds text.
  EXPECT_EQ(completedTurnPreview(domain::change::TurnChanged{turn("a", domain::TurnStatus::failed, kNow, "m1")}, "a",
                                 {reply("m1", "t1", {domain::MessagePart::text("x")})}),
            std::nullopt);
}

TEST(PushEvents, AVisibilityLeaseLivesFiftyFiveSeconds) {
  PushVisibilityLeases leases;
  leases.updates["phone"] = {pairing::PushControlWire::Visibility::foreground, 1'000'000};
  // The lease was reported at 1,000,000 ms, so it ends at 1,055,000. The end is exclusive: one
  // millisecond earlier the state still counts, at the exact end it doesn't. A device that never
  // reported gives none at any time.
  EXPECT_EQ(leasedVisibility(leases, "phone", 1'054'999), std::optional<std::string>("foreground"));
  EXPECT_EQ(leasedVisibility(leases, "phone", 1'055'000), std::nullopt);
  EXPECT_EQ(leasedVisibility(leases, "other", 1'000'000), std::nullopt);
}

}  // namespace push_events_test
