#pragma once
// The vocabulary of creating a thread on a host: a host's answer to a create,
// lookup, resume or cancel; the status of one creation operation as devices
// and the session records see it; the typed refusals of creation sources; the
// client-side facts of one creation; and the marker text that ties a created
// thread to its operation.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "domain/conversation_key.h"
#include "domain/value_semantics.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::domain {

// The host has taken the request; `remoteID` names its pending work.
struct HostCreationPending {
  std::optional<std::string> remoteID;
  friend bool operator==(const HostCreationPending& a, const HostCreationPending& b);
  template <class Self = HostCreationPending>
  static auto valueFields() { return support::FieldTable{support::field("remoteID", &Self::remoteID)}; }
};
// The thread exists under `key`.
struct HostCreationCreated {
  ConversationKey key;
  std::optional<std::string> resourceID;
  std::optional<std::string> resolvedCommit;
  friend bool operator==(const HostCreationCreated& a, const HostCreationCreated& b);
  template <class Self = HostCreationCreated>
  static auto valueFields() {
    return support::FieldTable{support::field("key", &Self::key),
                               support::field("resourceID", &Self::resourceID),
                               support::field("resolvedCommit", &Self::resolvedCommit)};
  }
};
// The creation failed with the failure code `code`.
struct HostCreationFailed {
  std::string code;
  std::optional<std::string> resourceID;
  friend bool operator==(const HostCreationFailed& a, const HostCreationFailed& b);
  template <class Self = HostCreationFailed>
  static auto valueFields() {
    return support::FieldTable{support::field("code", &Self::code),
                               support::field("resourceID", &Self::resourceID)};
  }
};
// Outcome not known; `remoteID`, when set, finds it on the host.
struct HostCreationUnknown {
  std::optional<std::string> remoteID;
  friend bool operator==(const HostCreationUnknown& a, const HostCreationUnknown& b);
  template <class Self = HostCreationUnknown>
  static auto valueFields() { return support::FieldTable{support::field("remoteID", &Self::remoteID)}; }
};

using HostCreationResult = std::variant<HostCreationPending, HostCreationCreated, HostCreationFailed, HostCreationUnknown>;

VARN_ENUM(HostCreationCancellationResult, unsupported, canceled, rejected, unknown)

// The refusals of thread creation, thrown as `support::Error`; the case name
// is the failure code text.
VARN_ENUM(ThreadCreationError, invalidSelection, unsupported, conflict, unverifiedCapability, branchSetupFailed,
          withheld)

// False only for `conflict` and `unverifiedCapability`: the failure is known
// to have happened here, before anything reached the host.
constexpr bool isProvenLocal(ThreadCreationError error) {
  return error != ThreadCreationError::conflict && error != ThreadCreationError::unverifiedCapability;
}

// The status of one creation operation. JSON: "operationID", "phase" and
// "supportsIdempotentStart" required; "revision", "key" and "failureCode" left
// out when absent.
struct ThreadCreationStatus {
  enum class Phase { accepted, workspaceReady, agentReady, completed, failed, unknown, notFound };
  VARN_ENUM_NAMES_IN_CLASS(Phase, accepted, workspaceReady, agentReady, completed, failed, unknown, notFound)

  std::string operationID;
  std::optional<std::int64_t> revision;
  Phase phase = Phase::unknown;
  std::optional<ConversationKey> key;
  std::optional<std::string> failureCode;
  bool supportsIdempotentStart = false;

  // The status that a host result reports: pending → accepted, created →
  // completed with its key, failed → failed with its code, unknown → unknown.
  // Remote ids, resource ids and commits are not carried; no revision, and
  // `supportsIdempotentStart` false.
  static ThreadCreationStatus fromResult(std::string operationID, const HostCreationResult& result);

  friend bool operator==(const ThreadCreationStatus& a, const ThreadCreationStatus& b);
  template <class S = ThreadCreationStatus>
  static auto jsonFields() {
    return support::FieldTable{support::field("operationID", &S::operationID),
                               support::field("revision", &S::revision),
                               support::field("phase", &S::phase),
                               support::field("key", &S::key),
                               support::field("failureCode", &S::failureCode),
                               support::field("supportsIdempotentStart", &S::supportsIdempotentStart)};
  }
};

VARN_ENUM(CreationCancellation, none, requested, unknown, failed, succeeded, unsupported)

// The client-side facts of one creation. JSON: "cancellation" required; "key"
// and "handedOffInputID" left out when absent.
struct CreationFacts {
  std::optional<ConversationKey> key;
  CreationCancellation cancellation = CreationCancellation::none;
  std::optional<std::string> handedOffInputID;

  // The first input may go to the created thread: its key is known, no input
  // went yet, and no cancel is pending, succeeded or of unknown outcome.
  bool canHandoff() const;

  friend bool operator==(const CreationFacts& a, const CreationFacts& b);
  template <class S = CreationFacts>
  static auto jsonFields() {
    return support::FieldTable{support::field("key", &S::key), support::field("cancellation", &S::cancellation),
                               support::field("handedOffInputID", &S::handedOffInputID)};
  }
};

// The text that ties a thread created on a host to its operation (the Paseo
// bridge titles the agents it creates with it).
namespace ThreadCreationOperationMarker {

inline constexpr std::string_view prefix = "varn-tolm-op:";

// `prefix` + operationID, or operationID unchanged when it already begins with
// the prefix.
std::string make(std::string_view operationID);

// Begins with the prefix (exact bytes) and has at least one character after it.
bool isMarker(std::string_view text);

}  // namespace ThreadCreationOperationMarker

VARN_DECLARE_JSON(ThreadCreationStatus)
VARN_DECLARE_JSON(CreationFacts)

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::ThreadCreationStatus)
VARN_DOMAIN_HASH(varn::domain::CreationFacts)
