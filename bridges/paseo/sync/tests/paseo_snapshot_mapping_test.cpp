/*
 * Sends daemon messages through a sync fixture and checks the domain events, pending requests and
 * snapshot that result. JSON literals are parsed into inbound messages, and the returned events
 * are filtered by type before their fields are compared. The fixture's model remembers pending
 * requests between sends, so the order of sends within a test matters.
 */
#include <gtest/gtest.h>

#include "bridges/paseo/sync/tests/sync_test_support.h"

namespace varn::paseo {
namespace paseo_snapshot_mapping_test {

using namespace sync_testing;
using domain::AgentStatus;
using domain::PermissionActionStyle;

// Taking front() requires the send to yield a PermissionAdded event. The callers below use a
// different request id each time, because they share one fixture.
domain::PermissionRequest pushed(SyncFixture& f, std::string_view request) {
  const Events events = f.send(inbound::PermissionRequest{"a", PaseoPermissionRequest::read(object(request))});
  return only<se::PermissionAdded>(events).front().request;
}

TEST(PaseoSnapshotMapping, PermissionRequests) {
  SyncFixture f;
  // A question loses its actions even when the request lists some.
  EXPECT_TRUE(pushed(f, R"({"id":"q","kind":"question","actions":[{"id":"a","label":"A"}]})").actions.empty());
  // A tool request that lists no actions gets a default pair, with allow first and deny second.
  const auto tool = pushed(f, R"({"id":"t","kind":"tool","name":"Edit"})");
  ASSERT_EQ(tool.actions.size(), 2u);
  EXPECT_EQ(tool.actions[0].id, "allow");
  EXPECT_EQ(tool.actions[1].style, PermissionActionStyle::deny);
  EXPECT_EQ(tool.detailText, "tool");
  EXPECT_TRUE(pushed(f, R"({"id":"p","kind":"plan"})").actions.empty());
  // The title repeats the command, so it is cut to "Run command" and "ls" appears as the detail
  // text. A title without the command, such as "Other" below, is kept whole.
  const auto bash = pushed(f,
      R"({"id":"b","kind":"tool","name":"DodivBash","title":"Run command: ls","detail":{"type":"shell","command":"ls"}})");
  EXPECT_EQ(bash.title, "Run command");
  EXPECT_EQ(bash.detailText, "ls");
  EXPECT_EQ(pushed(f, R"({"id":"b2","kind":"tool","name":"DodivBash","title":"Other","detail":{"type":"shell","command":"ls"}})").title,
            "Other");
  // An unrecognized kind still produces a request, mapped to other.
  EXPECT_EQ(pushed(f, R"({"id":"n","name":"Named","kind":"weird"})").kind, domain::PermissionKind::other);
  EXPECT_EQ(pushed(f, R"({"id":"d","kind":"tool","name":"DodivFileChange"})").detailText, "");
}

TEST(PaseoSnapshotMapping, AgentSummaries) {
  SyncFixture f;
  const auto summary = [&](std::string_view json) {
    return only<se::AgentChanged>(f.send(inbound::AgentStatus{"a", agentEntry(json)})).front().agent;
  };
  // requiresAttention changes what idle means: without a reason the agent counts as done, and with
  // the reason "permission" it counts as blocked.
  EXPECT_EQ(summary(R"({"id":"a","status":"idle","requiresAttention":true})").status, AgentStatus::done);
  EXPECT_EQ(summary(R"({"id":"a","status":"idle","requiresAttention":true,"attentionReason":"permission"})").status,
            AgentStatus::blocked);
  EXPECT_EQ(summary(R"({"id":"a","status":"initializing"})").status, AgentStatus::working);
  EXPECT_EQ(summary(R"({"id":"a","status":"closed"})").status, AgentStatus::unknown);
  // Only the absolute cwd becomes a project directory here; the relative one leaves the field
  // empty.
  EXPECT_FALSE(summary(R"({"id":"a","cwd":"relative/path"})").projectDirectory);
  EXPECT_EQ(summary(R"({"id":"a","cwd":"/abs"})").projectDirectory, "/abs");
  // This entry has no cwd of its own, so the project root "/w" checked below comes from the
  // checkout inside project.
  const auto full = summary(
      R"({"id":"a","title":"T","provider":"p","model":"m","currentModeId":"plan","project":{"projectName":"P","checkout":{"cwd":"/w","isPaseoOwnedWorktree":false}}})");
  EXPECT_EQ(full.title, "T");
  EXPECT_EQ(full.paseoComposerBinding, (domain::PaseoThinkingWire::Binding{"p", "m", std::nullopt}));
  EXPECT_EQ(full.paseoApprovalModeID, "plan");
  const auto* project = domain::knownProjectKey(full.projectAssociation);
  ASSERT_NE(project, nullptr);
  EXPECT_EQ(project->machineID, "paseo-daemon");
  EXPECT_EQ(project->rootDirectory, "/w");
}

TEST(PaseoSnapshotMapping, PendingRequestsAreDiffedPerAgent) {
  SyncFixture f;
  const std::string two = R"({"id":"a","pendingPermissions":[{"id":"p1","kind":"tool"},{"id":"p2","kind":"tool"}]})";
  Events events = f.send(inbound::AgentStatus{"a", agentEntry(two)});
  EXPECT_EQ(only<se::PermissionAdded>(events).size(), 2u);
  // Sending the same list again announces nothing, because p1 and p2 are already pending.
  EXPECT_TRUE(only<se::PermissionAdded>(f.send(inbound::AgentStatus{"a", agentEntry(two)})).empty());
  // A status carries the agent's whole pending list, so p1 counts as resolved simply by being
  // absent, while p2 stays pending. The event order is part of the check.
  events = f.send(inbound::AgentStatus{"a", agentEntry(R"({"id":"a","pendingPermissions":[{"id":"p2","kind":"tool"}]})")});
  EXPECT_EQ(kinds(events), (std::vector<std::string>{"agent", "permissionResolved", "facts", "control"}));
  // The fact for p1 carries a resolution and is not marked as a new occurrence, so closing a
  // request does not look like a fresh one.
  const domain::AttentionFact terminal = only<se::AttentionFacts>(events).front().facts.front();
  EXPECT_TRUE(terminal.resolution);
  EXPECT_FALSE(terminal.isNewOccurrence);
  EXPECT_EQ(f.model.pendingIDs("a"), domain::TextSet{"p2"});
}

TEST(PaseoSnapshotMapping, ApprovalVersionsNeverRepeat) {
  SyncFixture f;  // the manual clock stands still: one millisecond for every fact
  const Events first = f.send(inbound::PermissionRequest{"a", PaseoPermissionRequest::read(object(R"({"id":"x"})"))});
  const Events second = f.send(inbound::PermissionRequest{"a", PaseoPermissionRequest::read(object(R"({"id":"y"})"))});
  const auto version = [](const Events& events) {
    return only<se::AttentionFacts>(events).front().facts.front().source.version;
  };
  EXPECT_EQ(version(first).scope, "p-perm");
  // Both facts fall in the same millisecond, so a version taken from the clock alone would repeat.
  // The second one must be exactly one higher.
  EXPECT_EQ(version(second).value, version(first).value + 1);
}

TEST(PaseoSnapshotMapping, SnapshotCoverage) {
  SyncFixture f;
  const domain::TolmSnapshot snapshot = f.model.buildSnapshot(
      {agentEntry(R"({"id":"a","status":"idle"})"), agentEntry(R"({"id":"b","status":"error","activeTurn":null})"),
       agentEntry(R"({"id":"c","status":"running","pendingPermissions":[{"id":"p"}]})")},
      {"m1"}, false);
  // Permission coverage includes a and b, which list no pending requests, so coverage does not
  // depend on having any.
  EXPECT_EQ(snapshot.coverage.permissions, (domain::TextSet{"a", "b", "c"}));
  // Agent c is running but its entry has no activeTurn, so its turn is not covered. Agent a is
  // idle and b states a null activeTurn, and both are covered.
  EXPECT_EQ(snapshot.coverage.turns, (domain::TextSet{"a", "b"}));
  EXPECT_EQ(snapshot.coverage.messages, domain::TextSet{"m1"});
  EXPECT_TRUE(snapshot.coverage.directory);
  EXPECT_EQ(snapshot.cursor->opaque, "paseo-direct");
  // The one permission is p, found in c's entry. It appears in the snapshot although the model
  // itself does not hold it, as the last check shows.
  EXPECT_EQ(snapshot.permissions.size(), 1u);
  EXPECT_EQ(snapshot.attentionIssues->size(), 9u);
  EXPECT_FALSE(f.model.permission("p"));  // not taken over without updatePermissions
}

}  // namespace paseo_snapshot_mapping_test
}  // namespace varn::paseo
