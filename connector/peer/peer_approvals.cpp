// Approvals and questions for peer devices: a permission request is named by
// the attention source the conversation store tracks it under and answered
// only while the store holds it pending and current; every answer to one
// request shares one journal key, so it reaches the agent at most once.
#include "connector/engine/bridge_tunnel.h"
#include "connector/engine/host_bridging.h"
#include "connector/model/work_records.h"
#include "connector/peer/peer_internal.h"
#include "connector/peer/peer_operations.h"
#include "connector/scheduling/journal_files.h"
#include "connector/scheduling/journaled_execution.h"
#include "connector/scheduling/message_delivery_journal.h"
#include "crypto/key_agreement.h"
#include "domain/host_protocols.h"
#include "domain/tolm_snapshot.h"
#include "store/tolm_store.h"
#include "support/base64.h"
#include "support/json_codec.h"
#include "support/json_library.h"
#include "support/utf8.h"

namespace varn::connector {

using domain::ReceiptState;
using support::Task;
using namespace peer_detail;


// The qualified name picks the namespace's function; unqualified, the call would find this member
// and recurse.
std::string PeerOperations::irohApprovalJournalKey(const domain::AttentionSourceReference& source) {
  return connector::irohApprovalJournalKey(source);
}

// Built from the request's approval key plus the device and operation, so a fence names one
// attempt to answer while the approval key names the request itself.
std::string PeerOperations::irohQuestionFenceKey(const std::string& approvalKey, std::string_view device,
                                                 const support::Uuid& operationID) {
  return connector::irohQuestionFenceKey(approvalKey, device, operationID);
}

// Collects bridge, tunnel and timeline store together, so that one operation works with a matching
// set and keeps the bridge alive while it is suspended. A missing bridge, one without plan mode,
// no tunnel, a stopped tunnel and a tunnel without a store all end in no value.
std::optional<PeerOperations::TunnelEntry> PeerOperations::paseoTunnel() const {
  TunnelEntry entry;
  entry.bridge = needs_.bridge(Ecosystem::paseo);
  // The cast of a null bridge gives null, so an absent bridge needs no check of its own.
  auto* planBridge = dynamic_cast<PaseoPlanModeBridging*>(entry.bridge.get());
  if (planBridge) entry.tunnel = planBridge->paseoPlanModeTunnel();
  if (entry.tunnel && !entry.tunnel->isStopped()) entry.store = entry.tunnel->timelineStore();
  if (!entry.store) return std::nullopt;
  return entry;
}

// The common precondition of the three operations below: it throws `controlUnavailable` before
// anything is looked up. Its journal check is what lets them dereference `needs_.journal` later.
PeerOperations::TunnelEntry PeerOperations::approvalEntry() const {
  if (!needs_.journal) support::raise(store::TolmError::controlUnavailable, "no delivery journal");
  std::optional<TunnelEntry> entry = paseoTunnel();
  if (!entry) support::raise(store::TolmError::controlUnavailable, "no Paseo tunnel with a store");
  return std::move(*entry);
}

// Compares by identity: a new bridge or tunnel for the same host does not count as the entry the
// request was looked up in.
bool PeerOperations::stillEntry(const TunnelEntry& entry) const {
  const std::shared_ptr<HostBridging> bridge = needs_.bridge(Ecosystem::paseo);
  auto* planBridge = dynamic_cast<PaseoPlanModeBridging*>(bridge.get());
  return bridge == entry.bridge && planBridge && planBridge->paseoPlanModeTunnel() == entry.tunnel;
}

// Looks the request up in the store, finds the chosen action in it, then hands the journal a
// function that sends the answer. A request no longer pending, or an action it does not offer, is
// `stale` and never reaches the journal.
Task<ReceiptState> PeerOperations::respondToIrohApproval(domain::AttentionSourceReference source,
                                                         std::string actionID) {
  // `entry`, `pending` and `action` live in this coroutine's frame, and `answer` refers to them.
  // That holds because the journal call is awaited here; running `answer` after this coroutine
  // ends would leave the references dangling.
  const TunnelEntry entry = approvalEntry();
  const std::optional<PendingApproval> pending = co_await pendingApproval(source, *entry.store);
  if (!pending) co_return ReceiptState::stale;
  const auto action = std::find_if(pending->request.actions.begin(), pending->request.actions.end(),
                                   [&](const domain::PermissionAction& a) { return a.id == actionID; });
  if (action == pending->request.actions.end()) co_return ReceiptState::stale;
  // The text behind the digest names the action and the source's version, for example
  // ["allow","s","3"]. The journal key comes from the source alone, so two different actions on
  // one request meet under the same key with different digests.
  const std::string text = support::writeJson(
      support::Json::array({actionID, source.version.scope, std::to_string(source.version.value)}));
  const std::function<Task<std::optional<JournaledReceipt>>()> answer =
      [this, &entry, &pending, &action]() -> Task<std::optional<JournaledReceipt>> {
    // The bridge or its tunnel may have been replaced while the journal answered.
    if (!stillEntry(entry)) co_return storedAs(ReceiptState::stale);
    // An exception is held here and turned into a receipt by `failureReceipt` below, so a stopped
    // tunnel, an offline host, a cancellation and a failed send all take one path.
    std::optional<domain::CommandReceipt> receipt;
    std::exception_ptr failure;
    try {
      if (entry.tunnel->isStopped()) support::raise(store::TolmError::controlUnavailable, "tunnel stopped");
      if (entry.tunnel->connection()->state() != domain::ConnectionState::online) {
        support::raise(store::TolmError::controlUnavailable, "the Paseo host is not online");
      }
      // The last cancellation check before the tunnel is called.
      co_await support::checkCancellation();
      receipt = co_await entry.tunnel->respondToApproval(pending->request, pending->source, *action);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) co_return failureReceipt(failure, true, ReceiptState::stale);
    co_return storedAs(receipt->state);
  };
  support::Bytes digest = crypto::sha256(textBytes(text));
  const JournaledOutcome outcome = co_await runOnceUnderJournal(*needs_.journal, irohApprovalJournalKey(source),
                                                                std::move(digest), peerDelivery(lostReceipt()), answer);
  co_return answered(outcome);
}

// Like the approval, with the selections checked against the questions first. A request that is
// gone or is no question is `stale`; one without questions, or selections that do not fit them, is
// `rejected`. None of these touches the journal.
Task<ReceiptState> PeerOperations::respondToIrohQuestion(domain::AttentionSourceReference source,
                                                         support::Uuid operationID,
                                                         std::map<std::string, std::vector<std::string>> selections,
                                                         std::string device) {
  const TunnelEntry entry = approvalEntry();
  const std::optional<PendingApproval> pending = co_await pendingApproval(source, *entry.store);
  if (!pending || pending->request.kind != domain::PermissionKind::question) co_return ReceiptState::stale;
  if (!pending->request.questions) co_return ReceiptState::rejected;
  const domain::TextMap<std::vector<std::string>> asked(selections.begin(), selections.end());
  if (!domain::PermissionQuestion::providerAnswers(*pending->request.questions, asked, pending->request.questionSkip)) {
    co_return ReceiptState::rejected;
  }
  // The source stored with the pending request is used here and for the key, not the one the
  // caller passed in.
  const std::string sourceJSON = support::writeJson(support::encodeJson(pending->source));
  const std::string selectionsJSON = support::writeJson(support::encodeJson(selections));
  // Device and operation are part of the digest, so the same selections sent by another device or
  // under a new operation give a different one. The selections sit in a sorted map, so the order
  // in which they arrived does not matter.
  const std::string text = support::writeJson(support::Json::array(
      {support::base64Encode(device), support::base64Encode(operationID.text()), support::base64Encode(sourceJSON),
       support::base64Encode(selectionsJSON)}));
  const std::string key = irohApprovalJournalKey(pending->source);
  // `recoverIrohQuestion` computes this same fence; the two have to be built from the same key,
  // device and operation for a recovery to stop this answer.
  const std::string fence = irohQuestionFenceKey(key, device, operationID);
  // A cancelled call ends here, before the journal is asked to run anything.
  co_await support::checkCancellation();
  const std::function<Task<std::optional<JournaledReceipt>>()> answer =
      [this, &entry, &pending, &selections]() -> Task<std::optional<JournaledReceipt>> {
    // Tested when the journal runs the answer, as the bridge may have changed since
    // `approvalEntry`.
    if (!stillEntry(entry)) co_return storedAs(ReceiptState::stale);
    std::optional<ReceiptState> state;
    std::exception_ptr failure;
    try {
      state = co_await entry.tunnel->respondToQuestion(pending->request, pending->source, selections);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) co_return failureReceipt(failure, true, ReceiptState::stale);
    co_return storedAs(*state);
  };
  support::Bytes digest = crypto::sha256(textBytes(text));
  std::optional<JournaledOutcome> outcome;
  try {
    // The fence travels with the delivery, which is how the journal can refuse an operation that a
    // recovery has already closed.
    outcome = co_await runOnceUnderJournal(*needs_.journal, key, std::move(digest), peerDelivery(lostReceipt(), fence),
                                           answer);
  } catch (const support::Error& error) {
    // A recovery fenced this operation first: the answer must never apply.
    if (error.is(MessageJournalError::operationFenced)) co_return ReceiptState::stale;
    // Other errors go on to the caller; just the fenced operation has a receipt of its own.
    throw;
  }
  co_return answered(*outcome);
}

// Settles a question operation whose result the device does not know, without contacting the
// agent: it asks the journal to fence the operation. False when the request is no longer a pending
// question with questions to answer; otherwise the journal's own answer.
Task<bool> PeerOperations::recoverIrohQuestion(domain::AttentionSourceReference source, support::Uuid operationID,
                                               std::string device) {
  const TunnelEntry entry = approvalEntry();
  const std::optional<PendingApproval> pending = co_await pendingApproval(source, *entry.store);
  if (!pending || pending->request.kind != domain::PermissionKind::question || !pending->request.questions) {
    co_return false;
  }
  co_await support::checkCancellation();
  const std::string key = irohApprovalJournalKey(pending->source);
  // If the journal fences the operation, a late `respondToIrohQuestion` with the same device and
  // operation gets `operationFenced` and reports `stale`. Another operation on this request has a
  // different fence.
  co_return co_await needs_.journal->fenceUnadmitted(key, irohQuestionFenceKey(key, device, operationID), operationID);
}

}  // namespace varn::connector
