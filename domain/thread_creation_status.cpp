/*
 * Maps a host's answer to the status of an operation, decides whether the first input may still be
 * handed on, and builds and recognizes marker texts. These parts share no state, and none of them
 * changes what it is given. The JSON, equality and hash definitions follow from the records' field
 * tables.
 */
#include "domain/thread_creation_status.h"

#include "support/json_hooks_impl.h"

namespace varn::domain {

ThreadCreationStatus ThreadCreationStatus::fromResult(std::string operationID, const HostCreationResult& result) {
  ThreadCreationStatus status;
  status.operationID = std::move(operationID);
  if (std::holds_alternative<HostCreationPending>(result)) {
    status.phase = Phase::accepted;
  } else if (const auto* created = std::get_if<HostCreationCreated>(&result)) {
    status.phase = Phase::completed;
    status.key = created->key;
  } else if (const auto* failed = std::get_if<HostCreationFailed>(&result)) {
    status.phase = Phase::failed;
    status.failureCode = failed->code;
  } else {
    // Also takes in an alternative added to the variant later, until it gets its own branch.
    status.phase = Phase::unknown;
  }
  return status;
}

bool CreationFacts::canHandoff() const {
  // Only presence counts: a set `handedOffInputID` blocks a second handoff even when its text is
  // empty.
  if (!key || handedOffInputID) return false;
  // Lists the values that permit a handoff, so a newly added cancellation value refuses until it
  // is named here.
  return cancellation == CreationCancellation::none || cancellation == CreationCancellation::failed ||
         cancellation == CreationCancellation::unsupported;
}

namespace ThreadCreationOperationMarker {

std::string make(std::string_view operationID) {
  // Makes the call repeatable: "op1" gives "varn-tolm-op:op1", and passing that in again returns
  // it unchanged.
  if (operationID.starts_with(prefix)) return std::string(operationID);
  std::string marker(prefix);
  marker.append(operationID);
  return marker;
}

// The prefix is 13 bytes, so a marker has at least 14; `make("")` returns the bare prefix, which
// this rejects.
bool isMarker(std::string_view text) { return text.starts_with(prefix) && text.size() > prefix.size(); }

}  // namespace ThreadCreationOperationMarker

VARN_DEFINE_FIELDS_JSON(ThreadCreationStatus)
VARN_DEFINE_FIELDS_JSON(CreationFacts)

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(HostCreationPending)
VARN_DOMAIN_DEFINE_EQUALS(HostCreationCreated)
VARN_DOMAIN_DEFINE_EQUALS(HostCreationFailed)
VARN_DOMAIN_DEFINE_EQUALS(HostCreationUnknown)
VARN_DOMAIN_DEFINE_EQUALS(ThreadCreationStatus)
VARN_DOMAIN_DEFINE_EQUALS(CreationFacts)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::ThreadCreationStatus)
VARN_DOMAIN_DEFINE_HASH(varn::domain::CreationFacts)
