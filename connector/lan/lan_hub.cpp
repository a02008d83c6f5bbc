/*
 * Connects the sockets of LAN devices with the engine's current leg. Each attached socket has a
 * pump that decodes its messages and puts the frames into the stream of the current engine
 * generation; the first frame with a new connection id also binds that id to its socket, and the
 * engine's replies find their way back by this route. Sockets, routes and the generation share one
 * mutex. Methods decide and change state under it, then close, send and await after releasing it.
 */
#include "connector/lan/lan_hub.h"

#include <variant>

#include "connector/transport/relay_signal.h"
#include "support/error.h"
#include "support/task.h"

namespace varn::connector {

namespace {

// A frame for an id without a route is dropped.
support::Task<void> nothingToSend() { co_return; }

// The id stands both in the header and in the payload. The same frame serves both directions: to
// the engine when a device goes, and to the devices when the engine goes.
RelayLegFrame peerClosedFrame(const support::Uuid& connID) {
  return RelayLegFrame{pairing::RelayFrameHeader::control(connID), RelaySignal::peerClosedPayload(connID)};
}

}  // namespace

// The stream and its continuation are made as one pair, so a second constructor is needed to move
// each half into its member.
LanHub::EngineGeneration::EngineGeneration() : EngineGeneration(support::makeAsyncStream<RelayLegFrame>()) {}

LanHub::EngineGeneration::EngineGeneration(
    std::pair<support::AsyncStream<RelayLegFrame>, support::StreamContinuation<RelayLegFrame>> channel)
    : stream(std::move(channel.first)), continuation(std::move(channel.second)) {}

// The caller holds the mutex. The removed ids are returned so that they can be reported once it is
// released.
std::vector<support::Uuid> LanHub::State::removeRoutes(const LanSocket* socket) {
  std::vector<support::Uuid> removed;
  for (auto it = routes.begin(); it != routes.end();) {
    if (it->second.get() == socket) {
      removed.push_back(it->first);
      it = routes.erase(it);
    } else {
      ++it;
    }
  }
  return removed;
}

LanHub::LanHub(const support::Executor& executor) : executor_(executor) {}

LanHub::~LanHub() {
  // A pump holds the hub only weakly, so it may still be waiting on its socket when the hub goes.
  for (auto& [identity, entry] : state_.sockets) entry.pump.cancel();
}

void LanHub::attach(std::shared_ptr<LanSocket> socket, std::string deviceID) {
  // The address serves as the map key. It cannot be reused by another socket while the entry
  // exists, because the entry holds the socket.
  const LanSocket* identity = socket.get();
  enum class Outcome { tornDown, already, attached } outcome;
  {
    std::lock_guard lock(mutex_);
    if (state_.tornDown) {
      outcome = Outcome::tornDown;
    } else if (state_.sockets.count(identity) != 0) {
      outcome = Outcome::already;
    } else {
      state_.sockets.emplace(identity, SocketEntry{socket, std::move(deviceID), {}});
      outcome = Outcome::attached;
    }
  }
  if (outcome == Outcome::tornDown) {
    // attach cannot await, so the close runs as a task of its own that keeps the socket alive.
    support::spawn(executor_, [socket]() -> support::Task<void> { co_await socket->close(); });
    return;
  }
  if (outcome == Outcome::already) return;
  // The entry must be in the map before the pump starts, or its first frame would find the socket
  // unattached and end the pump.
  auto task = support::spawn(executor_, pump(weak_from_this(), socket));
  std::lock_guard lock(mutex_);
  // The lock was released in between, so the pump may have ended or the socket may have been
  // detached. The handle is stored only if the entry is still this socket's.
  if (auto it = state_.sockets.find(identity); it != state_.sockets.end() && it->second.socket == socket) {
    it->second.pump = std::move(task);
  }
}

support::Task<void> LanHub::pump(std::weak_ptr<LanHub> weak, std::shared_ptr<LanSocket> socket) {
  const LanSocket* identity = socket.get();
  support::StreamHandOff<RelayLegFrame> handOff;
  for (;;) {
    auto message = co_await socket->incoming().next();
    // The hub is locked only after the wait, so an idle pump does not keep it alive.
    auto hub = weak.lock();
    if (!message) {
      if (!hub) co_return;
      std::vector<support::Uuid> closed;
      {
        std::lock_guard lock(hub->mutex_);
        auto it = hub->state_.sockets.find(identity);
        // When detach or tearDown removed the entry first, closed stays empty and nothing is
        // reported here, so the engine is not told twice.
        if (!hub->state_.tornDown && it != hub->state_.sockets.end() && it->second.socket == socket) {
          hub->state_.sockets.erase(it);
          closed = hub->state_.removeRoutes(identity);
        }
      }
      hub->emitPeerClosed(closed);
      co_return;
    }
    if (!hub) co_return;
    const auto decoded = pairing::RelayFrame::decodeView(*message);
    const auto* frame = std::get_if<pairing::RelayFrameView>(&decoded);
    if (!frame) continue;  // not a relay frame: skipped, the socket stays
    // Taken before the erase below, which moves the bytes that the decoded view refers to.
    const pairing::RelayFrameHeader header = frame->header;
    // The payload is the message's own bytes, moved up over the header (no
    // copy into a buffer of its own).
    message->erase(message->begin(), message->end() - static_cast<std::ptrdiff_t>(frame->payload.size()));
    bool attached = false;
    {
      std::lock_guard lock(hub->mutex_);
      attached = hub->deliverLocked(socket, header, std::move(*message), handOff);
    }
    // The engine's reader, when it waited for this frame, takes it now that
    // the lock is released (no posted resumption).
    handOff.resume();
    // The hub has already let go of this socket, and whoever removed it sees to the rest.
    if (!attached) co_return;
  }
}

bool LanHub::deliverLocked(const std::shared_ptr<LanSocket>& socket, pairing::RelayFrameHeader header,
                           support::Bytes payload, support::StreamHandOff<RelayLegFrame>& handOff) {
  // The caller holds the mutex. The result says whether the socket is still attached, not whether
  // the frame was delivered: a dropped frame also gives true.
  if (state_.tornDown || state_.sockets.count(socket.get()) == 0) return false;
  const auto route = state_.routes.find(header.connID);
  if (route == state_.routes.end()) {
    state_.routes.emplace(header.connID, socket);
  } else if (route->second.get() != socket.get()) {
    // The id belongs to another socket. The frame is counted and dropped, so one device cannot
    // speak on another's connection, but its pump goes on.
    ++state_.foreignFrameDrops;
    return true;
  }
  // Appending to an unbounded stream neither blocks nor calls back into the
  // hub, so it may happen under the lock; it keeps one socket's frames in
  // order, and none after its detach. A waiting reader's resumption is left
  // in `handOff`, for the caller to run once the lock is released (the
  // stream keeps itself for it, whatever becomes of the generation).
  if (state_.engineGeneration) {
    // Without an engine generation the frame is dropped, yet a route it has just made stays.
    state_.engineGeneration->continuation.yield(RelayLegFrame{header, std::move(payload)}, handOff);
  }
  return true;
}

void LanHub::emitPeerClosed(const std::vector<support::Uuid>& connIDs) {
  if (connIDs.empty()) return;
  std::shared_ptr<EngineGeneration> generation;
  {
    std::lock_guard lock(mutex_);
    // The copied pointer keeps the generation alive while the notices are put into its stream
    // outside the lock.
    generation = state_.engineGeneration;
  }
  if (!generation) return;
  for (const auto& connID : connIDs) generation->continuation.yield(peerClosedFrame(connID));
}

support::Task<void> LanHub::detach(std::shared_ptr<LanSocket> socket) {
  std::vector<support::Uuid> closed;
  support::TaskHandle<void> pumpTask;
  {
    std::lock_guard lock(mutex_);
    auto it = state_.sockets.find(socket.get());
    if (!state_.tornDown && it != state_.sockets.end() && it->second.socket == socket) {
      // The handle is moved out before the erase, so the pump can be cancelled after the lock is
      // released. A socket that was already removed is still closed, but its routes are not
      // reported again.
      pumpTask = std::move(it->second.pump);
      state_.sockets.erase(it);
      closed = state_.removeRoutes(socket.get());
    }
  }
  pumpTask.cancel();
  co_await socket->close();
  emitPeerClosed(closed);
}

std::shared_ptr<RelayLeg> LanHub::makeEngineLeg() {
  auto generation = std::make_shared<EngineGeneration>();
  // The generation owns the continuation that holds this callback, so a strong pointer to it would
  // keep both alive forever. The callback cannot await, so retiring runs as a spawned task.
  generation->continuation.setOnTermination(
      [weakHub = weak_from_this(), weakGeneration = std::weak_ptr<EngineGeneration>(generation),
       executor = executor_](support::StreamTermination) {
        support::spawn(executor, [weakHub, weakGeneration]() -> support::Task<void> {
          auto hub = weakHub.lock();
          auto generation = weakGeneration.lock();
          if (hub && generation) co_await hub->retireEngineGeneration(generation);
        });
      });
  bool tornDown = false;
  std::shared_ptr<EngineGeneration> previous;
  {
    std::lock_guard lock(mutex_);
    if (state_.tornDown) {
      tornDown = true;
    } else {
      // The newest leg takes over and the routes stay, so connected devices carry on with it. The
      // stream of the previous generation is finished below.
      previous = std::exchange(state_.engineGeneration, generation);
    }
  }
  // After tearDown the caller still gets a leg, but one whose stream has already ended.
  if (tornDown) generation->continuation.finish();
  if (previous) previous->continuation.finish();
  return std::make_shared<LanHubEngineLeg>(shared_from_this(), generation);
}

support::Task<void> LanHub::retireEngineGeneration(std::shared_ptr<EngineGeneration> generation) {
  std::vector<std::pair<support::Uuid, std::shared_ptr<LanSocket>>> notices;
  {
    std::lock_guard lock(mutex_);
    // Only the current generation may clear the routes. One that was replaced finds another in its
    // place and notifies nobody.
    if (state_.engineGeneration == generation) {
      state_.engineGeneration.reset();
      // The copy holds the sockets for the sends below. They stay attached, so a device can make a
      // new route with its next frame.
      notices.assign(state_.routes.begin(), state_.routes.end());
      state_.routes.clear();
    }
  }
  generation->continuation.finish();
  for (const auto& [connID, socket] : notices) {
    const RelayLegFrame frame = peerClosedFrame(connID);
    try {
      co_await socket->send(pairing::RelayFrame::encode(frame.header, frame.payload));
    } catch (const std::exception& e) {
      // Cancellation must reach the caller; swallowed here, it would let the loop go on sending.
      if (support::isCancellation(e)) throw;
      // The device is going away as well; the next notice follows.
    }
  }
}

// Not a coroutine itself: it looks the socket up under the lock, releases it and returns the
// socket's own task.
support::Task<void> LanHub::sendRouted(pairing::RelayFrameHeader header, support::Bytes payload) {
  std::shared_ptr<LanSocket> socket;
  {
    std::lock_guard lock(mutex_);
    if (const auto route = state_.routes.find(header.connID); route != state_.routes.end()) socket = route->second;
  }
  // No coroutine of the hub's around the socket's send: the send holds its
  // socket itself until it ends.
  if (!socket) return nothingToSend();
  return socket->send(pairing::RelayFrame::encode(header, std::move(payload)));  // in the payload's buffer
}

support::Task<void> LanHub::tearDown() {
  std::map<const LanSocket*, SocketEntry> taken;
  std::shared_ptr<EngineGeneration> generation;
  {
    std::lock_guard lock(mutex_);
    // A second call returns at once, even while the first is still closing sockets.
    if (state_.tornDown) co_return;
    state_.tornDown = true;
    // The entries are moved out, so the awaits below run without the lock while new attaches and
    // deliveries see tornDown.
    taken.swap(state_.sockets);
    state_.routes.clear();
    generation = std::exchange(state_.engineGeneration, nullptr);
  }
  // Every pump is cancelled before the first wait, so none keeps reading while the sockets close
  // one after another.
  for (auto& [identity, entry] : taken) entry.pump.cancel();
  for (auto& [identity, entry] : taken) co_await entry.socket->close();
  // The engine gets no notice per connection here; the end of its stream tells it.
  if (generation) generation->continuation.finish();
}

std::uint64_t LanHub::foreignFrameDrops() const {
  std::lock_guard lock(mutex_);
  return state_.foreignFrameDrops;
}

std::size_t LanHub::attachedCount() const {
  std::lock_guard lock(mutex_);
  return state_.sockets.size();
}

std::size_t LanHub::routeCount() const {
  std::lock_guard lock(mutex_);
  return state_.routes.size();
}

LanHubEngineLeg::LanHubEngineLeg(std::shared_ptr<LanHub> hub, std::shared_ptr<LanHub::EngineGeneration> generation)
    : hub_(std::move(hub)), generation_(std::move(generation)) {}

support::Task<void> LanHubEngineLeg::send(pairing::RelayFrameHeader header, support::Bytes payload) {
  return hub_->sendRouted(header, std::move(payload));  // its task, without one around it
}

// The leg passes its own generation, so closing an old leg leaves a newer one alone.
support::Task<void> LanHubEngineLeg::close() { co_await hub_->retireEngineGeneration(generation_); }

support::Task<std::shared_ptr<RelayLeg>> LanHubTransport::connectorLeg() { co_return hub_->makeEngineLeg(); }

support::Task<std::shared_ptr<RelayLeg>> LanHubTransport::connectDevice(std::string deviceID) {
  (void)deviceID;
  // This transport makes only the connector's leg. The co_return below makes the function a
  // coroutine, so the error travels in the task.
  support::raise(RelayTransportError::legUnavailable);
  co_return nullptr;
}

}  // namespace varn::connector
