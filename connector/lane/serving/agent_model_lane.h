#pragma once
// The engine's agent/model lane: what it does with every frame a served lane
// leg or read relay v2 data leg receives, the data legs of read relay v2
// tickets, and the lane's git operations.
//
// Admission of one frame (`admitAgentModelRead`), in order: the frame's header
// and size, the session and its lane key (a session reading over read relay
// v2 only on its data leg, every other session only on the primary lane), the
// sealed payload, the request's class (a business operation command, the lane
// hello, the read-budget request, or one of the four reads with a positive
// "remainingMs"), then in one engine-state section the session incarnation,
// the lane sequence (only an accepted frame moves it), the session's lane
// capabilities and handshake. A refused frame gets no answer; on a data leg it
// is logged ("readV2FrameRejected") with its reason.
//
// - The hello is answered with the read-budget document (business operations
//   offered only on a data leg that asks for them).
// - The budget request, once per session, is answered on a task of its own
//   after the session's handshake completed (within 12 s).
// - A command goes to git operation admission and the engine's
//   `GitOperationRegistry`, whose events come back over this leg.
// - A read is admitted against the engine-wide lane caps (two project reads,
//   two other reads) and the leg's 16 outstanding replies, else answered busy;
//   its budget is the smaller of its "remainingMs" and its class budget in the
//   engine's read-budget snapshot (ten minutes when unset). It runs on a task
//   of its own: the handshake wait, then its handler, then the cap unit it took
//   is given back, whatever happened.
//
// Implements the engine's `LaneReads`; one per engine, built over the core
// with the four read handlers. Never throws.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "connector/engine/components/lane_reads.h"
#include "connector/lane/reads/catalog_reads.h"
#include "connector/lane/reads/git_facts_read.h"
#include "connector/lane/reads/options_read_requests.h"
#include "support/task.h"

namespace varn::connector {

class LaneEngine;
class LaneReadBudget;
class PairingBook;

// Serves one git facts read, from any of its roads; never throws.
using GitFactsReader = std::function<support::Task<void>(GitFactsRead)>;

struct LaneReadHandlers {
  std::shared_ptr<const CatalogReads> catalog;
  std::shared_ptr<const OptionsReadRequests> options;
  GitFactsReader gitFacts;
};

class AgentModelLane final : public LaneReads {
 public:
  // Makes the lane's git operation registry on the engine's executor and
  // clock. The engine's lane face outlives the lane.
  AgentModelLane(LaneEngine& engine, LaneReadBudget& budget, PairingBook& book, LaneReadHandlers handlers);

  const std::shared_ptr<git::GitOperationRegistry>& gitOperations() const override { return gitOperations_; }

  support::Task<void> admitAgentModelRead(pairing::RelayFrameHeader header, support::Bytes payload,
                                          std::shared_ptr<AgentModelAttachment> attachment) override;
  // "read-v2 data connection lifecycle" ("relay.connection"): the ticket's
  // legs, the outcome, the system uptime and the notice id when there is one.
  void logReadV2Ticket(const ReadRelayV2Ticket& ticket, std::string event, std::string outcome,
                       std::optional<std::string> noticeID) override;
  // Opens the ticket's data leg for a session that reads over read relay v2,
  // confirms the ticket is still current, and serves the leg until it ends.
  support::Task<void> connectReadRelayV2Data(ReadRelayV2Ticket ticket, std::shared_ptr<RelayTransporting> transport,
                                             std::shared_ptr<ReadRelayV2Connections> connections,
                                             std::optional<std::string> noticeID) override;
  git::GitOperationRegistry::Work gitOperationWork(support::Bytes data, support::Uuid connID,
                                                   support::Uuid generation, support::Duration limit, bool force,
                                                   bool readBudget) override;
  // "invalid git operation parameters" ("gitOperationRejected").
  void logOperationRejected(const support::Uuid& connID, const support::Uuid& requestID) override;

  // "read-v2 frame rejected" with the reason; nothing for the primary lane.
  void logReadV2Rejection(const pairing::RelayFrameHeader& header, const AgentModelAttachment& attachment,
                          std::string_view reason) const;
  // One business operation command of the session (connID, generation) on the
  // attachment's leg: validated and handed to the engine's git operation
  // registry with its work and a route back over the lane.
  support::Task<void> admitGitOperation(pairing::BusinessOperationWire::Command command, support::Uuid connID,
                                        support::Uuid generation, std::shared_ptr<AgentModelAttachment> attachment);

 private:
  struct Admitted;

  support::Task<void> answerHello(std::shared_ptr<const Admitted> frame);
  void startBudgetReply(std::shared_ptr<const Admitted> frame);
  support::Task<void> admitRead(std::shared_ptr<const Admitted> frame);
  support::Task<void> runRead(std::shared_ptr<const Admitted> frame, AgentModelReply reply,
                              std::optional<std::uint64_t> noticeOrder, support::Instant cutoff);

  LaneEngine& engine_;
  LaneReadBudget& budget_;
  PairingBook& book_;
  LaneReadHandlers handlers_;
  const std::shared_ptr<git::GitOperationRegistry> gitOperations_;
};

}  // namespace varn::connector
