#pragma once
// Collaborator setters and host-setup authentication.
//
// The application wires most collaborators after construction: each setter of
// a state-record field assigns it in one state-lock section; each handler
// setter replaces its cell, which the setters hold, under the cell's own lock.
// Nothing else happens.
//
// Host-setup authentication: the application's authentication frames travel
// on the host-setup channel to the host-setup device that became ready last.
// Its answer comes back as a host-setup mutation; the host-setup state lets
// it through to the handlers installed here only from that same device.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connector/engine/contracts/creation_options.h"
#include "connector/engine/locked.h"
#include "connector/model/ecosystem.h"
#include "domain/companion_host_entry.h"
#include "support/bytes.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::domain {
class TimelineSource;
}

namespace varn::connector {

class EngineCore;
class HerdrPaneServing;
class PushCapabilityStoring;
class OrgStateStoring;
class PushDispatching;
struct ProvisioningOutcome;

class EngineSetters {
 public:
  explicit EngineSetters(EngineCore& core) : core_(core) {}

  void setHistorySource(Ecosystem eco, std::shared_ptr<domain::TimelineSource> source);
  // None for an ecosystem without one.
  std::shared_ptr<domain::TimelineSource> historySource(Ecosystem eco) const;
  void setCreationOptionsResolver(Ecosystem eco, std::shared_ptr<CreationOptionsResolving> resolver);
  void setHerdrPaneServer(std::shared_ptr<HerdrPaneServing> server);
  void setPushStore(std::shared_ptr<PushCapabilityStoring> store);
  void setOrgStateStore(std::shared_ptr<OrgStateStoring> store);
  void setPushDispatching(std::shared_ptr<PushDispatching> dispatching);
  void setPushHostKey(std::optional<std::string> key);
  void setProvisioningHandler(
      std::function<support::Task<ProvisioningOutcome>(std::string, std::string, support::Bytes)> handler);
  void setAuthCredentialHandler(std::function<support::Task<void>(std::string, std::string, support::Uuid)> handler);
  void setHostSetupAuthHandlers(std::function<support::Task<bool>(std::string, std::string)> decision,
                                std::function<support::Task<bool>(std::string, std::string)> credential);
  std::map<Ecosystem, bool> bridgingPreferences();

  // The installed handlers as they are now (empty before their setter ran).
  std::function<support::Task<ProvisioningOutcome>(std::string, std::string, support::Bytes)> provisioningHandler() const;
  std::function<support::Task<void>(std::string, std::string, support::Uuid)> authCredentialHandler() const;
  std::function<support::Task<bool>(std::string, std::string)> hostSetupDecision() const;
  std::function<support::Task<bool>(std::string, std::string)> hostSetupCredential() const;
  std::shared_ptr<HerdrPaneServing> herdrPaneServer() const;
  std::shared_ptr<OrgStateStoring> orgStateStore() const;

  // --- host setup ---
  support::Task<void> setHostSetupNeeds(support::Bytes needs);
  support::Task<void> setHostSetupDirectory(std::vector<domain::CompanionHostEntry> hosts);
  support::Task<bool> hasCloudSetupDevice();
  // "authRequest" goes to the latest ready device (dropped without one);
  // "authCancel" withdraws its request; anything else is ignored.
  support::Task<void> publishHostSetupAuth(support::Bytes frame);
  support::Task<void> retireHostSetupAuth(std::string requestID, std::string reason);

 private:
  EngineCore& core_;
  Locked<std::map<Ecosystem, std::shared_ptr<domain::TimelineSource>>> historySources_;
  Locked<std::shared_ptr<HerdrPaneServing>> herdrPaneServer_;
  Locked<std::shared_ptr<OrgStateStoring>> orgStateStore_;
  Locked<std::function<support::Task<ProvisioningOutcome>(std::string, std::string, support::Bytes)>> provisioning_;
  Locked<std::function<support::Task<void>(std::string, std::string, support::Uuid)>> authCredential_;
  Locked<std::function<support::Task<bool>(std::string, std::string)>> hostSetupDecision_;
  Locked<std::function<support::Task<bool>(std::string, std::string)>> hostSetupCredential_;
};

}  // namespace varn::connector
