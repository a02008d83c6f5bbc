#include <gtest/gtest.h>

#include "bridges/paseo/sync/tests/sync_test_support.h"
#include "support/date.h"

namespace varn::paseo {
namespace paseo_timeline_translation_test {

using namespace sync_testing;
using domain::MessageState;

PaseoTimelineEntry entry(std::int64_t seq, std::string_view json) { return PaseoTimelineEntry::read(object(json), seq); }

inbound::TimelineResponse page(std::string requestId, std::string agent, std::string epoch,
                               std::vector<PaseoTimelineEntry> entries) {
  inbound::TimelineResponse reply;
  reply.requestId = std::move(requestId);
  reply.agentId = std::move(agent);
  reply.epoch = std::move(epoch);
  reply.entries = std::move(entries);
  return reply;
}

TEST(PaseoTimelineTranslation, EmptyPagesAndBatches) {
  SyncFixture f;
  std::vector<PaseoSessionReply> replies;
  f.model.registerRequest("r", [&](PaseoSessionReply reply) { replies.push_back(std::move(reply)); }, true);
  Events events = f.send(page("r", "a", "e", {}));
  ASSERT_EQ(only<se::Record>(events).size(), 1u);
  EXPECT_EQ(only<se::Record>(events).front().record.id, "paseo-tl:1:a:1:e:empty");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies.front().session->as<inbound::TimelineResponse>()->projectedMessages->size(), 0u);

  for (const int count : {64, 65}) {
    std::vector<PaseoTimelineEntry> entries;
    for (int i = 1; i <= count; ++i) {
      entries.push_back(entry(i, R"({"item":{"type":"user_message","messageId":"u)" + std::to_string(i) + R"(","text":"x"}})"));
    }
    const auto records = only<se::Record>(f.send(page("none", "a", "e", entries)));
    if (count == 64) {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records.front().record.events.size(), 64u);
      EXPECT_EQ(records.front().record.id, "paseo-tl:1:a:1:e:64-1:n64");  // newest entry first
    } else {
      ASSERT_EQ(records.size(), 2u);
      EXPECT_EQ(records.back().record.events.size(), 1u);
    }
  }
}

TEST(PaseoTimelineTranslation, MessagesOfEntries) {
  const support::Date now{1};
  const auto messages = PaseoSyncModel::timelineMessages(
      "a",
      {entry(1, R"({"item":{"type":"user_message","messageId":"u","text":"first"}})"),
       entry(14, R"({"seqStart":10,"turnId":"t","item":{"type":"reasoning","text":"think"}})"),
       entry(15, R"({"item":{"type":"tool_call","name":"grep"}})"),
       entry(16, R"({"item":{"type":"user_message","text":"<system-reminder>\nx\n</system-reminder>"}})"),
       entry(17, R"({"item":{}})")},
      "e", now);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].parts.front().asText()->content, "[unknown]");
  EXPECT_EQ(messages[1].parts.front().asToolCall()->callID, "a-tl-15");
  EXPECT_EQ(messages[1].id, "p:1:a:1:e:seq:15");
  EXPECT_EQ(messages[2].id, "p:1:a:1:e:seq:10");
  EXPECT_EQ(messages[2].position, (domain::TranscriptCoordinate{"e", 10}));
  EXPECT_EQ(messages[2].version, (domain::TranscriptCoordinate{"e", 14}));
  EXPECT_EQ(messages[2].turnID, domain::ChatTurn::scopedID("paseo", "a", "t"));
  EXPECT_EQ(messages[3].id, "p:1:a:1:e:id:u");

  const auto unscoped = PaseoSyncModel::timelineMessages("a", {entry(3, R"({"item":{"type":"error","text":"x"}})")}, "", now);
  EXPECT_EQ(unscoped.front().id, "p:1:a:0::seq:3");
  EXPECT_EQ(unscoped.front().position->scope, "epoch-unknown");

  const auto patch = [&](std::string_view status) {
    return PaseoSyncModel::timelineMessages(
               "a", {entry(5, std::string(R"({"item":{"type":"tool_call","name":"apply_patch","callId":"c","status":")") +
                                  std::string(status) + R"("}})")},
               "e", now)
        .front()
        .id;
  };
  EXPECT_EQ(patch("running"), "p:1:a:1:e:seq:5");
  EXPECT_EQ(patch("completed"), "p:1:a:1:e:id:tool:c");
}

TEST(PaseoTimelineTranslation, ProviderDatesAreCheckedStrictly) {
  const struct {
    const char* text;
    bool dated;
  } cases[] = {{"2024-05-01T12:00:00.123+05:30", true}, {"2024-05-01T12:00:00+0530", true},
               {"2024-05-01T12:00:00Z", true},          {"2024-05-01T12:00:00", true},
               {"2024-02-30T12:00:00Z", false},         {"2024-05-01T12:00:00+0560", false},
               {"2024-05-01T12:00:00+5", false},        {"yesterday", false},
               {"2026-0666666666605Z", false}};
  for (const auto& c : cases) EXPECT_EQ(PaseoSyncModel::providerDate(c.text).has_value(), c.dated) << c.text;
  EXPECT_EQ(*PaseoSyncModel::providerDate("2001-01-01T05:30:00+05:30"), support::Date{0});
}

TEST(PaseoTimelineTranslation, APageRevealsTheStreamingTail) {
  SyncFixture f;
  f.send(Stream("a", "turn_started", 1).epoch("e").turn("t"));
  // The latest entry is the reply still streaming in the current turn.
  Events events = f.send(page("r", "a", "e",
                              {entry(4, R"({"seqStart":2,"turnId":"t","item":{"type":"assistant_message","messageId":"m","text":"Hel"}})")}));
  const auto record = only<se::Record>(events).front().record;
  ASSERT_EQ(record.events.size(), 2u);
  EXPECT_EQ(record.events[0].as<se::MessageAppended>()->message.state, MessageState::streaming);
  const auto* delta = record.events[1].as<se::MessageDelta>();
  ASSERT_NE(delta, nullptr);
  EXPECT_EQ(delta->delta, domain::TextDelta::replace("Hel"));
  EXPECT_EQ(delta->version, (domain::TranscriptCoordinate{"e", 4}));
  // The next live chunk continues that message, announced as streaming again.
  EXPECT_EQ(kinds(f.send(Stream("a", "timeline", 5).turn("t").item("assistant_message", "lo", "m"))),
            (std::vector<std::string>{"seq", "state", "delta"}));

  SyncFixture g;
  g.send(Stream("a", "turn_started", 1).epoch("e").turn("t"));
  g.send(page("r", "a", "e", {entry(12, R"({"seqStart":12,"turnId":"t","item":{"type":"reasoning","text":"x"}})")}));
  EXPECT_EQ(only<se::MessageDelta>(g.send(Stream("a", "timeline", 13).turn("t").item("reasoning", "y"))).front().messageID,
            "p:1:a:1:e:seq:12");
}

TEST(PaseoTimelineTranslation, ProvenShellDenialsReplaceTheirCall) {
  SyncFixture f;
  const std::string shell = R"("turnId":"t","item":{"type":"tool_call","name":"shell",)";
  const auto events = f.send(page(
      "r", "a", "e",
      {entry(20, R"({"seqStart":10,"sourceSeqRanges":[{"startSeq":10,"endSeq":14},{"startSeq":16,"endSeq":20}],)" + shell +
                     R"("callId":"c","status":"failed","summary":"s","detail":{"type":"shell","command":"rm x","output":"denied"}}})"),
       entry(15, R"({"seqStart":15,"sourceSeqRanges":[{"startSeq":15,"endSeq":15}],)" + shell +
                     R"("callId":"permission-c","status":"failed","metadata":{"denied":true,"permissionRequestId":"permission-c"},"detail":{"type":"shell","command":"rm x"}}})")}));
  const auto record = only<se::Record>(events).front().record;
  ASSERT_EQ(record.events.size(), 1u);
  const domain::ChatMessage& denial = record.events.front().as<se::MessageAppended>()->message;
  EXPECT_EQ(denial.position, (domain::TranscriptCoordinate{"e", 10}));
  EXPECT_EQ(denial.version, (domain::TranscriptCoordinate{"e", 20}));
  EXPECT_TRUE(denial.parts.front().asToolCall()->body);
}

TEST(PaseoTimelineTranslation, DenialObservation) {
  const auto call = entry(20, R"({"seqStart":10,"sourceSeqRanges":[{"startSeq":10,"endSeq":14},{"startSeq":16,"endSeq":20}]})");
  const auto denial = entry(15, R"({"seqStart":15,"sourceSeqRanges":[{"startSeq":15,"endSeq":15}]})");
  EXPECT_EQ(PaseoSyncModel::denialObservedThrough(denial, call), 20);
  const auto gapped = entry(20, R"({"seqStart":10,"sourceSeqRanges":[{"startSeq":10,"endSeq":14},{"startSeq":17,"endSeq":20}]})");
  EXPECT_FALSE(PaseoSyncModel::denialObservedThrough(denial, gapped));
}

TEST(PaseoTimelineTranslation, DenialsAreRepairedAcrossHistoryPages) {
  SyncFixture f;
  f.model.setEpoch("a", "e");
  const std::string patch = R"("turnId":"t","item":{"type":"tool_call","name":"apply_patch",)";
  PaseoTimelinePage newer;
  newer.epoch = "e";
  newer.entries = {entry(15, R"({"seqStart":15,"sourceSeqRanges":[{"startSeq":15,"endSeq":15}],)" + patch +
                                 R"("callId":"permission-c","status":"failed","metadata":{"denied":true,"permissionRequestId":"permission-c"}}})")};
  const auto newerMessages = PaseoSyncModel::timelineMessages("a", newer.entries, "e", support::Date{1});
  auto served = f.model.repairHistoryFileDenials("a", newer, newerMessages, 1, std::nullopt, std::string("e:15"));
  EXPECT_EQ(served, newerMessages);

  PaseoTimelinePage older;
  older.epoch = "e";
  older.entries = {entry(20, R"({"seqStart":10,"sourceSeqRanges":[{"startSeq":10,"endSeq":14},{"startSeq":16,"endSeq":20}],)" +
                                 patch + R"("callId":"c","status":"running","detail":{"type":"edit","filePath":"/f"}}})")};
  const auto olderMessages = PaseoSyncModel::timelineMessages("a", older.entries, "e", support::Date{1});
  // Another connection's page does not continue the chain; the chain is gone after it.
  served = f.model.repairHistoryFileDenials("a", older, olderMessages, 2, std::string("e:15"), std::nullopt);
  EXPECT_EQ(served.size(), 1u);
  served = f.model.repairHistoryFileDenials("a", newer, newerMessages, 1, std::nullopt, std::string("e:15"));
  served = f.model.repairHistoryFileDenials("a", older, olderMessages, 1, std::string("e:15"), std::nullopt);
  ASSERT_EQ(served.size(), 2u);
  const auto repaired = std::find_if(served.begin(), served.end(), [](const domain::ChatMessage& m) {
    return m.parts.front().asToolCall()->fileDenialAlias.has_value();
  });
  ASSERT_NE(repaired, served.end());
  EXPECT_EQ(repaired->parts.front().asToolCall()->argsSummary, "/f");
  EXPECT_EQ(repaired->version, (domain::TranscriptCoordinate{"e", 20}));
  EXPECT_EQ(repaired->parts.front().asToolCall()->fileDenialAlias->runningObservation,
            (domain::TranscriptCoordinate{"e", 20}));
}

}  // namespace paseo_timeline_translation_test
}  // namespace varn::paseo
