// Provisioning conditions, the flow rows, provisioning requests and the
// provisioning-needs document; phone authorization and credential routing.
#include "app/model/connector_app_model.h"
#include "app/model/model_internal.h"
#include "connector/discovery/provisioning_auth_orchestrator.h"
#include "connector/engine/auth_condition_policy.h"
#include "observability/log_record.h"
#include "support/actor.h"
#include "support/json_library.h"
#include "support/visit.h"

namespace varn::app {

using namespace model_detail;

namespace {
// Turns what the model knows of each ecosystem into authorization prompts and takes the answers
// through to storage. Conditions go to the orchestrator; the authEmit methods supply the link,
// send the frame and turn its events into flow rows. A secret reaches routeAcceptedCredential
// either from the stash of handleAuthCredential, by way of the CredentialAccepted report, or
// through the callback of applyCloudAuthCredential. Request IDs tie these steps together, as they
// key the stash, the link sessions and the map from request to ecosystem. The needs document
// describes the same state to the phones and is sent again only when its content has changed.
constexpr std::int64_t kDefaultOpencodePort = 4096;

}  // namespace

std::optional<std::string> ConnectorAppModel::opencodeStatusDetail() const {
  for (const auto& status : statuses_) {
    if (status.eco != Ecosystem::opencode) continue;
    if (const auto* installed = std::get_if<connector::DiscoveryState::Installed>(&status.state.value)) {
      return installed->detail;
    }
    // The first opencode entry decides: in any state other than Installed it gives no detail, and
    // later entries are not looked at.
    return std::nullopt;
  }
  return std::nullopt;
}

std::map<Ecosystem, connector::AuthCondition> ConnectorAppModel::authConditions() {
  auto conditions = connector::AuthConditionPolicy::conditions(true, opencodeStatusDetail(),
                                                               openCodeSeeded_,
                                                               kDefaultOpencodePort);
  // The policy does not know which ecosystems are admitted, so the others are dropped here; an
  // empty result makes evaluateProvisioningConditions stop without calling the orchestrator.
  std::erase_if(conditions, [&](const auto& entry) { return !isAdmitted(entry.first); });
  return conditions;
}

// Over the cloud relay a prompt needs a setup device, so without one the pass ends before any
// condition is built. The evaluation itself runs in a spawned task: a caller that awaits this
// method waits for the device check, not for the prompts.
support::Task<void> ConnectorAppModel::evaluateProvisioningConditions() {
  if (parts_.engine->usesCloudRelay()) {
    const bool available = co_await parts_.engine->hasCloudSetupDevice();
    // Stored and published before the early return, so that the panes also learn that no device is
    // there.
    cloudSetupDeviceAvailable_ = available;
    publish();
    if (!available) co_return;
  }
  // Built after the suspension above, so the conditions reflect the statuses and the seeded flag
  // as they are now, not as they were when the call began.
  auto conditions = authConditions();
  if (conditions.empty()) co_return;
  auto orchestrator = orchestrator_;
  support::spawn(parts_.executor, [orchestrator, conditions = std::move(conditions)]() -> support::Task<void> {
    co_await orchestrator->evaluate(conditions);
  });
}

// Brings the existing rows in line with the connection and the attached bridges, and never creates
// one. A waiting row follows the online flag; a failed or in-progress row becomes Done once a
// replay wrapper exists for its ecosystem. Declined, Disabled and Done rows keep their value here.
// For example, Failed for opencode stays while nothing is attached and turns to Done on the first
// call after attachEco.
void ConnectorAppModel::syncFlowStates() {
  bool changed = false;
  const bool online = canRequestPhoneAuthorization();
  for (Ecosystem eco : connector::allEcosystems) {
    auto it = flowStates_.find(eco);
    if (it == flowStates_.end()) continue;
    auto& value = it->second.value;
    if (auto* waiting = std::get_if<EcoFlowState::WaitingPhone>(&value)) {
      if (waiting->online != online) {
        waiting->online = online;
        changed = true;
      }
    } else if (std::holds_alternative<EcoFlowState::Failed>(value) || std::holds_alternative<EcoFlowState::InProgress>(value)) {
      if (replayWrappers_.contains(eco)) {
        value = EcoFlowState::Done{};
        changed = true;
      }
    }
  }
  // Rows of ecosystems that are not installed go away, whatever their state. Happy is exempt,
  // since its row can exist without an installation. One publish at the end covers both loops, and
  // none happens when nothing changed.
  for (Ecosystem eco : connector::allEcosystems) {
    if (eco == Ecosystem::happy || isInstalled(eco)) continue;
    if (flowStates_.erase(eco) > 0) changed = true;
  }
  if (changed) publish();
}

// Moves the request onto the model's executor, because the transfer and the wipe change model
// state. The body holds its own copies of the arguments and a strong reference, so the model lives
// until the outcome is there. Names are matched exactly; any other pair gives a failed outcome and
// changes nothing.
support::Task<ProvisioningOutcome> ConnectorAppModel::routeProvisioning(std::string eco, std::string grantType,
                                                                       support::Bytes payload) {
  auto self = shared_from_this();
  auto body = [self, eco, grantType, payload]() -> support::Task<ProvisioningOutcome> {
    if (eco == "happy" && grantType == "transfer") co_return co_await self->executeHappyTransfer(payload);
    if (eco == "happy" && grantType == "wipe") co_return co_await self->executeHappyWipe();
    co_return ProvisioningOutcome{"failed", "unsupported provisioning target"};
  };
  ProvisioningOutcome outcome = co_await support::onExecutor(parts_.executor, std::move(body));
  co_return outcome;
}

// Gives every ecosystem one entry, installed or not. The order of the tests sets the precedence: a
// switched-off ecosystem is "disabled" even when it is not installed, and happy is judged by its
// credential alone, without asking whether it is installed. An installed opencode that requires
// authorization and has no seeded credential reads "needs-credential" with the grant "auto"; once
// openCodeSeeded_ is true the same entry reads "ready".
std::string ConnectorAppModel::provisioningNeedsDocument() {
  nlohmann::json entries = nlohmann::json::array();
  for (Ecosystem eco : connector::allEcosystems) {
    // An ecosystem without an entry in the map counts as switched on; applyEcoLifecycle reads the
    // map the same way, and both must agree.
    const bool enabled = !bridgingEnabled_.contains(eco) || bridgingEnabled_.at(eco);
    std::string status;
    std::vector<std::string> grants;
    std::vector<std::string> scopes;
    if (eco == Ecosystem::happy) {
      scopes = {text("companion.pairing.scope.full_read"), text("companion.pairing.scope.full_send"),
                text("companion.pairing.scope.approval")};
    } else {
      scopes = {text("companion.pairing.scope.local_read")};
    }
    if (!enabled) {
      status = "disabled";
    } else if (eco == Ecosystem::happy) {
      if (happySeeded_) {
        status = "ready";
        grants = {"auto"};
      } else {
        status = "needs-credential";
        grants = {"transfer", "approval"};
      }
    } else if (!isInstalled(eco)) {
      status = "undiscovered";
    } else if (eco == Ecosystem::paseo) {
      status = "needs-credential";
    } else if (eco == Ecosystem::herdr) {
      status = "needs-credential";
      grants = {"auto"};
    } else {
      const bool ready = !isOpenCodeAuthRequired(statuses_) || openCodeSeeded_;
      status = ready ? "ready" : "needs-credential";
      grants = {"auto"};
    }
    entries.push_back({{"eco", ecoText(eco)}, {"status", status}, {"grants", grants}, {"scopes", scopes}});
  }
  // nlohmann's objects keep their keys sorted: equal content, equal bytes.
  nlohmann::json document = {{"v", 1}, {"kind", "provisioningNeeds"}, {"entries", std::move(entries)}};
  // dump() throws when a string is not valid UTF-8, which is one reason why the caller builds the
  // document inside a try block.
  return document.dump();
}

support::Task<void> ConnectorAppModel::broadcastProvisioningNeedsIfNeeded() {
  std::string document;
  try {
    document = provisioningNeedsDocument();
  } catch (...) {
    logCaught("ConnectorAppModel.broadcastProvisioningNeeds", std::current_exception());
    co_return;
  }
  if (lastProvisioningNeedsJSON_ == document) co_return;
  // Remembered before the first suspension, so a second call that comes in while the engine is
  // still sending finds equal content and returns instead of sending it twice.
  lastProvisioningNeedsJSON_ = document;
  support::Bytes bytes(document.begin(), document.end());
  // The engine gets the bytes here before they are moved into the payload list below; the two
  // steps cannot change places.
  co_await parts_.engine->setHostSetupNeeds(bytes);
  std::vector<support::Bytes> payloads{std::move(bytes)};
  co_await parts_.engine->broadcastSealed(std::move(payloads));
}

// --- phone authorization -------------------------------------------------------------------------

support::Task<std::optional<std::string>> ConnectorAppModel::authEmitHappyDeepLink(std::string requestID) {
  // Set before any suspension and on each path, even when no session can be started: the later
  // reports recognise a happy request by this ID. No other method in these sources assigns it a
  // value; clearHappyLinkSession resets it.
  inFlightAuthRequestID_ = requestID;
  if (currentHappySession_) {
    // A running session is shared. If request A opened it and request B follows, both IDs map to
    // the same session and both get the same QR payload, and no second poll is started.
    happyLinkSessions_[requestID] = currentHappySession_;
    setFlow(Ecosystem::happy, EcoFlowState{EcoFlowState::WaitingPhone{canRequestPhoneAuthorization()}});
    co_return currentHappySession_->qrPayload();
  }
  auto linking = parts_.happyLinking;
  std::shared_ptr<HappyLinkSession> session;
  if (linking) session = co_await linking->begin();
  if (!session) {
    // Marks the request so that a Pushed report for it does not replace the failed row below with
    // a waiting one. The report consumes the mark.
    pendingHappyInterceptions_.insert(requestID);
    setFlow(Ecosystem::happy, EcoFlowState{EcoFlowState::Failed{text("companion.flow.reason.cannot_start")}});
    co_return std::nullopt;
  }
  currentHappySession_ = session;
  happyLinkSessions_[requestID] = session;
  setFlow(Ecosystem::happy, EcoFlowState{EcoFlowState::WaitingPhone{canRequestPhoneAuthorization()}});
  // At most one poll should act on the account link, so the task of an earlier session is
  // cancelled before its handle is overwritten.
  if (accountLinkTask_) accountLinkTask_->cancel();
  auto self = shared_from_this();
  accountLinkTask_ = support::spawn(parts_.executor, [self, session]() { return self->pollHappyAccountLink(session); });
  co_return session->qrPayload();
}

// Sends the prompt and returns the devices that count as its recipients, since an answer is
// accepted only from one of them. The cloud relay has no session devices to list, so a fixed
// sender name stands for the recipient; applyCloudAuthCredential must answer under that same name.
support::Task<connector::AuthRecipients> ConnectorAppModel::authEmitSend(support::Bytes frame) {
  if (parts_.engine->usesCloudRelay()) {
    co_await parts_.engine->publishHostSetupAuth(std::move(frame));
    co_return connector::AuthRecipients{std::string(hostSetupSender)};
  }
  std::vector<support::Bytes> payloads{std::move(frame)};
  connector::AuthRecipients recipients;
  if (latestEstablishedConnID_) {
    // The copy keeps the recipient list and the send on one session, even if a newer connection is
    // established meanwhile. The devices are collected before the suspension, so the list matches
    // the moment of sending.
    const support::Uuid connID = *latestEstablishedConnID_;
    for (auto& device : sessionDevices(connID)) recipients.insert(std::move(device));
    co_await parts_.engine->sendSealedToSession(connID, std::move(payloads));
  } else {
    for (auto& device : sessionDevices(std::nullopt)) recipients.insert(std::move(device));
    co_await parts_.engine->broadcastSealed(std::move(payloads));
  }
  co_return recipients;
}

// Translates orchestrator events into flow rows and keeps the two request maps: one finds the
// ecosystem of a request, the other the newest request of an ecosystem. The second one stops an
// old request from changing a row that already belongs to its successor.
support::Task<void> ConnectorAppModel::authEmitReport(connector::AuthOrchestratorEvent event) {
  using namespace connector::auth_event;
  if (const auto* pushed = std::get_if<Pushed>(&event)) {
    logRecord(kInfo, "relay.data", "authRequest pushed", "authOrchestrator", {{"eco", ecoText(pushed->eco)}},
              pushed->requestID);
    flowRequestEcos_[pushed->requestID] = pushed->eco;
    latestFlowRequestIDs_[pushed->eco] = pushed->requestID;
    // erase returns 1 when authEmitHappyDeepLink had marked the request as failed to start; the
    // row then keeps its failure reason.
    if (pendingHappyInterceptions_.erase(pushed->requestID) == 0) {
      setFlow(pushed->eco, EcoFlowState{EcoFlowState::WaitingPhone{canRequestPhoneAuthorization()}});
    }
  } else if (const auto* cancelled = std::get_if<Cancelled>(&event)) {
    logRecord(kInfo, "relay.data", "auth request cancelled", "authOrchestrator", {{"reason", cancelled->reason}},
              cancelled->requestID);
    flowRequestEcos_.erase(cancelled->requestID);
    if (inFlightAuthRequestID_ == cancelled->requestID && cancelled->reason == "ecoDisabled") {
      clearHappyLinkSession(nullptr);
      removeFlow(Ecosystem::happy);
    }
  } else if (const auto* expired = std::get_if<Expired>(&event)) {
    co_await parts_.engine->retireHostSetupAuth(expired->requestID, "expired");
    logRecord(kInfo, "relay.data", "auth request expired", "authOrchestrator", {}, expired->requestID);
    std::optional<Ecosystem> eco;
    if (auto it = flowRequestEcos_.find(expired->requestID); it != flowRequestEcos_.end()) {
      eco = it->second;
      flowRequestEcos_.erase(it);
    }
    // Read before clearHappyLinkSession, which resets the in-flight ID. It also stands in for a
    // missing map entry, as only happy requests are ever in flight in this sense.
    const bool inFlight = inFlightAuthRequestID_ == expired->requestID;
    if (!eco && inFlight) eco = Ecosystem::happy;
    if (!eco) co_return;
    if (*eco == Ecosystem::happy && inFlight) clearHappyLinkSession(nullptr);
    auto latest = latestFlowRequestIDs_.find(*eco);
    // Only the newest request may time the row out. If A and then B were pushed for one ecosystem,
    // the expiry of A finds B here and leaves the row waiting; the expiry of B sets it to Failed,
    // provided it is still waiting.
    if (latest != latestFlowRequestIDs_.end() && latest->second == expired->requestID) {
      latestFlowRequestIDs_.erase(latest);
      auto row = flowStates_.find(*eco);
      if (row != flowStates_.end() && std::holds_alternative<EcoFlowState::WaitingPhone>(row->second.value)) {
        setFlow(*eco, EcoFlowState{EcoFlowState::Failed{text("companion.flow.reason.timeout")}});
      }
    }
  } else if (const auto* accepted = std::get_if<CredentialAccepted>(&event)) {
    logRecord(kInfo, "relay.data", "credential accepted", "authOrchestrator", {{"eco", ecoText(accepted->eco)}},
              accepted->requestID);
    flowRequestEcos_.erase(accepted->requestID);
    if (auto latest = latestFlowRequestIDs_.find(accepted->eco);
        latest != latestFlowRequestIDs_.end() && latest->second == accepted->requestID) {
      latestFlowRequestIDs_.erase(latest);
    }
    // Set before the secret is routed, because routing may end in Failed or Done and that later
    // state has to win.
    setFlow(accepted->eco, EcoFlowState{EcoFlowState::InProgress{}});
    if (auto stash = pendingCredentialSecrets_.find(accepted->requestID); stash != pendingCredentialSecrets_.end()) {
      // Copied out of the map, since handleAuthCredential owns the entry and the routing below
      // suspends. On the cloud path there is normally no stash: its callback stores the secret,
      // and this report only moves the row.
      const std::string secret = stash->second;
      co_await routeAcceptedCredential(accepted->requestID, accepted->eco, secret);
    }
  } else if (const auto* declined = std::get_if<DeclinedSticky>(&event)) {
    logRecord(kInfo, "relay.data", "auth declined (sticky)", "authOrchestrator", {{"eco", ecoText(declined->eco)}});
    setFlow(declined->eco, EcoFlowState{EcoFlowState::Declined{}});
  }
}

support::Task<void> ConnectorAppModel::handleAuthCredential(std::string requestID, std::string secret,
                                                            support::Uuid connID) {
  // A second answer to the same request is dropped while the first is still being handled.
  if (pendingCredentialSecrets_.contains(requestID)) co_return;
  // Only a device with an established session can answer, and the
  // orchestrator accepts the answer only for a prompt it pushed to that
  // device. A prompt that is no longer open (expired or superseded) takes no
  // credential either: its condition check answers no, so a stale or replayed
  // answer never stores a secret.
  const auto sender = deviceOf(connID);
  if (!sender) co_return;
  // Has to be in place before the orchestrator is called, because the CredentialAccepted report
  // looks the secret up under this ID. The entry lasts only as long as that call.
  pendingCredentialSecrets_[requestID] = secret;
  connector::ProvisioningAuthOrchestrator::EcosystemCheck closed = [](Ecosystem eco) -> support::Task<bool> {
    (void)eco;
    co_return false;
  };
  co_await orchestrator_->authCredential(requestID, *sender, closed);
  pendingCredentialSecrets_.erase(requestID);
}

support::Task<bool> ConnectorAppModel::applyAuthDecision(std::string requestID, std::string decision,
                                                         std::string sender) {
  const bool applied = co_await orchestrator_->applyActiveDecision(requestID, sender, decision == "approved");
  // The in-flight ID is compared after the suspension, so a request that was replaced or cleared
  // in the meantime no longer touches the happy row.
  if (applied && inFlightAuthRequestID_ == requestID) {
    if (decision == "declined") {
      // clearHappyLinkSession drops the session but does not stop its poll, so the task is
      // cancelled separately and first.
      if (accountLinkTask_) accountLinkTask_->cancel();
      clearHappyLinkSession(nullptr);
    } else {
      setFlow(Ecosystem::happy, EcoFlowState{EcoFlowState::InProgress{}});
    }
  }
  co_return applied;
}

support::Task<bool> ConnectorAppModel::applyCloudAuthCredential(std::string requestID, std::string secret) {
  std::weak_ptr<ConnectorAppModel> weak = weak_from_this();
  // Here the secret is written from inside the orchestrator's call, and the orchestrator supplies
  // the ecosystem. False means that nothing was stored, which is also the answer when the model is
  // already gone; the weak reference keeps the callback from prolonging its life.
  connector::ProvisioningAuthOrchestrator::EcosystemCheck persist = [weak, requestID, secret](Ecosystem eco) -> support::Task<bool> {
    auto self = weak.lock();
    if (!self) co_return false;
    co_return co_await self->routeAcceptedCredential(requestID, eco, secret);
  };
  const std::string sender(hostSetupSender);
  const bool applied = co_await orchestrator_->applyActiveCredential(requestID, sender, persist);
  co_return applied;
}

// Stores the secret and then brings the bridge up with it; true means the secret was stored, not
// that a bridge is attached. Ecosystems other than happy and opencode store nothing and give
// false.
support::Task<bool> ConnectorAppModel::routeAcceptedCredential(std::string requestID, Ecosystem eco, std::string secret) {
  if (eco == Ecosystem::happy) {
    const support::ByteView bytes = support::asBytes(secret);
    if (!co_await saveHappySecret(support::Bytes(bytes.begin(), bytes.end()))) {
      logRecord(kError, "relay.data", "happy credential write failed (keychain rejected)", "credentialWrite",
                {{"eco", "happy"}}, requestID);
      setFlow(eco, EcoFlowState{EcoFlowState::Failed{text("companion.flow.reason.credential_write_failed")}});
      co_return false;
    }
    logRecord(kInfo, "relay.data", "happy credential saved", "credentialWrite", {{"eco", "happy"}}, requestID);
    clearHappyLinkSession(nullptr);
    co_await reattachHappyBridge();
    // InProgress is the value syncFlowStates can promote: if the reattach registered a wrapper,
    // the row becomes Done at once, otherwise it stays in progress.
    setFlow(eco, EcoFlowState{EcoFlowState::InProgress{}});
    syncFlowStates();
    co_await evaluateProvisioningConditions();
    co_return true;
  }
  if (eco == Ecosystem::opencode) {
    bool saved = true;
    try {
      co_await withStores([&] { parts_.openCodeCredentials.save(secret); });
    } catch (...) {
      // Cancellation must pass through, or a cancelled task would be reported as a failed write.
      if (support::isCancellation(std::current_exception())) throw;
      saved = false;
    }
    // The lifecycle pass below reads this flag as the gate for opencode, so it has to be set
    // before applyEcoLifecycle or the bridge would not be attached.
    if (saved) openCodeSeeded_ = true;
    if (!saved) {
      logRecord(kError, "relay.data", "opencode credential write failed (keychain rejected)", "credentialWrite",
                {{"eco", "opencode"}}, requestID);
      appendAssemblyNote(text("companion.assembly.opencode_write_failed"));
      setFlow(eco, EcoFlowState{EcoFlowState::Failed{text("companion.flow.reason.credential_write_failed")}});
      co_return false;
    }
    logRecord(kInfo, "relay.data", "opencode credential saved", "credentialWrite", {{"eco", "opencode"}}, requestID);
    co_await refreshEcosystems();
    co_await applyEcoLifecycle();
    refreshSyncProjections();
    co_await evaluateProvisioningConditions();
    co_return true;
  }
  co_return false;
}

support::Task<void> ConnectorAppModel::restartOpencodeCredential() {
  try {
    co_await withStores([&] { parts_.openCodeCredentials.remove(); });
    // Reached only when the removal did not throw, so the flag keeps matching the store. After a
    // failed removal it stays as it was, and the steps below still run.
    openCodeSeeded_ = false;
  } catch (...) {
    if (support::isCancellation(std::current_exception())) throw;
    logCaught("ConnectorAppModel.restartOpencodeCredential", std::current_exception());
  }
  co_await orchestrator_->ecoDisabled(Ecosystem::opencode);
  co_await refreshEcosystems();
  co_await evaluateProvisioningConditions();
}

}  // namespace varn::app
