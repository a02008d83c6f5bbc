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
// until the journal's lease lets one take the key over.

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

// Who begins the key: on the HTTPS road the claim's id is the ticket (an
// entry action admission prepared for the claim is its own), and a resumed
// claim is `recovering`: it never begins a key that has no entry, and never
// takes over an entry left open. Elsewhere a fresh ticket, not recovering.
struct JournaledAttempt {
  support::Uuid ticket = support::Uuid::random();
  bool recovering = false;
};

// `payload` is what the journal compares repeats by; `operationFence` the
// fence `begin` honours. Errors of `begin` (and a cancellation of `work`)
// pass to the caller; `work`'s receipt is finished under the same ticket.
support::Task<JournaledOutcome> runOnceUnderJournal(
    MessageDeliveryJournal& journal, std::string key, support::Bytes payload,
    std::optional<std::string> operationFence,
    std::function<support::Task<std::optional<JournaledReceipt>>()> work);
support::Task<JournaledOutcome> runOnceUnderJournal(
    MessageDeliveryJournal& journal, std::string key, support::Bytes payload,
    std::optional<std::string> operationFence, JournaledAttempt attempt,
    std::function<support::Task<std::optional<JournaledReceipt>>()> work);

}  // namespace varn::connector
