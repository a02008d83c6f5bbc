#pragma once
// Joins the LAN relay's device sockets to the connector engine in the shape
// of the relay service: one engine leg carries the frames of every device,
// told apart by the connection id in the frame header.
//
// - Frames a socket receives are decoded and merged into the stream of the
//   current engine leg (dropped while there is none). The first socket that
//   sends a connection id owns it: the engine's frames for that id go back to
//   that socket only. A frame that another socket sends for an id owned by a
//   socket still attached is dropped and counted (`foreignFrameDrops`): no
//   device can speak in another device's session.
// - A socket whose stream ends, or that is detached, is reported to the
//   engine as one "peer_closed" control frame (seq 0) per id it owned.
// - A new engine leg ends the previous leg's frames and keeps every route;
//   closing the current leg (or the end of its stream) clears the routes and
//   sends each routed device a "peer_closed" frame for its id.
// - `tearDown` ends the hub for good: every socket closed, the current leg's
//   frames ended, later sockets closed at once, later legs ended at once.
//
// Concurrency: one mutex guards the state and is held only for map and flag
// work and the append of a received frame to the engine stream (which neither
// blocks nor calls back), never across a socket call; an engine reader that
// was waiting for the frame is resumed after the lock is released, in the
// pump's own turn when its executor allows. Each attached
// socket has a pump task of its own on the hub's executor, holding the hub
// weakly. Held by `std::shared_ptr`.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connector/lan/lan_socket.h"
#include "connector/transport/relay_transport.h"
#include "support/task_handle.h"

namespace varn::connector {

class LanHub : public std::enable_shared_from_this<LanHub> {
 public:
  // One engine leg's stream.
  struct EngineGeneration {
    EngineGeneration();
    explicit EngineGeneration(
        std::pair<support::AsyncStream<RelayLegFrame>, support::StreamContinuation<RelayLegFrame>> channel);
    support::AsyncStream<RelayLegFrame> stream;
    support::StreamContinuation<RelayLegFrame> continuation;
  };

  explicit LanHub(const support::Executor& executor);
  // Cancels the pumps still running (a pump waiting on its socket keeps the
  // socket, and so itself, alive until then).
  ~LanHub();
  LanHub(const LanHub&) = delete;
  LanHub& operator=(const LanHub&) = delete;

  // Adds a device socket and starts its pump; a second attach of the same
  // socket does nothing; after `tearDown` the socket is closed instead.
  void attach(std::shared_ptr<LanSocket> socket, std::string deviceID);
  // Removes the socket, closes it (always) and reports its ids to the engine.
  support::Task<void> detach(std::shared_ptr<LanSocket> socket);
  // A leg over a new engine generation.
  std::shared_ptr<RelayLeg> makeEngineLeg();
  support::Task<void> tearDown();

  // Frames dropped because another socket owns their connection id.
  std::uint64_t foreignFrameDrops() const;
  std::size_t attachedCount() const;
  std::size_t routeCount() const;

  // For the engine leg. The route is looked up when called; the returned
  // task is the socket's own send (which keeps the socket until it ends).
  support::Task<void> sendRouted(pairing::RelayFrameHeader header, support::Bytes payload);
  support::Task<void> retireEngineGeneration(std::shared_ptr<EngineGeneration> generation);

 private:
  struct SocketEntry {
    std::shared_ptr<LanSocket> socket;
    std::string deviceID;
    support::TaskHandle<void> pump;
  };
  struct State {
    std::map<const LanSocket*, SocketEntry> sockets;
    // Every routed socket is attached (a socket's routes go with its entry),
    // so a route holds the socket itself: a send finds it in one lookup.
    std::map<support::Uuid, std::shared_ptr<LanSocket>> routes;
    std::shared_ptr<EngineGeneration> engineGeneration;
    bool tornDown = false;
    std::uint64_t foreignFrameDrops = 0;

    std::vector<support::Uuid> removeRoutes(const LanSocket* socket);
  };

  static support::Task<void> pump(std::weak_ptr<LanHub> weak, std::shared_ptr<LanSocket> socket);
  // Under the lock: false when the socket is gone or the hub torn down. A
  // reader waiting for the frame is resumed by `handOff`, after the lock.
  bool deliverLocked(const std::shared_ptr<LanSocket>& socket, pairing::RelayFrameHeader header, support::Bytes payload,
                     support::StreamHandOff<RelayLegFrame>& handOff);
  void emitPeerClosed(const std::vector<support::Uuid>& connIDs);

  const support::Executor executor_;
  mutable std::mutex mutex_;
  State state_;  // guarded by mutex_
};

// The engine's leg over the hub.
class LanHubEngineLeg final : public RelayLeg {
 public:
  LanHubEngineLeg(std::shared_ptr<LanHub> hub, std::shared_ptr<LanHub::EngineGeneration> generation);
  support::Task<void> send(pairing::RelayFrameHeader header, support::Bytes payload) override;
  support::AsyncStream<RelayLegFrame>& frames() override { return generation_->stream; }
  support::Task<void> close() override;

 private:
  std::shared_ptr<LanHub> hub_;
  std::shared_ptr<LanHub::EngineGeneration> generation_;
};

// Hands out engine legs over the hub; offers no device legs, no read relay v2
// and no agent/model lane.
class LanHubTransport final : public RelayTransporting {
 public:
  explicit LanHubTransport(std::shared_ptr<LanHub> hub) : hub_(std::move(hub)) {}

  support::Task<std::shared_ptr<RelayLeg>> connectorLeg() override;
  bool supportsAgentModelLane() const override { return false; }
  bool supportsReadRelayV2() const override { return false; }
  support::Task<std::shared_ptr<RelayLeg>> connectDevice(std::string deviceID) override;

 private:
  std::shared_ptr<LanHub> hub_;
};

}  // namespace varn::connector
