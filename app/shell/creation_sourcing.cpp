#include "app/shell/creation_sourcing.h"

#include <algorithm>

#include "bridges/happy/agent-socket/agent_socket_host_connection.h"
#include "bridges/happy/agent-socket/agent_socket_thread_creation.h"
#include "bridges/opencode/bridge/opencode_connection.h"
#include "bridges/opencode/bridge/opencode_thread_creation.h"
#include "bridges/paseo/bridge/paseo_bridge.h"
#include "bridges/paseo/sync/paseo_thread_creation.h"
#include "domain/thread_creation_status.h"
#include "support/error.h"

namespace varn::app {

// --- the Happy agent daemon ----------------------------------------------------------------------

AgentSocketCreationSourcing::AgentSocketCreationSourcing(std::shared_ptr<happy::AgentSocketHostConnection> connection)
    : connection_(std::move(connection)) {}

support::Task<connector::ThreadCatalogFactsWire> AgentSocketCreationSourcing::catalog() {
  auto connection = connection_;
  const auto catalog = co_await connection->threadCreation().catalog();
  connector::ThreadCatalogFactsWire facts;
  facts.machines.push_back({std::string(happy::AgentSocketHostConnection::kHostIdentifier), "Happy", true});
  std::vector<connector::ThreadCatalogFactsWire::DirectoryEntry> entries;
  for (const auto& workspace : catalog.workspaces) {
    facts.directories.push_back(workspace.id);
    entries.push_back({workspace.id, workspace.name.value_or(workspace.id), std::nullopt});
  }
  facts.directoryEntries = std::move(entries);
  co_return facts;
}

support::Task<domain::HostCreationResult> AgentSocketCreationSourcing::create(std::string operationID,
                                                                              domain::ThreadSelection selection) {
  auto connection = connection_;
  co_return co_await connection->threadCreation().create(std::move(operationID), std::move(selection));
}

support::Task<domain::HostCreationResult> AgentSocketCreationSourcing::lookup(std::string operationID,
                                                                              std::optional<std::string> remoteID) {
  (void)operationID;
  co_return domain::HostCreationUnknown{std::move(remoteID)};
}

support::Task<domain::ThreadCreationStatus> AgentSocketCreationSourcing::creationStatus(std::string operationID) {
  const domain::HostCreationResult unknown = domain::HostCreationUnknown{std::nullopt};
  co_return domain::ThreadCreationStatus::fromResult(std::move(operationID), unknown);
}

support::Task<domain::HostCreationCancellationResult> AgentSocketCreationSourcing::cancel(
    std::string operationID, std::optional<std::string> remoteID) {
  (void)operationID;
  (void)remoteID;
  co_return domain::HostCreationCancellationResult::unsupported;
}

std::shared_ptr<connector::CreationSourcing> happyCreationSource(const std::shared_ptr<domain::HostConnection>& connection) {
  if (auto daemon = std::dynamic_pointer_cast<happy::AgentSocketHostConnection>(connection)) {
    return std::make_shared<AgentSocketCreationSourcing>(std::move(daemon));
  }
  return nullptr;
}

// --- opencode -------------------------------------------------------------------------------------------

OpencodeCreationSourcing::OpencodeCreationSourcing(std::shared_ptr<opencode::OpenCodeConnection> connection,
                                                   std::shared_ptr<opencode::OpenCodeThreadCreation> creation)
    : connection_(std::move(connection)), creation_(std::move(creation)) {}

support::Task<connector::ThreadCatalogFactsWire> OpencodeCreationSourcing::catalog() {
  auto connection = connection_;
  const bool online = connection->state() == domain::ConnectionState::online;
  connector::ThreadCatalogFactsWire facts;
  facts.machines.push_back({"opencode-server", "OpenCode", online});
  facts.directories = co_await connection->creationDirectories();
  co_return facts;
}

support::Task<domain::HostCreationResult> OpencodeCreationSourcing::create(std::string operationID,
                                                                           domain::ThreadSelection selection) {
  auto creation = creation_;
  const std::optional<std::string> agent = connection_->takePendingCreateAgent();
  co_return co_await creation->create(std::move(operationID), std::move(selection), agent);
}

support::Task<domain::HostCreationResult> OpencodeCreationSourcing::lookup(std::string operationID,
                                                                           std::optional<std::string> remoteID) {
  auto creation = creation_;
  co_return co_await creation->lookup(std::move(operationID), std::move(remoteID));
}

support::Task<domain::ThreadCreationStatus> OpencodeCreationSourcing::creationStatus(std::string operationID) {
  auto creation = creation_;
  const std::optional<std::string> noRemote;
  const domain::HostCreationResult result = co_await creation->lookup(operationID, noRemote);
  co_return domain::ThreadCreationStatus::fromResult(std::move(operationID), result);
}

support::Task<domain::HostCreationCancellationResult> OpencodeCreationSourcing::cancel(std::string operationID,
                                                                                       std::optional<std::string> remoteID) {
  auto creation = creation_;
  co_return co_await creation->cancel(std::move(operationID), std::move(remoteID));
}

// --- Paseo ----------------------------------------------------------------------------------------------

namespace {

connector::CreationOption providerOption(const paseo::PaseoProviderOption& provider) {
  connector::CreationOption option;
  option.id = provider.id;
  option.title = provider.title;
  return option;
}

connector::CreationOption modelOption(const paseo::PaseoModelOption& model) {
  connector::CreationOption option;
  option.id = model.id;
  option.title = model.title;
  option.isDefault = model.isDefault;
  for (const auto& thinking : model.thinkingOptions) option.thinkingOptions.push_back(thinking.stop());
  return option;
}

paseo::PaseoRPCBudget rpcBudget(const connector::AuthorityAttemptBudget& budget) {
  return paseo::PaseoRPCBudget{budget.deadline, budget.isCancelled};
}

}  // namespace

support::Duration PaseoCreationSourcing::modelRefreshAttemptLimit() { return paseo::PaseoBridge::nonCreateSessionTimeout; }

PaseoCreationSourcing::PaseoCreationSourcing(std::shared_ptr<paseo::PaseoBridge> bridge) : bridge_(std::move(bridge)) {
  paseo::PaseoThreadCreation::Configuration configuration = bridge_->threadCreationConfiguration();
  configuration.projectResolver = [](const std::string&) { return std::optional<std::string>{}; };
  paseo::PaseoThreadCreation::withLocalGit(configuration);
  creation_ = std::make_shared<paseo::PaseoThreadCreation>(std::move(configuration));
}

PaseoCreationSourcing::~PaseoCreationSourcing() = default;

const void* PaseoCreationSourcing::providerNoticeSource() const { return bridge_.get(); }

support::Task<connector::ThreadCatalogFactsWire> PaseoCreationSourcing::catalog() {
  auto creation = creation_;
  const std::vector<domain::ThreadOption> options = co_await creation->projectCatalog();
  connector::ThreadCatalogFactsWire facts;
  std::vector<connector::ThreadCatalogFactsWire::DirectoryEntry> entries;
  for (const auto& option : options) {
    if (!option.detail) continue;
    facts.directories.push_back(*option.detail);
    if (!option.detail->empty()) entries.push_back({*option.detail, option.title, option.currentBranch});
  }
  std::sort(facts.directories.begin(), facts.directories.end());
  if (!entries.empty()) facts.directoryEntries = std::move(entries);
  facts.machines.push_back({"paseo-daemon", "Paseo", bridge_->state() == domain::ConnectionState::online});
  co_return facts;
}

support::Task<domain::HostCreationResult> PaseoCreationSourcing::create(std::string operationID,
                                                                        domain::ThreadSelection selection) {
  auto creation = creation_;
  domain::ThreadSelection resolved = co_await creation->withResolvedDefaults(std::move(selection));
  co_return co_await creation->create(std::move(operationID), std::move(resolved));
}

support::Task<domain::HostCreationResult> PaseoCreationSourcing::lookup(std::string operationID,
                                                                        std::optional<std::string> remoteID) {
  auto creation = creation_;
  co_return co_await creation->lookup(std::move(operationID), std::move(remoteID));
}

support::Task<domain::ThreadCreationStatus> PaseoCreationSourcing::creationStatus(std::string operationID) {
  auto creation = creation_;
  co_return co_await creation->creationStatus(std::move(operationID));
}

std::optional<support::AsyncStream<domain::ThreadCreationStatus>> PaseoCreationSourcing::watchCreationProgress(
    std::string operationID) {
  return bridge_->watchCreationProgress(operationID);
}

support::Task<connector::CreationConfigurationWire::Outcome> PaseoCreationSourcing::confirmCreationConfiguration(
    std::string operationID, std::string agentID, domain::ThreadSelection selection) {
  auto creation = creation_;
  const domain::ConversationKey key{bridge_->descriptor().id, std::move(agentID)};
  bool unverified = false;
  try {
    co_await creation->confirmCreationConfiguration(std::move(operationID), key, std::move(selection));
  } catch (const support::Error& error) {
    if (!error.is(domain::ThreadCreationError::unverifiedCapability)) throw;
    unverified = true;
  }
  co_return unverified ? connector::CreationConfigurationWire::Outcome::conflict
                       : connector::CreationConfigurationWire::Outcome::confirmed;
}

support::Task<domain::HostCreationCancellationResult> PaseoCreationSourcing::cancel(std::string operationID,
                                                                                    std::optional<std::string> remoteID) {
  auto creation = creation_;
  co_return co_await creation->cancel(std::move(operationID), std::move(remoteID));
}

support::Task<std::vector<connector::CreationOption>> PaseoCreationSourcing::providers() {
  auto creation = creation_;
  const std::optional<std::string> noDirectory;
  const auto providers = co_await creation->providers(noDirectory);
  std::vector<connector::CreationOption> rows;
  for (const auto& provider : providers) rows.push_back(providerOption(provider));
  co_return rows;
}

support::Task<std::vector<connector::CreationOption>> PaseoCreationSourcing::models(std::string provider,
                                                                                   std::optional<std::string> directory) {
  auto creation = creation_;
  const auto models = co_await creation->models(std::move(provider), std::move(directory));
  std::vector<connector::CreationOption> rows;
  for (const auto& model : models) rows.push_back(modelOption(model));
  co_return rows;
}

support::Task<connector::CreationOptionsAuthoritySnapshot> PaseoCreationSourcing::providerAuthority() {
  auto rows = co_await providers();
  co_return connector::CreationOptionsAuthoritySnapshot{std::move(rows), connector::CreationOptionsAuthority::unknown};
}

support::Task<connector::CreationOptionsAuthoritySnapshot> PaseoCreationSourcing::modelAuthority(
    std::string provider, std::optional<std::string> directory) {
  auto rows = co_await models(std::move(provider), std::move(directory));
  co_return connector::CreationOptionsAuthoritySnapshot{std::move(rows), connector::CreationOptionsAuthority::unknown};
}

support::Task<connector::CreationOptionsAuthoritySnapshot> PaseoCreationSourcing::refreshModelAuthority(
    std::string provider, std::string directory, connector::AuthorityAttemptBudget budget) {
  auto creation = creation_;
  const paseo::PaseoRPCBudget converted = rpcBudget(budget);
  const auto models = co_await creation->refreshModels(std::move(provider), std::move(directory), converted);
  connector::CreationOptionsAuthoritySnapshot snapshot;
  for (const auto& model : models) snapshot.rows.push_back(modelOption(model));
  snapshot.authority = connector::CreationOptionsAuthority::authoritative;
  co_return snapshot;
}

support::Task<connector::ProviderStatusSource> PaseoCreationSourcing::providerStatus(connector::ProviderStatusIntent intent,
                                                                                    connector::AuthorityAttemptBudget budget) {
  auto creation = creation_;
  const paseo::PaseoRPCBudget converted = rpcBudget(budget);
  const paseo::PaseoProviderReadIntent read = intent == connector::ProviderStatusIntent::refresh
                                                  ? paseo::PaseoProviderReadIntent::refresh
                                                  : paseo::PaseoProviderReadIntent::observe;
  const paseo::PaseoProviderSnapshot snapshot = co_await creation->providerSnapshot(read, converted);
  connector::ProviderStatusSource source;
  for (const auto& entry : snapshot.entries) {
    std::optional<std::string> failure;
    if (entry.failure) failure = std::string(support::rawValue(*entry.failure));
    source.entries.push_back({entry.id, entry.label.value_or(entry.id), entry.enabled,
                              std::string(support::rawValue(entry.status)), failure});
  }
  source.refreshAcknowledged = snapshot.refreshAcknowledged;
  source.refreshReadStartedAt = snapshot.refreshReadStartedAt;
  co_return source;
}

support::Task<std::vector<domain::ThreadOption>> PaseoCreationSourcing::draftApprovalModes(std::string provider,
                                                                                           std::string directory) {
  auto creation = creation_;
  co_return co_await creation->draftApprovalModes(std::move(provider), std::move(directory));
}

support::Task<domain::PaseoSessionModelWire::Response> PaseoCreationSourcing::sessionModelResponse(
    domain::PaseoSessionModelWire::Request request, std::function<bool()> authorized) {
  auto creation = creation_;
  co_return co_await creation->sessionModelResponse(std::move(request), std::move(authorized));
}

support::Task<domain::PaseoServiceTierWire::Response> PaseoCreationSourcing::serviceTierResponse(
    domain::PaseoServiceTierWire::Request request, std::function<bool()> authorized) {
  auto creation = creation_;
  co_return co_await creation->serviceTierResponse(std::move(request), std::move(authorized));
}

support::Task<std::string> PaseoCreationSourcing::validateProject(std::string name) {
  auto creation = creation_;
  co_return co_await creation->validateProject(std::move(name));
}

support::Task<std::string> PaseoCreationSourcing::createProject(std::string name,
                                                                std::optional<std::string> expectedDirectory,
                                                                std::function<bool()> authorized) {
  auto creation = creation_;
  co_return co_await creation->createProject(std::move(name), std::move(expectedDirectory), std::move(authorized));
}

bool PaseoCreationSourcing::versionAtLeast(std::string_view version, std::string_view floor) {
  // Compares like a numeric string comparison: runs of digits as numbers,
  // everything else character by character.
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < version.size() && j < floor.size()) {
    const bool digitA = std::isdigit(static_cast<unsigned char>(version[i])) != 0;
    const bool digitB = std::isdigit(static_cast<unsigned char>(floor[j])) != 0;
    if (digitA && digitB) {
      std::size_t ei = i;
      std::size_t ej = j;
      while (ei < version.size() && std::isdigit(static_cast<unsigned char>(version[ei]))) ++ei;
      while (ej < floor.size() && std::isdigit(static_cast<unsigned char>(floor[ej]))) ++ej;
      std::string_view a = version.substr(i, ei - i);
      std::string_view b = floor.substr(j, ej - j);
      while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
      while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
      if (a.size() != b.size()) return a.size() > b.size();
      if (a != b) return a > b;
      i = ei;
      j = ej;
      continue;
    }
    if (version[i] != floor[j]) return version[i] > floor[j];
    ++i;
    ++j;
  }
  return version.size() - i >= floor.size() - j;
}

bool PaseoCreationSourcing::supportsProjectCreation() const {
  const auto version = bridge_->serverVersion();
  return version && versionAtLeast(*version, projectCreationVersion);
}

}  // namespace varn::app
