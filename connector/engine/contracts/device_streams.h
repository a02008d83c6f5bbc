#pragma once
// What the engine holds of the device streams and the local peer interface:
// the per-device timeline streams and the host-setup state followed by
// host-setup subscribers (devices on the HTTPS relay). They are built with the
// device streams (connector/streams/). The timeline stream table and the
// host-setup state are engine services, made by their makers in
// `EngineParts::services` and reached by the engine through
// `EngineServiceFaces`.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connector/engine/engine_service.h"
#include "pairing/host_setup_wire.h"
#include "support/bytes.h"
#include "support/task.h"

namespace varn::connector {

// Per-device timeline streams: what the engine asks of the table when it
// stops and when its directory registry changes.
class ConnectorTimelineStreams : public EngineService {
 public:
  ~ConnectorTimelineStreams() override = default;
  // Removes every stream and cancels its tasks.
  virtual support::Task<void> retireAll() = 0;
  // Retires every stream that no longer counts as current (for example one
  // opened against an older directory registry epoch).
  virtual support::Task<void> retireInvalid() = 0;
};

// The host-setup state that host-setup subscribers follow.
class ConnectorHostSetup : public EngineService {
 public:
  ~ConnectorHostSetup() override = default;
  // The last announced agent-configuration frames; empty at first.
  virtual support::Task<std::vector<support::Bytes>> configs() = 0;
  // Stores `frames` as the configs and publishes, when they differ from the
  // stored ones; answers whether they did (one step on the service).
  virtual support::Task<bool> updateConfigs(std::vector<support::Bytes> frames) = 0;
  // Publishes the host-setup state to its subscribers.
  virtual support::Task<void> publish() = 0;
  // Keeps a valid invalidation per key when newer than the stored one (or the
  // first with a revision above 0), then publishes it; ignores invalid ones.
  virtual support::Task<void> invalidate(pairing::HostSetupWire::Invalidation invalidation) = 0;
  // Store the bytes when they differ from the stored ones, then publish.
  virtual support::Task<void> updateNeeds(support::Bytes needs) = 0;
  virtual support::Task<void> updateDirectory(support::Bytes directory) = 0;
  // The device id of the subscriber that became ready most recently.
  virtual support::Task<std::optional<std::string>> latestReadyDevice() = 0;
  // Records a pending authentication request frame for `device` (dropping an
  // earlier cancellation of the same id) and publishes.
  virtual support::Task<void> request(std::string id, support::Bytes frame, std::string device) = 0;
  // With a pending request of that id: removes it, records `cancel` as its
  // cancellation and publishes; otherwise nothing.
  virtual support::Task<void> retire(std::string id, support::Bytes cancel) = 0;
  // Drops a revoked device's host-setup state: its pending requests,
  // ownerships, cancellations and subscribers.
  virtual support::Task<void> revoke(std::string device) = 0;
};

// The terminal sessions of one relay terminal socket.
class ConnectorTerminalSessions {
 public:
  virtual ~ConnectorTerminalSessions() = default;
  // Serves the socket's terminal events until the socket ends; throws when it
  // fails.
  virtual support::Task<void> run() = 0;
};

}  // namespace varn::connector
