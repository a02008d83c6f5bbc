#pragma once
// The thread creation of a Happy host: a new agent session started on one
// of the account's machines by the machine RPC "spawn-happy-session", after
// the machine's worktree creation support has prepared its directory.
//
//   request  {"type":"spawn-in-directory","directory":...,"approvedNewDirectoryCreation":false,
//             "agent":<provider>,"modelMode":<model>[,"clientRequestId":<operation id>]}
//   answer   {"type":"success","sessionId":...} | {"type":"pending"[,"clientRequestId":...]}
//            | {"type":"requestToApproveDirectoryCreation"} | {"type":"error"}
//
// "clientRequestId" is sent only for the provider "rig", whose spawns may be
// asked again: a pending answer is remembered and `creationStatus` sends the
// identical request bytes again to learn the outcome.
//
// Results and failures: a selection without machine, project (resolving to a
// directory), provider or model throws `ThreadCreationError::invalidSelection`;
// worktree mode on a machine without git support `unsupported`; a setup
// failure of the preparation is a `failed` result with its code, a
// `ThreadCreationError` of it is thrown as it is; an unreadable answer throws
// `HappyThreadCreationError::malformedResponse`; errors of the machine RPC
// pass unchanged. Every step writes a "creation_step" or "creation_terminal"
// line (category "bridge.happy").
//
// Memory: the providers of created sessions and the spawn records of "rig"
// keep at most `kMaxRecords` entries each, the oldest going first (a session
// whose provider was forgotten is treated as one this host did not create).
//
// Thread-safety: any member from any task; one mutex guards the maps, taken
// for short sections, never across an await or while a closure runs.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bridges/happy/bridge/happy_machine_rpc.h"
#include "bridges/happy/bridge/happy_worktree_creation_support.h"
#include "domain/host_sources.h"
#include "support/json_fwd.h"

namespace varn::happy {

VARN_ENUM(HappyThreadCreationError, malformedResponse)

class HappyThreadCreation final : public domain::ThreadCreationSource {
 public:
  using DirectoryResolver = std::function<std::optional<std::string>(const std::string& projectID)>;
  using CreationSupportFactory =
      std::function<std::shared_ptr<HappyWorktreeCreationSupport>(const std::string& machineID)>;

  static constexpr std::string_view kSpawnMethod = "spawn-happy-session";
  static constexpr std::string_view kRigProvider = "rig";
  static constexpr std::size_t kMaxRecords = 1024;

  HappyThreadCreation(std::string hostID, HappyMachineRPC machineRPC, DirectoryResolver directoryResolver,
                      CreationSupportFactory creationSupport);

  support::Task<domain::HostCreationResult> create(std::string operationID, domain::ThreadSelection selection) override;
  support::Task<domain::ThreadCreationStatus> creationStatus(std::string operationID) override;
  support::Task<domain::HostCreationResult> lookup(std::string operationID,
                                                   std::optional<std::string> remoteID) override;
  support::Task<domain::HostCreationCancellationResult> cancel(std::string operationID,
                                                               std::optional<std::string> remoteID) override;
  support::Task<domain::HostCreationResult> resumePartial(std::string operationID, std::string resourceID,
                                                          domain::ThreadSelection selection) override;

  std::optional<std::string> provider(const std::string& sessionID) const;
  void seedProvider(const std::string& sessionID, const std::string& providerID);
  static bool supportsImages(const std::optional<std::string>& provider);

  static support::Json buildSpawnRequest(const std::string& directory, const std::string& provider,
                                         const std::string& model);
  static domain::HostCreationResult mapSpawnResponse(support::ByteView answer);

  std::size_t recordCount() const;

 private:
  struct PendingRigSpawn {
    std::string machineID;
    support::Bytes payload;
    std::string provider;
  };
  template <class V>
  struct BoundedMap {
    std::map<std::string, V> values;
    std::deque<std::string> order;  // oldest first
    void put(const std::string& key, V value);
    void erase(const std::string& key);
  };

  void rememberRigResultLocked(const std::string& operationID, const domain::HostCreationResult& result,
                               PendingRigSpawn pending);

  const std::string hostID_;
  const HappyMachineRPC machineRPC_;
  const DirectoryResolver directoryResolver_;
  const CreationSupportFactory creationSupport_;
  mutable std::mutex mutex_;  // guards the three maps
  BoundedMap<std::string> providersBySession_;
  BoundedMap<PendingRigSpawn> pendingRigSpawns_;
  BoundedMap<domain::ThreadCreationStatus> finishedRigSpawns_;
};

}  // namespace varn::happy
