// The production tables on the whole road: every entry group of the handler
// table reaches its handler and the device opens that handler's reply; the
// engine's request handlers run the push tap for the changes the engine
// forwards from a bridge, and serve provisioning and authentication that did
// not come through routing; the tables refuse an engine without its host page
// cache.

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "connector/engine/connector_engine.h"
#include "connector/engine/engine_setters.h"
#include "connector/push/push_desk.h"
#include "connector/engine/engine_state.h"
#include "connector/handlers/handler_parts.h"
#include "connector/model/data_plane_codec.h"
#include "connector/requests/tests/request_road.h"
#include "domain/chat_message.h"
#include "domain/chat_turn.h"
#include "domain/permission_request.h"
#include "domain/sync_event.h"

namespace handler_tables_test {

using namespace request_road;

// In-memory store with room for one slot, empty until a registration succeeds or a test sets the
// slot directly. Each method that touches the slot takes the mutex and finishes without a
// suspension point, so the lock is not held across a co_await; keep it that way if a method gains
// one.
class SlotStore final : public PushCapabilityStoring {
 public:
  support::Task<void> markStale() override { co_return; }
  support::Task<std::optional<PushSlot>> current() override {
    std::lock_guard lock(mutex);
    co_return slot;
  }
  support::Task<std::optional<std::int64_t>> apply(std::string action, std::optional<std::string> capabilityB64,
                                                   std::int64_t version, std::optional<std::string> privacy) override {
    std::lock_guard lock(mutex);
    // Anything but a complete registration returns nullopt and leaves the stored slot as it was.
    // The version is not compared with the stored one, so a later registration replaces the slot
    // whatever its number.
    if (action != "register" || !capabilityB64 || !privacy) co_return std::nullopt;
    slot = PushSlot{*capabilityB64, version, *privacy, false, std::nullopt};
    // The version given back is the one the caller sent; the push capability case below sends 3
    // and expects 3 in its acknowledgement.
    co_return version;
  }
  std::mutex mutex;
  std::optional<PushSlot> slot;
};

// Keeps what would have been pushed. An event and its capability are appended under one lock, so
// the same index in both vectors describes the same push.
class RecordingDispatcher final : public PushDispatching {
 public:
  support::Task<void> dispatch(PushEvent event, support::Bytes capability, std::optional<std::string>) override {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
    capabilities.push_back(std::move(capability));
    co_return;
  }
  // Returns a copy made under the lock, so a test can poll it repeatedly while pushes are still
  // arriving.
  std::vector<PushEvent> taken() {
    std::lock_guard lock(mutex);
    return events;
  }
  std::mutex mutex;
  std::vector<PushEvent> events;
  std::vector<support::Bytes> capabilities;
};

// Throws when the record lacks the key or holds something other than a PublicValue there, so a log
// field that goes missing or changes type fails the test instead of comparing as empty text.
std::string field(const observability::LogRecord& record, const std::string& key) {
  return std::get<observability::PublicValue>(record.fields.at(key)).text;
}

// A started road with a Paseo host behind a bridge tunnel and one device that
// negotiated provider status and Paseo plan modes.
struct Fixture {
  Fixture() {
    road.start();
    road.attachPaseoHost();
    device = &road.addDevice([](Session& session) {
      session.providerStatus = Session::negotiatedYes;
      session.paseoPlanMode = true;
    });
  }
  // The device's reply to `request`, or "" when none came.
  std::string reply(const std::string& request) {
    // Counted before sending, because opened() also holds earlier replies; without the count, a
    // request that got no answer would return the previous one's reply. If several replies arrive,
    // only the last is returned.
    const std::size_t before = device->opened().size();
    road.sendSealed(*device, request, seq++);
    // Has to come between sending and the second opened() call, so that the work started by the
    // request is done before the replies are counted again.
    road.road.settle();
    const auto opened = device->opened();
    return opened.size() > before ? opened.back() : "";
  }
  // Gives the outcomes in log order. Comparing the result with a one-element list therefore checks
  // both the outcome and that the service completed exactly once.
  std::vector<std::string> completions(const std::string& service) {
    std::vector<std::string> out;
    for (const auto& record : road.harness().log->withEvent("serviceCompleted")) {
      if (field(record, "service") == service) out.push_back(field(record, "outcome"));
    }
    return out;
  }

  RequestRoad road;
  // Points at a device that the road hands out by reference; the fixture does not own it.
  Device* device = nullptr;
  // Goes up by one with each request sent through reply(), so no two sealed requests of a test
  // share a number.
  std::uint32_t seq = 0;
};

// Runs the cases in order on one fixture and compares whole reply strings. The expected JSON has
// its keys in alphabetical order, so an added field, a reordered key or a changed "v" fails the
// case; "v" is 2 except for provisioning and provider status, where it is 1.
TEST(HandlerTables, EveryEntryGroupAnswersWithItsHandlersReply) {
  Fixture f;
  auto store = std::make_shared<SlotStore>();
  f.road.harness().engine->setPushStore(store);
  f.road.core().setters().setProvisioningHandler(
      [](std::string, std::string, support::Bytes payload) -> support::Task<ProvisioningOutcome> {
        // "AAEC" in the provisioning case is base64 for the bytes 0, 1, 2. An "ok" in the reply
        // thus shows that the handler received decoded bytes, since anything else would come back
        // as "badPayload". The missing detail appears as null in the reply.
        co_return ProvisioningOutcome{payload == support::Bytes{0, 1, 2} ? "ok" : "badPayload", std::nullopt};
      });
  // Built with the codec, unlike the handwritten JSON of the other cases. The receipt expected for
  // it gives 00:16:40 for both times, 1000 seconds into 2001, so this case depends on the road's
  // clock reading exactly that moment.
  const support::Bytes command =
      DataPlaneCodec::encodeCommand(domain::SendMessageCommand{"a1", "hello", {}, "m-1"}, Ecosystem::paseo);
  struct Case {
    // Used only to label a failure; it takes no part in sending or comparing.
    std::string group;
    std::string request;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"command", std::string(command.begin(), command.end()),
       R"({"commandID":"send-a1","eco":"paseo","kind":"commandReceipt","resolvedAt":"2001-01-01T00:16:40Z","state":"accepted","submittedAt":"2001-01-01T00:16:40Z","v":2})"},
      {"creation", R"({"v":1,"kind":"threadCreate","eco":"paseo","operationID":"op1","selection":{"mode":"local"}})",
       R"({"eco":"paseo","kind":"threadCreateResult","operationID":"op1","result":{"case":"failed","code":"unsupported"},"v":2})"},
      {"lookup", R"({"v":1,"kind":"threadLookup","eco":"paseo","operationID":"op2"})",
       R"({"eco":"paseo","kind":"threadCreateResult","operationID":"op2","result":{"case":"failed","code":"unsupported"},"v":2})"},
      {"cancel", R"({"v":1,"kind":"threadCancel","eco":"paseo","operationID":"op3"})",
       R"({"eco":"paseo","kind":"threadCancelResult","operationID":"op3","result":"unknown","v":2})"},
      {"history", R"({"v":1,"kind":"historyPage","eco":"happy","requestID":"r1","agentID":"a1","request":{"agentID":"a1"}})",
       R"({"eco":"happy","kind":"historyPageResponse","page":{"availability":{"case":"unavailable","reason":"orderUnavailable"},"messages":[]},"requestID":"r1","v":2})"},
      {"pane list", R"({"v":1,"kind":"paneList","eco":"herdr","requestID":"r2"})",
       R"({"eco":"herdr","kind":"paneListResponse","requestID":"r2","result":{"availability":"unavailable","reason":"no_pane_server"},"v":2})"},
      {"pane read", R"({"v":1,"kind":"paneRead","eco":"herdr","requestID":"r3","paneID":"p1","lines":5})",
       R"({"eco":"herdr","kind":"paneReadResponse","requestID":"r3","result":{"availability":"unavailable","reason":"no_pane_server"},"v":2})"},
      {"pane send", R"({"v":1,"kind":"paneSendText","eco":"herdr","requestID":"r4","paneID":"p1","text":"ls"})",
       R"({"eco":"herdr","kind":"paneSendTextResponse","requestID":"r4","result":{"availability":"unavailable","reason":"no_pane_server"},"v":2})"},
      {"git diff", R"({"v":1,"kind":"gitDiffRequest","eco":"happy","operationID":"d-1","threadKey":"t","query":"summary"})",
       R"({"code":"unavailable","eco":"happy","kind":"gitDiffResponse","ok":false,"operationID":"d-1","v":2})"},
      {"branch catalog",
       R"({"v":1,"kind":"gitBranchCatalogRequest","eco":"paseo","operationID":"op-4","directory":"/tmp"})",
       R"({"code":"unavailable","eco":"paseo","kind":"gitBranchCatalogResponse","ok":false,"operationID":"op-4","v":2})"},
      {"push capability", R"({"v":1,"kind":"pushCapability","action":"register","capability":"AAEC","version":3,"privacy":"hide"})",
       R"({"kind":"pushCapabilityAck","v":2,"version":3})"},
      {"provisioning", R"({"v":1,"kind":"provisioningRequest","eco":"happy","grantType":"g","payloadB64":"AAEC"})",
       R"({"detail":null,"eco":"happy","kind":"provisioningResult","outcome":"ok","v":1})"},
      {"plan mode",
       R"({"v":1,"kind":"paseoPlanMode","eco":"paseo","requestID":"6F9619FF-8B86-D011-B42D-00C04FC964FF","agentID":"a1"})",
       R"({"agentID":"a1","eco":"paseo","kind":"paseoPlanModeResponse","outcome":"unsupported","requestID":"6F9619FF-8B86-D011-B42D-00C04FC964FF","v":2})"},
      {"thread catalog", R"({"v":1,"kind":"threadCatalog","eco":"paseo","requestID":"c-1"})",
       R"({"catalog":{"directories":[],"machines":[]},"eco":"paseo","kind":"threadCatalogResponse","requestID":"c-1","v":2})"},
      {"creation options", R"({"v":1,"kind":"creationOptions","eco":"paseo","requestID":"o-2"})",
       R"({"eco":"paseo","kind":"creationOptionsResponse","options":{"case":"unavailable","reason":"no-creation-options-source"},"requestID":"o-2","v":2})"},
      {"provider status", R"({"v":1,"kind":"providerStatus","eco":"opencode","requestID":"s-1"})",
       R"({"eco":"opencode","kind":"providerStatusResponse","outcome":"retained","reason":"opencode-deferred","requestID":"s-1","v":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group);
    // An EXPECT rather than an ASSERT, so one failing group does not hide the results of those
    // after it. A request that gets no reply compares as "".
    EXPECT_EQ(f.reply(c.request), c.reply);
  }
  // Checks that the registration reached the store and was not merely acknowledged. The ASSERT
  // also protects the dereference on the next line from an empty slot.
  ASSERT_TRUE(store->slot);
  EXPECT_EQ(store->slot->capabilityB64, "AAEC");
  // Sixteen requests were sent, several of them for paseo, but only the first is a command the
  // host should record. A creation, lookup or cancel passed on as a command would raise this
  // count.
  EXPECT_EQ(f.road.host->recordedCommands().size(), 1u);
}

TEST(HandlerTables, AuthenticationAnswersReachTheAppAndTheDeviceHearsNothing) {
  Fixture f;
  // Taken before the requests are sent, so the stream already exists when the two answers come in.
  support::AsyncStream<EngineEvent> events = f.road.harness().engine->events();
  std::vector<std::string> credentials;
  f.road.core().setters().setAuthCredentialHandler(
      [&credentials](std::string requestID, std::string secret, support::Uuid connID) -> support::Task<void> {
        // Joins all three arguments into one string, so the single comparison below covers the
        // request ID, the secret and the connection.
        credentials.push_back(requestID + ":" + secret + ":" + connID.text());
        co_return;
      });
  EXPECT_EQ(f.reply(R"({"v":1,"kind":"authDecision","requestID":"r3","decision":"approved"})"), "");
  EXPECT_EQ(f.reply(R"({"v":1,"kind":"authCredential","requestID":"r4","secret":"hunter2"})"), "");
  const support::Uuid connID = f.device->session.connID;
  EXPECT_EQ(credentials, std::vector<std::string>{"r4:hunter2:" + connID.text()});
  // The lambda is called at once and its task runs within the same full expression, which keeps
  // the captured references valid. Storing the task and running it later would leave the coroutine
  // using a destroyed closure.
  const std::vector<EngineEvent> seen = f.road.road.run([&]() -> support::Task<std::vector<EngineEvent>> {
    std::vector<EngineEvent> out;
    while (out.size() < 2) {
      std::optional<EngineEvent> event = co_await events.next();
      // A stream that ends early yields a shorter list, which then fails the comparison below.
      if (!event) break;
      out.push_back(std::move(*event));
    }
    co_return out;
  }());
  // Order matters: the decision was sent first. The credential event carries the request ID and
  // connection but not the secret, which goes to the credential handler alone.
  EXPECT_EQ(seen, (std::vector<EngineEvent>{engine_event::AuthDecision{"r3", "approved", connID},
                                            engine_event::AuthCredential{"r4", connID}}));
  EXPECT_EQ(f.completions("authDecision"), std::vector<std::string>{"ok"});
  EXPECT_EQ(f.completions("authCredential"), std::vector<std::string>{"ok"});
}

// Calls the request handlers directly with plain arguments instead of sending sealed requests, so
// these calls bypass routing entirely.
TEST(HandlerTables, TheEnginesOwnEntriesServeRequestsRoutingDidNotAdmit) {
  Fixture f;
  f.road.core().setters().setProvisioningHandler(
      [](std::string eco, std::string grantType, support::Bytes payload) -> support::Task<ProvisioningOutcome> {
        // Echoes its arguments in the outcome, so the reply shows what arrived: "paseo", "token"
        // and the three bytes decoded from "AAEC" become "paseo/token/3".
        co_return ProvisioningOutcome{eco + "/" + grantType + "/" + std::to_string(payload.size()), "later"};
      });
  std::vector<std::string> secrets;
  f.road.core().setters().setAuthCredentialHandler(
      [&secrets](std::string, std::string secret, support::Uuid) -> support::Task<void> {
        secrets.push_back(secret);
        co_return;
      });
  RequestHandlers& handlers = f.road.core().requestHandlers();
  const support::Uuid connID = f.device->session.connID;
  f.road.road.run(handlers.handleProvisioningRequest("paseo", "token", "AAEC", connID, f.road.core().now()));
  // No ticket: the reply goes to the session's current generation.
  EXPECT_EQ(f.road.replies(*f.device, 1),
            std::vector<std::string>{
                R"({"detail":"later","eco":"paseo","kind":"provisioningResult","outcome":"paseo/token/3","v":1})"});
  // The device gets the handler's outcome text unchanged, while the log records this one as
  // "rejected".
  EXPECT_EQ(f.completions("provisioningRequest"), std::vector<std::string>{"rejected"});
  f.road.road.run(handlers.handleAuthCredential("r5", "s3cret", connID, f.road.core().now()));
  f.road.road.run(handlers.handleAuthDecision("r6", "declined", connID, f.road.core().now()));
  EXPECT_EQ(secrets, std::vector<std::string>{"s3cret"});
  EXPECT_EQ(f.completions("authDecision"), std::vector<std::string>{"ok"});
  // Neither authentication answer is sent to a device.
  EXPECT_EQ(f.device->opened().size(), 1u);
}

// A bridge change the engine forwards passes the production push tap: a
// permission becomes a "needs attention" push, and a completed turn a
// "completed" push whose preview is read from the bridge's conversation store.
TEST(HandlerTables, BridgeChangesTheEngineForwardsArePushed) {
  Fixture f;
  auto store = std::make_shared<SlotStore>();
  // Filled in directly, so no registration request is needed. "AAEC" should reach the dispatcher
  // as the bytes 0, 1, 2.
  store->slot = PushSlot{"AAEC", 1, "show", false, std::nullopt};
  auto dispatcher = std::make_shared<RecordingDispatcher>();
  f.road.harness().engine->setPushStore(store);
  f.road.harness().engine->setPushDispatching(dispatcher);

  domain::PermissionRequest permission;
  permission.id = "p1";
  permission.agentID = "a1";
  permission.title = "Run the tests?";
  permission.createdAt = f.road.core().now();
  f.road.host->push(domain::SyncEvent{domain::sync_event::PermissionAdded{permission}});
  // The push happens some time after the change is handed to the host, so the test waits for it.
  // The exact count asserted next rules out a duplicate and guards the index that follows.
  f.road.road.waitUntil([&] { return dispatcher->taken().size() >= 1; });
  ASSERT_EQ(dispatcher->taken().size(), 1u);
  const PushEvent attention = dispatcher->taken()[0];
  EXPECT_EQ(attention.kind, PushKind::needsAttention);
  // The thread ID is the agentID of the permission, not its own id "p1".
  EXPECT_EQ(attention.threadID, "a1");
  EXPECT_EQ(attention.hostID, "paseo");
  EXPECT_EQ(dispatcher->capabilities.at(0), (support::Bytes{0, 1, 2}));

  domain::ChatMessage reply;
  reply.id = "m-final";
  reply.agentID = "a1";
  reply.role = domain::MessageRole::agent;
  reply.turnID = "t1";
  reply.state = domain::MessageState::done;
  reply.createdAt = f.road.core().now();
  // The text has two lines and a trailing newline. The expected preview is the last line with text
  // in it, "All 58 tests pass.", not the first line and not the empty remainder after the final
  // newline.
  reply.parts = {domain::MessagePart::text("Ran the suite.\nAll 58 tests pass.\n")};
  // Pushed before the turn, because the turn carries only the message's ID and the preview text
  // has to be found in the store by then.
  f.road.host->push(domain::SyncEvent{domain::sync_event::MessageAppended{reply}});
  domain::ChatTurn turn;
  turn.id = "t1";
  turn.agentID = "a1";
  turn.status = domain::TurnStatus::completed;
  turn.startedAt = f.road.core().now();
  turn.endedAt = f.road.core().now();
  turn.finalReplyMessageID = "m-final";
  f.road.host->push(domain::SyncEvent{domain::sync_event::TurnChanged{turn}});
  f.road.road.waitUntil([&] { return dispatcher->taken().size() >= 2; });
  // Pushes accumulate, so the permission's is still at index 0 and the turn's is at 1. Exactly two
  // also shows that the appended message caused no push of its own.
  ASSERT_EQ(dispatcher->taken().size(), 2u);
  const PushEvent completed = dispatcher->taken()[1];
  EXPECT_EQ(completed.kind, PushKind::completed);
  EXPECT_EQ(completed.body, std::optional<std::string>("All 58 tests pass."));
}

TEST(HandlerTables, TheTablesNeedTheEnginesHostPageCache) {
  Harness::Options options;
  // Sets the production ingress and nothing else, leaving the host page cache out. options.slots
  // is read here, before options is moved into the harness.
  options.ingress = varn::connector::ingressMaker(options.slots);
  // The exception has to come from construction itself, which is why this test builds a bare
  // Harness rather than the fixture. An exception of an unrelated type would fail the check too.
  EXPECT_THROW({ Harness refused(std::move(options)); }, std::invalid_argument);
}

}  // namespace handler_tables_test
