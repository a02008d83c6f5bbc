/*
 * Lets the application work with the connector engine, the resync broadcaster and bridge tunnels
 * through its own interfaces. Three adapters, reached through the make functions at the end, each
 * share ownership of one connector object and keep no other state. A call normally goes straight
 * to that object; a few reach deeper into the engine, reduce its answer or supply a default.
 * Handlers travel the other way: they are given to the engine, and the provisioning handler is
 * wrapped first so that its answer has the connector's type.
 */
#include "app/model/engine_port.h"

#include "connector/engine/bridge_tunnel.h"
#include "connector/engine/components/connector_transports.h"
#include "connector/engine/connector_engine.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/resync_signal_broadcaster.h"
#include "connector/engine/components/engine_pairing.h"
#include "domain/tolm_snapshot.h"
#include "store/tolm_store.h"

namespace varn::app {

namespace {

class EnginePort final : public AppEngine {
 public:
  explicit EnginePort(std::shared_ptr<connector::ConnectorEngine> engine) : engine_(std::move(engine)) {}

  bool usesCloudRelay() override { return engine_->usesCloudRelay(); }
  connector::EngineState state() override { return engine_->state(); }
  std::map<Ecosystem, bool> currentCaps() override { return engine_->currentCaps(); }
  // The engine's task is returned as it is, not awaited here. The call therefore reaches the
  // engine at once, and no coroutine of this port has to stay alive for it. The other methods that
  // simply return an engine task work the same way.
  support::Task<std::map<Ecosystem, bool>> refreshCaps() override { return engine_->refreshCaps(); }
  std::map<Ecosystem, bool> setBridging(Ecosystem eco, bool enabled) override { return engine_->setBridging(eco, enabled); }
  std::map<Ecosystem, bool> bridgingPreferences() override { return engine_->bridgingPreferences(); }
  std::vector<connector::DeviceRecord> devicePublicKeys() override { return engine_->devicePublicKeys(); }
  void start() override { engine_->start(); }
  support::Task<void> stop() override { return engine_->stop(); }
  void rejectNewHellos() override { engine_->rejectNewHellos(); }
  void acceptNewHellos() override { engine_->acceptNewHellos(); }
  void clearIdentityMismatch() override { engine_->clearIdentityMismatch(); }
  support::AsyncStream<connector::EngineEvent> events() override { return engine_->events(); }

  void registerBridge(Ecosystem eco, std::shared_ptr<connector::HostBridging> bridge) override {
    engine_->registerBridge(eco, std::move(bridge));
  }
  void unregisterBridge(Ecosystem eco) override { engine_->unregisterBridge(eco); }
  void detachBridge(Ecosystem eco) override { engine_->detachBridge(eco); }
  // The engine's result is dropped, so a caller of the port learns nothing from it.
  void bindCreation(Ecosystem eco, std::shared_ptr<connector::CreationSourcing> source, connector::DirectoryGate gate,
                    std::shared_ptr<connector::CreationOptionsResolving> resolver) override {
    (void)engine_->bindCreation(eco, std::move(source), std::move(gate), std::move(resolver));
  }
  void setHistorySource(Ecosystem eco, std::shared_ptr<domain::TimelineSource> source) override {
    engine_->setHistorySource(eco, std::move(source));
  }
  void setHerdrPaneServer(std::shared_ptr<connector::HerdrPaneServing> server) override {
    engine_->setHerdrPaneServer(std::move(server));
  }

  void beginPushSuppression(double seconds) override { engine_->beginPushSuppression(seconds); }
  support::Task<void> setHostSetupNeeds(support::Bytes needs) override { return engine_->setHostSetupNeeds(std::move(needs)); }
  support::Task<void> setHostSetupDirectory(std::vector<domain::CompanionHostEntry> hosts) override {
    return engine_->setHostSetupDirectory(std::move(hosts));
  }
  support::Task<bool> hasCloudSetupDevice() override { return engine_->hasCloudSetupDevice(); }
  support::Task<void> publishHostSetupAuth(support::Bytes frame) override {
    return engine_->publishHostSetupAuth(std::move(frame));
  }
  support::Task<void> retireHostSetupAuth(std::string requestID, std::string reason) override {
    return engine_->retireHostSetupAuth(std::move(requestID), std::move(reason));
  }
  support::Task<void> sendSealedToSession(support::Uuid connID, std::vector<support::Bytes> payloads) override {
    // Sealed sends go through the transports of the engine's core. Being a coroutine, this method
    // keeps core and its by-value arguments in its frame until the send has ended, but it holds
    // the port only by pointer: the port must exist until engine_ has been read.
    auto core = engine_->core();
    co_await core->transports().sendSealedToSession(connID, std::move(payloads));
  }
  support::Task<void> broadcastSealed(std::vector<support::Bytes> payloads) override {
    auto core = engine_->core();
    co_await core->transports().broadcastSealed(std::move(payloads));
  }
  // The engine's whole revocation: the device's session keys stop being
  // accepted, its sessions close and the relay is told.
  support::Task<bool> revoke(std::string deviceID) override {
    const connector::DeviceRevocation outcome = co_await engine_->revoke(std::move(deviceID));
    // Callers get one flag only; the other details of the outcome end here, so false says no more
    // than that the revocation is not complete.
    co_return outcome.complete;
  }

  void noteHostConnection(Ecosystem eco, domain::ConnectionState state) override { engine_->noteHostConnection(eco, state); }
  support::Task<void> noteHostProjectIDs(Ecosystem eco, std::set<std::string> ids) override {
    return engine_->noteHostProjectIDs(eco, std::move(ids));
  }
  support::Task<void> noteHostDirectorySet(Ecosystem eco, std::set<std::string> ids) override {
    return engine_->noteHostDirectorySet(eco, std::move(ids));
  }
  // The source is an untyped pointer that the port passes on without dereferencing it.
  void notePaseoProjectCatalogChanged(const void* source, std::function<bool()> isCurrent) override {
    engine_->notePaseoProjectCatalogChanged(source, std::move(isCurrent));
  }
  void notePaseoProviderSnapshot(const void* source, std::int64_t epoch, std::vector<connector::ProviderStatusEntry> entries,
                                 std::function<bool()> isCurrent) override {
    engine_->notePaseoProviderSnapshot(source, epoch, std::move(entries), std::move(isCurrent));
  }

  void setProvisioningHandler(ProvisioningHandler handler) override {
    // The application and the connector each have their own ProvisioningOutcome, so the wrapper
    // awaits the handler and copies both fields: failed with a detail text comes out as failed
    // with the same text. The captured handler lives in the closure, not in the coroutine's frame,
    // so the closure must outlast a call under way. The arguments are taken by value and do live
    // in the frame.
    engine_->setProvisioningHandler(
        [handler = std::move(handler)](std::string eco, std::string grant,
                                       support::Bytes payload) -> support::Task<connector::ProvisioningOutcome> {
          const ProvisioningOutcome outcome = co_await handler(std::move(eco), std::move(grant), std::move(payload));
          co_return connector::ProvisioningOutcome{outcome.outcome, outcome.detail};
        });
  }
  void setAuthCredentialHandler(CredentialHandler handler) override { engine_->setAuthCredentialHandler(std::move(handler)); }
  void setHostSetupAuthHandlers(HostSetupHandler decision, HostSetupHandler credential) override {
    engine_->setHostSetupAuthHandlers(std::move(decision), std::move(credential));
  }

 private:
  std::shared_ptr<connector::ConnectorEngine> engine_;
};

class BroadcasterFeed final : public ResyncFeed {
 public:
  explicit BroadcasterFeed(std::shared_ptr<connector::ResyncSignalBroadcaster> broadcaster)
      : broadcaster_(std::move(broadcaster)) {}
  support::AsyncStream<connector::ResyncSignal> subscribe() override { return broadcaster_->subscribers(); }
  void start() override { broadcaster_->start(); }
  std::vector<connector::ResyncSignal> takePendingRecoveries() override { return broadcaster_->takePendingRecoveries(); }
  void finishRecovery(const connector::ResyncSignal& signal) override { broadcaster_->finishRecovery(signal); }
  bool takePendingPeriodic() override { return broadcaster_->takePendingPeriodic(); }

 private:
  // Shared ownership keeps the broadcaster alive at least as long as the feed.
  std::shared_ptr<connector::ResyncSignalBroadcaster> broadcaster_;
};

// Shows one tunnel under two types: as the general bridge that can be registered with the engine,
// and as the tunnel itself. Both getters return shared pointers to the same object, so what they
// hand out may outlive the handle.
class TunnelHandle final : public BridgeHandle {
 public:
  explicit TunnelHandle(std::shared_ptr<connector::BridgeTunnel> tunnel) : tunnel_(std::move(tunnel)) {}
  std::shared_ptr<connector::HostBridging> bridging() override { return tunnel_; }
  std::shared_ptr<connector::BridgeTunnel> tunnel() override { return tunnel_; }
  support::Task<domain::TolmSnapshot> snapshot() override { return tunnel_->snapshot(); }
  support::Task<bool> directoryReadCompleted() override { return tunnel_->directoryReadCompleted(); }
  support::Task<domain::ConnectionState> connectionState() override {
    // A tunnel may have no timeline store. Its state is then reported as offline, so callers need
    // no separate case for it.
    auto store = tunnel_->timelineStore();
    if (!store) co_return domain::ConnectionState::offline;
    co_return co_await store->connectionState();
  }
  support::Task<void> resync(connector::ResyncSignal::Trigger trigger) override { return tunnel_->resync(std::move(trigger)); }
  support::Task<void> stop() override { return tunnel_->stop(); }

 private:
  std::shared_ptr<connector::BridgeTunnel> tunnel_;
};

}  // namespace

// The engine must not be null: the pointer is not checked here, and the port's methods dereference
// it directly. The same holds for the two functions below.
std::shared_ptr<AppEngine> makeEnginePort(std::shared_ptr<connector::ConnectorEngine> engine) {
  return std::make_shared<EnginePort>(std::move(engine));
}

std::shared_ptr<ResyncFeed> makeResyncFeed(std::shared_ptr<connector::ResyncSignalBroadcaster> broadcaster) {
  return std::make_shared<BroadcasterFeed>(std::move(broadcaster));
}

// Each call makes a new handle. Two handles made for one tunnel act on the same tunnel, so
// stopping it through one stops it for the other.
std::shared_ptr<BridgeHandle> makeBridgeHandle(std::shared_ptr<connector::BridgeTunnel> tunnel) {
  return std::make_shared<TunnelHandle>(std::move(tunnel));
}

}  // namespace varn::app
