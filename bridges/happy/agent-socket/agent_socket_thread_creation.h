#pragma once
// New threads (agents) on the local Happy agent daemon: plain agent creation
// in an existing workspace of the daemon, and the catalog of what a new
// thread can start in (the active workspaces, the default mode and the
// models). No worktrees, branch set-up, idempotent starts or cancellation:
// those requirements answer with fixed values that say so.
//
// No mutable state; calls may overlap freely.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridges/happy/agent-socket/agent_records.h"
#include "domain/host_sources.h"
#include "domain/thread_creation_status.h"
#include "domain/thread_selection.h"

namespace varn::happy {

class AgentSocketBridge;

class AgentSocketThreadCreation final : public domain::ThreadCreationSource {
 public:
  struct Catalog {
    std::vector<AgentWorkspace> workspaces;  // the active ones, in snapshot order
    std::optional<AgentMode> defaults;
    std::vector<AgentModelEntry> models;
    friend bool operator==(const Catalog&, const Catalog&);
  };

  AgentSocketThreadCreation(std::shared_ptr<AgentSocketBridge> bridge, std::string hostID);

  // The snapshot and the configuration, requested at once; nothing is cached.
  support::Task<Catalog> catalog();

  // Local mode in the selection's project (the daemon workspace): the new
  // agent's key. Worktree mode fails with `ThreadCreationError::unsupported`,
  // a missing or empty project with `invalidSelection`; a daemon refusal with
  // a 4xx status is the result `failed` with "daemon-http-<status>".
  support::Task<domain::HostCreationResult> create(std::string operationID, domain::ThreadSelection selection) override;
  support::Task<domain::HostCreationResult> lookup(std::string operationID,
                                                   std::optional<std::string> remoteID) override;
  support::Task<domain::HostCreationCancellationResult> cancel(std::string operationID,
                                                               std::optional<std::string> remoteID) override;
  support::Task<domain::HostCreationResult> resumePartial(std::string operationID, std::string resourceID,
                                                          domain::ThreadSelection selection) override;

 private:
  std::shared_ptr<AgentSocketBridge> bridge_;
  std::string hostID_;
};

}  // namespace varn::happy
