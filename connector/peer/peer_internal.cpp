#include "connector/peer/peer_internal.h"

#include <algorithm>

#include "domain/tolm_snapshot.h"
#include "store/tolm_store.h"
#include "support/error.h"
#include "support/utf8.h"

namespace varn::connector::peer_detail {

using domain::ReceiptState;

support::Bytes textBytes(std::string_view text) { return support::Bytes(text.begin(), text.end()); }

ReceiptState receiptOf(const support::Bytes& receipt) {
  const std::string text = support::sanitizeUtf8(std::string(receipt.begin(), receipt.end()));
  return support::enumFromRaw<ReceiptState>(text).value_or(ReceiptState::pending);
}

JournaledReceipt storedAs(ReceiptState state, bool rejected) {
  return JournaledReceipt{textBytes(support::rawValue(state)), rejected};
}

JournaledDelivery peerDelivery(support::Bytes lost, std::optional<std::string> fence) {
  JournaledDelivery delivery;
  delivery.operationFence = std::move(fence);
  delivery.unfinishedReceipt = std::move(lost);
  return delivery;
}

support::Bytes lostReceipt() { return storedAs(ReceiptState::expired).receipt; }

std::optional<JournaledReceipt> failureReceipt(const std::exception_ptr& failure, bool notAttachedRefuses,
                                               ReceiptState refusedAs) {
  if (support::isCancellation(failure)) return std::nullopt;
  try {
    std::rethrow_exception(failure);
  } catch (const support::Error& error) {
    if (error.is(store::TolmError::controlUnavailable) ||
        (notAttachedRefuses && error.is(store::TolmError::notAttached))) {
      return storedAs(refusedAs, refusedAs == ReceiptState::rejected);
    }
  } catch (...) {
    // Any other failure: expired below.
  }
  return storedAs(ReceiptState::expired, true);
}

ReceiptState answered(const JournaledOutcome& outcome) {
  if (std::holds_alternative<journaled::InFlight>(outcome)) return ReceiptState::pending;
  if (const auto* done = std::get_if<journaled::Completed>(&outcome)) return receiptOf(done->receipt);
  const auto& ran = std::get<journaled::Ran>(outcome);
  if (ran.finishError) std::rethrow_exception(ran.finishError);
  if (!ran.stored) return ReceiptState::pending;
  return receiptOf(ran.stored->receipt);
}

support::Task<std::optional<PendingApproval>> pendingApproval(const domain::AttentionSourceReference& source,
                                                     store::TolmStore& store) {
  if (source.id.kind != domain::AttentionKind::approval || source.id.generation.empty()) co_return std::nullopt;
  const domain::TolmSnapshot snapshot = co_await store.snapshot();
  const std::vector<domain::AttentionFact> facts = co_await store.attentionFacts();
  const auto request = std::find_if(snapshot.permissions.begin(), snapshot.permissions.end(), [&](const auto& p) {
    return p.id == source.id.objectID && p.agentID == source.id.key.agentID;
  });
  if (request == snapshot.permissions.end()) co_return std::nullopt;
  const auto fact = std::find_if(facts.begin(), facts.end(), [&](const domain::AttentionFact& f) {
    const domain::AttentionSourceID& id = f.source.id;
    return id.kind == domain::AttentionKind::approval && id.key.agentID == source.id.key.agentID &&
           id.objectID == source.id.objectID && id.generation == source.id.generation &&
           f.source.version.scope == source.version.scope && f.source.version.value == source.version.value &&
           f.validity == domain::AttentionFactValidity::current && !f.resolution;
  });
  if (fact == facts.end()) co_return std::nullopt;
  const bool current = co_await store.permissionIsCurrent(*request, fact->source.id.key, fact->source);
  if (!current) co_return std::nullopt;
  co_return PendingApproval{*request, fact->source};
}


}  // namespace varn::connector::peer_detail
