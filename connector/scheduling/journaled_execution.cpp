/*
 * Runs `work` only when the journal's `begin` neither replays a stored receipt nor reports the
 * delivery as pending, then stores the new receipt with `finish`. The first overload wraps its
 * fence in a `JournaledDelivery` and forwards to the second.
 */
#include "connector/scheduling/journaled_execution.h"

#include "connector/scheduling/message_delivery_journal.h"
#include "support/uuid.h"

namespace varn::connector {

support::Task<JournaledOutcome> runOnceUnderJournal(
    MessageDeliveryJournal& journal, std::string key, support::Bytes payload,
    std::optional<std::string> operationFence,
    std::function<support::Task<std::optional<JournaledReceipt>>()> work) {
  JournaledDelivery delivery;
  delivery.operationFence = std::move(operationFence);
  co_return co_await runOnceUnderJournal(journal, std::move(key), std::move(payload), std::move(delivery),
                                         std::move(work));
}

support::Task<JournaledOutcome> runOnceUnderJournal(
    MessageDeliveryJournal& journal, std::string key, support::Bytes payload, JournaledDelivery delivery,
    std::function<support::Task<std::optional<JournaledReceipt>>()> work) {
  // Fixed once before `begin`, because `finish` must name the same ticket or it fails with
  // `writeFailed`.
  const support::Uuid ticket = delivery.ticket.value_or(support::Uuid::random());
  MessageDeliveryJournal::Decision decision;
  if (delivery.unfinishedReceipt) {
    decision = co_await journal.begin(key, ticket, std::move(payload), delivery.recovering,
                                      std::move(delivery.operationFence), std::move(*delivery.unfinishedReceipt));
  } else {
    decision = co_await journal.begin(key, ticket, std::move(payload), delivery.recovering,
                                      std::move(delivery.operationFence));
  }
  if (const auto* replay = std::get_if<MessageDeliveryJournal::Replay>(&decision)) {
    co_return journaled::Completed{replay->receipt};
  }
  if (std::holds_alternative<MessageDeliveryJournal::Pending>(decision)) co_return journaled::InFlight{};
  journaled::Ran ran;
  ran.stored = co_await work();
  // Without a receipt `finish` is not called, and the caller sees an empty `stored`.
  if (ran.stored) {
    try {
      // Copied, because the caller also gets the receipt in `ran`.
      support::Bytes receipt = ran.stored->receipt;
      co_await journal.finish(key, ticket, std::move(receipt), ran.stored->rejected);
    } catch (...) {
      // The work has already run, so a failed `finish` is returned beside its receipt instead of
      // thrown. Exceptions from `begin` or `work` do propagate.
      ran.finishError = std::current_exception();
    }
  }
  co_return ran;
}

}  // namespace varn::connector
