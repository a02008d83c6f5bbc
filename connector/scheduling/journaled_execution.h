#pragma once
// Runs one device action at most once per delivery key, under the delivery
// journal: a fresh ticket begins the key, the action runs only when the
// journal says so, and its receipt is stored for every repeat. The data
// road's commands and the peer path's writes run through this one function.
//
// What a repeat meets: an entry another attempt holds, or one for another
// payload, is in flight; a finished entry answers its stored receipt (one
// marked rejected runs again). An action whose outcome is unknown (it
// answers no receipt) leaves its entry open: a repeat finds it in flight
// until the journal's lease lets one take the key over (or, for a caller
// that gives an unfinished receipt, close it with that receipt).

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "support/bytes.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::connector {

class MessageDeliveryJournal;

struct JournaledReceipt {
  support::Bytes receipt;
  bool rejected = false;  // a rejected action may run again under a new ticket
};

namespace journaled {
// Another attempt holds the key, or it carries another payload: nothing ran.
struct InFlight {
  friend bool operator==(const InFlight&, const InFlight&) = default;
};
// It ran before: the stored receipt.
struct Completed {
  support::Bytes receipt;
  friend bool operator==(const Completed&, const Completed&) = default;
};
// It ran now. `stored`: what was stored (none: the entry stays open);
// `finishError`: storing it failed (the entry stays open then too).
struct Ran {
  std::optional<JournaledReceipt> stored;
  std::exception_ptr finishError;
};
}  // namespace journaled
using JournaledOutcome = std::variant<journaled::InFlight, journaled::Completed, journaled::Ran>;

// `payload` is what the journal compares repeats by; `operationFence` the
// fence `begin` honours. Errors of `begin` (and a cancellation of `work`)
// pass to the caller; `work`'s receipt is finished under the same ticket.
support::Task<JournaledOutcome> runOnceUnderJournal(
    MessageDeliveryJournal& journal, std::string key, support::Bytes payload,
    std::optional<std::string> operationFence,
    std::function<support::Task<std::optional<JournaledReceipt>>()> work);

// How one delivery meets the journal, where the caller names it.
struct JournaledDelivery {
  // The delivery's ticket (one that reserved the key with `prepare` owns
  // it); none: a fresh one.
  std::optional<support::Uuid> ticket;
  // The delivery resumes an earlier one: it never begins a key that has no
  // entry.
  bool recovering = false;
  std::optional<std::string> operationFence;
  // When set, an entry left open by an attempt that cannot finish (its
  // process is gone, or the journal's lease has passed) is closed with this
  // receipt and answered `Completed`, instead of being run again: the action
  // is never run twice, and a repeat learns that its outcome is lost.
  std::optional<support::Bytes> unfinishedReceipt;
};

support::Task<JournaledOutcome> runOnceUnderJournal(
    MessageDeliveryJournal& journal, std::string key, support::Bytes payload, JournaledDelivery delivery,
    std::function<support::Task<std::optional<JournaledReceipt>>()> work);

}  // namespace varn::connector
