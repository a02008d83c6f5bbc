/*
 * Runs an engine over a LAN hub and socket pairs, with points where a test can hold, record or
 * count frames. A device's frame is encoded, crosses its socket to the hub and goes down a
 * connector leg to the engine's ingress, where the recorder keeps it or passes it on. Replies
 * return over the leg, which notes them when scripted, and land in the device's inbox. The ingress
 * gate and the leg's stall share one mechanism: a flag and a list of waiters under a mutex. Start
 * the road before adding devices, because their sessions take the current leg generation.
 */
#include "connector/engine/engine_state.h"
#include "connector/engine/tests/transport_road.h"

#include "connector/transport/relay_signal.h"
#include "connector/transport/session_crypto.h"
#include "pairing/relay_frame.h"

namespace transport_road {

support::Bytes bytesOf(const std::string& text) { return support::Bytes(text.begin(), text.end()); }
std::string textOf(support::ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }

pairing::RelayFrameHeader controlHeaderOf(const support::Uuid& connID) {
  pairing::RelayFrameHeader header;
  header.type = pairing::RelayFrameType::control;
  header.connID = connID;
  return header;
}

pairing::RelayFrameHeader dataHeaderOf(const support::Uuid& connID, std::uint32_t seq) {
  pairing::RelayFrameHeader header;
  header.type = pairing::RelayFrameType::data;
  header.connID = connID;
  header.seq = seq;
  return header;
}

namespace {

// Suspends until `release` finishes the continuation.
support::Task<void> waitReleased(std::vector<support::StreamContinuation<int>>& waiters, std::mutex& mutex,
                                 const bool& closed) {
  // Declared outside the locked block so that the wait happens after the mutex is free; waiting
  // with it held would keep releaseAll from ever getting in.
  std::optional<support::AsyncStream<int>> stream;
  {
    // The flag is read and the waiter added under one lock. Otherwise a release could fall between
    // the two and leave this waiter suspended with nobody to finish it.
    std::lock_guard lock(mutex);
    if (!closed) co_return;
    auto [s, input] = support::makeAsyncStream<int>();
    stream.emplace(std::move(s));
    waiters.push_back(std::move(input));
  }
  (void)co_await stream->next();
}

void releaseAll(std::vector<support::StreamContinuation<int>>& waiters, std::mutex& mutex, bool& closed) {
  std::vector<support::StreamContinuation<int>> taken;
  {
    std::lock_guard lock(mutex);
    // Cleared in the same locked step that takes the waiters, so a later arrival passes straight
    // through and none is added to a list already emptied.
    closed = false;
    taken.swap(waiters);
  }
  // Finished outside the lock, because a resumed coroutine may need the same mutex at once, as
  // ScriptedLeg::send does to record its frame.
  for (auto& waiter : taken) waiter.finish();
}

// The hub's own transport, handed to the engine before the hub exists (the
// hub needs the harness's executor).
class DeferredTransport final : public RelayTransporting {
 public:
  support::Task<std::shared_ptr<RelayLeg>> connectorLeg() override { return target->connectorLeg(); }
  bool supportsAgentModelLane() const override { return false; }
  bool supportsReadRelayV2() const override { return false; }
  support::Task<std::shared_ptr<RelayLeg>> connectDevice(std::string deviceID) override {
    return target->connectDevice(std::move(deviceID));
  }
  // Null until the Road constructor has made the hub, so no leg may be asked for before then.
  std::shared_ptr<RelayTransporting> target;
};

}  // namespace

// --- the recording ingress -------------------------------------------------------------------

void RecordingIngress::scheduleAdmitted(ScheduledIngress item) {
  // Without an inner ingress the item is dropped here and not counted.
  if (inner) inner->scheduleAdmitted(std::move(item));
}

void RecordingIngress::expireAdmitted(ScheduledIngress item, bool running) {
  if (inner) inner->expireAdmitted(std::move(item), running);
}

// Data and control share one path through record; the last argument only tells it which method of
// the inner ingress to call.
support::Task<void> RecordingIngress::handleData(pairing::RelayFrameHeader header, support::Bytes payload,
                                                 support::Instant at, std::uint64_t legGeneration,
                                                 std::shared_ptr<RawHold> hold) {
  return record(header, std::move(payload), at, legGeneration, std::move(hold), false);
}

support::Task<void> RecordingIngress::handleControl(pairing::RelayFrameHeader header, support::Bytes payload,
                                                    support::Instant at, std::uint64_t legGeneration,
                                                    std::shared_ptr<RawHold> hold) {
  return record(header, std::move(payload), at, legGeneration, std::move(hold), true);
}

support::Task<void> RecordingIngress::record(pairing::RelayFrameHeader header, support::Bytes payload,
                                             support::Instant at, std::uint64_t legGeneration,
                                             std::shared_ptr<RawHold> hold, bool control) {
  // The gate comes first, so a frame held here is not yet in count() or handled().
  co_await waitReleased(gateWaiters_, mutex_, gateClosed_);
  if (!inner) {
    // With no inner ingress the road ends here, and the hold is dereferenced, so it must not be
    // null on this path.
    keep(header, payload, legGeneration, *hold);
    co_return;
  }
  // Noted before the payload is moved on, so the count rises when the inner ingress begins on a
  // frame, not when it is done.
  note(header, payload, legGeneration);
  if (control) {
    co_await inner->handleControl(header, std::move(payload), at, legGeneration, std::move(hold));
  } else {
    co_await inner->handleData(header, std::move(payload), at, legGeneration, std::move(hold));
  }
}

bool RecordingIngress::handleDataNow(const pairing::RelayFrameHeader& header, support::Bytes& payload,
                                     support::Instant, std::uint64_t legGeneration,
                                     const std::shared_ptr<RawHold>& hold) {
  // Answers at once only when the test asked for it and nothing sits behind the recorder; false
  // leaves the frame with the caller. This path does not look at the gate.
  if (!answerNow || inner) return false;
  keep(header, payload, legGeneration, *hold);
  return true;
}

void RecordingIngress::note(const pairing::RelayFrameHeader& header, const support::Bytes& payload,
                            std::uint64_t legGeneration) {
  std::lock_guard lock(mutex_);
  ++count_;
  // The count covers every noted frame, but handled() stays empty while keepPayloads is off, so
  // its size is no substitute for count().
  if (keepPayloads) handled_.push_back(Handled{header, payload, legGeneration});
}

void RecordingIngress::keep(const pairing::RelayFrameHeader& header, const support::Bytes& payload,
                            std::uint64_t legGeneration, RawHold& hold) {
  note(header, payload, legGeneration);
  // When the recorder takes over a frame's bytes, it gives them back to the scheduler and zeroes
  // the hold. A hold of 64 bytes releases 64 once; a second pass sees 0 and releases nothing.
  if (takeOver && core && hold.bytes > 0) {
    core->scheduler().release(header.connID, hold.bytes, true);
    hold.bytes = 0;
  }
}

void RecordingIngress::closeGate() {
  // Only frames that arrive from now on wait; one already past the gate goes on.
  std::lock_guard lock(mutex_);
  gateClosed_ = true;
}

void RecordingIngress::openGate() { releaseAll(gateWaiters_, mutex_, gateClosed_); }

std::vector<RecordingIngress::Handled> RecordingIngress::handled() const {
  std::lock_guard lock(mutex_);
  return handled_;
}

std::size_t RecordingIngress::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

// --- the scripted leg ------------------------------------------------------------------------------

ScriptedLeg::ScriptedLeg(std::shared_ptr<RelayLeg> inner) : inner_(std::move(inner)) {
  // Without an inner leg the leg makes its own stream, so frames() has one to return either way.
  // deliver and end feed only that stream and do not reach an inner leg.
  if (!inner_) {
    auto [stream, input] = support::makeAsyncStream<RelayLegFrame>();
    own_.emplace(std::move(stream));
    ownInput_ = std::move(input);
  }
}

support::Task<void> ScriptedLeg::send(pairing::RelayFrameHeader header, support::Bytes payload) {
  // The order matters to tests: a stalled send is not recorded yet, and failWith is read after the
  // wait, so an error set during the stall hits the sends being released. A failed send never
  // appears in sent().
  co_await waitReleased(waiters_, mutex_, stalled_);
  if (failWith) std::rethrow_exception(failWith);
  {
    std::lock_guard lock(mutex_);
    // Copies the payload, which is moved into the inner leg below. The frame counts as sent before
    // the inner send has finished.
    sent_.push_back(RelayLegFrame{header, payload});
  }
  if (inner_) co_await inner_->send(header, std::move(payload));
}

support::AsyncStream<RelayLegFrame>& ScriptedLeg::frames() { return inner_ ? inner_->frames() : *own_; }

support::Task<void> ScriptedLeg::close() {
  // Counts every call, repeated ones too.
  ++closes_;
  if (inner_) {
    co_await inner_->close();
  } else {
    // Ends the stream, so a reader of frames() sees its end as it would on a closed connection.
    ownInput_.finish();
  }
}

void ScriptedLeg::setObservationHook(ObservationHook newHook) { hook = std::move(newHook); }

void ScriptedLeg::deliver(RelayLegFrame frame) { ownInput_.yield(std::move(frame)); }

void ScriptedLeg::end() { ownInput_.finish(); }

void ScriptedLeg::stall() {
  std::lock_guard lock(mutex_);
  stalled_ = true;
}

void ScriptedLeg::releaseStalled() { releaseAll(waiters_, mutex_, stalled_); }

std::vector<RelayLegFrame> ScriptedLeg::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::size_t ScriptedLeg::sentCount() const {
  std::lock_guard lock(mutex_);
  return sent_.size();
}

std::vector<RelayLegFrame> ScriptedLeg::sentFrom(std::size_t index) const {
  std::lock_guard lock(mutex_);
  // Keeps the iterator arithmetic within the vector. With five frames sent, index 3 gives the last
  // two and index 5 or more gives none.
  if (index >= sent_.size()) return {};
  return std::vector<RelayLegFrame>(sent_.begin() + static_cast<std::ptrdiff_t>(index), sent_.end());
}

std::size_t ScriptedLeg::waiting() const {
  std::lock_guard lock(mutex_);
  // Sends held by the stall. It falls to 0 as soon as they are released, which can be before they
  // have recorded their frames.
  return waiters_.size();
}

// --- devices ----------------------------------------------------------------------------------------

std::vector<std::string> Device::opened() const {
  std::vector<std::string> out;
  for (const auto& frame : *inbox) {
    // Only data frames are sealed with the session key; control payloads are read as they are by
    // controlTexts.
    if (frame.header.type != pairing::RelayFrameType::data) continue;
    out.push_back(textOf(SessionCrypto::open(frame.payload, session.key.bytes())));
  }
  return out;
}

std::vector<std::uint32_t> Device::dataSeqs() const {
  std::vector<std::uint32_t> out;
  for (const auto& frame : *inbox) {
    if (frame.header.type == pairing::RelayFrameType::data) out.push_back(frame.header.seq);
  }
  return out;
}

std::vector<std::string> Device::controlTexts() const {
  std::vector<std::string> out;
  for (const auto& frame : *inbox) {
    if (frame.header.type == pairing::RelayFrameType::control) out.push_back(textOf(frame.payload));
  }
  return out;
}

// --- the road -------------------------------------------------------------------------------------------

Road::Road(RoadOptions options) : options_(std::move(options)) {
  Harness::Options harness;
  harness.config.reconnectBackoff = EngineConfig::defaultReconnectBackoff;
  harness.config.heartbeatInterval = options_.heartbeatInterval;
  // The harness owns what these factories return, and the road keeps bare pointers that are good
  // only while the harness lives. The factories capture this, so the road must stay at its
  // address.
  harness.transports = [this](EngineCore& core) {
    auto made = std::make_unique<EngineTransports>(core);
    transports_ = made.get();
    return made;
  };
  harness.ingress = [this](EngineCore& core) -> std::unique_ptr<FrameIngress> {
    // With recording off and a factory given, the engine gets that ingress bare and this lambda
    // leaves `ingress` unset. In all other cases a recorder is made, wrapping the factory's
    // ingress if there is one.
    if (!options_.recordIngress && options_.ingress) return options_.ingress(core);
    auto made = std::make_unique<RecordingIngress>();
    made->core = &core;
    if (options_.ingress) made->inner = options_.ingress(core);
    ingress = made.get();
    return made;
  };
  legs->noLane = true;
  auto deferred = std::make_shared<DeferredTransport>();
  if (options_.scripted) {
    harness.transport = legs;
  } else {
    harness.transport = deferred;
  }
  // Runs after the road's own settings, so a test can override any of them.
  if (options_.configure) options_.configure(harness);
  // The order is forced: the hub needs the harness's executor, and the deferred transport needs
  // the hub. The engine must not be started before all three are joined.
  h = std::make_unique<Harness>(std::move(harness));
  hub = std::make_shared<LanHub>(h->ioc.get_executor());
  deferred->target = std::make_shared<LanHubTransport>(hub);
  if (options_.scripted) {
    // Queued ahead so that reconnects find a leg too; a test that needs more calls scriptNextLeg
    // itself.
    for (int i = 0; i < 8; ++i) scriptNextLeg();
  }
}

Road::~Road() {
  if (h && h->engine) {
    try {
      // The engine stops while the hub and its legs still exist; the hub is torn down afterwards
      // on the harness's loop, so the harness must still be there.
      h->stop();
    } catch (...) {
      // A destructor lets nothing out.
    }
  }
  if (hub) h->run(hub->tearDown());
}

void Road::scriptNextLeg() {
  legs->scriptConnectorLeg([this]() -> std::shared_ptr<RelayLeg> {
    // Made when the engine asks for a leg, not when it is scripted, so an unused entry opens
    // nothing on the hub.
    std::shared_ptr<RelayLeg> leg = hub->makeEngineLeg();
    if (!options_.scripted) return leg;
    auto scripted = std::make_shared<ScriptedLeg>(leg);
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      // The index is read and the leg added under one lock, so indices follow the order in which
      // legs were made.
      index = scripted_.size();
      scripted_.push_back(scripted);
    }
    // Called without the lock, so the callback may use scriptedLeg, and before the engine gets the
    // leg, so it can stall it or set an error ahead of the first send.
    if (options_.onLeg) options_.onLeg(*scripted, index);
    return scripted;
  });
}

std::shared_ptr<ScriptedLeg> Road::scriptedLeg(std::size_t index) {
  std::lock_guard lock(mutex_);
  // Null for a leg the engine has not asked for yet.
  return index < scripted_.size() ? scripted_[index] : nullptr;
}

void Road::start() {
  h->engine->start();
  // The first leg's generation is 1, so this waits for the engine to have connected once.
  h->waitUntil([this] { return generation() >= 1; });
}

std::uint64_t Road::generation() {
  return core().withLegs([](LegBox& legs) { return legs.generation; });
}

void Road::settle() { h->poll(); }

Device& Road::addDevice(const std::function<void(Session&)>& configure) {
  const std::uint64_t leg = generation();
  Device& device = devices.emplace_back();
  device.session = addSession(core(), [&](Session& session) {
    // Set before configure runs, so a test can give the session another generation, such as that
    // of an earlier leg.
    session.legGeneration = leg;
    if (configure) configure(session);
  });
  return attach(device);
}

Device& Road::addStranger() {
  Device& device = devices.emplace_back();
  // Only the device's side is filled in; no session is added to the engine, which therefore knows
  // neither this id nor this key.
  device.session.connID = support::Uuid::random();
  device.session.deviceID = "stranger";
  device.session.key = SessionKey(support::Bytes(32, 9));
  return attach(device);
}

Device& Road::attach(Device& device) {
  auto [engineEnd, deviceEnd] = LanSocketPair::make();
  device.socket = deviceEnd;
  hub->attach(engineEnd, device.session.deviceID);
  auto inbox = device.inbox;
  // Reads until the socket's stream ends, passing over messages that do not decode. It holds the
  // socket, inbox and callback slot itself, and looks in the slot at each frame, so a callback set
  // after attaching is still called.
  support::spawn(h->ioc.get_executor(),
                 [socket = deviceEnd, inbox, received = device.onReceived]() -> support::Task<void> {
                   for (;;) {
                     std::optional<support::Bytes> message = co_await socket->incoming().next();
                     if (!message) co_return;
                     auto decoded = pairing::RelayFrame::decode(*message);
                     auto* frame = std::get_if<pairing::DecodedRelayFrame>(&decoded);
                     if (!frame) continue;
                     // Stored before the callback runs, so the callback finds the new frame in the
                     // inbox.
                     inbox->push_back(std::move(*frame));
                     if (*received) (*received)();
                   }
                 });
  if (!ingress) {
    // Nothing counts the frames: the pong's road runs in the loop's ready
    // work, done once the loop is idle.
    send(device, controlHeaderOf(device.session.connID), RelaySignal::pongPayload());
    settle();
    return device;
  }
  // Read before the send, because the pong may already be through when send returns.
  const std::size_t before = ingress->count();
  send(device, controlHeaderOf(device.session.connID), RelaySignal::pongPayload());
  // Once the count moves, the path from this socket to the ingress is known to work. The recorder
  // counts after its gate, so attaching with the gate closed would leave this waiting.
  h->waitUntil([&] { return ingress->count() > before; });
  return device;
}

void Road::send(Device& device, pairing::RelayFrameHeader header, support::Bytes payload) {
  support::Bytes frame = pairing::RelayFrame::encode(header, payload);
  // Drives the loop until the socket has taken the frame. That does not mean the engine has
  // handled it; tests settle or wait on a condition for that.
  h->run(device.socket->send(std::move(frame)));
}

void Road::sendData(Device& device, support::Bytes payload, std::uint32_t seq) {
  // The caller picks the sequence number and passes a payload that is not sealed here, so a test
  // can skip or repeat numbers at will.
  send(device, dataHeaderOf(device.session.connID, seq), std::move(payload));
}

}  // namespace transport_road
