#pragma once
// Thread creation for the Paseo ecosystem, and the reads the new-thread form
// needs: one `PaseoThreadCreation` per Paseo daemon connection. It turns a
// device's selection into one create request to the daemon (checked first
// against the daemon's approval modes, models and service tiers and against
// the local git repository), remembers what it needs to find the created
// agent again, reads creation statuses, proves a created agent's
// configuration, lists projects, providers, models, approval modes and
// service tiers, creates project directories under ~/Projects, and reads and
// changes a running agent's session model and service tier.
//
// The object holds no socket and runs no process itself: the owner hands it
// closures over the daemon connection (the bridge's `sendSessionPayload`, in
// both forms) and over git (`withLocalGit` fills in the local git executor).
// Daemon replies are checked strictly: one that does not answer its own
// request is an error (`PaseoCreationError::malformedResponse`), never a
// partial answer.
// daemon's creation lifecycle when it announced support (the operation id as
// idempotency key), else the marker title from which a lost creation is found
// again by listing agents.
//
// Thread-safety: any task may call any operation at any time. One mutex
// guards the recorded operations and the project catalog's directories, held
// only around single reads and writes, never across a daemon call, a closure
// or a suspension. The closures are called from the calling task.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "bridges/paseo/sync/paseo_creation_lifecycle.h"
#include "bridges/paseo/wire/paseo_catalog.h"
#include "domain/host_protocols.h"
#include "domain/host_sources.h"
#include "domain/paseo_service_tier_wire.h"
#include "domain/thread_creation_availability.h"
#include "domain/paseo_session_model_wire.h"
#include "support/clock.h"
#include "support/json_fwd.h"

namespace varn::paseo {

// One session request to the daemon, answered with the reply payload that
// carries the same "requestId".
using PaseoDaemonRPC = std::function<support::Task<support::Json>(support::Json request)>;
// The same within a read budget.
using PaseoBudgetedDaemonRPC = std::function<support::Task<support::Json>(support::Json request, PaseoRPCBudget budget)>;

class PaseoThreadCreation final : public domain::ThreadCreationSource, public domain::SessionModelSource {
 public:
  // Whether a branch of that name exists in the repository at the directory.
  using BranchNameConflictCheck = std::function<support::Task<bool>(std::string directory, std::string branch)>;
  // Whether the ref exists in the repository at the directory.
  using StartRefExists = std::function<support::Task<bool>(std::string directory, std::string ref)>;
  // Makes the created worktree `directory` (of the main repository
  // `mainDirectory`, now on `currentBranch`) carry `branch`; throws when it cannot.
  using ConfirmWorktreeBranch = std::function<support::Task<void>(std::string directory, std::string mainDirectory,
                                                                  std::string currentBranch, std::string branch)>;
  // A project's directory by its id; none (or empty) leaves it to the catalog.
  using ProjectResolver = std::function<std::optional<std::string>(const std::string& projectID)>;

  struct Configuration {
    std::string hostID;
    PaseoDaemonRPC daemonRPC;
    PaseoBudgetedDaemonRPC budgetedDaemonRPC;  // empty: budgeted reads fail with malformedResponse
    std::shared_ptr<PaseoCreationLifecycle> lifecycle;
    BranchNameConflictCheck branchNameConflictCheck;  // empty: not checked
    StartRefExists startRefExists;                    // empty: not checked
    ConfirmWorktreeBranch confirmWorktreeBranch;      // empty: the daemon renames
    ProjectResolver projectResolver;                  // empty: answers none
    std::shared_ptr<support::Clock> clock;            // null: the system clock
    // Where ~/Projects lies: the home directory; empty: $HOME, else the
    // password database's entry of the current user.
    std::string homeDirectory;
  };

  // The git checks and the worktree rename over the local git program
  // (/usr/bin/git); each run may touch only the directories it names.
  static void withLocalGit(Configuration& configuration);

  explicit PaseoThreadCreation(Configuration configuration);

  // What the daemon answers to a set-model request.
  struct SetModelConfirmation {
    bool accepted = false;
    std::optional<std::string> errorMessage;
    friend bool operator==(const SetModelConfirmation&, const SetModelConfirmation&) = default;
  };

  // --- ThreadCreationSource ---
  bool requiresConfigurationConfirmation(const domain::ThreadSelection& selection) const override;
  support::Task<void> confirmCreationConfiguration(std::string operationID, domain::ConversationKey key,
                                                   domain::ThreadSelection selection) override;
  support::Task<domain::HostCreationResult> create(std::string operationID, domain::ThreadSelection selection) override;
  support::Task<domain::ThreadCreationStatus> creationStatus(std::string operationID) override;
  support::Task<domain::HostCreationResult> lookup(std::string operationID, std::optional<std::string> remoteID) override;
  support::Task<domain::HostCreationCancellationResult> cancel(std::string operationID,
                                                               std::optional<std::string> remoteID) override;
  support::Task<domain::HostCreationResult> resumePartial(std::string operationID, std::string resourceID,
                                                          domain::ThreadSelection selection) override;

  // --- SessionModelSource ---
  support::Task<domain::ModelChangeResult> setModel(domain::ConversationKey key, std::string modelID,
                                                    std::string operationID) override;
  support::Task<domain::ModelChangeResult> lookupModelChange(domain::ConversationKey key,
                                                             std::string operationID) override;
  bool confirmsViaTurnReport() const override { return false; }

  // --- creation ---
  // The selection with a model filled in (the default model option, else the first).
  support::Task<domain::ThreadSelection> withResolvedDefaults(domain::ThreadSelection selection);
  static support::Json buildCreateRequest(const std::string& requestID, const std::string& operationID,
                                          const std::string& provider, const std::string& model, const std::string& cwd,
                                          const std::optional<std::string>& worktreeBranch,
                                          const std::optional<std::string>& baseRef,
                                          std::optional<domain::SessionServiceTier> serviceTier,
                                          const std::optional<std::string>& thinkingOptionID);
  // "varn-" and 24 lowercase hex digits of the operation id's SHA-256.
  static std::string defaultWorktreeBranch(std::string_view operationID);
  domain::HostCreationResult mapCreateResponse(const support::Json& reply, const std::string& requestID) const;
  // The working directory of the created agent that a legacy create reply
  // names (its "agent" echoing `agentID`, an absolute "cwd" without NUL);
  // none otherwise.
  static std::optional<std::string> acceptedWorktreeCwd(const support::Json& reply, const std::string& agentID);
  static domain::HostCreationResult creationResult(const domain::ThreadCreationStatus& status);

  // --- project catalog ---
  support::Task<std::vector<domain::ThreadOption>> projectCatalog();
  support::Task<std::map<domain::ThreadField, std::vector<domain::ThreadOption>>> catalog(domain::ThreadSelection selection);
  static std::optional<std::string> currentBranch(const support::Json& workspace);
  std::optional<std::string> resolvedCwd(const std::string& projectID) const;
  std::set<std::string> cachedCatalogDirectories() const;

  // --- provider reads ---
  support::Task<std::vector<PaseoProviderOption>> providers(std::optional<std::string> directory);
  support::Task<PaseoProviderSnapshot> providerSnapshot(PaseoProviderReadIntent intent, PaseoRPCBudget budget);
  support::Task<std::vector<PaseoModelOption>> models(std::string provider, std::optional<std::string> directory);

  // --- approval modes, service tiers, agent reads ---
  support::Task<std::vector<domain::ThreadOption>> draftApprovalModes(std::string provider, std::string directory);
  support::Task<std::optional<PaseoServiceTiers>> serviceTiers(std::string directory, std::string provider,
                                                               std::string model);
  support::Task<std::optional<PaseoServiceTiers>> serviceTiersOfAgent(std::string agentID,
                                                                      std::optional<std::string> expectedModel);
  support::Task<support::Json> fetchAgent(std::string agentID);
  support::Task<std::vector<PaseoModelOption>> refreshModels(std::string provider, std::string directory,
                                                             PaseoRPCBudget budget);

  // --- session model and service tier ---
  support::Task<domain::PaseoSessionModelWire::Response> sessionModelResponse(
      domain::PaseoSessionModelWire::Request request, domain::AuthorizationCheck authorized);
  support::Task<domain::PaseoServiceTierWire::Response> serviceTierResponse(domain::PaseoServiceTierWire::Request request,
                                                                            domain::AuthorizationCheck authorized);
  support::Task<SetModelConfirmation> setAgentModel(std::string agentId, std::optional<std::string> modelId,
                                                    bool requireAgentEcho, std::optional<std::string> thinkingOptionID);
  support::Task<bool> setServiceTier(domain::SessionServiceTier tier, std::string agentID);
  static support::Json buildSetModelRequest(const std::string& requestID, const std::string& agentId,
                                            const std::optional<std::string>& modelID);
  static SetModelConfirmation mapSetModelResponse(const support::Json& reply, const std::string& requestID);

  // --- project directories under ~/Projects ---
  support::Task<std::string> validateProject(std::string name);
  support::Task<std::string> createProject(std::string name, std::optional<std::string> expectedDirectory,
                                           domain::AuthorizationCheck authorized);
  struct ProjectDestination {
    std::filesystem::path directory;
    bool parentExists = false;
  };
  static ProjectDestination projectDestination(const std::string& name, const std::filesystem::path& home);

  // --- confirmation helpers ---
  // An absolute path without NUL, with "." and ".." removed (links kept); none otherwise.
  static std::optional<std::string> confirmationPath(const support::Json* value);

 private:
  struct LegacyWorktreePending {
    std::string requestID;
  };
  struct LegacyWorktreeAccepted {
    std::string agentID;
  };
  struct OperationLookup {
    std::string cwd;
    std::optional<std::variant<LegacyWorktreePending, LegacyWorktreeAccepted>> worktree;
  };

  bool usesLifecycle() const;
  support::Task<support::Json> sendProviderRead(support::Json request, PaseoRPCBudget budget);
  support::Task<void> refreshProviderSnapshot(support::Json request, PaseoRPCBudget budget);
  support::Task<std::vector<PaseoProviderOption>> readProviderOptions(std::optional<std::string> directory);
  support::Task<std::string> createdAgentCwd(std::string operationID, std::string agentID, bool requireMarker);
  void recordAcceptedWorktree(const support::Json& reply, const std::string& operationID, const std::string& requestID,
                              const std::string& agentID);
  std::filesystem::path home() const;

  const Configuration configuration_;
  const std::shared_ptr<support::Clock> clock_;

  mutable std::mutex mutex_;  // guards everything below
  std::map<std::string, OperationLookup> operationLookups_;
  std::map<std::string, std::string> catalogDirectories_;
  std::uint64_t catalogReadRevision_ = 0;
  std::uint64_t publishedCatalogRevision_ = 0;
};

}  // namespace varn::paseo
