// The local peer interface as the peer listener reaches it: an engine with
// the peer operations among its services and a real delivery journal on
// disk, a Paseo bridge tunnel over a conversation store on the fake host.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "connector/peer/tests/peer_road.h"
#include "connector/scheduling/message_delivery_journal.h"
#include "store/tolm_store.h"
#include "support/json_codec.h"
#include "support/json_library.h"
#include "support/task_handle.h"
#include "support/tests/expect_raises.h"

namespace peer_operations_test {

using namespace peer_road;

TEST(PeerOperations, PeerCreationIDsHashDeviceThenOperation) {
  const std::string id = PeerOperations::irohCreationID("op", "dv");
  EXPECT_EQ(id.size(), 69u);
  EXPECT_TRUE(id.starts_with("iroh-"));
  EXPECT_NE(id, PeerOperations::irohCreationID("dv", "op"));
  EXPECT_NE(id, PeerOperations::irohCreationID("op", "dv2"));
  EXPECT_EQ(PeerOperations::messageKey("op", "dv"), "message:" + id);
}

TEST(PeerOperations, AMessageReachesTheAgentOncePerMessageAndDevice) {
  PeerRoad r;
  r.attach();
  EXPECT_EQ(r.send("m1", "phone"), ReceiptState::accepted);
  EXPECT_EQ(r.send("m1", "phone"), ReceiptState::accepted);
  EXPECT_EQ(r.sent(), 1u);
  EXPECT_EQ(r.send("m1", "phone", "another payload"), ReceiptState::pending);
  EXPECT_EQ(r.sent(), 1u);
  EXPECT_EQ(r.send("m1", "tablet"), ReceiptState::accepted);
  EXPECT_EQ(r.sent(), 2u);
}

TEST(PeerOperations, FailedSendsMayBeRepeatedAndUnknownOnesAreNeverSentAgain) {
  PeerRoad r;
  // No Paseo bridge: rejected, so the phone may repeat it once there is one.
  EXPECT_EQ(r.send("m1", "phone"), ReceiptState::rejected);
  r.attach();
  EXPECT_EQ(r.send("m1", "phone"), ReceiptState::accepted);
  EXPECT_EQ(r.sent(), 1u);

  // A bridge failure: stored as expired (the message did not reach the
  // agent), not left open for ever; a repeat sends it again.
  r.host->setCommandError(std::make_exception_ptr(std::runtime_error("socket closed")));
  EXPECT_EQ(r.send("m2", "phone"), ReceiptState::expired);
  r.host->setCommandError(nullptr);
  EXPECT_EQ(r.send("m2", "phone"), ReceiptState::accepted);

  // A receipt for another command: the outcome is unknown, the entry stays
  // open and repeats are pending; once the lease has passed the entry is
  // closed as expired, and the message is still not sent a second time.
  r.host->setCommandHandler([](domain::DomainCommand, std::int64_t) -> support::Task<domain::CommandReceipt> {
    co_return domain::CommandReceipt{"send-someone-else", ReceiptState::accepted, {}, std::nullopt};
  });
  EXPECT_EQ(r.send("m3", "phone"), ReceiptState::pending);
  const std::size_t before = r.sent();
  EXPECT_EQ(r.send("m3", "phone"), ReceiptState::pending);
  EXPECT_EQ(r.sent(), before);
  r.host->setCommandHandler(nullptr);
  r.h.clock->advance(MessageDeliveryJournal::Options{}.beginLease + std::chrono::seconds(1));
  EXPECT_EQ(r.send("m3", "phone"), ReceiptState::expired);
  EXPECT_EQ(r.send("m3", "phone"), ReceiptState::expired);
  EXPECT_EQ(r.sent(), before);
}

// --- Writes left open ---------------------------------------------------------------

// A Paseo bridge whose interrupts wait on the test's clock while `hang` is set.
class HangingInterrupts final : public HostBridging {
 public:
  explicit HangingInterrupts(std::shared_ptr<support::Clock> clock) : clock_(std::move(clock)) {}
  support::Task<domain::CommandReceipt> handle(domain::DomainCommand) override { co_return domain::CommandReceipt{}; }
  support::Task<domain::CommandReceipt> handleInterrupt(std::string agentID, std::string) override {
    ++calls;
    if (hang) co_await clock_->sleep(std::chrono::hours(1));
    co_return domain::CommandReceipt{"interrupt-" + agentID, ReceiptState::accepted, {}, std::nullopt};
  }
  support::AsyncStream<domain::TolmChange> changes() override {
    auto [stream, feed] = support::makeAsyncStream<domain::TolmChange>(support::StreamBuffering::unbounded());
    feed.finish();
    return std::move(stream);
  }
  std::size_t calls = 0;
  bool hang = true;

 private:
  std::shared_ptr<support::Clock> clock_;
};

// The Paseo host's approval modes; applying one waits on the test's clock
// while `hang` is set.
class HangingModes final : public domain::SessionApprovalSource {
 public:
  explicit HangingModes(std::shared_ptr<support::Clock> clock) : clock_(std::move(clock)) {}
  support::Task<std::vector<domain::ApprovalMode>> approvalModes(std::string) override {
    co_return twoApprovalModes();
  }
  support::Task<std::optional<std::string>> currentApprovalModeID(std::string) override { co_return "default"; }
  support::Task<std::optional<std::string>> defaultApprovalModeID(std::string) override { co_return "default"; }
  support::Task<domain::ApprovalApplyOutcome> applyApprovalMode(std::string, std::string) override {
    ++applied;
    if (hang) co_await clock_->sleep(std::chrono::hours(1));
    co_return domain::ApprovalApplyAccepted{};
  }
  std::size_t applied = 0;
  bool hang = true;

 private:
  std::shared_ptr<support::Clock> clock_;
};

// Agent "a1" awaits its approvals; "claude-agent" takes messages.
domain::TolmSnapshot withAnIdleAgent(domain::TolmSnapshot snapshot) {
  snapshot.agents.push_back(agent("claude-agent", "claude"));
  return snapshot;
}

// One peer write, its target made to wait until the write is cancelled.
struct WriteRoad {
  WriteRoad() : r(withAnIdleAgent(pendingApprovals())) {
    r.attach();
    r.host->approvalSource = modes;
    r.host->setCommandDelayNanoseconds(std::chrono::nanoseconds(std::chrono::hours(1)).count());
  }
  // Lets the targets answer at once, so a write that runs again is seen.
  void release() {
    r.host->setCommandDelayNanoseconds(0);
    modes->hang = false;
    interrupts->hang = false;
  }
  void useInterruptBridge() {
    r.h.engine->registerBridge(Ecosystem::paseo, interrupts);
    r.h.poll();
  }
  std::size_t reached() { return r.sent() + modes->applied + interrupts->calls; }

  support::Task<std::string> send() {
    const ReceiptState state = co_await r.peer().sendIrohMessage("claude-agent", "m1", "hello", {},
                                                                 support::toBytes("p"), phone);
    co_return std::string(support::rawValue(state));
  }
  support::Task<std::string> approve() {
    const ReceiptState state = co_await r.peer().respondToIrohApproval(fact("p1").source, "allow");
    co_return std::string(support::rawValue(state));
  }
  support::Task<std::string> interrupt() {
    const ReceiptState state = co_await r.peer().interruptIrohTurn("a1", "turn-1", operation, phone);
    co_return std::string(support::rawValue(state));
  }
  support::Task<std::string> approvalMode() {
    domain::PaseoPlanModeWire::Request request("a1", std::string("auto"), std::string("default"));
    request.requestID = operation;
    const std::string json = support::writeJson(support::encodeJson(request));
    const support::Bytes answer = co_await r.peer().irohApprovalMode(support::toBytes(json), true, phone);
    co_return support::parseJson(std::string(answer.begin(), answer.end())).at("outcome").get<std::string>();
  }

  PeerRoad r;
  std::shared_ptr<HangingModes> modes = std::make_shared<HangingModes>(r.h.clock);
  std::shared_ptr<HangingInterrupts> interrupts = std::make_shared<HangingInterrupts>(r.h.clock);
  // A phone the peer listener paired (its grant is the listener's).
  const std::string phone = std::string(64, 'c');
  // One operation id in every road, so that a restarted road repeats the write.
  const support::Uuid operation = *support::Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
};

// Starts the write, lets it reach its target and cancels it there: the phone
// went away, or the Mac quit, between the journal's begin and its finish.
void abandon(WriteRoad& w, const std::function<support::Task<std::string>()>& write) {
  const std::size_t before = w.reached();
  const support::TaskHandle<void> task = support::spawn(w.r.h.ioc.get_executor(), [write]() -> support::Task<void> {
    (void)co_await write();
  });
  w.r.h.waitUntil([&] { return w.reached() > before; });
  ASSERT_EQ(w.reached(), before + 1);
  task.cancel();
  w.r.h.waitUntil([&] { return task.isDone(); });
  ASSERT_TRUE(task.isDone());
}

// The journal as the next start of the Mac finds it: `from`'s entries, each
// begun by a process of an earlier boot.
void restartedJournal(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const fs::directory_entry& file : fs::directory_iterator(from)) {
    if (file.path().filename().string().size() != 64) continue;  // the lock, not an entry
    std::ifstream in(file.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    support::Json entry = support::parseJson(text);
    if (entry.is_object() && entry.contains("owner")) entry["owner"]["bootID"] = "an-earlier-boot";
    std::ofstream(to / file.path().filename()) << support::writeJson(entry);
  }
}

// A write that may have reached its target is never run again: a repeat is
// pending while the attempt may still finish, and once it cannot (its lease
// has passed, or its process is gone) the entry is closed and every repeat
// learns that the outcome was lost.
TEST(PeerOperations, AWriteLeftOpenIsClosedAndNeverRunAgain) {
  struct Case {
    std::string name;
    std::function<support::Task<std::string>(WriteRoad&)> write;
    std::string closedAs;
    bool interruptBridge = false;
  };
  const std::vector<Case> cases = {
      {"message", [](WriteRoad& w) { return w.send(); }, "expired"},
      {"approval", [](WriteRoad& w) { return w.approve(); }, "expired"},
      {"interrupt", [](WriteRoad& w) { return w.interrupt(); }, "expired", true},
      {"approval mode", [](WriteRoad& w) { return w.approvalMode(); }, "unknown"},
  };
  for (const Case& c : cases) {
    for (const bool restart : {false, true}) {
      SCOPED_TRACE(c.name + (restart ? ", after a restart" : ", after the lease"));
      WriteRoad first;
      if (c.interruptBridge) first.useInterruptBridge();
      abandon(first, [&] { return c.write(first); });
      const std::size_t reached = first.reached();
      first.release();
      EXPECT_EQ(first.r.h.run(c.write(first)), c.closedAs == "unknown" ? "unknown" : "pending");
      // The next attempt, in this process once the lease has passed, or in
      // the next one after a restart, with its own store and host.
      std::optional<WriteRoad> restarted;
      if (restart) {
        restarted.emplace();
        if (c.interruptBridge) restarted->useInterruptBridge();
        restarted->release();
        restartedJournal(first.r.root.path / "MessageOperations", restarted->r.root.path / "MessageOperations");
      } else {
        first.r.h.clock->advance(MessageDeliveryJournal::Options{}.beginLease + std::chrono::seconds(1));
      }
      WriteRoad& next = restarted ? *restarted : first;
      const std::size_t before = restarted ? 0 : reached;
      EXPECT_EQ(next.r.h.run(c.write(next)), c.closedAs);
      EXPECT_EQ(next.r.h.run(c.write(next)), c.closedAs);
      EXPECT_EQ(next.reached(), before);
    }
  }
}

TEST(PeerOperations, PushControlWithoutThePushServiceAnswersUnavailableAndDropsNothing) {
  TempRoot root;
  Harness::Options options = peerOptions(root.path);
  options.services = {
      options.slots.peer.filledBy(PeerOperations::maker({options.slots.pairing, options.slots.paseoPlanWrites, {}}))};
  Harness h(options);
  peer_engine::PeerEngine& peer = *h.engine->peer();
  peer.setIrohPushHostID("peer-host");
  h.run(peer.revokeIrohPush("phone"));
  int asked = 0;
  const pairing::PushControlWire::Request visible(pairing::PushControlWire::Action::visibility, std::nullopt,
                                                  std::nullopt, std::nullopt,
                                                  pairing::PushControlWire::Visibility::foreground, 0);
  const pairing::PushControlWire::Reply reply = h.run(peer.executeIrohPushControl(visible, "phone", [&] {
    ++asked;
    return true;
  }));
  EXPECT_EQ(reply.action, pairing::PushControlWire::Action::visibility);
  EXPECT_EQ(reply.outcome, pairing::PushControlWire::Outcome::unavailable);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(h.core().push().leasedAppState("iroh:phone"), std::nullopt);
  h.stop();
}

TEST(PeerOperations, ImagesNeedAProviderThatTakesThem) {
  PeerRoad r;
  r.attach();
  const domain::PreparedImagePayload image = domain::PreparedImageInline{{1, 2, 3}, "image/png", "att-1"};
  const domain::PreparedImagePayload fork = domain::PreparedImagePaseoForkContext{support::toBytes("context")};
  EXPECT_TRUE(r.h.run(r.peer().permitsIrohImageUpload("claude-agent")));
  EXPECT_FALSE(r.h.run(r.peer().permitsIrohImageUpload("plain-agent")));
  EXPECT_FALSE(r.h.run(r.peer().permitsIrohImageUpload("nobody")));
  EXPECT_EQ(r.send("m1", "phone", "p", {image}), ReceiptState::accepted);
  ASSERT_RAISES(store::TolmError::controlUnavailable, (void)r.send("m2", "phone", "p", {image}, "plain-agent"));
  EXPECT_FALSE(fs::exists(r.root.path / "MessageOperations" /
                          MessageDeliveryJournal::fileName(PeerOperations::messageKey("m2", "phone"))));
  EXPECT_EQ(r.send("m3", "phone", "p", {fork}, "plain-agent"), ReceiptState::accepted);
}

}  // namespace peer_operations_test
