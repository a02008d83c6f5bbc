#include "connector/engine/connector_engine.h"

#include <stdexcept>

#include "connector/engine/components/engine_pairing.h"

#include "connector/engine/bridge_registry.h"
#include "connector/engine/contracts/control_services.h"
#include "connector/engine/contracts/host_page_cache.h"
#include "connector/engine/contracts/push_control.h"
#include "connector/engine/creation_bindings.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_lifecycle.h"
#include "connector/engine/engine_notices.h"
#include "connector/engine/engine_setters.h"
#include "peer-engine/peer_engine.h"

namespace varn::connector {

ConnectorEngine::ConnectorEngine(EngineConfig config, EngineCollaborators collaborators, EngineParts parts)
    : core_(EngineCore::make(std::move(config), std::move(collaborators), std::move(parts))) {}

ConnectorEngine::~ConnectorEngine() { core_->cancelAll(); }

bool ConnectorEngine::usesCloudRelay() const { return core_->usesCloudRelay(); }

double ConnectorEngine::backoffDelay(std::int64_t attempt, const std::vector<double>& table, double jitter) {
  return EngineLifecycle::backoffDelay(attempt, table, jitter);
}

void ConnectorEngine::start() { core_->lifecycle().start(); }
support::Task<void> ConnectorEngine::stop() { return core_->lifecycle().stop(); }
bool ConnectorEngine::isStarted() { return core_->queries().isStarted(); }

void ConnectorEngine::registerBridge(Ecosystem eco, std::shared_ptr<HostBridging> bridge) {
  core_->bridges().registerBridge(eco, std::move(bridge));
}
void ConnectorEngine::unregisterBridge(Ecosystem eco) { core_->bridges().unregisterBridge(eco); }
void ConnectorEngine::detachBridge(Ecosystem eco) { core_->bridges().detachBridge(eco); }
std::shared_ptr<HostBridging> ConnectorEngine::bridge(Ecosystem eco) { return core_->bridges().bridge(eco); }

EngineState ConnectorEngine::state() { return core_->queries().state(); }
ConnectorStats ConnectorEngine::stats() { return core_->queries().stats(); }
std::map<Ecosystem, bool> ConnectorEngine::currentCaps() { return core_->queries().currentCaps(); }
support::Task<std::map<Ecosystem, bool>> ConnectorEngine::refreshCaps() { return core_->queries().refreshCaps(); }
std::map<Ecosystem, bool> ConnectorEngine::setBridging(Ecosystem eco, bool enabled) {
  return core_->queries().setBridging(eco, enabled);
}
std::map<Ecosystem, bool> ConnectorEngine::bridgingPreferences() { return core_->setters().bridgingPreferences(); }
void ConnectorEngine::rejectNewHellos() { core_->queries().rejectNewHellos(); }
void ConnectorEngine::acceptNewHellos() { core_->queries().acceptNewHellos(); }
void ConnectorEngine::clearIdentityMismatch() { core_->queries().clearIdentityMismatch(); }
support::Bytes ConnectorEngine::connectorPublicKey() { return core_->queries().connectorPublicKey(); }
support::Task<DeviceRevocation> ConnectorEngine::revoke(std::string deviceID) {
  return core_->pairing().revoke(std::move(deviceID));
}

std::vector<DeviceRecord> ConnectorEngine::devicePublicKeys() { return core_->queries().devicePublicKeys(); }

std::uint64_t ConnectorEngine::bindCreation(Ecosystem eco, std::shared_ptr<CreationSourcing> source,
                                            DirectoryGate directoryGate,
                                            std::shared_ptr<CreationOptionsResolving> resolver) {
  return core_->creation().bindCreation(eco, std::move(source), std::move(directoryGate), std::move(resolver));
}
void ConnectorEngine::setCreationSource(Ecosystem eco, std::shared_ptr<CreationSourcing> source) {
  core_->creation().setCreationSource(eco, std::move(source));
}
std::uint64_t ConnectorEngine::replaceCreationOptionsResolver(Ecosystem eco,
                                                              std::shared_ptr<CreationOptionsResolving> resolver) {
  return core_->creation().replaceCreationOptionsResolver(eco, std::move(resolver));
}
void ConnectorEngine::invalidateCreationOptionsRead(Ecosystem eco, std::optional<std::string> provider,
                                                    std::optional<std::string> directory) {
  core_->creation().invalidateCreationOptionsRead(eco, std::move(provider), std::move(directory));
}

void ConnectorEngine::notePaseoProjectCatalogChanged(const void* source, std::function<bool()> isCurrent) {
  core_->notices().notePaseoProjectCatalogChanged(source, std::move(isCurrent));
}
void ConnectorEngine::notePaseoProviderSnapshot(const void* source, std::int64_t bridgeEpoch,
                                                std::vector<ProviderStatusEntry> entries,
                                                std::function<bool()> isCurrent) {
  core_->notices().notePaseoProviderSnapshot(source, bridgeEpoch, std::move(entries), std::move(isCurrent));
}
support::Task<void> ConnectorEngine::noteHostGitMetadata(std::string path) {
  return core_->notices().noteHostGitMetadata(std::move(path));
}
void ConnectorEngine::noteHostGitWatchEvent(git::HostGitWatchEvent event) {
  core_->notices().noteHostGitWatchEvent(event);
}
void ConnectorEngine::setHostGitWatch(std::function<void(std::set<std::string>)> sink) {
  core_->hostCache()->setWatch(std::move(sink));
}
void ConnectorEngine::setGitFactsDirectoryProvider(Ecosystem eco, DirectoryGate provider) {
  core_->notices().setGitFactsDirectoryProvider(eco, std::move(provider));
}
support::Task<void> ConnectorEngine::noteHostProjectIDs(Ecosystem eco, std::set<std::string> ids) {
  return core_->notices().noteHostProjectIDs(eco, std::move(ids));
}
support::Task<void> ConnectorEngine::noteHostDirectorySet(Ecosystem eco, std::set<std::string> ids) {
  return core_->notices().noteHostDirectorySet(eco, std::move(ids));
}
support::Task<void> ConnectorEngine::noteHostMachinesChanged(Ecosystem eco) {
  return core_->notices().noteHostMachinesChanged(eco);
}
void ConnectorEngine::noteHostConnection(Ecosystem eco, domain::ConnectionState state) {
  core_->notices().noteHostConnection(eco, state);
}

void ConnectorEngine::setHistorySource(Ecosystem eco, std::shared_ptr<domain::TimelineSource> source) {
  core_->setters().setHistorySource(eco, std::move(source));
}
void ConnectorEngine::setCreationOptionsResolver(Ecosystem eco, std::shared_ptr<CreationOptionsResolving> resolver) {
  core_->setters().setCreationOptionsResolver(eco, std::move(resolver));
}
void ConnectorEngine::setHerdrPaneServer(std::shared_ptr<HerdrPaneServing> server) {
  core_->setters().setHerdrPaneServer(std::move(server));
}
void ConnectorEngine::setPushStore(std::shared_ptr<PushCapabilityStoring> store) {
  core_->setters().setPushStore(std::move(store));
}
void ConnectorEngine::setOrgStateStore(std::shared_ptr<OrgStateStoring> store) {
  core_->setters().setOrgStateStore(std::move(store));
}
void ConnectorEngine::setPushDispatching(std::shared_ptr<PushDispatching> dispatching) {
  core_->setters().setPushDispatching(std::move(dispatching));
}
void ConnectorEngine::setPushHostKey(std::optional<std::string> key) { core_->setters().setPushHostKey(std::move(key)); }
void ConnectorEngine::setProvisioningHandler(
    std::function<support::Task<ProvisioningOutcome>(std::string, std::string, support::Bytes)> handler) {
  core_->setters().setProvisioningHandler(std::move(handler));
}
void ConnectorEngine::setAuthCredentialHandler(
    std::function<support::Task<void>(std::string, std::string, support::Uuid)> handler) {
  core_->setters().setAuthCredentialHandler(std::move(handler));
}
void ConnectorEngine::setHostSetupAuthHandlers(std::function<support::Task<bool>(std::string, std::string)> decision,
                                               std::function<support::Task<bool>(std::string, std::string)> credential) {
  core_->setters().setHostSetupAuthHandlers(std::move(decision), std::move(credential));
}
void ConnectorEngine::setAgentConfigCatalogProvider(std::function<std::vector<support::Bytes>()> provider) {
  core_->notices().setAgentConfigCatalogProvider(std::move(provider));
}

support::Task<void> ConnectorEngine::setHostSetupNeeds(support::Bytes needs) {
  return core_->setters().setHostSetupNeeds(std::move(needs));
}
support::Task<void> ConnectorEngine::setHostSetupDirectory(std::vector<domain::CompanionHostEntry> hosts) {
  return core_->setters().setHostSetupDirectory(std::move(hosts));
}
support::Task<bool> ConnectorEngine::hasCloudSetupDevice() { return core_->setters().hasCloudSetupDevice(); }
support::Task<void> ConnectorEngine::publishHostSetupAuth(support::Bytes frame) {
  return core_->setters().publishHostSetupAuth(std::move(frame));
}
support::Task<void> ConnectorEngine::retireHostSetupAuth(std::string requestID, std::string reason) {
  return core_->setters().retireHostSetupAuth(std::move(requestID), std::move(reason));
}

void ConnectorEngine::beginPushSuppression(double seconds) { core_->push().beginSuppression(seconds); }
bool ConnectorEngine::isPushSuppressionActive() { return core_->push().isSuppressionActive(); }
std::string ConnectorEngine::currentDeviceAppState() { return core_->push().currentDeviceAppState(); }
support::Task<std::optional<PushDesk::SlotSummary>> ConnectorEngine::pushSlotSummary() {
  return core_->push().slotSummary();
}
bool ConnectorEngine::isPushDispatchingWired() { return core_->push().isDispatchingWired(); }

EngineLogging& ConnectorEngine::logging() { return *core_; }

peer_engine::PeerEngine* ConnectorEngine::peer() { return core_->serviceFaces().peer; }

IrohPushControl* ConnectorEngine::irohPush() { return core_->serviceFaces().irohPush; }

const support::Executor& ConnectorEngine::executor() const { return core_->executor(); }

void ConnectorEngine::replaceReadBudget(pairing::ReadBudgetSnapshot snapshot) {
  if (ReadBudgetReplacing* budget = core_->serviceFaces().readBudget) budget->replace(snapshot);
}

support::Task<bool> ConnectorEngine::offerCloudPairing(std::string device, support::Bytes nonce, support::Date expires,
                                                       support::Date tokenExpires) {
  CloudPairingOffering* offering = core_->serviceFaces().cloudPairing;
  if (!offering) co_return false;
  co_return co_await offering->offerCloudPairing(std::move(device), std::move(nonce), expires, tokenExpires);
}
std::vector<SessionSummary> ConnectorEngine::sessionSummaries() { return core_->queries().sessionSummaries(); }
support::Task<std::map<Ecosystem, bool>> ConnectorEngine::syncCursorPresence() {
  return core_->queries().syncCursorPresence();
}

support::AsyncStream<EngineEvent> ConnectorEngine::events() { return core_->takeEvents(); }
support::AsyncStream<ResyncSignal> ConnectorEngine::resyncSignals() { return core_->takeResyncSignals(); }

std::shared_ptr<peer_engine::PeerEngine> sharedPeerEngine(std::shared_ptr<ConnectorEngine> engine) {
  if (!engine) throw std::invalid_argument("no connector engine");
  peer_engine::PeerEngine* peer = engine->peer();
  if (!peer) throw std::invalid_argument("the connector engine has no peer operations");
  if (!engine->irohPush()) throw std::invalid_argument("the connector engine has no push control of the peer path");
  return std::shared_ptr<peer_engine::PeerEngine>(std::move(engine), peer);
}

}  // namespace varn::connector
