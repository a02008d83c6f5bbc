/*
 * Checks that sync events compare by both their case and their payload, at the top level, nested
 * inside a record, and when tagged with a host. It also fixes which of the sampled events count as
 * content.
 */
#include <gtest/gtest.h>

#include "domain/host_tagged_event.h"
#include "domain/sync_event.h"
#include "domain/tests/transcript_builders.h"

namespace varn::domain {
namespace sync_event_test {

using namespace testing;

TEST(SyncEvent, EqualityIsCaseAndPayload) {
  // The three deltas address the same message and part and carry the same text. They differ only
  // in operation or version, so each inequality below isolates one field.
  const SyncEvent append = sync_event::MessageDelta{"m1", 0, TextDelta::append("x"), std::nullopt};
  const SyncEvent replace = sync_event::MessageDelta{"m1", 0, TextDelta::replace("x"), std::nullopt};
  const SyncEvent versioned = sync_event::MessageDelta{"m1", 0, TextDelta::append("x"), at("ep", 1)};
  EXPECT_EQ(append, (SyncEvent{sync_event::MessageDelta{"m1", 0, TextDelta::append("x"), std::nullopt}}));
  EXPECT_FALSE(append == replace);
  EXPECT_FALSE(append == versioned);
  EXPECT_EQ(SyncEvent{sync_event::ResyncRequired{}}, SyncEvent{sync_event::ResyncRequired{}});
  EXPECT_FALSE(SyncEvent{sync_event::ResyncRequired{}} == SyncEvent{sync_event::SequenceReset{}});
  // Both payloads hold just "a"; the event type alone separates them.
  EXPECT_FALSE(SyncEvent{sync_event::AgentRemoved{"a"}} == SyncEvent{sync_event::PermissionResolved{"a"}});

  // A record contains events itself, so its equality recurses into them. Their order matters, and
  // so does the presence of the cursor.
  const SyncEvent record = sync_event::Record{SyncRecord{"r1", {append, replace}, SyncCursor{"c"}}};
  EXPECT_EQ(record, (SyncEvent{sync_event::Record{SyncRecord{"r1", {append, replace}, SyncCursor{"c"}}}}));
  EXPECT_FALSE(record == (SyncEvent{sync_event::Record{SyncRecord{"r1", {replace, append}, SyncCursor{"c"}}}}));
  EXPECT_FALSE(record == (SyncEvent{sync_event::Record{SyncRecord{"r1", {append, replace}, std::nullopt}}}));

  EXPECT_TRUE(append.isContent());
  // A record is not content even when the events inside it are, so a caller interested in content
  // has to look at the contained events.
  EXPECT_FALSE(record.isContent());
  EXPECT_FALSE(SyncEvent{sync_event::SnapshotReplaced{}}.isContent());
  EXPECT_TRUE(SyncEvent{sync_event::AgentChanged{}}.isContent());
  EXPECT_TRUE(SyncEvent{sync_event::PermissionResolved{}}.isContent());
  EXPECT_FALSE(SyncEvent{sync_event::ControlObserved{}}.isContent());
}

TEST(HostTaggedEvent, Equality) {
  const SyncEvent event = sync_event::AgentRemoved{"a1"};
  EXPECT_FALSE((HostTaggedEvent{"h1", event}) == (HostTaggedEvent{"h2", event}));
  // An event type converts implicitly to SyncEvent here, and the comparison is by value, not by
  // identity.
  EXPECT_EQ((HostTaggedEvent{"h1", event}), (HostTaggedEvent{"h1", sync_event::AgentRemoved{"a1"}}));
  EXPECT_FALSE((HostTaggedEvent{"h1", event}) == (HostTaggedEvent{"h1", sync_event::AgentRemoved{"a2"}}));
  // An empty host id is compared like any other string; it does not match every host.
  EXPECT_EQ((HostTaggedEvent{"", event}), (HostTaggedEvent{"", event}));
  EXPECT_FALSE((HostTaggedEvent{"", event}) == (HostTaggedEvent{"h", event}));
}

}  // namespace sync_event_test
}  // namespace varn::domain
