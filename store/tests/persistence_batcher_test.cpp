/*
 * Drives the batcher through whole steps and reads back what reached its stream. A step opens the
 * batcher, collects changes, may mark a rejection and closes; the close offers a numbered batch,
 * finds nothing to offer, or finds the capacity used up. An offered batch stays pending until it
 * is acknowledged or forgotten, so reading the stream does not lower the count. The fixture shares
 * one batcher, one io_context and one generation between these calls.
 */
#include "store/persistence_batcher.h"

#include <gtest/gtest.h>

#include "domain/tests/transcript_builders.h"
#include "store/tests/stream_reader.h"

namespace varn::store {
namespace persistence_batcher_test {

using namespace domain::testing;
using testing::StreamReader;

TolmChange upserted(std::string id) { return change::MessagesUpserted{{message(std::move(id))}, MessageSource::live}; }

struct Batcher : ::testing::Test {
  boost::asio::io_context ioc;
  PersistenceBatcher batcher;
  support::Uuid generation = support::Uuid::random();
  // Set by the termination callback and nothing more: the batcher is not told from there, so the
  // test calls consumerGone itself.
  bool gone = false;

  StreamReader<ProjectionBatch> listen() {
    return StreamReader<ProjectionBatch>(ioc, batcher.openStream([this](support::StreamTermination) { gone = true; }));
  }
  // One full step. The rejection has to be marked between open and close, because close takes the
  // flag the batcher holds at that moment.
  PersistenceBatcher::Closed step(std::vector<TolmChange> changes, std::optional<SyncCursor> checkpoint = {},
                                  bool rejected = false) {
    batcher.open();
    for (const TolmChange& change : changes) batcher.collect(change);
    if (rejected) batcher.markRejection();
    return batcher.close(generation, checkpoint, batcher.hasRejection());
  }
};

TEST(PersistenceBatcherCases, WhatEntersABatch) {
  const std::vector<std::pair<TolmChange, bool>> cases = {
      {upserted("m1"), true},
      {change::TurnChanged{}, true},
      {change::PermissionsResolved{{"p1"}}, true},
      {change::AgentsChanged{}, true},
      {change::DirectoryChanged{DirectoryChange::removed({"a1"})}, true},
      {change::CursorAdvanced{}, false},
      {change::ConnectionChanged{ConnectionState::online}, false},
      {change::SyncIssuesChanged{}, false},
      {change::ControlChanged{}, false},
      {change::WireDirectorySnapshot{}, false},
      {change::StepGroupsChanged{}, false},
      {change::LocalMessageRetracted{"m1"}, false},
  };
  for (const auto& [change, persisted] : cases) {
    EXPECT_EQ(PersistenceBatcher::isPersisted(change), persisted) << change.caseName();
  }
}

TEST_F(Batcher, StepsBecomeNumberedBatchesOnlyWhileSomeoneListens) {
  EXPECT_EQ(step({upserted("m0")}), PersistenceBatcher::Closed::nothing);  // no consumer yet
  auto reader = listen();
  const SyncCursor cursor{"c1"};
  EXPECT_EQ(step({upserted("m1"), change::CursorAdvanced{cursor}, upserted("m2")}, cursor),
            PersistenceBatcher::Closed::offered);
  // A step without a persisted change uses no number, so the batch with m3 after it still gets
  // ordinal 2.
  EXPECT_EQ(step({change::ConnectionChanged{ConnectionState::offline}}), PersistenceBatcher::Closed::nothing);
  EXPECT_EQ(step({upserted("m3")}, cursor, true), PersistenceBatcher::Closed::offered);

  ASSERT_EQ(reader.read().size(), 2u);
  const ProjectionBatch& first = reader.read()[0];
  EXPECT_EQ(first.generation, generation);
  EXPECT_EQ(first.ordinal, 1u);
  // The cursor change was collected between the two messages but is left out of the batch; its
  // value travels as the checkpoint given to close.
  EXPECT_EQ(first.changes, (std::vector<TolmChange>{upserted("m1"), upserted("m2")}));
  EXPECT_EQ(first.checkpoint, cursor);
  EXPECT_EQ(reader.read()[1].ordinal, 2u);
  EXPECT_EQ(reader.read()[1].checkpoint, std::nullopt);  // the step refused some input
  EXPECT_EQ(batcher.pendingCount(), 2u);

  reader.stop();
  EXPECT_TRUE(gone);
  batcher.consumerGone();
  EXPECT_EQ(step({upserted("m4")}), PersistenceBatcher::Closed::nothing);
  EXPECT_TRUE(listen().finished());  // one stream per store
}

TEST_F(Batcher, AcknowledgementsTakeTheOldestBatchOfTheGeneration) {
  auto reader = listen();
  step({upserted("m1")});
  step({upserted("m2")});
  const std::vector<ProjectionBatch> batches = reader.read();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_FALSE(batcher.acknowledge(batches[1], generation));           // not the oldest
  EXPECT_FALSE(batcher.acknowledge(batches[0], support::Uuid::random()));  // another attachment
  // A retry offers the oldest pending batch again, unchanged and with its old ordinal; the second
  // batch is not repeated, so the reader goes from two entries to three.
  batcher.retry(generation);
  ASSERT_EQ(reader.read().size(), 3u);
  EXPECT_EQ(reader.read()[2], batches[0]);
  EXPECT_TRUE(batcher.acknowledge(batches[0], generation));
  EXPECT_FALSE(batcher.acknowledge(batches[0], generation));
  EXPECT_EQ(batcher.pendingCount(), 1u);
  batcher.forgetPending();
  EXPECT_EQ(batcher.pendingCount(), 0u);
}

TEST_F(Batcher, ABatchBeyondTheCapacityIsDroppedWithItsNumberUsed) {
  auto reader = listen();
  for (std::size_t i = 0; i < PersistenceBatcher::kPendingCapacity; ++i) {
    ASSERT_EQ(step({upserted("m")}), PersistenceBatcher::Closed::offered);
  }
  EXPECT_EQ(step({upserted("over")}), PersistenceBatcher::Closed::capacityExceeded);
  EXPECT_EQ(batcher.pendingCount(), PersistenceBatcher::kPendingCapacity);
  // Acknowledging the oldest batch frees one place, which the next step needs to be offered at
  // all.
  ASSERT_TRUE(batcher.acknowledge(reader.read().front(), generation));
  ASSERT_EQ(step({upserted("next")}), PersistenceBatcher::Closed::offered);
  // With a capacity of N, ordinals 1 to N were offered and N + 1 went to the dropped batch, so
  // this one is N + 2.
  EXPECT_EQ(reader.read().back().ordinal, PersistenceBatcher::kPendingCapacity + 2);  // the gap shows
}

}  // namespace persistence_batcher_test
}  // namespace varn::store
