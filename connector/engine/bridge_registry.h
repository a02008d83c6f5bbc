#pragma once
// The bridge registry and bridge loops: at most one `HostBridging` per
// ecosystem. While the engine is started every registered ecosystem has
// exactly one bridge loop task, which forwards the bridge's changes to every
// device session through the downlink (`uplink`), change by change; every
// change of the registry gives a fresh directory registry epoch and retires
// the directory streams opened against the old one.
//
// Public operations are synchronous and safe from any thread.

#include <map>
#include <memory>

#include "connector/engine/locked.h"
#include "connector/model/ecosystem.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::connector {

class EngineCore;
class HostBridging;

class BridgeRegistry {
 public:
  using Registry = std::map<Ecosystem, std::shared_ptr<HostBridging>>;

  // Holds the bridges the engine was built with, under a fresh epoch.
  BridgeRegistry(EngineCore& core, Registry initial);

  // Stores the bridge (replacing the ecosystem's); after start replaces the
  // ecosystem's loop.
  void registerBridge(Ecosystem eco, std::shared_ptr<HostBridging> bridge);
  void unregisterBridge(Ecosystem eco);
  // Unregisters and withdraws the ecosystem's capability at once, without the
  // debounce window.
  void detachBridge(Ecosystem eco);
  std::shared_ptr<HostBridging> bridge(Ecosystem eco);

  // Start: one loop per registered bridge, in one section of the leg lock
  // (ecosystems that got a loop from a registration meanwhile keep it).
  void startLoops();
  // Forwards each change of the bridge in order; returns when the stream ends.
  support::Task<void> runBridgeLoop(Ecosystem eco, std::shared_ptr<HostBridging> bridge);
  // A fresh directory registry epoch; retires the streams opened against the old one.
  void invalidateDirectoryStreams();
  // The epoch directory streams are opened against.
  support::Uuid directoryEpoch() const { return directoryEpoch_.get(); }

  // The registered bridges, read in short sections (a section that also
  // needs the leg lock takes that first).
  Locked<Registry>& registry() { return registry_; }

 private:
  EngineCore& core_;
  Locked<Registry> registry_;
  Locked<support::Uuid> directoryEpoch_;
};

}  // namespace varn::connector
