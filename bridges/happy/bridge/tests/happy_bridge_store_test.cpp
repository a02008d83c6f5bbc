// The conversation store attached to the Happy bridge on the scripted
// service, through the host contract scenarios.

#include <gtest/gtest.h>

#include <algorithm>

#include "bridges/happy/bridge/tests/happy_bridge_fixture.h"
#include "domain/connection_state.h"
#include "host-testing/contract_scenarios.h"
#include "store/tolm_store.h"
#include "support/base64.h"
#include "support/json_library.h"
#include "support/tests/async_test_support.h"

namespace happy_bridge_store_test {

using namespace varn;
using namespace varn::happy;
using namespace std::chrono_literals;
using support::Json;
using support::Task;
namespace cs = host_testing::ContractScenarios;

// Runs a conversation store on top of the bridge and puts the pair through shared host scenarios:
// repeated frames, frames out of order, a dropped socket, a new session and a repeated permission
// answer. The fixture attaches the store and drives tasks by alternating short runs of the I/O
// context with steps of the fake clock. The scenarios share one fixture and run in sequence, so
// message and update numbers continue from one to the next and the session count at the end
// includes the earlier sessions.
Json userText(const std::string& text) {
  return Json{{"role", "user"}, {"content", {{"type", "text"}, {"text", text}}}};
}

struct Stored : varn::happy::testing::BridgeFixture {
  std::shared_ptr<store::TolmStore> store = store::TolmStore::make(ioc.get_executor(), clock, 600s);
  std::int64_t updateSeq = 100;

  // Both sessions exist before the attach, so the first full read lists them. The constructor
  // returns once a socket is open and the snapshot shows both agents.
  Stored() {
    addSession("s1", {{"title", "one"}, {"path", "/repo"}});
    addSession("s2", {{"title", "two"}}, Json{{"requests", {{"k", {{"tool", "Bash"}, {"createdAt", 1000}}}}}}, 1);
    drive(store->attach(*domain::HostSession::of(bridge)));
    until([&] { return service.openSockets() > 0; });
    driveUntil([&] { return drive(store->snapshot()).agents.size() == 2; });
  }
  ~Stored() { drive(store->detach()); }

  template <class T>
  T drive(Task<T> task) {
    auto handle = support::spawn(ioc.get_executor(), std::move(task));
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!handle.isDone() && std::chrono::steady_clock::now() < deadline) {
      // A context that has run out of work stays stopped, and run_for would return at once without
      // this restart.
      ioc.restart();
      ioc.run_for(2ms);
      if (!handle.isDone()) clock->advance(10ms);
    }
    if (!handle.isDone()) throw std::runtime_error("the task did not finish in time");
    return support::testing::finishedValue(ioc, handle);
  }
  template <class F>
  void driveUntil(F done) {
    // Unlike drive, this returns quietly at the deadline, so a condition that never came true
    // shows up only in the caller's later checks.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      ioc.restart();
      ioc.run_for(2ms);
      clock->advance(10ms);
    }
  }

  // A live message of s1, also stored on the service (a later full read finds it).
  std::string liveMessage(const std::string& id, std::int64_t seq, const std::string& text) {
    const Json record = message(id, seq, userText(text));
    service.addMessage("s1", record);
    // The update number is separate from the message's seq. Starting at 100, the first frame
    // carries 101.
    return updateFrame(++updateSeq, {{"t", "new-message"}, {"sid", "s1"}, {"message", record}});
  }
  cs::Action pushing(std::vector<std::string> frames) {
    // The coroutine reads its captures through the lambda object, so the Action must outlive the
    // task it returns.
    return [this, frames]() -> Task<void> {
      for (const auto& frame : frames) service.sendToSockets(frame);
      co_return;
    };
  }
  cs::Count messagesWith(std::string prefix) {
    return [this, prefix]() -> Task<std::int64_t> {
      const domain::TolmSnapshot s = co_await store->snapshot();
      co_return std::count_if(s.messages.begin(), s.messages.end(),
                              [&](const domain::ChatMessage& m) { return m.id.starts_with(prefix); });
    };
  }
};

TEST(HappyBridgeStore, TheContractScenariosHoldAgainstTheBridge) {
  Stored s;
  const std::string duplicate = s.liveMessage("dup", 1, "once");
  s.drive(cs::duplicatesAreAbsorbed(*s.clock, "happy", s.pushing({duplicate}), s.messagesWith("hmsg-dup")));

  // Sequence numbers out of order: the translator asks for a reset and the
  // store's full read brings all three.
  const std::string third = s.liveMessage("o3", 4, "three");
  const std::string first = s.liveMessage("o1", 2, "one");
  const std::string second = s.liveMessage("o2", 3, "two");
  // Update numbers were given out in the order the frames were built, so they rise as 102, 103,
  // 104 while the message numbers run 4, 2, 3.
  s.drive(cs::outOfOrderArrivalConverges(*s.clock, "happy", s.pushing({third, first, second}), s.messagesWith("hmsg-o"),
                                         3));

  // The socket drops while the service moves on; attaching again resyncs.
  cs::Action drop = [&s]() -> Task<void> {
    // No update frame announces r1 or r2, so they can reach the store only through a read of the
    // service.
    s.service.addMessage("s1", s.message("r1", 5, userText("r1")));
    s.service.addMessage("s1", s.message("r2", 6, userText("r2")));
    s.service.closeSockets();
    co_return;
  };
  cs::Check offline = [&s]() -> Task<bool> { co_return s.bridge->state() != domain::ConnectionState::online; };
  cs::Action reconnect = [&s]() -> Task<void> { co_await s.store->attach(*domain::HostSession::of(s.bridge)); };
  s.drive(cs::connectionDropRecoversViaResync(*s.clock, "happy", drop, offline, reconnect, s.messagesWith("hmsg-r"), 2));

  // A new session on the service: the bridge asks for a resync and the full
  // read brings the store level.
  cs::Action reset = [&s]() -> Task<void> {
    // The session is stored before the frame goes out, so the read that the frame sets off can
    // find it.
    s.addSession("s3", {{"title", "three"}});
    s.service.sendToSockets(varn::happy::testing::BridgeFixture::updateFrame(++s.updateSeq, {{"t", "new-session"}}));
    co_return;
  };
  cs::Count agents = [&s]() -> Task<std::int64_t> {
    const domain::TolmSnapshot snapshot = co_await s.store->snapshot();
    co_return static_cast<std::int64_t>(snapshot.agents.size());
  };
  s.drive(cs::generationResetReconciles(*s.clock, "happy", reset, agents, 3));

  // The same permission answer twice reaches the agent once.
  auto answers = std::make_shared<std::int64_t>(0);
  s.service.setRpcHandler([&s, answers](const std::string& method, const std::string&) {
    if (method == "s2:permission") ++*answers;
    return Json{{"ok", true}, {"result", support::base64Encode(s.encryption().seal(support::asBytes("{}")))}};
  });
  cs::Submit answer = [&s, answers]() -> Task<std::int64_t> {
    // The id joins the session and the request key k that the constructor gave s2.
    const domain::DomainCommand command = domain::RespondToPermissionCommand{"s2:k", "approve"};
    co_await s.store->submit(command);
    // The count is cumulative: a second submit that reached the agent would return 2.
    co_return *answers;
  };
  s.drive(cs::commandIdempotencyOrTypedUnsupported("happy", true, answer));
}

}  // namespace happy_bridge_store_test
