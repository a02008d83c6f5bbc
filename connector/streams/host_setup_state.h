#pragma once
// The connector's host-setup state: three encoded JSON documents from the
// engine (setup-needs, host directory, agent configuration), the
// newest valid invalidation per kind and ecosystem, the authentication
// requests waiting for a device with their cancellations (the 64 newest), and
// the watches of host setup. Every change is pushed to every watch as a fresh
// snapshot built for that watch's device; a watch's stream keeps only the
// newest snapshot.
//
// A request addressed to a device is visible to that device only; one
// without a device to every device. A reservation (one ticket) holds a
// pending request for one mutation until it is released or the request is
// retired. A snapshot whose JSON would exceed 1,048,448 bytes goes without
// its project catalogs instead of whole.
//
// An actor; nothing fails: input that does not qualify is ignored.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connector/engine/contracts/device_streams.h"
#include "pairing/host_setup_wire.h"
#include "support/actor.h"
#include "support/async_stream.h"
#include "support/bytes.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::connector {

class HostSetupState final : public ConnectorHostSetup,
                             public support::Actor,
                             public std::enable_shared_from_this<HostSetupState> {
 public:
  static constexpr std::size_t maxCancellations = 64;

  struct Watch {
    support::Uuid id;
    pairing::HostSetupWire::Snapshot head;
    support::AsyncStream<pairing::HostSetupWire::Snapshot> changes;
  };

  explicit HostSetupState(const support::Executor& executor);

  // --- the engine's side (ConnectorHostSetup) ---
  support::Task<std::vector<support::Bytes>> configs() override;
  support::Task<bool> updateConfigs(std::vector<support::Bytes> frames) override;
  support::Task<void> publish() override;
  support::Task<void> invalidate(pairing::HostSetupWire::Invalidation invalidation) override;
  support::Task<void> updateNeeds(support::Bytes needs) override;
  support::Task<void> updateDirectory(support::Bytes directory) override;
  support::Task<std::optional<std::string>> latestReadyDevice() override;
  support::Task<void> request(std::string id, support::Bytes frame, std::string device) override;
  support::Task<void> retire(std::string id, support::Bytes cancel) override;
  support::Task<void> revoke(std::string device) override;

  // --- watches and mutations ---
  // A request that every device may see.
  support::Task<void> requestForAll(std::string id, support::Bytes frame);
  support::Task<Watch> open(std::string device);
  support::Task<void> markReady(support::Uuid id);
  support::Task<void> close(support::Uuid id);
  support::Task<bool> reserve(std::string id, std::string device, support::Uuid ticket);
  support::Task<void> release(std::string id, support::Uuid ticket);
  support::Task<pairing::HostSetupWire::Snapshot> snapshot(std::string device);

 private:
  struct Pending {
    support::Bytes frame;
    std::optional<std::string> device;
  };
  struct Subscriber {
    std::string device;
    support::StreamContinuation<pairing::HostSetupWire::Snapshot> updates;
    bool ready = false;
  };

  // Strand-only.
  pairing::HostSetupWire::Snapshot snapshotNow(const std::string& device) const;
  void publishNow();
  void closeNow(const support::Uuid& id);
  void requestNow(const std::string& id, support::Bytes frame, std::optional<std::string> device);

  std::optional<support::Bytes> needs_;
  std::vector<support::Bytes> configs_;
  support::Uuid instance_;
  std::optional<support::Bytes> directory_;
  std::map<std::string, pairing::HostSetupWire::Invalidation> invalidations_;
  std::map<std::string, Pending> pending_;
  std::map<std::string, Pending> cancellations_;
  std::vector<std::string> cancellationOrder_;
  std::map<support::Uuid, Subscriber> subscribers_;
  std::vector<support::Uuid> readyOrder_;
  std::map<std::string, support::Uuid> owners_;
};

}  // namespace varn::connector
