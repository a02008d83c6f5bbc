// The bridge's construction, accessors, its one exit for sync events, the
// capture traces, and machine RPC over the update socket.

#include <boost/asio/this_coro.hpp>

#include <cmath>
#include <cstdlib>

#include "bridges/happy/bridge/happy_bridge_state.h"
#include "bridges/happy/bridge/happy_catalog.h"
#include "bridges/happy/bridge/happy_json_reading.h"
#include "bridges/happy/bridge/machine_bash_executor.h"
#include "bridges/happy/client/happy_decoded_replay_client.h"
#include "bridges/happy/client/happy_error.h"
#include "crypto/random_bytes.h"
#include "net/https_session.h"
#include "support/base64.h"
#include "support/error.h"

namespace varn::happy {

namespace jr = json_reading;
using Access = HappyBridgeAccess;

// NaN and the infinities become the Unix epoch, so a bad number in a message still gives a usable
// date. Fractions survive the division: 1500 becomes 1.5 seconds.
support::Date dateFromMilliseconds(double milliseconds) {
  if (!std::isfinite(milliseconds)) return support::Date::fromUnixSeconds(0);
  return support::Date::fromUnixSeconds(milliseconds / 1000.0);
}

// Stores the parts and starts nothing. The closures that need a weak pointer to the bridge cannot
// be made here, as no shared_ptr owns the object yet; `wire` adds them, so a bridge has to come
// from one of the factories. `clock_` reads the member `options_`, not the moved-from parameter,
// so `options_` must stay declared before `clock_`.
HappyBridge::HappyBridge(const support::Executor& executor, domain::HostDescriptor descriptor,
                         std::shared_ptr<HappyClient> client, std::optional<std::string> updatesServer,
                         std::shared_ptr<HappyDecodedReplayClient> replayClient, Options options)
    : state_(std::make_unique<State>()),
      executor_(executor),
      hostDescriptor_(std::move(descriptor)),
      client_(std::move(client)),
      updatesServer_(std::move(updatesServer)),
      replayClient_(std::move(replayClient)),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : support::systemClock()) {
  // Drawn once per bridge object, so a bridge built again for the same host carries a different
  // value.
  state_->updateEpoch = support::Uuid::random().text();
}

// Runs after the last shared owner is gone, when the weak pointers taken in `wire` no longer lock,
// so those closures cannot reach `state_` while it is torn down.
HappyBridge::~HappyBridge() {
  // The client may outlive the bridge; its hook must not.
  client_->setOnTransportFrame(nullptr);
  // The tasks are cancelled first, then the streams are finished, so readers still waiting on the
  // frames or on sync events see an end instead of waiting for a bridge that no longer exists.
  state_->socketConsumer.cancel();
  state_->reconnectTask.cancel();
  if (state_->socketFrameContinuation) state_->socketFrameContinuation->finish();
  for (auto& [id, continuation] : state_->eventContinuations) continuation.finish();
}

// Builds a live bridge: the null replay client is what later lets `requireLive` pass. The other
// live factories all end here.
std::shared_ptr<HappyBridge> HappyBridge::make(const support::Executor& executor, domain::HostDescriptor descriptor,
                                               std::shared_ptr<HappyClient> client,
                                               std::optional<std::string> updatesServer,
                                               DirectoryResolver directoryResolver, Options options) {
  auto bridge = std::make_shared<HappyBridge>(executor, std::move(descriptor), std::move(client),
                                              std::move(updatesServer), nullptr, std::move(options));
  // Must follow make_shared, as `wire` takes a weak pointer from the owning shared_ptr.
  Access::wire(bridge, std::move(directoryResolver));
  return bridge;
}

// Gives the bridge its machine RPC closure, its thread creation source and the client's frame
// hook. The bridge owns or shares what holds these closures, so they capture it weakly; a strong
// capture would form a cycle and the destructor would never run.
void HappyBridgeAccess::wire(const std::shared_ptr<HappyBridge>& bridge, HappyBridge::DirectoryResolver directoryResolver) {
  using TransportFrameHook = HappyBridge::TransportFrameHook;
  const std::weak_ptr<HappyBridge> weak = bridge;
  bridge->machineRPC_ = [weak](std::string machineID, std::string method,
                               support::Bytes request) -> support::Task<support::Bytes> {
    // The locked pointer lives in the coroutine, so the bridge stays alive until the reply has
    // been opened, even if its last outside owner lets go meanwhile.
    const std::shared_ptr<HappyBridge> self = weak.lock();
    if (!self) support::raise(HappyBridgeError::notConnected, "bridge gone");
    co_return co_await self->machineRPCTransport(std::move(machineID), std::move(method), std::move(request));
  };
  std::string home = bridge->options_.home;
  // An empty option falls back to the environment, and an unset HOME leaves the text empty; the
  // null test is needed because building a string from a null pointer is undefined.
  if (home.empty()) {
    const char* env = std::getenv("HOME");
    home = env != nullptr ? env : "";
  }
  // Reads the sessions' directories at the moment of the call, not at wiring, so later sessions
  // count. Two sessions in one directory give it twice; a bridge that is gone gives an empty list.
  auto directories = [weak]() -> std::vector<std::string> {
    const std::shared_ptr<HappyBridge> self = weak.lock();
    if (!self) return {};
    std::lock_guard lock(self->state_->mutex);
    std::vector<std::string> values;
    for (const auto& [id, directory] : self->state_->directoryBySession) values.push_back(directory);
    return values;
  };
  const HappyMachineRPC rpc = bridge->machineRPC_;
  // The creation source gets copies of the RPC closure, so its requests take the same path as the
  // bridge's own: `machineRPCTransport`, with its replay check and sealing. Without a resolver no
  // project id resolves. Worktree support is made per machine id, as its shell commands must go to
  // that machine.
  bridge->threadCreation_ = std::make_shared<HappyThreadCreation>(
      bridge->hostDescriptor_.id, rpc,
      [resolver = std::move(directoryResolver)](const std::string& projectID) -> std::optional<std::string> {
        return resolver ? resolver(projectID) : std::nullopt;
      },
      [rpc, directories, home](const std::string& machineID) {
        return std::make_shared<HappyWorktreeCreationSupport>(
            std::make_shared<MachineBashExecutor>(machineID, rpc),
            [directories, home](const std::string& directory) {
              // `home` was fixed at wiring, while the directories are fetched anew for this check.
              return HappyActiveSessionCheck::matches(directory, directories(), home);
            },
            [directories] {
              const std::vector<std::string> values = directories();
              return std::set<std::string>(values.begin(), values.end());
            });
      });
  // The client gets this one forwarding hook for the bridge's whole life. It looks up the current
  // user hook for each frame, so `setOnTransportFrame` can replace or clear that hook without
  // touching the client.
  bridge->client_->setOnTransportFrame(
      [weak](const HappyTransportFrame& frame) -> std::optional<HappyWireReference> {
        const std::shared_ptr<HappyBridge> self = weak.lock();
        if (!self) return std::nullopt;
        TransportFrameHook hook;
        {
          std::lock_guard lock(self->state_->mutex);
          hook = self->state_->onTransportFrame;
        }
        // Called after the lock is released, so the hook may use accessors that take the same
        // mutex.
        return hook ? hook(frame) : std::nullopt;
      });
}

std::shared_ptr<HappyBridge> HappyBridge::makeWithSecret(const support::Executor& executor,
                                                         domain::HostDescriptor descriptor, std::string server,
                                                         support::Bytes secret, std::optional<std::string> token,
                                                         std::optional<std::string> updatesServer,
                                                         std::shared_ptr<net::HTTPSession> session,
                                                         DirectoryResolver directoryResolver, Options options) {
  // The clock is copied into the client before the next statement moves `options` away; the two
  // statements cannot change places.
  auto client = HappyClient::make(std::move(server), std::move(secret), std::move(token), std::move(session),
                                  options.clock);
  return make(executor, std::move(descriptor), std::move(client), std::move(updatesServer),
              std::move(directoryResolver), std::move(options));
}

// Takes the secret from the descriptor itself. A payload of another kind, or text that does not
// decode, does not stop construction: the client is then made with an empty secret.
// `assembleHappyService` checks the secret beforehand and calls `makeWithSecret` directly.
std::shared_ptr<HappyBridge> HappyBridge::makeWithToken(const support::Executor& executor,
                                                        domain::HostDescriptor descriptor, std::string server,
                                                        std::optional<std::string> token,
                                                        std::optional<std::string> updatesServer,
                                                        std::shared_ptr<net::HTTPSession> session,
                                                        DirectoryResolver directoryResolver, Options options) {
  support::Bytes secret;
  if (const auto* happy = std::get_if<domain::pairing::HappySecret>(&descriptor.payload.value)) {
    secret = support::base64Decode(happy->secret).value_or(support::Bytes{});
  }
  // The secret was copied out above, so the descriptor can be moved on whole, its payload
  // included.
  return makeWithSecret(executor, std::move(descriptor), std::move(server), std::move(secret), std::move(token),
                        std::move(updatesServer), std::move(session), std::move(directoryResolver), std::move(options));
}

// Wraps a bare secret in a descriptor made on the spot. The host id is random, so two calls with
// the same secret give two different hosts; a caller that needs a stable id has to bring its own
// descriptor.
std::shared_ptr<HappyBridge> HappyBridge::makeFromSecret(const support::Executor& executor, std::string server,
                                                         std::string secretBase64, std::optional<std::string> token,
                                                         std::shared_ptr<net::HTTPSession> session,
                                                         DirectoryResolver directoryResolver, Options options) {
  domain::HostDescriptor descriptor{support::Uuid::random().text(), "happy",
                                    domain::PairingPayload{domain::pairing::HappySecret{secretBase64}}, true};
  return makeWithToken(executor, std::move(descriptor), std::move(server), std::move(token), std::nullopt,
                       std::move(session), std::move(directoryResolver), std::move(options));
}

// Builds a bridge over recorded input. The replay client being set is the mark that `requireLive`
// and `capabilities` test.
std::shared_ptr<HappyBridge> HappyBridge::makeReplay(const support::Executor& executor,
                                                     domain::HostDescriptor descriptor,
                                                     std::shared_ptr<HappyDecodedReplayClient> replayClient,
                                                     std::shared_ptr<net::HTTPSession> session,
                                                     DirectoryResolver directoryResolver, Options options) {
  // A client is made even here because `wire` and the destructor use `client_` without a null
  // test. It gets no secret and no token; the bridge's machine calls are refused before they reach
  // it.
  auto client = HappyClient::make("http://127.0.0.1", {}, std::nullopt, std::move(session), options.clock);
  auto bridge = std::make_shared<HappyBridge>(executor, std::move(descriptor), std::move(client), std::nullopt,
                                              std::move(replayClient), std::move(options));
  Access::wire(bridge, std::move(directoryResolver));
  return bridge;
}

// --- accessors ---------------------------------------------------------------------------------

domain::HostCapabilities HappyBridge::capabilities() const {
  // A replay offers no capabilities, in line with `requireLive` refusing its live operations.
  if (replayClient_) return domain::HostCapabilities{};
  return domain::HostCapabilities{domain::HostCapabilities::thinkingLevels, domain::HostCapabilities::surfaceArtifacts,
                                  domain::HostCapabilities::attachmentUpload, domain::HostCapabilities::attachmentVideo,
                                  domain::HostCapabilities::attachmentFile};
}

domain::ConnectionState HappyBridge::state() const {
  return state_->currentState.get();
}

domain::HostConnection::StateHandler HappyBridge::onStateChange() const {
  return state_->currentState.handler();
}

void HappyBridge::setOnStateChange(StateHandler handler) {
  state_->currentState.setHandler(std::move(handler));
}

// The result carries the account secret and token in readable form, so it must be kept out of logs
// and traces. A missing token becomes empty text, which a reader cannot tell from a token stored
// as empty.
HappyCredentials HappyBridge::credentials() const {
  return HappyCredentials{client_->server(), support::base64Encode(client_->secret()), client_->token().value_or("")};
}

support::Task<std::vector<HappyMachine>> HappyBridge::machines() {
  // Raised inside the coroutine, so a replay's refusal reaches whoever awaits the task.
  Access::requireLive(*this);
  co_return co_await client_->machines();
}

// The set removes duplicates and sorts: sessions in "/b", "/a" and "/b" give "/a", "/b". The
// strings are copied under the lock, so the result is a snapshot that later session changes do not
// touch.
std::vector<std::string> HappyBridge::projectDirectories() const {
  std::set<std::string> distinct;
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& [id, directory] : state_->directoryBySession) distinct.insert(directory);
  }
  return {distinct.begin(), distinct.end()};
}

// The executor holds a copy of the RPC closure and with it a weak pointer, so it may outlive the
// bridge; its calls then fail with notConnected.
std::shared_ptr<git::GitCommandExecutor> HappyBridge::gitExecutor(const std::string& machineID) const {
  return std::make_shared<MachineBashExecutor>(machineID, machineRPC_);
}

std::uint64_t HappyBridge::droppedSocketFrames() const {
  std::lock_guard lock(state_->mutex);
  return state_->droppedFrames;
}

std::set<std::string> HappyBridge::sessionsAwaitingHistory() const {
  std::lock_guard lock(state_->mutex);
  return state_->historyRetry;
}

std::size_t HappyBridge::encryptionCacheSize() const {
  std::lock_guard lock(state_->mutex);
  return state_->encryptionCache.size();
}

// Null for an unknown session. The shared pointer keeps the state alive for the caller even if the
// session leaves the map afterwards, but the lock covers just the lookup, not later use of the
// state.
std::shared_ptr<HappySyncState> HappyBridge::syncStateOf(const std::string& sessionID) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->sessions.find(sessionID);
  return found == state_->sessions.end() ? nullptr : found->second.syncState;
}

// The hook setters below follow one scheme: store under the mutex, while the code that fires a
// hook copies it under the mutex and calls the copy outside. A call already under way can
// therefore still reach the old hook after a setter returns, so what a hook captures must live
// that long.
void HappyBridge::setOnCaptureStage(CaptureStageHook hook) {
  std::lock_guard lock(state_->mutex);
  state_->onCaptureStage = std::move(hook);
}
void HappyBridge::setOnTransportFrame(TransportFrameHook hook) {
  std::lock_guard lock(state_->mutex);
  state_->onTransportFrame = std::move(hook);
}
void HappyBridge::setCaptureLineageSessionID(std::optional<std::string> sessionID) {
  {
    std::lock_guard lock(state_->mutex);
    // Copied here because the client takes the original below, once the lock is released; the
    // bridge and the client must hold the same id.
    state_->captureLineageSessionID = sessionID;
  }
  client_->setCaptureLineageSessionID(std::move(sessionID));
}
void HappyBridge::setOnZeroDecodedSocketFrame(WireHook hook) {
  std::lock_guard lock(state_->mutex);
  state_->onZeroDecodedSocketFrame = std::move(hook);
}
void HappyBridge::setOnExpectedDecode(PlainHook hook) {
  std::lock_guard lock(state_->mutex);
  state_->onExpectedDecode = std::move(hook);
}
void HappyBridge::setOnProjectDirectoriesChanged(DirectoriesHook hook) {
  std::lock_guard lock(state_->mutex);
  state_->onProjectDirectoriesChanged = std::move(hook);
}

// The length before the session id keeps ids apart when the parts contain colons: session "a:b"
// with message "c" gives "h-live:3:a:b:c", session "a" with message "b:c" gives "h-live:1:a:b:c".
std::string HappyBridge::liveRecordID(const std::string& sessionID, const std::string& messageID) {
  return "h-live:" + std::to_string(sessionID.size()) + ":" + sessionID + ":" + messageID;
}

// Session "s1" at version 4 gives "h-permission:2:s1:4". The prefix differs from that of
// `liveRecordID`, so the two kinds cannot collide.
std::string HappyBridge::permissionRecordID(const std::string& sessionID, std::int64_t version) {
  return "h-permission:" + std::to_string(sessionID.size()) + ":" + sessionID + ":" + std::to_string(version);
}

// Takes the text at content.c through Base64 and the session's key to the payload, then adds the
// id, sequence number and date from the unsealed outer message. A missing or misshapen piece gives
// nullopt, so a caller never gets a half-filled envelope.
std::optional<HappyEnvelope> HappyBridge::decodeMessage(const support::Json& message,
                                                        const SessionEncryption& encryption) {
  const support::Json* content = jr::objectAt(message, "content");
  if (content == nullptr) return std::nullopt;
  const std::optional<std::string> sealedText = jr::stringAt(*content, "c");
  if (!sealedText) return std::nullopt;
  const std::optional<support::Bytes> sealed = support::base64Decode(*sealedText);
  if (!sealed) return std::nullopt;
  // Opening sits inside tryDecode so that content sealed under another key, or damaged, ends as
  // nullopt like the other refusals; `openRPCAnswer` lets the same failure through as an error.
  std::optional<support::Bytes> payload = support::tryDecode([&] { return encryption.open(*sealed); });
  if (!payload) return std::nullopt;
  const std::optional<std::string> id = jr::stringAt(message, "id");
  const std::optional<std::int64_t> seq = jr::intAt(message, "seq");
  // Sequence numbers start at 1, so 0 and negative ones are refused along with an empty id.
  if (!id || id->empty() || !seq || *seq < 1) return std::nullopt;
  // A missing createdAt is no reason to refuse: the message is dated to the Unix epoch. The one
  // date fills both date arguments below.
  const support::Date created = dateFromMilliseconds(jr::numberAt(message, "createdAt").value_or(0));
  return HappyEnvelope::make(*id, *seq, created, std::move(*payload), created);
}

// --- publishing ---------------------------------------------------------------------------------

void HappyBridgeAccess::requireLive(const HappyBridge& bridge) {
  // Live operations call this first, so a replay bridge raises before it touches the client or a
  // socket.
  if (bridge.replayClient_) support::raise(HappyBridgeError::replayReadOnly);
}

// Copies the subscribers and the hook under the lock and uses them after it, so a subscriber or
// hook that calls back into the bridge does not meet a held mutex. A subscriber added after the
// copy misses this event.
void HappyBridgeAccess::emit(HappyBridge& bridge, const domain::SyncEvent& event,
                             const std::optional<HappyDecodedTrace>& trace) {
  std::vector<support::StreamContinuation<domain::SyncEvent>> subscribers;
  HappyBridge::CaptureStageHook hook;
  {
    std::lock_guard lock(bridge.state_->mutex);
    for (const auto& [id, continuation] : bridge.state_->eventContinuations) subscribers.push_back(continuation);
    hook = bridge.state_->onCaptureStage;
  }
  // Without subscribers the event is dropped, not kept for later ones, and the hook is not told,
  // so a bridgeEmitted report means there was someone to yield to. The hook runs before the first
  // yield.
  if (subscribers.empty()) return;
  if (hook) hook(HappyCaptureStage::bridgeEmitted, trace, event);
  for (const auto& subscriber : subscribers) subscriber.yield(event);
}

// Reports a stage whether or not anyone subscribes, unlike the report made within `emit`.
void HappyBridgeAccess::captureStage(HappyBridge& bridge, HappyCaptureStage stage,
                                     const std::optional<HappyDecodedTrace>& trace,
                                     const std::optional<domain::SyncEvent>& event) {
  HappyBridge::CaptureStageHook hook;
  {
    std::lock_guard lock(bridge.state_->mutex);
    hook = bridge.state_->onCaptureStage;
  }
  if (hook) hook(stage, trace, event);
}

// Gives nullopt when no capture hook is set or the payload is not a JSON object. The messages and
// turns come from the caller; just the file reference is read from the payload here.
std::optional<HappyDecodedTrace> HappyBridgeAccess::decodedTrace(HappyBridge& bridge, const HappyEnvelope& envelope,
                                                                 const std::string& agentID, HappyTraceSource source,
                                                                 const std::optional<HappyWireReference>& wire,
                                                                 std::vector<domain::ChatMessage> messages,
                                                                 std::vector<domain::ChatTurn> turns) {
  {
    // Tested first so that ordinary running, without capture, does not parse the payload a second
    // time.
    std::lock_guard lock(bridge.state_->mutex);
    if (!bridge.state_->onCaptureStage) return std::nullopt;
  }
  const std::optional<support::Json> document = jr::parseObject(envelope.payload);
  if (!document) return std::nullopt;
  const support::Json* ev = nullptr;
  if (const support::Json* content = jr::objectAt(*document, "content")) {
    // Where `content` is an object, the event is looked for inside it, and not at all if it also
    // has a "data" member; the top-level "ev" counts only without such a `content`. Otherwise `ev`
    // stays null and the trace names no file.
    if (jr::member(*content, "data") == nullptr) ev = jr::objectAt(*content, "ev");
  } else {
    ev = jr::objectAt(*document, "ev");
  }
  HappyDecodedTrace trace;
  trace.agentID = agentID;
  trace.source = source;
  trace.envelope = envelope;
  if (ev != nullptr && jr::stringAt(*ev, "t") == "file") {
    if (std::optional<std::string> ref = jr::stringAt(*ev, "ref")) trace.logicalRefs.push_back(std::move(*ref));
  }
  trace.messages = std::move(messages);
  trace.turns = std::move(turns);
  trace.wire = wire;
  return trace;
}

// Splits the trace of one envelope into one per sync event. The result has an entry for each event
// at the same index: an appended message, some other event and a changed turn give a trace,
// nullopt and a trace.
std::vector<std::optional<HappyDecodedTrace>> HappyBridgeAccess::perEventTraces(
    const HappyDecodedTrace& base, const std::vector<domain::SyncEvent>& events,
    const std::vector<std::vector<domain::ChatMessage>>& touched) {
  namespace se = domain::sync_event;
  std::vector<std::optional<HappyDecodedTrace>> traces;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const domain::SyncEvent& event = events[i];
    HappyDecodedTrace trace = base;
    // The base's file references belong to the envelope as a whole, so they are not repeated on
    // the traces of its events.
    trace.logicalRefs.clear();
    if (const auto* appended = event.as<se::MessageAppended>()) {
      trace.messages = {appended->message};
    } else if (const auto* turn = event.as<se::TurnChanged>()) {
      trace.turns = {turn->turn};
    } else if (event.as<se::MessageDelta>() || event.as<se::PartAppended>() || event.as<se::PartStateChanged>() ||
               event.as<se::MessageStateChanged>()) {
      // These events do not carry the whole message, so it comes from `touched`, which runs
      // parallel to `events`. If that list is shorter, the trace gets no messages instead of
      // reading past the end.
      trace.messages = i < touched.size() ? touched[i] : std::vector<domain::ChatMessage>{};
    } else {
      // The empty entry keeps the indices in step; skipping it would shift later traces onto the
      // wrong events.
      traces.emplace_back(std::nullopt);
      continue;
    }
    traces.emplace_back(std::move(trace));
  }
  return traces;
}

void HappyBridgeAccess::setState(HappyBridge& bridge, domain::ConnectionState state) {
  bridge.state_->currentState.set(state);
}

// Passes the hook the full set of distinct directories, not the change. Hook and directories are
// read under one lock, and the hook runs after it.
void HappyBridgeAccess::notifyDirectories(HappyBridge& bridge) {
  HappyBridge::DirectoriesHook hook;
  std::set<std::string> directories;
  {
    std::lock_guard lock(bridge.state_->mutex);
    hook = bridge.state_->onProjectDirectoriesChanged;
    for (const auto& [id, directory] : bridge.state_->directoryBySession) directories.insert(directory);
  }
  if (hook) hook(directories);
}

domain::CommandReceipt HappyBridgeAccess::receipt(HappyBridge& bridge, std::string commandID,
                                                  domain::ReceiptState state) {
  // Read once, so both times of the receipt are equal.
  const support::Date now = bridge.clock_->now();
  return domain::CommandReceipt{std::move(commandID), state, now, now};
}

// --- machine RPC --------------------------------------------------------------------------------

support::Task<support::Bytes> HappyBridge::machineRPCTransport(std::string machineID, std::string method,
                                                               support::Bytes encodedRequest) {
  // One RPC in order: find the machine, derive its encryption, take the socket, seal the request,
  // call, open the answer with the same encryption. The machine list is fetched anew for each
  // call, so a machine added since the last one is found.
  Access::requireLive(*this);
  const std::vector<HappyMachine> known = co_await client_->machines();
  const auto machine =
      std::find_if(known.begin(), known.end(), [&](const HappyMachine& m) { return m.id == machineID; });
  if (machine == known.end()) support::raise(HappyBridgeError::malformed, "machine not found");
  const SessionEncryption encryption = client_->machineEncryption(*machine);
  std::shared_ptr<HappySocket> socket;
  {
    // The lock is held just for the copy and never across a co_await, where the coroutine could
    // resume on another thread with the mutex still locked. The copied pointer keeps this socket
    // alive during the call even if the bridge replaces its own.
    std::lock_guard lock(state_->mutex);
    socket = state_->socket;
  }
  // Tested after the machine fetch, as the socket may have come or gone while that was awaited.
  if (!socket) support::raise(HappyBridgeError::notConnected);
  const std::string params = support::base64Encode(encryption.seal(encodedRequest));
  // The machine id goes in front of the method name to address the call: machine "m1" and method
  // "x" give "m1:x". The name travels in the clear; the request itself is sealed above.
  std::string rpcMethod = machineID + ":" + method;
  const support::Json reply = co_await socket->rpcCall(std::move(rpcMethod), params);
  co_return openRPCAnswer(reply, encryption, "machine rpc answer");
}

// The refusal text comes from the caller, so the error names the kind of call that failed. An
// error from opening the sealed bytes passes through unchanged, which keeps a refused call apart
// from one whose answer cannot be opened.
support::Bytes HappyBridge::openRPCAnswer(const support::Json& answer, const SessionEncryption& encryption,
                                          const std::string& refusal) {
  const std::optional<bool> ok = jr::boolAt(answer, "ok");
  const std::optional<std::string> result = jr::stringAt(answer, "result");
  const std::optional<support::Bytes> sealed = result ? support::base64Decode(*result) : std::nullopt;
  // `!ok` has to come before `*ok`, as an absent flag must not be dereferenced. An answer marked
  // ok but without a readable result is refused too, so `sealed` holds a value below.
  if (!ok || !*ok || !sealed) support::raise(HappySocketErrorCode::rpcFailed, refusal);
  return encryption.open(*sealed);
}

// Returns nothing; a normal return means the call was accepted. An empty reply counts as success
// and must be caught first, as the parser would reject empty text.
void HappyBridge::readSessionRPCReply(support::ByteView reply) {
  if (reply.empty()) return;
  const support::Json document = support::parseJson(support::toString(reply));
  // The presence of the member decides, not its value, so {"error":null} is refused as well. The
  // object test comes first: an array or a plain value passes.
  if (document.is_object() && document.contains("error")) support::raise(HappySocketErrorCode::rpcFailed, "rpc error");
}

}  // namespace varn::happy
