// Connect and disconnect, the update socket with its frame queue and
// consumer, the capture reconnect, the handling of each socket event, and
// the replay readiness gate.

#include <boost/asio/this_coro.hpp>

#include "bridges/happy/bridge/happy_bridge_state.h"
#include "bridges/happy/bridge/happy_json_reading.h"
#include "bridges/happy/client/happy_decoded_replay_client.h"
#include "bridges/happy/client/happy_socket_frame_codec.h"
#include "support/error.h"
#include "support/utf8.h"

namespace varn::happy {

namespace jr = json_reading;
namespace se = domain::sync_event;
using domain::ConnectionState;
using Access = HappyBridgeAccess;

namespace {

// Emits directly instead of going through publishRule, so subscribers hear of an unreadable frame
// even while a rebuild is under way. The failure comes first and the request to read everything
// again follows it.
void unreadable(HappyBridge& bridge) {
  HappyBridgeAccess::emit(bridge, se::SynchronizationFailed{domain::TranscriptSyncError::identityConflict});
  HappyBridgeAccess::emit(bridge, se::ResyncRequired{});
}

}  // namespace

// --- connect and disconnect ------------------------------------------------------------------------

support::Task<void> HappyBridge::connect() {
  // Holding a strong reference keeps the bridge alive while this coroutine is suspended.
  auto self = shared_from_this();
  Access::setState(*this, ConnectionState::connecting);
  // A bridge with a replay client needs neither a token nor an update socket, so it goes online at
  // once.
  if (replayClient_) {
    Access::setState(*this, ConnectionState::online);
    co_return;
  }
  // The token must exist before the socket is made, because makeUpdatesSocket reads it once and
  // falls back to an empty string.
  if (!client_->token()) co_await client_->authenticate();
  std::shared_ptr<HappySocket> socket = Access::makeUpdatesSocket(*this);
  {
    // The queue, its consumer and the current socket are in place before connecting starts. An
    // event that arrived earlier would find no continuation and be dropped.
    Access::Lock lock(state_->mutex);
    Access::startSocketConsumerIfNeeded(*this, lock);
    state_->socket = socket;
  }
  std::exception_ptr failure;
  try {
    co_await socket->connect();
  } catch (const std::exception& error) {
    // Cancellation passes straight through and leaves the state at connecting. Any other error
    // sets the state to offline and is then rethrown to the caller.
    if (support::isCancellation(error)) throw;
    failure = std::current_exception();
  }
  if (failure) {
    Access::setState(*this, ConnectionState::offline);
    std::rethrow_exception(failure);
  }
}

support::Task<void> HappyBridge::disconnect() {
  auto self = shared_from_this();
  if (replayClient_) {
    std::vector<support::StreamContinuation<std::exception_ptr>> waiters;
    const std::exception_ptr error = std::make_exception_ptr(support::Error(HappyBridgeError::notConnected));
    {
      // Waiters are collected under the lock but resumed after it, since the termination handler
      // set in waitForReplayReady takes the same mutex. Without this step, callers waiting for
      // readiness would stay suspended after a disconnect.
      std::lock_guard lock(state_->mutex);
      waiters = Access::finishReplayReadyLocked(*this, error);
    }
    Access::resumeWaiters(std::move(waiters), error);
    co_await replayClient_->disconnect();
  }
  std::shared_ptr<HappySocket> socket;
  std::vector<support::StreamContinuation<domain::SyncEvent>> subscribers;
  support::TaskHandle<void> reconnect;
  support::TaskHandle<void> consumer;
  std::optional<support::StreamContinuation<SocketFrame>> frames;
  {
    // Everything to be shut down is moved out in one locked step, so a second call finds nothing
    // left to stop. Clearing the socket also makes a reconnect loop that wakes later see a
    // mismatch and end.
    std::lock_guard lock(state_->mutex);
    state_->replayConnected = false;
    socket = std::exchange(state_->socket, nullptr);
    for (auto& [id, continuation] : state_->eventContinuations) subscribers.push_back(continuation);
    state_->eventContinuations.clear();
    reconnect = std::exchange(state_->reconnectTask, {});
    consumer = std::exchange(state_->socketConsumer, {});
    frames = std::exchange(state_->socketFrameContinuation, std::nullopt);
    // This holds a stream only if no consumer has taken it yet.
    state_->socketFrames.reset();
  }
  // Closing, finishing and cancelling happen outside the lock, because the socket callbacks and
  // the consumer take the same mutex.
  reconnect.cancel();
  if (socket) socket->close();
  for (const auto& subscriber : subscribers) subscriber.finish();
  if (frames) frames->finish();
  consumer.cancel();
  Access::setState(*this, ConnectionState::offline);
}

// --- the update socket ----------------------------------------------------------------------------------

std::shared_ptr<HappySocket> HappyBridgeAccess::makeUpdatesSocket(HappyBridge& bridge) {
  const std::string server = bridge.updatesServer_ ? *bridge.updatesServer_ : bridge.client_->server();
  std::int64_t epoch = 0;
  {
    std::lock_guard lock(bridge.state_->mutex);
    // The counter is raised before use and under the lock, so two sockets made by this bridge do
    // not share an epoch.
    epoch = ++bridge.state_->socketEpochSequence;
  }
  auto socket = HappySocket::make(bridge.executor_, server, bridge.client_->token().value_or(""),
                                  HappySocket::Scope::userScoped(), epoch, bridge.options_.socket);
  // The bridge owns the socket, and the socket owns these callbacks. A strong reference here would
  // close a cycle and keep both alive.
  const std::weak_ptr<HappyBridge> weak = bridge.weak_from_this();
  socket->setOnTransportFrame([weak](const HappyTransportFrame& frame) -> std::optional<HappyWireReference> {
    const auto self = weak.lock();
    if (!self) return std::nullopt;
    HappyBridge::TransportFrameHook hook;
    {
      std::lock_guard lock(self->state_->mutex);
      // The hook is copied under the lock and called without it, so a hook that calls back into
      // the bridge does not block on the mutex.
      hook = self->state_->onTransportFrame;
    }
    // With no hook installed, the frame carries no wire reference, and handleSocketEvent then has
    // nothing to report to its own hook.
    return hook ? hook(frame) : std::nullopt;
  });
  socket->setOnEventWithWire(
      [weak](const std::string& name, const support::Json& payload, const std::optional<HappyWireReference>& wire) {
        const auto self = weak.lock();
        if (!self) return;
        // The queue stores the payload as bytes, which the consumer parses again on its side. A
        // payload that cannot be written is reported here and is not queued.
        std::optional<support::Bytes> bytes =
            support::tryDecode([&] { return support::toBytes(support::writeJson(payload)); });
        if (!bytes) {
          unreadable(*self);
          return;
        }
        std::optional<support::StreamContinuation<HappyBridge::SocketFrame>> frames;
        {
          std::lock_guard lock(self->state_->mutex);
          frames = self->state_->socketFrameContinuation;
        }
        // After a disconnect there is no continuation, so a late frame ends here without an event.
        if (!frames) return;
        const auto result = frames->yield(HappyBridge::SocketFrame{name, std::move(*bytes), wire});
        // The queue is bounded, so a yield can report a dropped frame. droppedFrames only counts
        // up here, while unnoticedDrops is set back to zero by the consumer once it has reacted to
        // the loss.
        if (std::holds_alternative<support::YieldDropped<HappyBridge::SocketFrame>>(result)) {
          std::lock_guard lock(self->state_->mutex);
          ++self->state_->droppedFrames;
          ++self->state_->unnoticedDrops;
        }
      });
  // The socket's own handler must not own the socket, or it would keep itself alive.
  const std::weak_ptr<HappySocket> weakSocket = socket;
  socket->setOnStateChange([weak, weakSocket](HappySocket::State state) {
    const auto self = weak.lock();
    const auto socket = weakSocket.lock();
    if (!self || !socket) return;
    if (state == HappySocket::State::connected) {
      if (self->state_->currentState.get() != ConnectionState::online) setState(*self, ConnectionState::online);
    } else if (state == HappySocket::State::failed) {
      // Only a connection that was online becomes degraded and asks for a resync. A failure during
      // the first attempt is left to connect(), which sets the state to offline.
      if (self->state_->currentState.get() == ConnectionState::online) {
        setState(*self, ConnectionState::degraded);
        emit(*self, se::ResyncRequired{});
      }
      std::lock_guard lock(self->state_->mutex);
      // Reconnecting from here happens only while a transport frame hook is installed. The failed
      // socket is passed along so that a report from a replaced one can be ignored.
      if (self->state_->onTransportFrame) startCaptureReconnectLocked(*self, socket);
    }
  });
  return socket;
}

// The caller passes its lock to show that it holds the state mutex. The function is called for the
// first connection and for each reconnect, and creates only what is lacking.
void HappyBridgeAccess::startSocketConsumerIfNeeded(HappyBridge& bridge, Lock& lock) {
  (void)lock;
  HappyBridge::State& s = *bridge.state_;
  if (!s.socketFrameContinuation) {
    // A queue of its own for each connection: one finished by a disconnect
    // is never yielded into again.
    auto [stream, continuation] =
        support::makeAsyncStream<HappyBridge::SocketFrame>(support::StreamBuffering::newest(HappyBridge::kSocketFrameCapacity));
    s.socketFrames.emplace(std::move(stream));
    s.socketFrameContinuation.emplace(std::move(continuation));
  }
  // A consumer that is still running is kept across reconnects, so frames from the old and the new
  // socket pass through one queue and one reader.
  if (s.socketConsumer && !s.socketConsumer.isDone()) return;
  // The stream is moved out when a consumer starts, so it can be handed over only once.
  if (!s.socketFrames) return;
  auto frames = std::make_shared<support::AsyncStream<HappyBridge::SocketFrame>>(std::move(*s.socketFrames));
  s.socketFrames.reset();
  s.socketConsumer = support::spawnWeak(
      bridge.executor_, bridge.weak_from_this(), [frames](std::weak_ptr<HappyBridge> weak) -> support::Task<void> {
        for (;;) {
          co_await support::checkCancellation();
          std::optional<HappyBridge::SocketFrame> frame = co_await frames->next();
          if (!frame) co_return;
          // The bridge is locked only once a frame has arrived. An idle consumer therefore does
          // not keep the bridge alive.
          const std::shared_ptr<HappyBridge> self = weak.lock();
          if (!self) co_return;
          std::uint64_t dropped = 0;
          bool rebuilding = false;
          {
            std::lock_guard guard(self->state_->mutex);
            // Reading and resetting the count together turns a burst into one request: after three
            // drops the next frame sees 3, one resync follows, and the frame after that sees 0.
            // During a rebuild the request is kept in replayNeedsResync instead of being emitted.
            dropped = std::exchange(self->state_->unnoticedDrops, 0);
            rebuilding = self->state_->rebuilding;
            if (dropped > 0 && rebuilding) self->state_->replayNeedsResync = true;
          }
          // Frames were lost before this one: the state they carried must be
          // read again.
          if (dropped > 0 && !rebuilding) emit(*self, se::ResyncRequired{});
          std::optional<support::Json> payload = jr::parseObject(frame->payload);
          if (!payload) {
            unreadable(*self);
            continue;
          }
          // Awaiting each event before taking the next keeps them in queue order, on which the
          // sequence check and the session state depend.
          co_await handleSocketEvent(self, std::move(frame->name), std::move(*payload), std::move(frame->wire), true);
        }
      });
}

// Must be called with the state mutex held. The spawned loop replaces the socket until a
// connection succeeds, the bridge goes away, or another caller has changed the current socket.
void HappyBridgeAccess::startCaptureReconnectLocked(HappyBridge& bridge, const std::shared_ptr<HappySocket>& failed) {
  HappyBridge::State& s = *bridge.state_;
  // A late failure from a socket that has already been replaced must not start a loop against the
  // current one.
  if (s.socket != failed) return;
  s.reconnectTask.cancel();
  std::shared_ptr<support::Clock> clock = bridge.options_.socket.clock ? bridge.options_.socket.clock : bridge.clock_;
  s.reconnectTask = support::spawnWeak(
      bridge.executor_, bridge.weak_from_this(),
      [clock, failed](std::weak_ptr<HappyBridge> weak) -> support::Task<void> {
        // The delay doubles after each failed attempt up to a ceiling: 250 ms, 500 ms, 1 s, 2 s, 4
        // s, then 8 s from there on.
        support::Duration delay = std::chrono::milliseconds(250);
        std::shared_ptr<HappySocket> expected = failed;
        for (;;) {
          co_await support::checkCancellation();
          co_await clock->sleep(delay);
          std::shared_ptr<HappySocket> next;
          {
            // The strong reference lives only in this block, so neither the sleep nor the
            // connection attempt holds the bridge.
            const std::shared_ptr<HappyBridge> self = weak.lock();
            if (!self) co_return;
            {
              std::lock_guard lock(self->state_->mutex);
              // A different socket means that a disconnect or a new connect took over during the
              // sleep, so this loop gives up.
              if (self->state_->socket != expected) co_return;
            }
            next = makeUpdatesSocket(*self);
            {
              Lock lock(self->state_->mutex);
              startSocketConsumerIfNeeded(*self, lock);
              self->state_->socket = next;
            }
            // The old socket is closed after the new one is stored, so a state change it still
            // reports no longer matches the current socket.
            expected->close();
          }
          bool connected = false;
          try {
            co_await next->connect();
            connected = true;
          } catch (const std::exception& error) {
            if (support::isCancellation(error)) throw;
            // Another attempt follows after a longer delay.
          }
          if (connected) {
            // Updates sent between the failure and this connection did not arrive, so the state
            // has to be read again.
            if (const std::shared_ptr<HappyBridge> self = weak.lock()) emit(*self, se::ResyncRequired{});
            co_return;
          }
          delay = std::min<support::Duration>(delay * 2, std::chrono::seconds(8));
          // The next round must find the socket that this round installed.
          expected = next;
        }
      });
}

// --- socket events ----------------------------------------------------------------------------------------

void HappyBridgeAccess::publishRule(HappyBridge& bridge, const domain::SyncEvent& event, bool publish) {
  // With publish off, events are not emitted. A resync request still leaves its mark in
  // replayNeedsResync, while other events are simply left out.
  if (publish) {
    emit(bridge, event);
    return;
  }
  if (event.as<se::ResyncRequired>()) {
    std::lock_guard lock(bridge.state_->mutex);
    bridge.state_->replayNeedsResync = true;
  }
}

namespace socket_event {
bool operator==(const Update&, const Update&) = default;
bool operator==(const Activity&, const Activity&) = default;
}  // namespace socket_event

// Turns a named payload into a typed event without touching bridge state. An empty result means
// that the name or the required fields were not recognised, and the caller then drops the frame.
std::optional<HappySocketEvent> decodeSocketEvent(std::string_view name, const support::Json& payload) {
  if (name == "update") {
    const support::Json* body = jr::objectAt(payload, "body");
    const std::optional<std::string> t = body != nullptr ? jr::stringAt(*body, "t") : std::nullopt;
    if (!t) return std::nullopt;
    socket_event::Update update;
    update.type = *t;
    update.seq = jr::intAt(payload, "seq");
    // The identity lets the sequence check tell a repeated update from a different one with the
    // same number. If the encoding fails it stays empty, which the handler answers with a resync.
    if (update.seq) update.identity = support::tryDecode([&] { return jr::sortedBytes(payload); });
    // Missing fields stay empty rather than failing the decode, and an unknown type is still
    // returned. The update's sequence number is thus counted even when its content cannot be used.
    if (*t == "new-message") {
      update.sessionID = jr::stringAt(*body, "sid");
      if (const support::Json* message = jr::objectAt(*body, "message")) update.message = *message;
    } else if (*t == "update-session") {
      update.sessionID = jr::stringAt(*body, "id");
      if (const support::Json* box = jr::objectAt(*body, "metadata")) update.sealedMetadata = jr::stringAt(*box, "value");
      if (const support::Json* box = jr::objectAt(*body, "agentState")) {
        update.sealedAgentState = jr::stringAt(*box, "value");
        // The version is read only along with a sealed value, so it does not appear without the
        // state it belongs to.
        if (update.sealedAgentState) update.agentStateVersion = jr::intAt(*box, "version");
      }
    } else if (*t == "delete-session") {
      update.sessionID = jr::stringAt(*body, "sid");
      if (!update.sessionID) update.sessionID = jr::stringAt(*body, "id");
    }
    return update;
  }
  if (name == "ephemeral") {
    const std::optional<std::string> id = jr::stringAt(payload, "id");
    if (jr::stringAt(payload, "type") != "activity" || !id) return std::nullopt;
    // A missing active flag counts as false, but a missing thinking flag stays empty because the
    // handler treats it differently from false.
    return socket_event::Activity{*id, jr::boolAt(payload, "active").value_or(false), jr::boolAt(payload, "thinking")};
  }
  return std::nullopt;
}

// Handles one event in fixed steps: buffer it during a rebuild, decode it, check its sequence
// number, then apply it by type. The bridge is taken by value so that it outlives the suspension
// in ingest.
support::Task<void> HappyBridgeAccess::handleSocketEvent(std::shared_ptr<HappyBridge> bridge, std::string name,
                                                         support::Json payload, std::optional<HappyWireReference> wire,
                                                         bool publish) {
  HappyBridge& b = *bridge;
  HappyBridge::State& s = *b.state_;
  HappyBridge::WireHook zeroHook;
  {
    std::lock_guard lock(s.mutex);
    // Live events that arrive during a rebuild are stored whole, before decoding and before the
    // sequence check. A call with publish off skips the buffer, so it can be processed while the
    // rebuild is still running.
    if (publish && s.rebuilding) {
      s.bufferedEvents.push_back(HappyBridge::State::BufferedEvent{std::move(name), std::move(payload), wire});
      co_return;
    }
    zeroHook = s.onZeroDecodedSocketFrame;
  }
  // Does nothing unless the frame has a wire reference and a hook is installed.
  const auto zeroDecoded = [&] {
    if (wire && zeroHook) zeroHook(*wire);
  };

  std::optional<HappySocketEvent> event = decodeSocketEvent(name, payload);
  if (!event) {
    zeroDecoded();
    co_return;
  }

  if (auto* update = std::get_if<socket_event::Update>(&*event)) {
    const std::string& t = update->type;
    if (const std::optional<std::int64_t> seq = update->seq) {
      if (!update->identity) {
        zeroDecoded();
        publishRule(b, se::ResyncRequired{}, publish);
        co_return;
      }
      std::optional<domain::SyncEvent> advanced;
      bool rejected = false;
      bool repeated = false;
      {
        std::lock_guard lock(s.mutex);
        // Accepting a number changes the sequence, so the check and its outcome are handled under
        // one lock. With the epoch text ab12 and number 7, the published cursor is uab12:7.
        switch (s.updateSequence.accept(*seq, *update->identity)) {
          case HappySequenceResult::accepted:
            advanced = se::SequenceAdvanced{"u" + s.updateEpoch + ":" + std::to_string(*seq)};
            break;
          case HappySequenceResult::duplicate:
            repeated = true;
            break;
          case HappySequenceResult::conflict:
            // The same number with different content means the numbering can no longer be relied
            // on. Tracking starts afresh under a random epoch, so cursor 7 from before and cursor
            // 7 from after the reset are different strings.
            s.updateSequence = HappySequence{};
            s.updateEpoch = support::Uuid::random().text();
            rejected = true;
            break;
        }
      }
      // Neither kind of update is applied. A repeat ends quietly, and a conflict also asks for a
      // resync.
      if (repeated || rejected) {
        zeroDecoded();
        if (rejected) publishRule(b, se::ResyncRequired{}, publish);
        co_return;
      }
      // The cursor is published before the effects of the update. Updates without a number skip
      // this whole block and are applied unchecked.
      publishRule(b, *advanced, publish);
    }
    if (t == "new-message") {
      if (!update->sessionID || !update->message) {
        zeroDecoded();
        co_return;
      }
      const std::string sid = *update->sessionID;
      std::optional<std::string> lineage;
      {
        std::lock_guard lock(s.mutex);
        lineage = s.captureLineageSessionID;
      }
      // A message from outside the captured lineage is reported as having decoded to nothing, yet
      // it is still ingested below.
      if (lineage && *lineage != sid) zeroDecoded();
      co_await ingest(bridge, std::move(*update->message), sid, wire, publish);
    } else if (t == "new-session") {
      zeroDecoded();
      // The content of the new session is not read here; the resync request stands in for it.
      publishRule(b, se::ResyncRequired{}, publish);
    } else if (t == "update-session") {
      zeroDecoded();
      const std::optional<std::string>& id = update->sessionID;
      std::optional<SessionEncryption> encryption;
      if (id) {
        std::lock_guard lock(s.mutex);
        // The encryption is copied so that decrypting can run without holding the mutex.
        if (const auto found = s.sessions.find(*id); found != s.sessions.end()) encryption = found->second.encryption;
      }
      // Without a known session there is no key to open the update, so a resync is requested. Past
      // this point the id is certain to be set.
      if (!encryption) {
        publishRule(b, se::ResyncRequired{}, publish);
        co_return;
      }
      if (const std::optional<std::string>& sealedMetadata = update->sealedMetadata) {
        const std::optional<support::Json> metadata =
            support::tryDecode([&] { return b.client_->decryptJSON(*sealedMetadata, *encryption); });
        // Metadata that cannot be decrypted is skipped, and the agent state further down is still
        // processed.
        if (metadata) {
          if (std::optional<std::string> directory = HappyBridge::sessionDirectory(*metadata)) {
            {
              std::lock_guard lock(s.mutex);
              s.directoryBySession.insert_or_assign(*id, std::move(*directory));
            }
            notifyDirectories(b);
          }
          std::optional<domain::AgentSummary> summary;
          {
            std::lock_guard lock(s.mutex);
            // Only a summary that already exists is changed. The title is always replaced, but the
            // project association keeps its old value when the metadata yields none.
            if (const auto found = s.agentSummaries.find(*id); found != s.agentSummaries.end()) {
              found->second.title = HappyBridge::sessionTitle(*metadata, b.hostDescriptor_.name);
              if (auto association = HappyBridge::projectAssociation(*metadata, b.hostDescriptor_.id)) {
                found->second.projectAssociation = std::move(association);
              }
              summary = found->second;
            }
          }
          if (summary) publishRule(b, se::AgentChanged{*summary}, publish);
        }
      }
      if (update->sealedAgentState) {
        updatePermissions(b, *update->sealedAgentState, *id, *encryption, publish, update->agentStateVersion);
      }
    } else if (t == "delete-session") {
      zeroDecoded();
      if (!update->sessionID) co_return;
      const std::string id = *update->sessionID;
      {
        // The four maps are cleared of the session under one lock, so no reader holding the mutex
        // sees it half removed. The removal is published even if the session was unknown.
        std::lock_guard lock(s.mutex);
        s.sessions.erase(id);
        s.agentSummaries.erase(id);
        s.directoryBySession.erase(id);
        s.encryptionCache.erase(id);
      }
      publishRule(b, se::AgentRemoved{id}, publish);
      notifyDirectories(b);
    } else {
      zeroDecoded();
    }
    co_return;
  }

  const auto& activity = std::get<socket_event::Activity>(*event);
  zeroDecoded();
  const std::string& id = activity.sessionID;
  const bool active = activity.active;
  const std::optional<bool> thinking = activity.thinking;
  domain::AgentSummary summary;
  {
    std::lock_guard lock(s.mutex);
    if (const auto found = s.agentSummaries.find(id); found != s.agentSummaries.end()) {
      summary = found->second;
    } else {
      // Activity can arrive before the session has a summary. The placeholder stored here gives a
      // later metadata update an entry whose title it can fill in.
      summary.id = id;
      summary.hostID = b.hostDescriptor_.id;
      summary.title = "(untitled)";
      summary.status = domain::AgentStatus::idle;
    }
    // Inactive gives idle whatever the thinking flag says. Active without the flag gives unknown,
    // active with true gives working, and active with false gives idle.
    if (!active) {
      summary.status = domain::AgentStatus::idle;
    } else if (!thinking) {
      summary.status = domain::AgentStatus::unknown;
    } else {
      summary.status = *thinking ? domain::AgentStatus::working : domain::AgentStatus::idle;
    }
    summary.updatedAt = b.clock_->now();
    s.agentSummaries.insert_or_assign(id, summary);
  }
  publishRule(b, se::AgentChanged{summary}, publish);
}

support::Task<void> HappyBridge::consumeCapturedSocketFrame(support::Bytes frame) {
  auto self = shared_from_this();
  const std::string text = support::toString(frame);
  // A Socket.IO event frame starts with 4 for a message and 2 for an event. Other frames are
  // refused before the hook sees them.
  if (!support::isValidUtf8(text) || !text.starts_with("42")) {
    support::raise(HappyBridgeError::malformed, "socket application frame");
  }
  TransportFrameHook hook;
  {
    std::lock_guard lock(state_->mutex);
    hook = state_->onTransportFrame;
  }
  std::optional<HappyWireReference> wire;
  if (hook) {
    HappyTransportFrame captured;
    captured.direction = HappyTransportDirection::upstreamToTolm;
    captured.transport = HappyTransportKind::socketIO;
    captured.epoch = 1;
    captured.capturedMonoNs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->monotonicNow().time_since_epoch()).count());
    // For a credential frame the hook receives empty bytes and a flag, so the content is not
    // handed to it. Decoding below still works on the full text.
    if (HappyTransportFrame::isCredentialSocketApplicationFrame(text)) {
      captured.bytes = support::Bytes{};
      captured.kind = "redacted-auth";
      captured.isCredential = true;
    } else {
      captured.bytes = frame;
      captured.kind = "socket_io_event";
    }
    // The hook runs before decoding, so a frame that then fails to decode has already been passed
    // on.
    wire = hook(captured);
  }
  const HappySocketApplicationFrame decoded = HappySocketFrameCodec::decode(text);
  const auto* event = std::get_if<socket_frame::Event>(&decoded.value);
  std::optional<support::Json> payload = event != nullptr ? jr::parseObject(event->payload) : std::nullopt;
  if (!payload) support::raise(HappyBridgeError::malformed, "socket application frame");
  // The event goes straight to the handler without the socket queue, so the caller waits for it to
  // finish. During a rebuild it is buffered like a live one.
  co_await Access::handleSocketEvent(self, event->name, std::move(*payload), wire, true);
}

// --- replay readiness ---------------------------------------------------------------------------------------

std::vector<support::StreamContinuation<std::exception_ptr>> HappyBridgeAccess::finishReplayReadyLocked(
    HappyBridge& bridge, std::exception_ptr error) {
  HappyBridge::State& s = *bridge.state_;
  std::vector<support::StreamContinuation<std::exception_ptr>> waiters;
  // Failure is final: later calls keep the first error and return no waiters. Readiness can still
  // turn from ready to failed, as it does when a ready bridge disconnects.
  if (s.readiness == HappyBridge::State::Readiness::failed) return waiters;
  // A null error means success.
  s.readiness = error ? HappyBridge::State::Readiness::failed : HappyBridge::State::Readiness::ready;
  s.readinessError = error;
  // The continuations are copied out for the caller, who must hold the mutex here and release it
  // before calling resumeWaiters.
  for (auto& [id, waiter] : s.replayReadyWaiters) waiters.push_back(waiter);
  s.replayReadyWaiters.clear();
  return waiters;
}

void HappyBridgeAccess::resumeWaiters(std::vector<support::StreamContinuation<std::exception_ptr>> waiters,
                                      std::exception_ptr error) {
  for (auto& waiter : waiters) {
    waiter.yield(error);
    waiter.finish();
  }
}

support::Task<void> HappyBridge::waitForReplayReady() {
  if (!replayClient_) support::raise(HappyBridgeError::notConnected);
  // Room for one value is enough, because each waiter gets a single result. The buffer keeps that
  // result even if it is yielded before next() is awaited.
  auto [stream, continuation] = support::makeAsyncStream<std::exception_ptr>(support::StreamBuffering::newest(1));
  const support::Uuid id = support::Uuid::random();
  {
    std::lock_guard lock(state_->mutex);
    // The state check and the registration share one lock, so readiness cannot be decided between
    // them and leave this waiter unnoticed.
    switch (state_->readiness) {
      case State::Readiness::ready:
        co_return;
      case State::Readiness::failed:
        std::rethrow_exception(state_->readinessError);
      case State::Readiness::pending:
        state_->replayReadyWaiters.emplace(id, continuation);
        break;
    }
  }
  const std::weak_ptr<HappyBridge> weak = weak_from_this();
  continuation.setOnTermination([weak, id](support::StreamTermination) {
    if (const auto self = weak.lock()) {
      std::lock_guard lock(self->state_->mutex);
      // Removes a waiter whose stream ended some other way. After a normal finish the map has
      // already been cleared, and erasing a missing id does nothing.
      self->state_->replayReadyWaiters.erase(id);
    }
  });
  const std::optional<std::exception_ptr> outcome = co_await stream.next();
  // The outer value says that a result arrived, and the inner pointer holds the error; a null
  // pointer means the replay is ready.
  if (outcome && *outcome) std::rethrow_exception(*outcome);
}

}  // namespace varn::happy
