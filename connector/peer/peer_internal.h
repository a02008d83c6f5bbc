#pragma once
// What the peer operations' sources share: how a write's outcome is stored
// in the delivery journal and read back, and the pending approval lookup. Private to the folder.

#include <exception>
#include <optional>
#include <string_view>

#include "connector/scheduling/journaled_execution.h"
#include "domain/attention_fact.h"
#include "domain/domain_command.h"
#include "domain/permission_request.h"
#include "support/bytes.h"
#include "support/task.h"

namespace varn::store {
class TolmStore;
}

namespace varn::connector::peer_detail {

support::Bytes textBytes(std::string_view text);

// The state a stored receipt names (invalid UTF-8 replaced); pending for text
// that names none.
domain::ReceiptState receiptOf(const support::Bytes& receipt);

// A state stored as its raw value.
JournaledReceipt storedAs(domain::ReceiptState state, bool rejected = false);

// How a peer write meets the journal: a fresh ticket, the operation's fence
// when it has one, and `lost` for an entry left open by an attempt that
// cannot finish (the phone went away, the Mac quit or crashed between begin
// and finish). Such an attempt may have reached the agent, so the entry is
// closed with `lost`, which every repeat then answers, and never run again.
JournaledDelivery peerDelivery(support::Bytes lost, std::optional<std::string> fence = std::nullopt);

// The receipt of a write whose outcome was lost: "expired", not marked rejected.
support::Bytes lostReceipt();

// What a failed write is stored as. A cancellation leaves the outcome
// unknown: nothing (the entry stays open, and is closed as lost once it
// cannot finish). A
// `TolmError` of a case in `refusals` is stored as `refusedAs` (marked
// rejected when that is rejected). Any other failure did not reach the
// agent: "expired", marked rejected so that a repeat may run again, as the
// data road stores a failed command.
std::optional<JournaledReceipt> failureReceipt(const std::exception_ptr& failure, bool notAttachedRefuses,
                                               domain::ReceiptState refusedAs);

// The state a journaled write answers: pending in flight or when its outcome
// is unknown, the stored one otherwise; a failed finish is thrown.
domain::ReceiptState answered(const JournaledOutcome& outcome);

struct PendingApproval {
  domain::PermissionRequest request;
  domain::AttentionSourceReference source;
};

// The pending approval `source` names, while the store regards it as
// pending and current.
support::Task<std::optional<PendingApproval>> pendingApproval(const domain::AttentionSourceReference& source,
                                                              store::TolmStore& store);

}  // namespace varn::connector::peer_detail
