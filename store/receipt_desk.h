#pragma once
// The store's command receipts: the receipt book (in memory, keyed by command
// id or, for permission and question answers, by the occurrence they answer)
// and its durable side, the receipt writer.
//
// A plain command's receipt is whatever the host answered, or an `expired`
// receipt when the send failed. A permission or question answer is sent at
// most once per occurrence (`answerOnce`): a pending or answered occurrence
// blocks every further answer. An answer given up before its send leaves
// nothing that blocks. An answer whose send failed may still have reached the
// host (a timeout says nothing about delivery): its occurrence stays blocked,
// with the `expired` receipt, until the host's next control state shows the
// request still pending (`hostStateObserved`); then a later answer goes
// through, so a failure does not block the approval for ever. With a writer,
// the occurrence is reserved durably before the send and finished after it,
// and the book records the failure only once the writer has it (until then,
// and when `finish` fails, the book keeps the pending receipt, as the writer
// does).
//
// Confined to the store's strand: the store calls every member from there;
// `answerOnce` and `recordSend` suspend while the host or the writer
// answers, and re-check the book afterwards.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "domain/domain_command.h"
#include "domain/value_semantics.h"
#include "store/domain_vocabulary.h"
#include "store/permission_receipt_writer.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::domain {
struct AttentionSourceReference;
struct PermissionRequest;
}  // namespace varn::domain

namespace varn::store {

class ReceiptDesk {
 public:
  // Receipt key or command id → receipt.
  using Book = TextMap<CommandReceipt>;

  // `strand` runs the tasks that release abandoned reservations; `clock`
  // dates receipts.
  ReceiptDesk(support::Executor strand, std::shared_ptr<support::Clock> clock, Book book,
              std::optional<PermissionReceiptWriter> writer);

  const Book& book() const { return book_; }
  const CommandReceipt* find(const std::string& key) const;
  void store(const std::string& key, const CommandReceipt& receipt) { book_.insert_or_assign(key, receipt); }
  void forget(const std::string& key) { book_.erase(key); }
  // The writer an answer uses: its own, else the store's.
  std::optional<PermissionReceiptWriter> writerFor(std::optional<PermissionReceiptWriter> own) const {
    return own ? own : writer_;
  }

  // The key of one occurrence of a permission request: from its attention
  // source when it has one, else from the request itself (SHA-256, hex).
  static std::string permissionKey(const PermissionRequest& request,
                                   const std::optional<AttentionSourceReference>& source);

  // Sends a plain command under `commandID` and records its receipt, or an
  // expired one when the send fails (the failure passes through).
  support::Task<CommandReceipt> recordSend(std::string commandID, std::function<support::Task<CommandReceipt>()> send);
  // The book's side of the same, for a caller that awaits the send in its
  // own frame: the receipt the host answered, or the expired one of a send
  // that failed.
  void recordSent(std::string commandID, const CommandReceipt& receipt);
  void recordFailedSend(const std::string& commandID);

  struct Answer {
    std::string receiptKey;  // the occurrence
    std::string outcomeID;   // the answer's own id
    std::string agentID;     // the request answered: the host's state that
    std::string requestID;   //   lists it as pending settles a failed send
    std::optional<PermissionReceiptWriter> writer;
    // Throws when the answer may not be sent (any more): called before the
    // reservation and again after it, when the store may have changed.
    std::function<void()> check;
    std::function<support::Task<CommandReceipt>()> send;
  };
  // Sends an answer unless its occurrence is pending or answered (then that
  // receipt is the answer); see the header comment.
  support::Task<CommandReceipt> answerOnce(Answer answer);

  // The pending permission requests of an agent as the host reports them now
  // (absent: not reported). An answer to one of them whose send failed no
  // longer blocks its occurrence.
  void hostStateObserved(std::string_view agentID, const std::optional<TextSet>& pendingPermissionIDs);
  bool awaitsHost(const std::string& receiptKey) const { return unsettled_.contains(receiptKey); }

 private:
  struct Unsettled {
    std::string agentID;
    std::string requestID;
  };

  void abandonReservation(const std::string& receiptKey, const CommandReceipt& pending,
                          const std::optional<PermissionReceiptWriter>& writer);
  // Hands a final receipt to the writer in a task of its own, best effort.
  void finishLater(const std::string& receiptKey, const CommandReceipt& receipt,
                   const std::optional<PermissionReceiptWriter>& writer);

  const support::Executor strand_;
  const std::shared_ptr<support::Clock> clock_;
  Book book_;
  const std::optional<PermissionReceiptWriter> writer_;
  TextMap<Unsettled> unsettled_;  // receipt key → the request of a failed send
};

// The receipt of a command that could not be sent.
CommandReceipt failureReceipt(std::string commandID, support::Date submittedAt);

}  // namespace varn::store
