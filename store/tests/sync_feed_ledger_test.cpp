#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/sync_feed_ledger.h"

namespace varn::store {
namespace sync_feed_ledger_test {

using namespace sync_event;

// A consumer that applies a feed by the ledger's rules, as the conversation
// store does, and records what it applied.
struct Consumer {
  SyncPositionOrder order = SyncPositionOrder::afterEvents;
  SyncFeedLedger ledger;
  std::vector<SyncEvent> applied;
  std::vector<std::string> issues;
  int rereads = 0;

  void feed(const SyncEvent& event) {
    if (const auto* record = event.as<Record>()) {
      switch (ledger.admitRecord(record->record)) {
        case SyncRecordAdmission::invalid:
          issues.push_back("record:" + record->record.id);
          return;
        case SyncRecordAdmission::duplicate:
          return;
        case SyncRecordAdmission::apply:
          // Inside a record there is no feed: re-reads do nothing.
          for (const SyncEvent& inner : record->record.events) {
            ledger.observeInRecord(inner);
            applied.push_back(inner);
          }
          return;
      }
    }
    if (!ledger.admit(event, order)) return;
    if (event.as<ResyncRequired>() || event.as<SequenceReset>()) ++rereads;
    applied.push_back(event);
  }
};

SyncEvent removed(const std::string& id) { return AgentRemoved{id}; }
SyncEvent position(const std::string& opaque) { return SequenceAdvanced{opaque}; }
SyncEvent record(std::string id, std::vector<SyncEvent> events) {
  return Record{SyncRecord{std::move(id), std::move(events), SyncCursor{"c"}}};
}

TEST(SyncFeedLedger, ARepeatedPositionDropsNoEvent) {
  // The opencode feed announces a position after the events that reach it: a
  // replay repeats the events, then the position; what follows is new.
  Consumer consumer;
  const std::vector<SyncEvent> feed{removed("a"), position("7"), removed("a"), position("7"), removed("new")};
  for (const SyncEvent& e : feed) consumer.feed(e);
  EXPECT_EQ(consumer.applied, feed);
  EXPECT_FALSE(consumer.ledger.isReplaying());  // the content event after the repeat ended the mark

  // A Paseo duplicate is its position alone; control events and records keep
  // the mark, and nothing after it is dropped.
  Consumer paseo;
  const SyncEvent control = ControlObserved{"a", ThreadControlState{}};
  for (const SyncEvent& e : {position("7"), removed("a"), position("7"), control}) paseo.feed(e);
  EXPECT_TRUE(paseo.ledger.isReplaying());
  paseo.feed(record("r1", {position("8")}));
  EXPECT_TRUE(paseo.ledger.isReplaying());
  paseo.feed(position("9"));
  paseo.feed(removed("b"));
  EXPECT_FALSE(paseo.ledger.isReplaying());
  EXPECT_EQ(paseo.applied.back(), removed("b"));
  EXPECT_EQ(paseo.applied.size(), 7u);
}

TEST(SyncFeedLedger, AFeedWhosePositionsComeFirstDropsTheReplayAfterARepeat) {
  // The position names the events after it: after a repeated one, the next
  // content event is the replay. Control events and records between keep the
  // mark and are applied; the content event after the replay is kept.
  Consumer consumer;
  consumer.order = SyncPositionOrder::beforeEvents;
  const SyncEvent control = ControlObserved{"a", ThreadControlState{}};
  const std::vector<SyncEvent> feed{position("7"), removed("a"), position("7"), control,
                                    record("r1", {removed("in record")}), removed("a"), removed("b"),
                                    position("8"), removed("c")};
  for (const SyncEvent& e : feed) consumer.feed(e);
  EXPECT_EQ(consumer.applied,
            (std::vector<SyncEvent>{position("7"), removed("a"), position("7"), control, removed("in record"),
                                    removed("b"), position("8"), removed("c")}));
  EXPECT_FALSE(consumer.ledger.isReplaying());

  // The same feed from a feed that announces positions after their events
  // drops nothing.
  Consumer after;
  for (const SyncEvent& e : feed) after.feed(e);
  EXPECT_EQ(after.applied.size(), feed.size());
}

TEST(SyncFeedLedger, PositionsInsideRecordsAndAcknowledgedCheckpointsCount) {
  Consumer consumer;
  consumer.feed(record("r1", {position("9"), removed("a")}));
  EXPECT_TRUE(consumer.ledger.hasSeenPosition("9"));
  consumer.feed(position("9"));  // seen inside the record
  EXPECT_TRUE(consumer.ledger.isReplaying());
  consumer.ledger.rememberPosition("cp-1");
  EXPECT_TRUE(consumer.ledger.hasSeenPosition("cp-1"));
  consumer.feed(removed("b"));
  consumer.feed(position("cp-1"));  // acknowledged before
  EXPECT_TRUE(consumer.ledger.isReplaying());
  consumer.feed(removed("kept"));
  EXPECT_EQ(consumer.applied, (std::vector<SyncEvent>{position("9"), removed("a"), position("9"), removed("b"),
                                                      position("cp-1"), removed("kept")}));
}

TEST(SyncFeedLedger, RecordValidity) {
  std::vector<SyncEvent> sixtyFour(64, removed("a"));
  std::vector<SyncEvent> sixtyFive(65, removed("a"));
  EXPECT_TRUE(SyncFeedLedger::isValid(SyncRecord{"r", sixtyFour, std::nullopt}));
  EXPECT_FALSE(SyncFeedLedger::isValid(SyncRecord{"r", sixtyFive, std::nullopt}));
  EXPECT_FALSE(SyncFeedLedger::isValid(SyncRecord{"", {removed("a")}, std::nullopt}));
  EXPECT_TRUE(SyncFeedLedger::isValid(SyncRecord{"r", {}, std::nullopt}));
  for (const SyncEvent& forbidden : {SyncEvent{SnapshotReplaced{}}, SyncEvent{ControlObserved{}},
                                     SyncEvent{Record{SyncRecord{"inner", {}, std::nullopt}}}}) {
    EXPECT_FALSE(SyncFeedLedger::isValid(SyncRecord{"r", {removed("a"), forbidden}, std::nullopt}));
  }

  // An invalid record is rejected whole and raises one issue; its id is not
  // remembered, so a valid record with that id is applied later.
  Consumer consumer;
  consumer.feed(record("big", sixtyFive));
  consumer.feed(record("mixed", {removed("a"), ControlObserved{}}));
  EXPECT_TRUE(consumer.applied.empty());
  EXPECT_EQ(consumer.issues, (std::vector<std::string>{"record:big", "record:mixed"}));
  consumer.feed(record("big", sixtyFour));
  EXPECT_EQ(consumer.applied.size(), 64u);
}

TEST(SyncFeedLedger, RecordsApplyOnceWithinAWindowOf4096Ids) {
  Consumer consumer;
  consumer.feed(record("first", {removed("a"), ResyncRequired{}}));
  consumer.feed(record("first", {removed("a"), ResyncRequired{}}));
  EXPECT_EQ(consumer.applied, (std::vector<SyncEvent>{removed("a"), ResyncRequired{}}));
  EXPECT_EQ(consumer.rereads, 0);  // no re-read from inside a record
  EXPECT_TRUE(consumer.issues.empty());

  for (int i = 0; i < 4095; ++i) consumer.feed(record("r" + std::to_string(i), {}));
  EXPECT_TRUE(consumer.ledger.hasAppliedRecord("first"));  // 4,096 remembered
  consumer.feed(record("first", {removed("again?")}));
  EXPECT_EQ(consumer.applied.size(), 2u);
  consumer.feed(record("r4095", {}));  // the 4,097th id forgets the oldest
  EXPECT_FALSE(consumer.ledger.hasAppliedRecord("first"));
  EXPECT_TRUE(consumer.ledger.hasAppliedRecord("r0"));
  consumer.feed(record("first", {removed("again")}));
  EXPECT_EQ(consumer.applied.back(), removed("again"));
}

TEST(SyncFeedLedger, RereadsOnlyOnTheFeed) {
  Consumer consumer;
  consumer.feed(ResyncRequired{});
  consumer.feed(SequenceReset{});
  EXPECT_EQ(consumer.rereads, 2);
}

TEST(SyncFeedLedger, RememberedPositionsAreBounded) {
  SyncFeedLedger ledger;
  ledger.rememberPosition("oldest");
  for (std::size_t i = 0; i < SyncFeedLedger::rememberedPositions - 1; ++i) ledger.rememberPosition(std::to_string(i));
  EXPECT_TRUE(ledger.hasSeenPosition("oldest"));
  ledger.rememberPosition("newest");
  EXPECT_FALSE(ledger.hasSeenPosition("oldest"));
  EXPECT_TRUE(ledger.hasSeenPosition("0"));
  // Canonically equal texts are the same position ("é" composed and decomposed).
  ledger.rememberPosition("\xC3\xA9");
  EXPECT_TRUE(ledger.hasSeenPosition("e\xCC\x81"));
}

}  // namespace sync_feed_ledger_test
}  // namespace varn::store
