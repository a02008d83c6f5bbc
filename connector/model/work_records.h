#pragma once
// Small records of work in flight, held by the engine's state record and
// loops: the waiters of one cancellation, a hold on retained bytes, how
// registering the HTTPS mailbox consumer ended, an agent/model lane
// attachment's reply slots, the peer path's missing-catalog error, and
// delivery-journal keys of answers given over the peer path. (A session's
// pending control re-projection is in connector/model/control_replay_work.h,
// the git notice scope and downlink trace in
// connector/model/git_notice_scope.h.)

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "connector/model/ecosystem.h"
#include "connector/model/git_notice_scope.h"
#include "domain/attention_fact.h"
#include "domain/thread_creation_status.h"
#include "support/enum_names.h"
#include "support/error.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::connector {

// The waiters of one creation cancellation in flight; finishing it calls each
// with the result. Shared by reference (the engine keeps a shared pointer per
// cancellation, behind its own lock).
struct CancelFan {
  using Deliver = std::function<support::Task<void>(domain::HostCreationCancellationResult)>;
  std::vector<Deliver> delivers;
};

// The inbound frame bytes one raw frame charged to the transport scheduler's
// retained-bytes budget, kept until the charge is released.
struct RawHold {
  std::int64_t bytes = 0;
};

// The outcome of registering the HTTPS relay mailbox consumer.
VARN_ENUM(HTTPConsumerRegistration, readScope, legacyTargets, legacyBatch, unavailable, stopped)

// --- agent/model lane reply slots --------------------------------------------------

// The reply accounting of one agent/model lane attachment, kept under the
// attachment's own lock.
struct AgentModelAttachmentState {
  static constexpr std::int64_t maximumReplies = 16;
  static constexpr std::int64_t maximumOperationReplies = 8;

  bool active = true;             // false once the leg's service ended: nothing is admitted
  std::int64_t replies = 0;       // ordinary slots in use (busy replies given one included)
  bool helloPending = false;      // the one hello slot is in use
  bool busyPending = false;       // the one overflow slot for a busy reply is in use
  std::int64_t operationReplies = 0;
  bool gitOperations = false;     // git operations were enabled by the leg's hello

  friend bool operator==(const AgentModelAttachmentState& a, const AgentModelAttachmentState& b);
};

VARN_ENUM(ReplyKind, ordinary, hello, busy, operation)

// The slot granted: an ordinary slot, the hello slot, the busy overflow slot or
// an operation slot; or refused because the attachment is inactive or full.
VARN_ENUM(ReplyAdmission, admitted, helloSlot, busySlot, operationSlot, inactive, full)

// Grants a slot of `kind`: ordinary while fewer than 16 are in use; hello
// while it is free; busy in a free ordinary slot, else in the overflow slot
// while it is free; operation while fewer than 8 are in use.
ReplyAdmission reserveReply(AgentModelAttachmentState& state, ReplyKind kind);

// Gives back a slot of the kind granted (a busy reply admitted into an
// ordinary slot is released as `ordinary`). Releasing what is not held
// changes nothing.
void releaseReply(AgentModelAttachmentState& state, ReplyKind kind);

// --- the peer path ------------------------------------------------------------------------

VARN_ENUM(IrohProjectCatalogError, irohProjectCatalogUnavailable)

// Thrown on the peer path when no project catalog is available, by the
// readers of the catalog itself, of home conversations, of creation samples
// and options, and of draft approval modes.
class IrohProjectCatalogUnavailable : public support::Error {
 public:
  IrohProjectCatalogUnavailable();
};

// Delivery-journal keys of answers given over the peer path. A key is a tag and
// length-prefixed parts: each part as its UTF-8 byte count in decimal, ":" and
// the part, with no separator between parts, so parts holding ":" stay
// unambiguous. "approval:" with the agent id, object id and generation of the
// reference's source id: approval:2:a15:req-71:g.
std::string irohApprovalJournalKey(const domain::AttentionSourceReference& reference);

// "question-fence:" with the journal key, the device id and the operation id
// (upper-case UUID text).
std::string irohQuestionFenceKey(std::string_view journalKey, std::string_view device,
                                 const support::Uuid& operationID);

}  // namespace varn::connector
