#pragma once
// The Paseo sync state of one bridge: the sync model (paseo_sync_model.h) run
// on an actor's strand, so that message translation, request parking and
// epoch changes never interleave. The bridge hands it every decoded inbound
// session message in arrival order and publishes the returned events in
// order; it parks every typed request's waiter here before sending, and fails
// them all when the link goes.
//
// Every operation hops onto the strand and is awaited by its caller; waiters
// are resumed from the strand. Create with `std::make_shared`; the clock must
// outlive the state.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridges/paseo/sync/paseo_sync_model.h"
#include "support/actor.h"

namespace varn::paseo {

class PaseoSyncState final : public support::Actor {
 public:
  PaseoSyncState(const support::Executor& executor, std::string hostID, const domain::SyncBudgetPolicy& budget,
                 support::Clock& clock);

  support::Task<void> registerRequest(std::string requestId, PaseoSessionWaiter waiter, bool projectDirectory);
  support::Task<void> fulfill(std::string requestId, PaseoInboundSession message);
  support::Task<void> abandon(std::string requestId);
  support::Task<void> failAllPending(std::exception_ptr error);
  support::Task<void> notePagedDirectoryRead(std::string requestId);
  support::Task<void> forgetPagedDirectoryRead(std::string requestId);
  // Typed requests waiting for their reply (for inspection).
  support::Task<std::size_t> pendingRequestCount();
  support::Task<std::vector<domain::SyncEvent>> translate(PaseoInboundSession message,
                                                          std::optional<std::int64_t> sourceConnection);
  support::Task<std::optional<std::string>> beginProviderSubagentLookup(std::string agentID, std::string epoch,
                                                                        std::int64_t connection);

  support::Task<std::optional<std::string>> epoch(std::string agentID);
  support::Task<std::optional<PaseoAgentEntry>> latestAgent(std::string agentID);
  // The daemon id of the agent's running turn and its transcript turn id.
  struct LiveTurn {
    std::string providerID;
    std::string identity;
  };
  support::Task<std::optional<LiveTurn>> liveTurn(std::string agentID);
  support::Task<std::optional<domain::PermissionRequest>> permission(std::string requestID);
  support::Task<domain::TolmSnapshot> buildSnapshot(std::vector<PaseoAgentEntry> entries, domain::TextSet messagesCoverage,
                                                    bool updatePermissions);
  support::Task<std::vector<domain::ChatMessage>> repairHistoryFileDenials(std::string agentID, PaseoTimelinePage page,
                                                                           std::vector<domain::ChatMessage> messages,
                                                                           std::int64_t connection,
                                                                           std::optional<std::string> continuedCursor,
                                                                           std::optional<std::string> nextCursor);
  support::Task<void> discardHistoryFileDenials(std::string agentID, std::int64_t connection);

 private:
  PaseoSyncModel model_;  // strand only
};

}  // namespace varn::paseo
