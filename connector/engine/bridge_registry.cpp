/*
 * Keeps at most one bridge per ecosystem and pumps each bridge's changes into the engine's uplink.
 * Two locked structures work together: the registry map says which bridge belongs to an ecosystem,
 * and the leg box holds the handle of the loop reading it. Adding or removing a bridge edits the
 * map first, then renews the directory epoch, then settles the loop, cancelling an outgoing one
 * after the leg lock is released. Before the engine has started only the map changes, and
 * startLoops later builds the loops from it.
 */
#include "connector/engine/bridge_registry.h"

#include "connector/engine/components/connector_transports.h"
#include "connector/engine/contracts/device_streams.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_queries.h"
#include "connector/engine/engine_state.h"
#include "connector/engine/host_bridging.h"
#include "store/tolm_store.h"
#include "support/task_handle.h"

namespace varn::connector {

// --- HostBridging defaults --------------------------------------------------------------------

std::shared_ptr<store::TolmStore> HostBridging::timelineStore() const { return nullptr; }

void HostBridging::setOutgoingAgent(std::optional<std::string>, std::string) {}

support::Task<domain::CommandReceipt> HostBridging::handleInterrupt(std::string agentID, std::string expectedTurnID) {
  (void)agentID;
  (void)expectedTurnID;
  support::raise(store::TolmError::controlUnavailable, "this bridge has no interrupt");
  // The co_return makes this function a coroutine, so the error raised above reaches the caller
  // through the returned task and not out of the call itself.
  co_return domain::CommandReceipt{};
}

// --- the registry ---------------------------------------------------------------------------------

namespace {

support::TaskHandle<void> launchBridgeLoop(EngineCore& core, Ecosystem eco, std::shared_ptr<HostBridging> bridge) {
  // The closure holds the engine strongly, and runBridgeLoop takes the bridge by value, so the
  // loop's frame keeps its bridge alive even after the registry has dropped it.
  auto self = core.shared_from_this();
  return core.launch([self, eco, bridge]() { return self->bridges().runBridgeLoop(eco, bridge); });
}

// The streams are the engine's service: the frame holds the engine while
// they retire, and does nothing once the engine is gone.
support::Task<void> retireInvalidStreams(std::weak_ptr<EngineCore> weak, ConnectorTimelineStreams* streams) {
  std::shared_ptr<EngineCore> engine = weak.lock();
  if (!engine) co_return;
  co_await streams->retireInvalid();
}

}  // namespace

BridgeRegistry::BridgeRegistry(EngineCore& core, Registry initial)
    : core_(core), registry_(std::move(initial)), directoryEpoch_(support::Uuid::random()) {}

void BridgeRegistry::registerBridge(Ecosystem eco, std::shared_ptr<HostBridging> bridge) {
  registry_.with([&](auto& registry) { registry[eco] = bridge; });
  invalidateDirectoryStreams();
  std::optional<support::TaskHandle<void>> replaced;
  core_.withLegs([&](LegBox& legs) {
    // Before start the map entry is enough, because startLoops makes a loop for each entry it
    // finds.
    if (!legs.started) return;
    auto it = legs.bridgeLoops.find(eco);
    if (it != legs.bridgeLoops.end()) replaced = it->second;
    legs.bridgeLoops[eco] = launchBridgeLoop(core_, eco, bridge);
  });
  // The old handle was only copied out under the leg lock; cancelling here keeps whatever
  // cancellation sets off outside that section.
  if (replaced) replaced->cancel();
}

void BridgeRegistry::unregisterBridge(Ecosystem eco) {
  // The removed bridge is released outside the registry's lock.
  std::shared_ptr<HostBridging> removed = registry_.with([&](auto& registry) {
    std::shared_ptr<HostBridging> out;
    auto it = registry.find(eco);
    if (it != registry.end()) {
      out = std::move(it->second);
      registry.erase(it);
    }
    return out;
  });
  invalidateDirectoryStreams();
  std::optional<support::TaskHandle<void>> loop = core_.withLegs([&](LegBox& legs) {
    std::optional<support::TaskHandle<void>> out;
    auto it = legs.bridgeLoops.find(eco);
    if (it != legs.bridgeLoops.end()) {
      out = it->second;
      legs.bridgeLoops.erase(it);
    }
    return out;
  });
  if (loop) loop->cancel();
}

void BridgeRegistry::detachBridge(Ecosystem eco) {
  unregisterBridge(eco);
  // Both readings and the withdrawal share one state section, so the pair shows the effect of this
  // withdrawal alone. An ecosystem the user has switched off can read false both times, and then
  // no change is logged below.
  const auto [before, after] = core_.withState([&](EngineBox& box) {
    const bool was = effectiveCaps(box.debouncer.current(), box.userEnabled).at(eco);
    box.debouncer.withdrawAtOnce(eco);
    const bool is = effectiveCaps(box.debouncer.current(), box.userEnabled).at(eco);
    return std::pair{was, is};
  });
  if (before != after) core_.queries().emitDiscoveryLog(discovery_log_entry::CapsChanged{eco, before, after});
}

std::shared_ptr<HostBridging> BridgeRegistry::bridge(Ecosystem eco) {
  return registry_.with([&](const auto& registry) -> std::shared_ptr<HostBridging> {
    auto it = registry.find(eco);
    return it == registry.end() ? nullptr : it->second;
  });
}

void BridgeRegistry::startLoops() {
  // The registry is copied inside the leg lock's section (the one nesting of
  // these two locks, always in this order), so a registration racing with
  // start can neither leave an ecosystem without a loop nor give it two.
  core_.withLegs([&](LegBox& legs) {
    const auto registry = registry_.get();
    for (const auto& [eco, bridge] : registry) {
      // A registration that came first has already launched a loop for this ecosystem, and a
      // second one would forward each change twice.
      if (legs.bridgeLoops.count(eco) != 0) continue;
      legs.bridgeLoops[eco] = launchBridgeLoop(core_, eco, bridge);
    }
  });
}

support::Task<void> BridgeRegistry::runBridgeLoop(Ecosystem eco, std::shared_ptr<HostBridging> bridge) {
  support::AsyncStream<domain::TolmChange> changes = bridge->changes();
  for (;;) {
    std::optional<domain::TolmChange> change = co_await changes.next();
    if (!change) co_return;
    // Waiting for the uplink before reading on keeps the changes in order; later ones wait in the
    // bridge's stream meanwhile.
    co_await core_.transports().uplink(std::move(*change), eco);
  }
}

void BridgeRegistry::invalidateDirectoryStreams() {
  // The new epoch must be in place before the retirement is launched, since the retirement is
  // meant for streams opened against an earlier epoch.
  directoryEpoch_.set(support::Uuid::random());
  ConnectorTimelineStreams* streams = core_.serviceFaces().timelineStreams;
  if (!streams) return;
  // The weak pointer keeps this queued task from prolonging the engine's life; the streams pointer
  // is used only after the engine has been locked.
  core_.launch([weak = core_.weak_from_this(), streams]() { return retireInvalidStreams(weak, streams); });
}

}  // namespace varn::connector
