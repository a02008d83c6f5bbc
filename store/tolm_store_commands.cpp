// Command submission: messages and interrupts checked against the store's view
// of the thread, and permission and question answers sent at most once per
// occurrence, with their receipts.

#include <algorithm>

#include "crypto/key_agreement.h"
#include "store/tolm_store.h"
#include "store/tolm_store_impl.h"
#include "support/base64.h"
#include "support/bytes.h"
#include "support/error.h"
#include "support/json_codec.h"
#include "support/task_handle.h"

namespace varn::store {

using support::Task;

namespace {

[[noreturn]] void refuse() { support::raise(TolmError::controlUnavailable); }

CommandReceipt failureReceipt(std::string commandID, support::Date submittedAt) {
  return CommandReceipt{std::move(commandID), ReceiptState::expired, submittedAt, std::nullopt};
}

// The action ids every permission request accepts besides its own.
bool isFallbackAction(std::string_view id) { return id == "approve" || id == "deny" || id == "allow"; }

void appendCounted(std::string& text, std::string_view piece) {
  text += std::to_string(piece.size());
  text += ':';
  text += piece;
}

}  // namespace

// --- control authority --------------------------------------------------------------------

void TolmStore::Impl::validateControlAuthority(const DomainCommand& command) const {
  if (const auto* send = std::get_if<SendMessageCommand>(&command)) {
    const auto control = controls_.find(send->agentID);
    if (control == controls_.end() || !control->second.maySend()) refuse();
    return;
  }
  if (const auto* respond = std::get_if<RespondToPermissionCommand>(&command)) {
    const auto request = std::find_if(snapshot_.permissions.begin(), snapshot_.permissions.end(),
                                      [&](const PermissionRequest& r) { return textEquals(r.id, respond->requestID); });
    if (request == snapshot_.permissions.end()) refuse();
    const auto control = controls_.find(request->agentID);
    if (control == controls_.end() || !control->second.pendingPermissionIDs ||
        !control->second.pendingPermissionIDs->contains(respond->requestID)) {
      refuse();
    }
    const bool known = std::any_of(request->actions.begin(), request->actions.end(), [&](const PermissionAction& a) {
      return textEquals(a.id, respond->actionID);
    });
    if (!known && !isFallbackAction(respond->actionID)) refuse();
    return;
  }
  refuse();  // an interrupt goes through submitInterrupt
}

// --- plain commands ----------------------------------------------------------------------------

Task<CommandReceipt> TolmStore::Impl::submit(DomainCommand command) {
  return onStrand([this, command = std::move(command)]() -> Task<CommandReceipt> {
    if (!activeSession_) support::raise(TolmError::notAttached);
    std::shared_ptr<CommandSink> sink = activeSession_->sink;
    co_return co_await submitOnStrand(command, sink);
  });
}

Task<CommandReceipt> TolmStore::Impl::submit(DomainCommand command, std::shared_ptr<CommandSink> sink) {
  return onStrand([this, command = std::move(command), sink = std::move(sink)]() -> Task<CommandReceipt> {
    co_return co_await submitOnStrand(command, sink);
  });
}

Task<CommandReceipt> TolmStore::Impl::submitOnStrand(DomainCommand command, std::shared_ptr<CommandSink> sink) {
  if (const auto* respond = std::get_if<RespondToPermissionCommand>(&command)) {
    const auto found = std::find_if(snapshot_.permissions.begin(), snapshot_.permissions.end(),
                                    [&](const PermissionRequest& r) { return textEquals(r.id, respond->requestID); });
    const std::string outcomeID = "respond-" + respond->requestID + "-" + respond->actionID;
    if (found == snapshot_.permissions.end()) {
      // The request has left the snapshot: a repeated answer gets the earlier outcome.
      const auto earlier = receipts_.find(outcomeID);
      if (earlier == receipts_.end()) refuse();
      co_return earlier->second;
    }
    const PermissionRequest request = *found;
    const std::vector<AttentionFact> facts = currentPermissionFacts(request);
    if (facts.size() > 1) refuse();
    const std::optional<AttentionSourceReference> source =
        facts.empty() ? std::nullopt : std::optional(facts.front().source);
    const std::string key = permissionReceiptKey(request, source);
    std::function<void()> check = [this, request, source, command] {
      validatePermissionSubmission(request, source, command);
    };
    std::function<Task<CommandReceipt>()> send = [sink, command]() -> Task<CommandReceipt> {
      co_return co_await sink->send(command);
    };
    std::optional<PermissionReceiptWriter> writer = permissionReceiptWriter_;
    co_return co_await guardedSend(key, outcomeID, std::move(writer), std::move(check), std::move(send));
  }

  validateControlAuthority(command);
  const std::string id = commandID(command);
  CommandReceipt receipt;
  try {
    receipt = co_await sink->send(command);
  } catch (...) {
    receipts_.insert_or_assign(id, failureReceipt(id, now()));
    throw;
  }
  receipts_.insert_or_assign(id, receipt);
  co_return receipt;
}

Task<CommandReceipt> TolmStore::Impl::submitInterrupt(std::string agentID, std::string expectedTurnID,
                                                std::shared_ptr<CommandSink> sink) {
  return onStrand([this, agentID = std::move(agentID), expectedTurnID = std::move(expectedTurnID),
                   sink = std::move(sink)]() -> Task<CommandReceipt> {
    // An occurrence-qualified turn id is confirmed by the snapshot alone.
    bool confirmed = false;
    if (!ChatTurn::paseoNativeID(expectedTurnID)) {
      const auto control = controls_.find(agentID);
      confirmed = control != controls_.end() && control->second.activeTurnIDs &&
                  control->second.activeTurnIDs->contains(expectedTurnID);
    }
    const auto active = std::find_if(snapshot_.turns.rbegin(), snapshot_.turns.rend(), [&](const ChatTurn& turn) {
      return textEquals(turn.agentID, agentID) && turn.status == TurnStatus::active;
    });
    if (active != snapshot_.turns.rend()) {
      if (!textEquals(active->id, expectedTurnID)) refuse();
    } else if (!confirmed) {
      refuse();
    }
    const std::string id = "interrupt-" + agentID;
    CommandReceipt receipt;
    try {
      receipt = co_await sink->sendInterrupt(agentID, expectedTurnID);
    } catch (...) {
      receipts_.insert_or_assign(id, failureReceipt(id, now()));
      throw;
    }
    receipts_.insert_or_assign(id, receipt);
    co_return receipt;
  });
}

// --- permission facts, keys and currency ----------------------------------------------------------

std::vector<AttentionFact> TolmStore::Impl::currentPermissionFacts(const PermissionRequest& request) const {
  std::vector<AttentionFact> facts;
  for (const AttentionFact& fact : attention_.attentionFacts()) {
    const AttentionSourceID& id = fact.source.id;
    if (id.kind == AttentionKind::approval && textEquals(id.objectID, request.id) &&
        textEquals(id.key.agentID, request.agentID) && fact.validity == AttentionFactValidity::current &&
        !fact.resolution) {
      facts.push_back(fact);
    }
  }
  return facts;
}

std::string TolmStore::Impl::permissionReceiptKey(const PermissionRequest& request,
                                            const std::optional<AttentionSourceReference>& source) {
  std::string canonical;
  if (source) {
    const AttentionSourceID& id = source->id;
    appendCounted(canonical, id.key.hostID);
    appendCounted(canonical, id.key.agentID);
    appendCounted(canonical, id.objectID);
    appendCounted(canonical, id.generation);
  } else {
    try {
      canonical = support::base64Encode(support::encodeJsonText(request));  // keys sorted
    } catch (const std::exception&) {
      canonical = request.id;
    }
  }
  return "permission:" + support::hexEncode(crypto::sha256(support::asBytes(canonical)));
}

bool TolmStore::Impl::permissionIsCurrentOnStrand(const PermissionRequest& request, const ConversationKey& key,
                                            const std::optional<AttentionSourceReference>& source) const {
  if (!textEquals(request.agentID, key.agentID)) return false;
  const bool agentKnown = std::any_of(snapshot_.agents.begin(), snapshot_.agents.end(), [&](const AgentSummary& a) {
    return textEquals(a.id, key.agentID) && textEquals(a.hostID, key.hostID);
  });
  if (!agentKnown) return false;
  if (std::find(snapshot_.permissions.begin(), snapshot_.permissions.end(), request) == snapshot_.permissions.end()) {
    return false;
  }
  const auto control = controls_.find(key.agentID);
  if (control == controls_.end() || !control->second.pendingPermissionIDs ||
      !control->second.pendingPermissionIDs->contains(request.id)) {
    return false;
  }
  const std::vector<AttentionFact> facts = currentPermissionFacts(request);
  if (!source) return facts.empty();
  if (facts.size() != 1) return false;
  const AttentionSourceID& id = source->id;
  if (!textEquals(id.key.hostID, key.hostID) || !textEquals(id.key.agentID, key.agentID) ||
      id.kind != AttentionKind::approval || !textEquals(id.objectID, request.id)) {
    return false;
  }
  const auto mapped = attention_.permissionFactRequests().find(*source);
  if (mapped == attention_.permissionFactRequests().end() || !(mapped->second == request)) return false;
  return std::any_of(attention_.attentionFacts().begin(), attention_.attentionFacts().end(), [&](const AttentionFact& fact) {
    return fact.source == *source && fact.validity == AttentionFactValidity::current && !fact.resolution;
  });
}

void TolmStore::Impl::validatePermissionSubmission(const PermissionRequest& request,
                                             const std::optional<AttentionSourceReference>& source,
                                             const DomainCommand& command) const {
  if (std::find(snapshot_.permissions.begin(), snapshot_.permissions.end(), request) == snapshot_.permissions.end()) {
    refuse();
  }
  const std::vector<AttentionFact> facts = currentPermissionFacts(request);
  if (facts.size() > 1) refuse();
  if (facts.empty() != !source.has_value()) refuse();
  if (source) {
    if (!(facts.front().source == *source)) refuse();
    const auto mapped = attention_.permissionFactRequests().find(*source);
    if (mapped == attention_.permissionFactRequests().end() || !(mapped->second == request)) refuse();
  }
  validateControlAuthority(command);
}

Task<bool> TolmStore::Impl::permissionIsCurrent(PermissionRequest request, ConversationKey key,
                                          std::optional<AttentionSourceReference> source) {
  return onStrandSync([this, request = std::move(request), key = std::move(key), source = std::move(source)] {
    return permissionIsCurrentOnStrand(request, key, source);
  });
}

Task<std::optional<CommandReceipt>> TolmStore::Impl::permissionReceipt(PermissionRequest request,
                                                                 std::optional<AttentionSourceReference> source) {
  return onStrandSync([this, request = std::move(request),
                       source = std::move(source)]() -> std::optional<CommandReceipt> {
    std::optional<AttentionSourceReference> effective = source;
    if (!effective) {
      const std::vector<AttentionFact> facts = currentPermissionFacts(request);
      if (facts.size() == 1) effective = facts.front().source;
    }
    const auto it = receipts_.find(permissionReceiptKey(request, effective));
    if (it == receipts_.end()) return std::nullopt;
    return it->second;
  });
}

// --- the guarded send ---------------------------------------------------------------------------

// An answer whose send failed, or that was given up before its send, leaves an
// `expired` receipt under its key: it tells the outcome but blocks nothing, so
// a later answer to the same occurrence goes through. A pending or sent answer
// still blocks every further one.
Task<CommandReceipt> TolmStore::Impl::guardedSend(std::string receiptKey, std::string outcomeID,
                                            std::optional<PermissionReceiptWriter> writer,
                                            std::function<void()> preSendCheck,
                                            std::function<Task<CommandReceipt>()> send) {
  if (const auto held = receipts_.find(receiptKey);
      held != receipts_.end() && held->second.state != ReceiptState::expired) {
    co_return held->second;
  }
  preSendCheck();
  const support::Uuid generation = generation_;
  const CommandReceipt pending{outcomeID, ReceiptState::pending, now(), std::nullopt};
  receipts_.insert_or_assign(receiptKey, pending);

  if (writer) {
    std::optional<CommandReceipt> stored;
    try {
      stored = co_await writer->reserve(receiptKey, pending);
    } catch (...) {
      if (const auto held = receipts_.find(receiptKey); held != receipts_.end() && held->second == pending) {
        receipts_.erase(held);
      }
      throw;
    }
    if (stored && stored->state != ReceiptState::expired) {
      receipts_.insert_or_assign(receiptKey, *stored);
      co_return *stored;
    }
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled) {
      abandonReservation(receiptKey, pending, writer);
      support::throwCancellation();
    }
    if (generation_ != generation) {
      abandonReservation(receiptKey, pending, writer);
      refuse();
    }
    try {
      preSendCheck();
    } catch (...) {
      abandonReservation(receiptKey, pending, writer);
      throw;
    }
  }

  CommandReceipt receipt;
  std::exception_ptr failure;
  try {
    receipt = co_await send();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    if (writer && receipt.state != ReceiptState::pending) co_await writer->finish(receiptKey, receipt);
    receipts_.insert_or_assign(receiptKey, receipt);
    receipts_.insert_or_assign(outcomeID, receipt);
    co_return receipt;
  }
  const CommandReceipt failed = failureReceipt(outcomeID, pending.submittedAt);
  receipts_.insert_or_assign(receiptKey, failed);
  receipts_.insert_or_assign(outcomeID, failed);
  if (writer) {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled) {
      abandonReservation(receiptKey, failed, writer);
    } else {
      co_await writer->finish(receiptKey, failed);
    }
  }
  std::rethrow_exception(failure);
}

// Releases a reservation whose answer was not sent: the receipt book forgets
// the pending entry, and the writer's copy becomes an expired receipt (in a
// task of its own, since the caller may be cancelled).
void TolmStore::Impl::abandonReservation(const std::string& receiptKey, const CommandReceipt& pending,
                                   const std::optional<PermissionReceiptWriter>& writer) {
  if (const auto held = receipts_.find(receiptKey); held != receipts_.end() && held->second == pending) {
    receipts_.erase(held);
  }
  if (!writer || !writer->finish) return;
  const CommandReceipt released = failureReceipt(pending.commandID, pending.submittedAt);
  support::spawn(strand(), [finish = writer->finish, receiptKey, released]() -> Task<void> {
    try {
      co_await finish(receiptKey, released);
    } catch (...) {
      // Best effort: a writer that keeps the pending reservation blocks only
      // durable lookups; the store itself has released it.
    }
  });
}

// --- permission and question answers ----------------------------------------------------------------

Task<CommandReceipt> TolmStore::Impl::submitPermission(PermissionRequest request, ConversationKey key,
                                                 std::optional<AttentionSourceReference> source, PermissionAction action) {
  return onStrand([this, request = std::move(request), key = std::move(key), source = std::move(source),
                   action = std::move(action)]() -> Task<CommandReceipt> {
    if (!activeSession_) support::raise(TolmError::notAttached);
    CommandSend send = [sink = activeSession_->sink](DomainCommand command) -> Task<CommandReceipt> {
      co_return co_await sink->send(command);
    };
    co_return co_await submitPermissionOnStrand(request, key, source, action, std::nullopt, std::move(send));
  });
}

Task<CommandReceipt> TolmStore::Impl::submitPermission(PermissionRequest request, ConversationKey key,
                                                 std::optional<AttentionSourceReference> source, PermissionAction action,
                                                 std::optional<PermissionReceiptWriter> receiptWriter, CommandSend send) {
  return onStrand([this, request = std::move(request), key = std::move(key), source = std::move(source),
                   action = std::move(action), receiptWriter = std::move(receiptWriter),
                   send = std::move(send)]() -> Task<CommandReceipt> {
    co_return co_await submitPermissionOnStrand(request, key, source, action, receiptWriter, send);
  });
}

Task<CommandReceipt> TolmStore::Impl::submitPermissionOnStrand(PermissionRequest request, ConversationKey key,
                                                         std::optional<AttentionSourceReference> source,
                                                         PermissionAction action,
                                                         std::optional<PermissionReceiptWriter> receiptWriter,
                                                         CommandSend send) {
  if (std::find(request.actions.begin(), request.actions.end(), action) == request.actions.end()) refuse();
  const std::vector<AttentionFact> facts = currentPermissionFacts(request);
  if (facts.size() > 1) refuse();
  std::optional<AttentionSourceReference> effective = source;
  if (!effective && facts.size() == 1) effective = facts.front().source;
  if (!textEquals(request.agentID, key.agentID)) refuse();
  const bool agentKnown = std::any_of(snapshot_.agents.begin(), snapshot_.agents.end(), [&](const AgentSummary& a) {
    return textEquals(a.id, key.agentID) && textEquals(a.hostID, key.hostID);
  });
  if (!agentKnown) refuse();
  if (effective) {
    const AttentionSourceID& id = effective->id;
    if (!textEquals(id.key.hostID, key.hostID) || !textEquals(id.key.agentID, key.agentID) ||
        id.kind != AttentionKind::approval || !textEquals(id.objectID, request.id)) {
      refuse();
    }
  }
  std::optional<PermissionReceiptWriter> writer = receiptWriter ? receiptWriter : permissionReceiptWriter_;
  const DomainCommand command = RespondToPermissionCommand{request.id, action.id};
  std::function<void()> check = [this, request, key, effective, command] {
    if (!permissionIsCurrentOnStrand(request, key, effective)) refuse();
    validateControlAuthority(command);
  };
  std::function<Task<CommandReceipt>()> sendStep = [send, command]() -> Task<CommandReceipt> {
    co_return co_await send(command);
  };
  const std::string receiptKey = permissionReceiptKey(request, effective);
  const std::string outcomeID = commandID(command);
  co_return co_await guardedSend(receiptKey, outcomeID, std::move(writer), std::move(check), std::move(sendStep));
}

Task<CommandReceipt> TolmStore::Impl::submitQuestion(PermissionRequest request, AttentionSourceReference source,
                                               support::Uuid operationID, Selections selections,
                                               std::optional<PermissionReceiptWriter> receiptWriter, QuestionSend send) {
  return onStrand([this, request = std::move(request), source = std::move(source), operationID,
                   selections = std::move(selections), receiptWriter = std::move(receiptWriter),
                   send = std::move(send)]() -> Task<CommandReceipt> {
    if (request.kind != PermissionKind::question || !request.questions ||
        !PermissionQuestion::providerAnswers(*request.questions, selections, request.questionSkip) ||
        !textEquals(source.id.objectID, request.id) || !textEquals(source.id.key.agentID, request.agentID) ||
        source.id.kind != AttentionKind::approval) {
      refuse();
    }
    const std::string outcomeID = operationID.text();
    std::optional<PermissionReceiptWriter> writer = receiptWriter ? receiptWriter : permissionReceiptWriter_;
    const std::optional<AttentionSourceReference> effective = source;
    std::function<void()> check = [this, request, effective] {
      if (!permissionIsCurrentOnStrand(request, effective->id.key, effective)) refuse();
    };
    std::function<Task<CommandReceipt>()> sendStep = [send, outcomeID]() -> Task<CommandReceipt> {
      co_return co_await send(outcomeID);
    };
    const std::string receiptKey = permissionReceiptKey(request, effective);
    co_return co_await guardedSend(receiptKey, outcomeID, std::move(writer), std::move(check), std::move(sendStep));
  });
}

Task<std::optional<CommandReceipt>> TolmStore::Impl::loadQuestionReceipt(PermissionRequest request,
                                                                   AttentionSourceReference source, QuestionLoad load) {
  return onStrand([this, request = std::move(request), source = std::move(source),
                   load = std::move(load)]() -> Task<std::optional<CommandReceipt>> {
    const std::optional<AttentionSourceReference> effective = source;
    if (request.kind != PermissionKind::question || !permissionIsCurrentOnStrand(request, source.id.key, effective)) {
      co_return std::nullopt;
    }
    const std::string receiptKey = permissionReceiptKey(request, effective);
    if (const auto held = receipts_.find(receiptKey); held != receipts_.end()) co_return held->second;
    const std::optional<CommandReceipt> loaded = co_await load(receiptKey);
    if (!permissionIsCurrentOnStrand(request, source.id.key, effective)) co_return std::nullopt;
    if (const auto held = receipts_.find(receiptKey); held != receipts_.end()) co_return held->second;
    if (loaded) receipts_.insert_or_assign(receiptKey, *loaded);
    co_return loaded;
  });
}

Task<bool> TolmStore::Impl::releaseQuestionReceipt(PermissionRequest request, AttentionSourceReference source,
                                             support::Uuid operationID, QuestionRelease release) {
  return onStrand([this, request = std::move(request), source = std::move(source), operationID,
                   release = std::move(release)]() -> Task<bool> {
    const std::optional<AttentionSourceReference> effective = source;
    const std::string receiptKey = permissionReceiptKey(request, effective);
    const std::string operation = operationID.text();
    if (request.kind != PermissionKind::question || !permissionIsCurrentOnStrand(request, source.id.key, effective)) {
      co_return false;
    }
    const auto held = receipts_.find(receiptKey);
    if (held == receipts_.end() || held->second.state != ReceiptState::pending ||
        !textEquals(held->second.commandID, operation)) {
      co_return false;
    }
    const bool released = co_await release(receiptKey, operation);
    if (released) {
      const auto now = receipts_.find(receiptKey);
      if (now != receipts_.end() && textEquals(now->second.commandID, operation)) {
        receipts_.erase(now);
        receipts_.erase(operation);
      }
    }
    co_return released;
  });
}

}  // namespace varn::store
