/*
 * Keeps command receipts in a map and takes each permission answer through reserving, sending and
 * finishing. `answerOnce` puts a pending receipt in the book before it first suspends, so a second
 * call for the same occurrence finds it and returns it. A failed send also enters the key in
 * `unsettled_`, which makes an expired receipt block until `hostStateObserved` removes the entry.
 * Plain commands skip the reservation and only record their outcome.
 */
#include "store/receipt_desk.h"

#include <exception>

#include "crypto/key_agreement.h"
#include "domain/attention_fact.h"
#include "domain/permission_request.h"
#include "support/base64.h"
#include "support/bytes.h"
#include "support/json_codec.h"
#include "support/task_handle.h"

namespace varn::store {

using support::Task;

CommandReceipt failureReceipt(std::string commandID, support::Date submittedAt) {
  return CommandReceipt{std::move(commandID), ReceiptState::expired, submittedAt, std::nullopt};
}

namespace {

// The byte length in front keeps field boundaries apart: "ab" and "c" give 2:ab1:c, while "a" and
// "bc" give 1:a2:bc, so the two pairs do not hash as the same text.
void appendCounted(std::string& text, std::string_view piece) {
  text += std::to_string(piece.size());
  text += ':';
  text += piece;
}

}  // namespace

ReceiptDesk::ReceiptDesk(support::Executor strand, std::shared_ptr<support::Clock> clock, Book book,
                         std::optional<PermissionReceiptWriter> writer)
    : strand_(std::move(strand)), clock_(std::move(clock)), book_(std::move(book)), writer_(std::move(writer)) {}

const CommandReceipt* ReceiptDesk::find(const std::string& key) const {
  const auto it = book_.find(key);
  return it == book_.end() ? nullptr : &it->second;
}

std::string ReceiptDesk::permissionKey(const PermissionRequest& request,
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
      // When encoding fails the id alone makes the key, so such requests with the same id share
      // one occurrence.
      canonical = request.id;
    }
  }
  return "permission:" + support::hexEncode(crypto::sha256(support::asBytes(canonical)));
}

void ReceiptDesk::recordSent(std::string commandID, const CommandReceipt& receipt) {
  book_.insert_or_assign(std::move(commandID), receipt);
}

void ReceiptDesk::recordFailedSend(const std::string& commandID) {
  book_.insert_or_assign(commandID, failureReceipt(commandID, clock_->now()));
}

Task<CommandReceipt> ReceiptDesk::recordSend(std::string commandID, std::function<Task<CommandReceipt>()> send) {
  CommandReceipt receipt;
  try {
    receipt = co_await send();
  } catch (...) {
    recordFailedSend(commandID);
    throw;
  }
  recordSent(std::move(commandID), receipt);
  co_return receipt;
}

Task<CommandReceipt> ReceiptDesk::answerOnce(Answer answer) {
  // These references point into the by-value parameter, which lives in the coroutine frame and so
  // stays valid across every suspension below.
  const std::string& receiptKey = answer.receiptKey;
  const std::string& outcomeID = answer.outcomeID;
  const std::optional<PermissionReceiptWriter>& writer = answer.writer;
  // An expired receipt alone lets a new answer through; together with an `unsettled_` entry it
  // blocks, because the earlier answer may have arrived.
  if (const auto held = book_.find(receiptKey);
      held != book_.end() && (held->second.state != ReceiptState::expired || unsettled_.contains(receiptKey))) {
    co_return held->second;
  }
  answer.check();
  const CommandReceipt pending{outcomeID, ReceiptState::pending, clock_->now(), std::nullopt};
  book_.insert_or_assign(receiptKey, pending);

  if (writer) {
    std::optional<CommandReceipt> stored;
    try {
      stored = co_await writer->reserve(receiptKey, pending);
    } catch (...) {
      // The book may have changed during the suspension, so the entry goes only if it is still
      // this call's own pending receipt.
      if (const auto held = book_.find(receiptKey); held != book_.end() && held->second == pending) book_.erase(held);
      throw;
    }
    // A stored pending or answered receipt wins and is copied into the book without a send. A
    // stored expired one does not block.
    if (stored && stored->state != ReceiptState::expired) {
      book_.insert_or_assign(receiptKey, *stored);
      co_return *stored;
    }
    // Cancellation and `check` are tested here because nothing has been sent yet, so the
    // reservation can still be released.
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled) {
      abandonReservation(receiptKey, pending, writer);
      support::throwCancellation();
    }
    try {
      answer.check();
    } catch (...) {
      abandonReservation(receiptKey, pending, writer);
      throw;
    }
  }

  CommandReceipt receipt;
  std::exception_ptr failure;
  try {
    receipt = co_await answer.send();
  } catch (...) {
    // A handler cannot contain `co_await`, so the exception is carried out of it and the failure
    // path below can await the writer.
    failure = std::current_exception();
  }
  if (!failure) {
    // A receipt the host leaves pending needs no finish, as the writer already holds a pending
    // one.
    if (writer && receipt.state != ReceiptState::pending) co_await writer->finish(receiptKey, receipt);
    book_.insert_or_assign(receiptKey, receipt);
    book_.insert_or_assign(outcomeID, receipt);
    co_return receipt;
  }
  // The host may have received the answer: the occurrence waits for the
  // host's next state whatever happens to the receipt below.
  unsettled_.insert_or_assign(receiptKey, Unsettled{answer.agentID, answer.requestID});
  const CommandReceipt failed = failureReceipt(outcomeID, pending.submittedAt);
  if (writer) {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    // When cancelled, the writer is told in a separate task and the caller still gets the original
    // send failure.
    if (cancelled) {
      // The book keeps the pending receipt the writer still holds.
      finishLater(receiptKey, failed, writer);
      std::rethrow_exception(failure);
    }
    co_await writer->finish(receiptKey, failed);  // a failure here keeps the pending receipt
  }
  book_.insert_or_assign(receiptKey, failed);
  book_.insert_or_assign(outcomeID, failed);
  std::rethrow_exception(failure);
}

void ReceiptDesk::hostStateObserved(std::string_view agentID, const std::optional<TextSet>& pendingPermissionIDs) {
  // An absent set says nothing about the host, so it releases nothing. With a set present, a
  // request it does not list stays blocked too.
  if (!pendingPermissionIDs || unsettled_.empty()) return;
  for (auto it = unsettled_.begin(); it != unsettled_.end();) {
    if (!textEquals(it->second.agentID, agentID) || !pendingPermissionIDs->contains(it->second.requestID)) {
      ++it;
      continue;
    }
    // A pending receipt left here is one the writer never finished: the
    // writer's own copy decides the next answer.
    if (const auto held = book_.find(it->first); held != book_.end() && held->second.state == ReceiptState::pending) {
      book_.erase(held);
    }
    // `erase` returns the next entry, so the loop advances here and not in its header.
    it = unsettled_.erase(it);
  }
}

// Releases a reservation whose answer was not sent: the book forgets the
// pending entry, and the writer's copy becomes an expired receipt (in a task
// of its own, since the caller may be cancelled).
void ReceiptDesk::abandonReservation(const std::string& receiptKey, const CommandReceipt& pending,
                                     const std::optional<PermissionReceiptWriter>& writer) {
  if (const auto held = book_.find(receiptKey); held != book_.end() && held->second == pending) book_.erase(held);
  // The expired state is what frees the occurrence in the writer, since `answerOnce` goes on past
  // a stored expired receipt.
  finishLater(receiptKey, failureReceipt(pending.commandID, pending.submittedAt), writer);
}

void ReceiptDesk::finishLater(const std::string& receiptKey, const CommandReceipt& receipt,
                              const std::optional<PermissionReceiptWriter>& writer) {
  if (!writer || !writer->finish) return;
  // The callback, key and receipt are captured by value because the task can outlive the caller's
  // references.
  support::spawn(strand_, [finish = writer->finish, receiptKey, receipt]() -> Task<void> {
    try {
      co_await finish(receiptKey, receipt);
    } catch (...) {
      // Best effort: a writer that keeps the pending reservation blocks only
      // durable lookups.
    }
  });
}

}  // namespace varn::store
