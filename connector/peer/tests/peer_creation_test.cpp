// Thread creation for peer devices on an engine with the peer operations,
// the real creation fence on disk and a scripted Paseo creation source: one
// creation per operation and device, conflicts, statuses under the phone's
// id, and the lane replaced while a call is under way.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "connector/engine/connector_engine.h"
#include "connector/engine/contracts/creation_options.h"
#include "connector/engine/tests/engine_fakes.h"
#include "connector/page_cache/creation_fence.h"
#include "connector/peer/peer_operations.h"
#include "peer-engine/peer_engine.h"
#include "support/tests/expect_raises.h"

namespace peer_creation_test {

namespace fs = std::filesystem;
using namespace varn;
using namespace varn::connector;
using domain::ThreadCreationStatus;
using engine_fakes::Harness;
using Phase = ThreadCreationStatus::Phase;

// A Paseo creation source that answers from what the test set, counting calls.
class ScriptedSource final : public CreationSourcing {
 public:
  support::Task<ThreadCatalogFactsWire> catalog() override { co_return ThreadCatalogFactsWire{}; }
  support::Task<domain::HostCreationResult> create(std::string operationID, domain::ThreadSelection) override {
    // The id is recorded before the answer, so the size of this list is the number of creations
    // that reached the source. The pending answer below is what the caller sees as the accepted
    // phase.
    created.push_back(operationID);
    co_return domain::HostCreationPending{std::nullopt};
  }
  support::Task<domain::HostCreationResult> lookup(std::string operationID, std::optional<std::string>) override {
    ++lookups;
    // Skips the five characters of "iroh-" and takes the next four, so "iroh-ab12..." gives
    // "agent-ab12". An id shorter than five characters would make substr throw.
    co_return domain::HostCreationCreated{domain::ConversationKey{"host-1", "agent-" + operationID.substr(5, 4)},
                                          std::nullopt, std::nullopt};
  }
  // By default the answer follows from the list of creations: not found while it is empty,
  // otherwise completed with the fixed key "agent-1", which is the agent the confirmation test has
  // to name.
  support::Task<ThreadCreationStatus> creationStatus(std::string operationID) override {
    if (duringStatus) duringStatus();
    ThreadCreationStatus status;
    // The source answers under the id it was asked for, unless a test sets another one to imitate
    // a status that belongs to a different operation.
    status.operationID = answerFor ? *answerFor : operationID;
    status.phase = created.empty() ? Phase::notFound : Phase::completed;
    if (!created.empty()) status.key = domain::ConversationKey{"host-1", "agent-1"};
    status.revision = 4;
    co_return status;
  }
  std::optional<support::AsyncStream<ThreadCreationStatus>> watchCreationProgress(std::string) override {
    // The stream is moved out, so one that a test sets serves a single watch.
    return std::move(watch);
  }
  support::Task<CreationConfigurationWire::Outcome> confirmCreationConfiguration(std::string, std::string agentID,
                                                                                 domain::ThreadSelection) override {
    // Recorded so that a test can tell a confirmation turned down by the peer operations from one
    // that reached the source.
    confirmed.push_back(agentID);
    co_return CreationConfigurationWire::Outcome::confirmed;
  }
  support::Task<domain::HostCreationCancellationResult> cancel(std::string, std::optional<std::string>) override {
    co_return domain::HostCreationCancellationResult::unsupported;
  }

  std::vector<std::string> created;
  int lookups = 0;
  std::vector<std::string> confirmed;
  std::optional<std::string> answerFor;
  std::function<void()> duringStatus;
  std::optional<support::AsyncStream<ThreadCreationStatus>> watch;
};

// An engine with its creation records in a temporary directory. The lane is not bound here, so
// that a test can also see what happens without one.
struct CreationRoad {
  CreationRoad() : h(options(root)) {
    h.engine->start();
    h.poll();
  }
  ~CreationRoad() {
    // The engine is stopped before its directory is removed. The error_code overload keeps a
    // failed removal from throwing out of the destructor.
    h.stop();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  static fs::path makeRoot() {
    // mkdtemp replaces the six X characters in place, which is why it gets the string's own
    // writable buffer and the same string is returned afterwards.
    std::string pattern = (fs::temp_directory_path() / "varn-peer-create-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    return pattern;
  }
  static Harness::Options options(const fs::path& root) {
    Harness::Options o;
    o.config.creationWriteDirectory = root / "CreationOperations";
    o.services = {o.slots.peer.filledBy(PeerOperations::maker({o.slots.pairing, o.slots.paseoPlanWrites, {}}))};
    // The real fence is used in place of a fake, so records are written as files that the tests
    // can look for.
    o.creationExecutionFence = [](const fs::path& dir) { return std::make_shared<CreationFence>(dir); };
    return o;
  }
  // Each call is a new registration of the same source, so the counters and recorded ids carry
  // over when a test replaces the lane. The directory callback and the resolver are left null.
  void bind() { h.engine->bindCreation(Ecosystem::paseo, source, nullptr, nullptr); }
  peer_engine::PeerEngine& peer() { return *h.engine->peer(); }

  // Has to stay above the harness: members are initialized in declaration order, and the harness
  // options are built from this path.
  fs::path root = makeRoot();
  Harness h;
  std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
};

// The defaults form a selection that is accepted; a test changes one field to get a conflict or a
// refusal.
domain::ThreadSelection selection(std::string model = "m1") {
  domain::ThreadSelection s;
  s.eco = "paseo";
  s.projectID = "/work/project";
  s.modelID = std::move(model);
  return s;
}

TEST(PeerCreation, OneCreationPerOperationAndDeviceUnderThePhonesID) {
  CreationRoad r;
  r.bind();
  const ThreadCreationStatus first = r.h.run(r.peer().createIrohSession("op-1", selection(), "phone"));
  EXPECT_EQ(first.operationID, "op-1");
  EXPECT_EQ(first.phase, Phase::accepted);
  ASSERT_EQ(r.source->created.size(), 1u);
  // The source and the fence both work with this id derived from operation and device, while the
  // phone only ever sees "op-1". That is why the same operation from "tablet" counts as a separate
  // creation further down.
  const std::string creationID = PeerOperations::irohCreationID("op-1", "phone");
  EXPECT_EQ(r.source->created[0], creationID);
  EXPECT_TRUE(fs::exists(r.root / "CreationOperations" / CreationFence::fileName("paseo", creationID)));

  // The same request again: looked up, not created twice.
  const ThreadCreationStatus again = r.h.run(r.peer().createIrohSession("op-1", selection(), "phone"));
  // The phase moves from accepted to completed because the repeat is answered by lookup, which
  // reports a created conversation, and not by create, which would report pending again.
  EXPECT_EQ(again.phase, Phase::completed);
  EXPECT_EQ(again.operationID, "op-1");
  EXPECT_EQ(r.source->created.size(), 1u);
  EXPECT_EQ(r.source->lookups, 1);
  // Another selection under the same operation: a conflict.
  const ThreadCreationStatus conflict = r.h.run(r.peer().createIrohSession("op-1", selection("m2"), "phone"));
  EXPECT_EQ(conflict.phase, Phase::failed);
  // The conflict comes back as a failed status, not as an exception, and still under the phone's
  // operation id.
  EXPECT_EQ(conflict.failureCode, "operation-conflict");
  // Another device: its own creation.
  (void)r.h.run(r.peer().createIrohSession("op-1", selection(), "tablet"));
  EXPECT_EQ(r.source->created.size(), 2u);

  const ThreadCreationStatus status = r.h.run(r.peer().irohCreationStatus("op-1", "phone"));
  // The source answered under the derived id; it is translated back for the phone, while the
  // revision is passed on as it came.
  EXPECT_EQ(status.operationID, "op-1");
  EXPECT_EQ(status.revision, 4);
  // The agent must be the one in the source's status, "agent-1", and the selection must be the one
  // the operation was created with. Each of these two calls breaks one of the conditions, and
  // neither gets as far as the source.
  EXPECT_FALSE(r.h.run(r.peer().confirmIrohCreation("op-1", "agent-other", selection(), "phone")));
  EXPECT_FALSE(r.h.run(r.peer().confirmIrohCreation("op-1", "agent-1", selection("m2"), "phone")));
  EXPECT_TRUE(r.source->confirmed.empty());
  EXPECT_TRUE(r.h.run(r.peer().confirmIrohCreation("op-1", "agent-1", selection(), "phone")));
  EXPECT_EQ(r.source->confirmed, std::vector<std::string>{"agent-1"});
}

TEST(PeerCreation, SelectionsAndLanesThatCannotServeAreRefused) {
  CreationRoad r;
  domain::ThreadSelection withHost = selection();
  withHost.hostID = "host-1";
  domain::ThreadSelection happy = selection();
  happy.eco = "happy";
  // One selection names a host, one names another ecosystem, and one is empty. No lane is bound
  // yet, so the selection is judged first: a bad one raises, while a good one without a lane gets
  // a status.
  for (const domain::ThreadSelection& bad : {withHost, happy, domain::ThreadSelection{}}) {
    ASSERT_RAISES(domain::ThreadCreationError::invalidSelection, {
      (void)r.h.run(r.peer().createIrohSession("op", bad, "phone"));
    });
  }
  // No Paseo creation lane at all.
  EXPECT_EQ(r.h.run(r.peer().createIrohSession("op", selection(), "phone")).failureCode, "unsupported");
  EXPECT_EQ(r.h.run(r.peer().irohCreationStatus("op", "phone")).phase, Phase::unknown);
  int sent = 0;
  r.h.run(r.peer().watchIrohCreation("op", "phone", [&](ThreadCreationStatus) -> support::Task<void> {
    ++sent;
    co_return;
  }));
  // The watch returns by itself without sending anything; it does not wait for a lane to appear.
  EXPECT_EQ(sent, 0);
  EXPECT_FALSE(r.h.run(r.peer().confirmIrohCreation("op", "a", selection(), "phone")));
}

TEST(PeerCreation, ALaneReplacedMidCallHandsNothingOut) {
  CreationRoad r;
  r.bind();
  (void)r.h.run(r.peer().createIrohSession("op-1", selection(), "phone"));
  // The lane is replaced while the source answers the status read.
  r.source->duringStatus = [&] { r.bind(); };
  // The source did answer completed, but the lane it answered for is no longer the current one, so
  // the phone is told unknown.
  EXPECT_EQ(r.h.run(r.peer().irohCreationStatus("op-1", "phone")).phase, Phase::unknown);
  r.source->duringStatus = nullptr;
  // A status of another operation is not shown.
  r.source->answerFor = "iroh-someone-else";
  EXPECT_EQ(r.h.run(r.peer().irohCreationStatus("op-1", "phone")).phase, Phase::unknown);
  // Cleared so that the source answers under the requested id again for the rest of the test.
  r.source->answerFor.reset();

  // A watch ends when the lane changes between two statuses.
  auto [stream, feed] = support::makeAsyncStream<ThreadCreationStatus>(support::StreamBuffering::unbounded());
  r.source->watch = std::move(stream);
  const std::string creationID = PeerOperations::irohCreationID("op-1", "phone");
  ThreadCreationStatus one;
  // The fed status carries the derived id, as a source would send it; the phone's "op-1" is
  // expected on the other side.
  one.operationID = creationID;
  one.phase = Phase::workspaceReady;
  feed.yield(one);
  std::vector<ThreadCreationStatus> shown;
  bool ended = false;
  // The watch runs as its own task because the test has to feed statuses and replace the lane
  // while it is still open. The waits below drive the engine until the task has got that far.
  support::spawn(r.h.ioc.get_executor(), [&]() -> support::Task<void> {
    co_await r.peer().watchIrohCreation("op-1", "phone", [&](ThreadCreationStatus s) -> support::Task<void> {
      shown.push_back(std::move(s));
      co_return;
    });
    ended = true;
  });
  // The first status has to be through before the lane is replaced, otherwise it could be dropped
  // as well and the count would prove nothing.
  r.h.waitUntil([&] { return shown.size() == 1; });
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].operationID, "op-1");
  r.bind();
  one.phase = Phase::agentReady;
  feed.yield(one);
  // The feed is never finished, so the watch can only have ended because of the lane, not because
  // its stream ran out.
  r.h.waitUntil([&] { return ended; });
  EXPECT_TRUE(ended);
  EXPECT_EQ(shown.size(), 1u);
}

}  // namespace peer_creation_test
