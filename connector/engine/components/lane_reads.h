#pragma once
// Subsystem 21, the agent and model lane reads: the engine operations it
// defines that other parts of the engine call. Implemented by the lane
// (connector/lane/); tests fake it. The state-record sections it defines
// (`readyCreationSource`, `captureResolver`, `authorizeGitNotice`) are pure
// functions of the record, in connector/engine/engine_state.h.

#include <memory>
#include <optional>
#include <string>

#include "connector/engine/contracts/relay_transport.h"
#include "connector/transport/read_relay_v2.h"
#include "connector/model/ecosystem.h"
#include "domain/tolm_change.h"
#include "support/task.h"

namespace varn::connector {

class LaneReads {
 public:
  virtual ~LaneReads() = default;
  // One log record of a read relay ticket.
  virtual void logReadV2Ticket(const ReadRelayV2Ticket& ticket, std::string event, std::string outcome,
                               std::optional<std::string> noticeID) = 0;
  // Opens the ticket's data leg through the transport and serves reads on it
  // until it ends.
  virtual support::Task<void> connectReadRelayV2Data(ReadRelayV2Ticket ticket,
                                                     std::shared_ptr<RelayTransporting> transport,
                                                     std::shared_ptr<ReadRelayV2Connections> connections,
                                                     std::optional<std::string> noticeID) = 0;
  // Records the latest control state of a thread from a forwarded change.
  virtual void recordControlMirror(const domain::TolmChange& change, Ecosystem eco) = 0;
};

}  // namespace varn::connector
