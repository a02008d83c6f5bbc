#pragma once
// The connector's thread-creation sources over each ecosystem's own thread
// creation: thin adapters that own no state and add no errors of their own
// (an operation rethrows what it forwards to). The Happy agent daemon's and
// the Paseo daemon's live here; the Paseo source is also the engine's
// creation-options resolver and provider-status source, lists a draft's
// approval modes, reads and switches a running thread's session model and
// service tier and creates project directories. Any task.

#include <memory>

#include "connector/engine/contracts/creation_options.h"

namespace varn::domain {
class HostConnection;
}
namespace varn::happy {
class AgentSocketHostConnection;
}
namespace varn::opencode {
class OpenCodeConnection;
class OpenCodeThreadCreation;
}  // namespace varn::opencode
namespace varn::paseo {
class PaseoBridge;
class PaseoThreadCreation;
}  // namespace varn::paseo

namespace varn::app {

// The Happy agent daemon: one machine ("Happy", always online), its active
// workspaces as directories; lookups answer `unknown`, cancels `unsupported`.
class AgentSocketCreationSourcing final : public connector::CreationSourcing {
 public:
  explicit AgentSocketCreationSourcing(std::shared_ptr<happy::AgentSocketHostConnection> connection);
  support::Task<connector::ThreadCatalogFactsWire> catalog() override;
  support::Task<domain::HostCreationResult> create(std::string operationID, domain::ThreadSelection selection) override;
  support::Task<domain::HostCreationResult> lookup(std::string operationID, std::optional<std::string> remoteID) override;
  support::Task<domain::ThreadCreationStatus> creationStatus(std::string operationID) override;
  support::Task<domain::HostCreationCancellationResult> cancel(std::string operationID,
                                                               std::optional<std::string> remoteID) override;

 private:
  std::shared_ptr<happy::AgentSocketHostConnection> connection_;
};

// The opencode server: one machine ("OpenCode", online with the connection),
// its creation directories; a create takes the connection's pending agent
// once; lookups, status and cancels go to the opencode thread creation.
class OpencodeCreationSourcing final : public connector::CreationSourcing {
 public:
  OpencodeCreationSourcing(std::shared_ptr<opencode::OpenCodeConnection> connection,
                           std::shared_ptr<opencode::OpenCodeThreadCreation> creation);
  support::Task<connector::ThreadCatalogFactsWire> catalog() override;
  support::Task<domain::HostCreationResult> create(std::string operationID, domain::ThreadSelection selection) override;
  support::Task<domain::HostCreationResult> lookup(std::string operationID, std::optional<std::string> remoteID) override;
  support::Task<domain::ThreadCreationStatus> creationStatus(std::string operationID) override;
  support::Task<domain::HostCreationCancellationResult> cancel(std::string operationID,
                                                               std::optional<std::string> remoteID) override;

 private:
  std::shared_ptr<opencode::OpenCodeConnection> connection_;
  std::shared_ptr<opencode::OpenCodeThreadCreation> creation_;
};

class PaseoCreationSourcing final : public connector::CreationSourcing,
                                    public connector::ScopedModelRefreshResolving,
                                    public connector::ProviderStatusResolving,
                                    public connector::DraftApprovalModesResolving,
                                    public connector::PaseoSessionModelSourcing,
                                    public connector::PaseoServiceTierSourcing,
                                    public connector::ProjectDirectoryCreating {
 public:
  // The limit of one model-refresh attempt: the bridge's time-out for
  // requests other than session creation.
  static support::Duration modelRefreshAttemptLimit();
  // The daemon's first version that creates projects.
  static constexpr std::string_view projectCreationVersion = "0.11.4";

  explicit PaseoCreationSourcing(std::shared_ptr<paseo::PaseoBridge> bridge);
  ~PaseoCreationSourcing() override;

  const void* providerNoticeSource() const override;
  support::Task<connector::ThreadCatalogFactsWire> catalog() override;
  support::Task<domain::HostCreationResult> create(std::string operationID, domain::ThreadSelection selection) override;
  support::Task<domain::HostCreationResult> lookup(std::string operationID, std::optional<std::string> remoteID) override;
  support::Task<domain::ThreadCreationStatus> creationStatus(std::string operationID) override;
  std::optional<support::AsyncStream<domain::ThreadCreationStatus>> watchCreationProgress(std::string operationID) override;
  support::Task<connector::CreationConfigurationWire::Outcome> confirmCreationConfiguration(
      std::string operationID, std::string agentID, domain::ThreadSelection selection) override;
  support::Task<domain::HostCreationCancellationResult> cancel(std::string operationID,
                                                               std::optional<std::string> remoteID) override;

  support::Task<std::vector<connector::CreationOption>> providers() override;
  support::Task<std::vector<connector::CreationOption>> models(std::string provider,
                                                              std::optional<std::string> directory) override;
  support::Task<connector::CreationOptionsAuthoritySnapshot> providerAuthority() override;
  support::Task<connector::CreationOptionsAuthoritySnapshot> modelAuthority(std::string provider,
                                                                           std::optional<std::string> directory) override;
  support::Task<connector::CreationOptionsAuthoritySnapshot> refreshModelAuthority(
      std::string provider, std::string directory, connector::AuthorityAttemptBudget budget) override;
  support::Task<connector::ProviderStatusSource> providerStatus(connector::ProviderStatusIntent intent,
                                                                connector::AuthorityAttemptBudget budget) override;

  support::Task<std::vector<domain::ThreadOption>> draftApprovalModes(std::string provider,
                                                                     std::string directory) override;
  support::Task<domain::PaseoSessionModelWire::Response> sessionModelResponse(
      domain::PaseoSessionModelWire::Request request, std::function<bool()> authorized) override;
  support::Task<domain::PaseoServiceTierWire::Response> serviceTierResponse(
      domain::PaseoServiceTierWire::Request request, std::function<bool()> authorized) override;

  // Whether the daemon's reported version is at least `projectCreationVersion`
  // (runs of digits compare as numbers); false before its hello.
  bool supportsProjectCreation() const override;
  // Under the user's ~/Projects; the daemon registers the created directory.
  support::Task<std::string> validateProject(std::string name) override;
  support::Task<std::string> createProject(std::string name, std::optional<std::string> expectedDirectory,
                                           std::function<bool()> authorized) override;
  static bool versionAtLeast(std::string_view version, std::string_view floor);

 private:
  std::shared_ptr<paseo::PaseoBridge> bridge_;
  std::shared_ptr<paseo::PaseoThreadCreation> creation_;
};

// A connection's Happy creation source (the agent daemon's), else none.
std::shared_ptr<connector::CreationSourcing> happyCreationSource(const std::shared_ptr<domain::HostConnection>& connection);

}  // namespace varn::app
