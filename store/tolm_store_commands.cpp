// Command submission: messages and interrupts checked against the store's view
// of the thread, and permission and question answers sent at most once per
// occurrence, with their receipts.

#include <algorithm>

#include "store/tolm_store.h"
#include "store/tolm_store_impl.h"
#include "support/error.h"

namespace varn::store {

using support::Task;

namespace {

// Every refused check raises the same error, so a caller cannot tell which one failed. Being
// noreturn, it lets the code after a check rely on the condition without an else branch.
[[noreturn]] void refuse() { support::raise(TolmError::controlUnavailable); }

// The action ids every permission request accepts besides its own.
bool isFallbackAction(std::string_view id) { return id == "approve" || id == "deny" || id == "allow"; }

}  // namespace

// --- control authority --------------------------------------------------------------------

void TolmStore::Impl::validateControlAuthority(const DomainCommand& command) const {
  // An agent without a control entry is refused just like one whose entry forbids sending: not
  // knowing counts as no.
  if (const auto* send = std::get_if<SendMessageCommand>(&command)) {
    const auto control = controls_.find(send->agentID);
    if (control == controls_.end() || !control->second.maySend()) refuse();
    return;
  }
  // The request must be in the snapshot, be listed as pending in its agent's controls, and accept
  // the action. The command names only the request, so the agent is taken from the stored request.
  if (const auto* respond = std::get_if<RespondToPermissionCommand>(&command)) {
    const auto request = std::find_if(snapshot_.permissions.begin(), snapshot_.permissions.end(),
                                      [&](const PermissionRequest& r) { return textEquals(r.id, respond->requestID); });
    if (request == snapshot_.permissions.end()) refuse();
    const auto control = controls_.find(request->agentID);
    // The pending list is optional. A missing list refuses just as a list without this id does, so
    // a request the snapshot still shows cannot be answered on the snapshot's word alone.
    if (control == controls_.end() || !control->second.pendingPermissionIDs ||
        !control->second.pendingPermissionIDs->contains(respond->requestID)) {
      refuse();
    }
    // For a request offering "once" and "deny", the answer "once" matches directly, "approve"
    // passes as a fallback, and "later" is refused.
    const bool known = std::any_of(request->actions.begin(), request->actions.end(), [&](const PermissionAction& a) {
      return textEquals(a.id, respond->actionID);
    });
    if (!known && !isFallbackAction(respond->actionID)) refuse();
    return;
  }
  refuse();  // an interrupt goes through submitInterrupt
}

// --- plain commands ----------------------------------------------------------------------------

Task<CommandReceipt> TolmStore::submit(DomainCommand command) {
  // The strand runs the body once: it hands its command on rather than
  // copying it (a message's texts).
  return impl_->onStrand([impl = impl_.get(), command = std::move(command)]() mutable -> Task<CommandReceipt> {
    if (!impl->activeSession_) support::raise(TolmError::notAttached);
    // A shared reference of its own keeps the sink alive through the await, even if activeSession_
    // is replaced meanwhile.
    std::shared_ptr<CommandSink> sink = impl->activeSession_->sink;
    co_return co_await impl->submitOnStrand(std::move(command), std::move(sink));
  });
}

// The caller brings the sink, so no attached session is needed; the checks on the command itself
// are the same as in the other overload.
Task<CommandReceipt> TolmStore::submit(DomainCommand&& command, std::shared_ptr<CommandSink> sink) {
  // The submission's own task, made here and begun on the strand: the
  // command and the sink go straight into its frame (no closure carries them
  // there).
  return impl_->onStrand(impl_->submitOnStrand(std::move(command), std::move(sink)));
}

// A plain function, not a coroutine: it moves the command into the chosen coroutine's frame before
// it returns. The rvalue reference therefore need not outlive this call, as it would if this
// function suspended.
Task<CommandReceipt> TolmStore::Impl::submitOnStrand(DomainCommand&& command, std::shared_ptr<CommandSink> sink) {
  if (std::holds_alternative<RespondToPermissionCommand>(command)) {
    return answerOnStrand(std::move(command), std::move(sink));
  }
  return sendOnStrand(std::move(command), std::move(sink));
}

// Answers a permission named only by request and action id. It finds the request and the fact
// behind it, then hands the receipt desk the keys, a check to repeat and the send itself.
Task<CommandReceipt> TolmStore::Impl::answerOnStrand(DomainCommand command, std::shared_ptr<CommandSink> sink) {
  const auto& respond = std::get<RespondToPermissionCommand>(command);
  const auto found = std::find_if(snapshot_.permissions.begin(), snapshot_.permissions.end(),
                                  [&](const PermissionRequest& r) { return textEquals(r.id, respond.requestID); });
  // The outcome id joins request and action: request "r1" with "deny" gives "respond-r1-deny".
  // Repeating that answer finds its outcome, while "approve" for the same request looks under
  // another id.
  const std::string outcomeID = "respond-" + respond.requestID + "-" + respond.actionID;
  if (found == snapshot_.permissions.end()) {
    // The request has left the snapshot: a repeated answer gets the earlier outcome.
    const CommandReceipt* earlier = receipts_.find(outcomeID);
    if (earlier == nullptr) refuse();
    co_return *earlier;
  }
  // A copy, because the permission list can change while the answer is awaited and the iterator
  // would then be invalid.
  const PermissionRequest request = *found;
  const std::vector<AttentionFact> facts = currentPermissionFacts(request);
  // With two current facts it is unclear which occurrence is being answered, so neither is chosen.
  // No fact at all is allowed and leaves the source empty.
  if (facts.size() > 1) refuse();
  const std::optional<AttentionSourceReference> source =
      facts.empty() ? std::nullopt : std::optional(facts.front().source);
  ReceiptDesk::Answer answer;
  // The receipt key is built from the request and its source, the outcome id from the answer
  // given. Different actions on one occurrence thus share the receipt key but not the outcome id.
  answer.receiptKey = ReceiptDesk::permissionKey(request, source);
  answer.outcomeID = outcomeID;
  answer.agentID = request.agentID;
  answer.requestID = request.id;
  answer.writer = receipts_.writerFor(std::nullopt);
  // The check holds copies and looks everything up again when it runs, since the lookups above may
  // be out of date by then. The captured generation catches a store that has moved on even if an
  // equal request is present again.
  answer.check = [this, generation = generation_, request, source, command] {
    if (generation_ != generation) refuse();
    validatePermissionSubmission(request, source, command);
  };
  // The coroutine reads sink and command from this closure, so the closure has to stay alive until
  // the task it returned has finished.
  answer.send = [sink, command]() -> Task<CommandReceipt> { co_return co_await sink->send(command); };
  co_return co_await receipts_.answerOnce(std::move(answer));
}

Task<CommandReceipt> TolmStore::Impl::sendOnStrand(DomainCommand command, std::shared_ptr<CommandSink> sink) {
  // Checked before the sink is touched: a refused command is not sent and leaves no failed send in
  // the book.
  validateControlAuthority(command);
  // Taken before the command is moved into the sink, because both outcomes below are recorded
  // under this id.
  std::string id = commandID(command);
  // The send is awaited in this frame (no frame of the desk's around it):
  // the command moves on to the sink, and the book records what came back.
  CommandReceipt receipt;
  try {
    receipt = co_await sink->send(std::move(command));
  } catch (...) {
    // The failure is recorded and the same exception goes on to the caller. Without the rethrow,
    // an empty receipt would be returned as if the send had worked.
    receipts_.recordFailedSend(id);
    throw;
  }
  receipts_.recordSent(std::move(id), receipt);
  co_return receipt;
}

// An interrupt has to name the turn it means to stop, so a late request cannot hit a turn that
// began after the caller last looked. The snapshot's active turn decides; the controls count only
// when the snapshot has none.
Task<CommandReceipt> TolmStore::submitInterrupt(std::string agentID, std::string expectedTurnID,
                                                std::shared_ptr<CommandSink> sink) {
  return impl_->onStrand([impl = impl_.get(), agentID = std::move(agentID), expectedTurnID = std::move(expectedTurnID),
                          sink = std::move(sink)]() -> Task<CommandReceipt> {
    // An occurrence-qualified turn id is confirmed by the snapshot alone.
    bool confirmed = false;
    if (!ChatTurn::paseoNativeID(expectedTurnID)) {
      const auto control = impl->controls_.find(agentID);
      confirmed = control != impl->controls_.end() && control->second.activeTurnIDs &&
                  control->second.activeTurnIDs->contains(expectedTurnID);
    }
    // Searched from the end, so the last active turn in the list wins. If t1 and t2 are both
    // active for the agent, in that order, an interrupt expecting t1 is refused.
    const auto active = std::find_if(
        impl->snapshot_.turns.rbegin(), impl->snapshot_.turns.rend(),
        [&](const ChatTurn& turn) { return textEquals(turn.agentID, agentID) && turn.status == TurnStatus::active; });
    if (active != impl->snapshot_.turns.rend()) {
      // A different active turn refuses the interrupt even when the controls confirmed the
      // expected id.
      if (!textEquals(active->id, expectedTurnID)) refuse();
    } else if (!confirmed) {
      refuse();
    }
    std::function<Task<CommandReceipt>()> send = [sink, agentID, expectedTurnID]() -> Task<CommandReceipt> {
      co_return co_await sink->sendInterrupt(agentID, expectedTurnID);
    };
    // The record is named after the agent, not the turn: interrupts of two different turns of "a1"
    // are both recorded as "interrupt-a1".
    co_return co_await impl->receipts_.recordSend("interrupt-" + agentID, std::move(send));
  });
}

// --- permission facts, keys and currency ----------------------------------------------------------

std::vector<AttentionFact> TolmStore::Impl::currentPermissionFacts(const PermissionRequest& request) const {
  // Collects the unresolved, current approval facts for this request and agent. The result may
  // hold none, one or several; callers take a source from it only when there is exactly one.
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

// The yes-or-no test behind permission and question answers. Snapshot, controls and attention
// facts all have to agree on the request; one that is missing or out of step makes it not current.
bool TolmStore::Impl::permissionIsCurrentOnStrand(const PermissionRequest& request, const ConversationKey& key,
                                            const std::optional<AttentionSourceReference>& source) const {
  if (!textEquals(request.agentID, key.agentID)) return false;
  const bool agentKnown = std::any_of(snapshot_.agents.begin(), snapshot_.agents.end(), [&](const AgentSummary& a) {
    return textEquals(a.id, key.agentID) && textEquals(a.hostID, key.hostID);
  });
  if (!agentKnown) return false;
  // Compares the whole request, not just its id, so a request that came back under the same id
  // with other content does not pass for the one the user saw.
  if (std::find(snapshot_.permissions.begin(), snapshot_.permissions.end(), request) == snapshot_.permissions.end()) {
    return false;
  }
  const auto control = controls_.find(key.agentID);
  if (control == controls_.end() || !control->second.pendingPermissionIDs ||
      !control->second.pendingPermissionIDs->contains(request.id)) {
    return false;
  }
  const std::vector<AttentionFact> facts = currentPermissionFacts(request);
  // Without a source the request is current only if no fact exists for it. A caller that omits the
  // source while there is one gets false, which is why submitPermissionOnStrand fills in a sole
  // fact first.
  if (!source) return facts.empty();
  if (facts.size() != 1) return false;
  const AttentionSourceID& id = source->id;
  if (!textEquals(id.key.hostID, key.hostID) || !textEquals(id.key.agentID, key.agentID) ||
      id.kind != AttentionKind::approval || !textEquals(id.objectID, request.id)) {
    return false;
  }
  // The source has to lead back to this very request. One recorded for an earlier form of the
  // request fails here even though the ids match.
  const auto mapped = attention_.permissionFactRequests().find(*source);
  if (mapped == attention_.permissionFactRequests().end() || !(mapped->second == request)) return false;
  // The fact counted above may belong to another occurrence. If the caller holds s1 and the
  // current fact carries s2, the count is one but nothing matches s1, so the result is false.
  return std::any_of(attention_.attentionFacts().begin(), attention_.attentionFacts().end(), [&](const AttentionFact& fact) {
    return fact.source == *source && fact.validity == AttentionFactValidity::current && !fact.resolution;
  });
}

// The throwing counterpart for answers sent as plain commands. It receives no conversation key, so
// unlike permissionIsCurrentOnStrand it does not compare the host.
void TolmStore::Impl::validatePermissionSubmission(const PermissionRequest& request,
                                             const std::optional<AttentionSourceReference>& source,
                                             const DomainCommand& command) const {
  if (std::find(snapshot_.permissions.begin(), snapshot_.permissions.end(), request) == snapshot_.permissions.end()) {
    refuse();
  }
  const std::vector<AttentionFact> facts = currentPermissionFacts(request);
  if (facts.size() > 1) refuse();
  // Facts and source have to be both present or both absent. A fact that appeared after the answer
  // was prepared, or one that has gone since, refuses it. Past this line a source implies exactly
  // one fact, so front() below is valid.
  if (facts.empty() != !source.has_value()) refuse();
  if (source) {
    if (!(facts.front().source == *source)) refuse();
    const auto mapped = attention_.permissionFactRequests().find(*source);
    if (mapped == attention_.permissionFactRequests().end() || !(mapped->second == request)) refuse();
  }
  validateControlAuthority(command);
}

Task<bool> TolmStore::permissionIsCurrent(PermissionRequest request, ConversationKey key,
                                          std::optional<AttentionSourceReference> source) {
  return impl_->onStrandSync(
      [impl = impl_.get(), request = std::move(request), key = std::move(key), source = std::move(source)] {
        // The result holds for this moment only. Submitting does not rely on it and tests again in
        // its own check.
        return impl->permissionIsCurrentOnStrand(request, key, source);
      });
}

Task<std::optional<CommandReceipt>> TolmStore::permissionReceipt(PermissionRequest request,
                                                                 std::optional<AttentionSourceReference> source) {
  return impl_->onStrandSync([impl = impl_.get(), request = std::move(request),
                              source = std::move(source)]() -> std::optional<CommandReceipt> {
    // Without a source, the sole current fact supplies it, as in submitPermissionOnStrand, so both
    // build the same key. With none or several the key is built without a source.
    std::optional<AttentionSourceReference> effective = source;
    if (!effective) {
      const std::vector<AttentionFact> facts = impl->currentPermissionFacts(request);
      if (facts.size() == 1) effective = facts.front().source;
    }
    const CommandReceipt* held = impl->receipts_.find(ReceiptDesk::permissionKey(request, effective));
    if (held == nullptr) return std::nullopt;
    // A copy, since the pointer leads into the desk's book and must not leave the strand.
    return *held;
  });
}

// --- permission and question answers ----------------------------------------------------------------

Task<CommandReceipt> TolmStore::submitPermission(PermissionRequest request, ConversationKey key,
                                                 std::optional<AttentionSourceReference> source,
                                                 PermissionAction action) {
  return impl_->onStrand([impl = impl_.get(), request = std::move(request), key = std::move(key),
                          source = std::move(source), action = std::move(action)]() -> Task<CommandReceipt> {
    if (!impl->activeSession_) support::raise(TolmError::notAttached);
    // The closure owns the session's sink, so the answer goes to the session that was attached at
    // submission, even if another replaces it before the send.
    CommandSend send = [sink = impl->activeSession_->sink](DomainCommand command) -> Task<CommandReceipt> {
      co_return co_await sink->send(command);
    };
    co_return co_await impl->submitPermissionOnStrand(request, key, source, action, std::nullopt, std::move(send));
  });
}

// The caller supplies the send and, if wanted, the receipt writer, so this overload works without
// an attached session.
Task<CommandReceipt> TolmStore::submitPermission(PermissionRequest request, ConversationKey key,
                                                 std::optional<AttentionSourceReference> source,
                                                 PermissionAction action,
                                                 std::optional<PermissionReceiptWriter> receiptWriter,
                                                 CommandSend send) {
  return impl_->onStrand([impl = impl_.get(), request = std::move(request), key = std::move(key),
                          source = std::move(source), action = std::move(action),
                          receiptWriter = std::move(receiptWriter), send = std::move(send)]() -> Task<CommandReceipt> {
    co_return co_await impl->submitPermissionOnStrand(request, key, source, action, receiptWriter, send);
  });
}

Task<CommandReceipt> TolmStore::Impl::submitPermissionOnStrand(PermissionRequest request, ConversationKey key,
                                                         std::optional<AttentionSourceReference> source,
                                                         PermissionAction action,
                                                         std::optional<PermissionReceiptWriter> receiptWriter,
                                                         CommandSend send) {
  // Stricter than a plain command: the action has to be one of the request's own, compared as a
  // whole. "approve" is refused here if the request does not list it, although
  // validateControlAuthority would accept it as a fallback.
  if (std::find(request.actions.begin(), request.actions.end(), action) == request.actions.end()) refuse();
  const std::vector<AttentionFact> facts = currentPermissionFacts(request);
  if (facts.size() > 1) refuse();
  // A source given by the caller is kept even if the current fact has another. That mismatch is
  // not settled here; the check below refuses it through permissionIsCurrentOnStrand.
  std::optional<AttentionSourceReference> effective = source;
  if (!effective && facts.size() == 1) effective = facts.front().source;
  if (!textEquals(request.agentID, key.agentID)) refuse();
  const bool agentKnown = std::any_of(snapshot_.agents.begin(), snapshot_.agents.end(), [&](const AgentSummary& a) {
    return textEquals(a.id, key.agentID) && textEquals(a.hostID, key.hostID);
  });
  if (!agentKnown) refuse();
  // The source has to name the same host, agent and request as the other arguments, because the
  // receipt key is built from it and would otherwise file the answer under another occurrence.
  if (effective) {
    const AttentionSourceID& id = effective->id;
    if (!textEquals(id.key.hostID, key.hostID) || !textEquals(id.key.agentID, key.agentID) ||
        id.kind != AttentionKind::approval || !textEquals(id.objectID, request.id)) {
      refuse();
    }
  }
  const DomainCommand command = RespondToPermissionCommand{request.id, action.id};
  ReceiptDesk::Answer answer;
  answer.receiptKey = ReceiptDesk::permissionKey(request, effective);
  answer.outcomeID = commandID(command);
  answer.agentID = request.agentID;
  answer.requestID = request.id;
  answer.writer = receipts_.writerFor(std::move(receiptWriter));
  // Currency covers the request and its source, control authority covers the action. Both are
  // tested against the store's state at the time the desk runs the check.
  answer.check = [this, generation = generation_, request, key, effective, command] {
    if (generation_ != generation || !permissionIsCurrentOnStrand(request, key, effective)) refuse();
    validateControlAuthority(command);
  };
  answer.send = [send, command]() -> Task<CommandReceipt> { co_return co_await send(command); };
  co_return co_await receipts_.answerOnce(std::move(answer));
}

Task<CommandReceipt> TolmStore::submitQuestion(PermissionRequest request, AttentionSourceReference source,
                                               support::Uuid operationID, Selections selections,
                                               std::optional<PermissionReceiptWriter> receiptWriter,
                                               QuestionSend send) {
  return impl_->onStrand([impl = impl_.get(), request = std::move(request), source = std::move(source), operationID,
                          selections = std::move(selections), receiptWriter = std::move(receiptWriter),
                          send = std::move(send)]() -> Task<CommandReceipt> {
    // The selections have to form a valid answer to the questions, with the request's skip rule
    // taken into account, and the source has to belong to the request. All this fails before the
    // desk is involved.
    if (request.kind != PermissionKind::question || !request.questions ||
        !PermissionQuestion::providerAnswers(*request.questions, selections, request.questionSkip) ||
        !textEquals(source.id.objectID, request.id) || !textEquals(source.id.key.agentID, request.agentID) ||
        source.id.kind != AttentionKind::approval) {
      refuse();
    }
    const std::optional<AttentionSourceReference> effective = source;
    ReceiptDesk::Answer answer;
    answer.receiptKey = ReceiptDesk::permissionKey(request, effective);
    // The caller's operation id serves as the outcome id, and the send receives it too.
    // releaseQuestionReceipt later compares the held receipt's command id with the same text.
    answer.outcomeID = operationID.text();
    answer.agentID = request.agentID;
    answer.requestID = request.id;
    answer.writer = impl->receipts_.writerFor(receiptWriter);
    // The conversation key comes from the source itself. No action id is involved, so
    // validateControlAuthority is not called; the pending list is still tested by
    // permissionIsCurrentOnStrand.
    answer.check = [impl, generation = impl->generation_, request, effective] {
      if (impl->generation_ != generation || !impl->permissionIsCurrentOnStrand(request, effective->id.key, effective))
        refuse();
    };
    answer.send = [send, outcomeID = answer.outcomeID]() -> Task<CommandReceipt> { co_return co_await send(outcomeID); };
    co_return co_await impl->receipts_.answerOnce(std::move(answer));
  });
}

Task<std::optional<CommandReceipt>> TolmStore::loadQuestionReceipt(PermissionRequest request,
                                                                   AttentionSourceReference source, QuestionLoad load) {
  return impl_->onStrand([impl = impl_.get(), request = std::move(request), source = std::move(source),
                          load = std::move(load)]() -> Task<std::optional<CommandReceipt>> {
    const std::optional<AttentionSourceReference> effective = source;
    if (request.kind != PermissionKind::question ||
        !impl->permissionIsCurrentOnStrand(request, source.id.key, effective)) {
      co_return std::nullopt;
    }
    const std::string receiptKey = ReceiptDesk::permissionKey(request, effective);
    // A receipt already in the book is returned without calling load.
    if (const CommandReceipt* held = impl->receipts_.find(receiptKey)) co_return *held;
    const std::optional<CommandReceipt> loaded = co_await load(receiptKey);
    // The store can change while load runs, so currency is tested again. Otherwise a receipt could
    // be filed for a request that has since been resolved or replaced.
    if (!impl->permissionIsCurrentOnStrand(request, source.id.key, effective)) co_return std::nullopt;
    // A receipt that entered the book during the load wins over the loaded one: if an answer was
    // recorded meanwhile, storing the older copy would overwrite it. When load finds nothing the
    // book stays as it is.
    if (const CommandReceipt* held = impl->receipts_.find(receiptKey)) co_return *held;
    if (loaded) impl->receipts_.store(receiptKey, *loaded);
    co_return loaded;
  });
}

Task<bool> TolmStore::releaseQuestionReceipt(PermissionRequest request, AttentionSourceReference source,
                                             support::Uuid operationID, QuestionRelease release) {
  return impl_->onStrand([impl = impl_.get(), request = std::move(request), source = std::move(source), operationID,
                          release = std::move(release)]() -> Task<bool> {
    const std::optional<AttentionSourceReference> effective = source;
    const std::string receiptKey = ReceiptDesk::permissionKey(request, effective);
    const std::string operation = operationID.text();
    if (request.kind != PermissionKind::question ||
        !impl->permissionIsCurrentOnStrand(request, source.id.key, effective)) {
      co_return false;
    }
    const CommandReceipt* held = impl->receipts_.find(receiptKey);
    // Only a pending receipt of this same operation can be released. A settled one, or one held by
    // another operation, stays and blocks a second answer.
    if (held == nullptr || held->state != ReceiptState::pending || !textEquals(held->commandID, operation)) {
      co_return false;
    }
    // The outside release comes first. If it reports false, the book keeps both entries and the
    // question remains taken.
    const bool released = co_await release(receiptKey, operation);
    if (released) {
      // Looked up again because the book may have changed during the await, so the earlier pointer
      // can no longer be used. If another operation holds the key by now, its receipt is left
      // alone.
      const CommandReceipt* now = impl->receipts_.find(receiptKey);
      if (now != nullptr && textEquals(now->commandID, operation)) {
        impl->receipts_.forget(receiptKey);
        // The receipt is filed under the occurrence and under the operation. Both entries have to
        // go, or a lookup by the one left would still return the released receipt.
        impl->receipts_.forget(operation);
      }
    }
    co_return released;
  });
}

}  // namespace varn::store
