#pragma once
// The agent and model lane reads: the engine operations they
// define that other parts of the engine call. Implemented by the lane
// (connector/lane/); tests fake it. The state-record sections it defines
// (`readyCreationSource`, `captureResolver`, `authorizeGitNotice`) are pure
// functions of the record, in connector/engine/engine_state.h.

#include <memory>
#include <optional>
#include <string>

#include "connector/engine/contracts/relay_transport.h"
#include "connector/engine/locked.h"
#include "connector/model/work_records.h"
#include "connector/scheduling/outbound_send_order.h"
#include "connector/transport/read_relay_v2.h"
#include "git/git_operation_registry.h"
#include "support/task.h"

namespace varn::connector {

// One served agent/model lane leg or read relay v2 data leg: the lane
// generation it was served under, its leg, the session it is bound to (none
// for the engine's own lane leg), its reply accounting and its own send order.
struct AgentModelAttachment {
  support::Uuid operationRouteID;  // where the lane's git operations report back
  std::uint64_t generation = 0;
  std::shared_ptr<RelayLeg> leg;
  std::optional<support::Uuid> connID;
  Locked<AgentModelAttachmentState> state;
  std::shared_ptr<OutboundSendOrder> writer;
};

class LaneReads {
 public:
  virtual ~LaneReads() = default;
  // Admits one frame received on a lane or data leg against the session's
  // read budget and dispatches the read.
  virtual support::Task<void> admitAgentModelRead(pairing::RelayFrameHeader header, support::Bytes payload,
                                                  std::shared_ptr<AgentModelAttachment> attachment) = 0;
  // One log record of a read relay ticket.
  virtual void logReadV2Ticket(const ReadRelayV2Ticket& ticket, std::string event, std::string outcome,
                               std::optional<std::string> noticeID) = 0;
  // Opens the ticket's data leg through the transport and serves reads on it
  // until it ends.
  virtual support::Task<void> connectReadRelayV2Data(ReadRelayV2Ticket ticket,
                                                     std::shared_ptr<RelayTransporting> transport,
                                                     std::shared_ptr<ReadRelayV2Connections> connections,
                                                     std::optional<std::string> noticeID) = 0;

  // --- git operations, shared with the HTTPS relay operations ---
  // The registry of git operations, which the lane holds: lane legs and
  // HTTPS uploads report into it, a closed lane leg detaches its route and a
  // revoked device's operations end.
  virtual const std::shared_ptr<git::GitOperationRegistry>& gitOperations() const = 0;
  // The work of one git facts operation: the git facts read of `data` for the
  // session (connID, generation), within `limit`, with what the operation knew
  // of the session (`force`, `readBudget`) standing in for a session no longer
  // registered; its answer cut into parts, or the failure. Nothing runs until
  // the registry calls it.
  virtual git::GitOperationRegistry::Work gitOperationWork(support::Bytes data, support::Uuid connID,
                                                           support::Uuid generation, support::Duration limit,
                                                           bool force, bool readBudget) = 0;
  // The record of a git operation request refused for its parameters.
  virtual void logOperationRejected(const support::Uuid& connID, const support::Uuid& requestID) = 0;
};

}  // namespace varn::connector
