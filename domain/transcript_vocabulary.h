#pragma once
// The small vocabulary that travels with every transcript message: who speaks,
// the phase of an agent message, the lifecycle of its content, where a batch of
// messages came from, the ordering coordinate and the transcript error codes.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "domain/value_semantics.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_fwd.h"

namespace varn::domain {

VARN_ENUM(MessageRole, user, agent)

enum class AgentMessagePhase { commentary, finalAnswer };
constexpr auto varnEnumNames(AgentMessagePhase) {
  return support::makeEnumNames<AgentMessagePhase>(
      "AgentMessagePhase", {{AgentMessagePhase::commentary, "commentary"}, {AgentMessagePhase::finalAnswer, "final_answer"}});
}

// Lifecycle of a message's content; `streaming` while content still arrives.
VARN_ENUM(MessageState, streaming, done, failed, cancelled, unknown)

// Where a batch of upserted messages came from: the live stream, a whole read
// (snapshot, head, refresh) or a page of older history loaded on request.
// JSON: an object with the one key "live", "history" or "historyPage" holding {}.
VARN_ENUM(MessageSource, live, history, historyPage)
support::Json varnToJson(MessageSource value, const support::JsonOptions& options);
void varnFromJson(const support::Json& json, MessageSource& value, const support::JsonOptions& options);

// The transcript error codes; thrown as support::Error and carried as issue
// codes by history pages and synchronization issues.
VARN_ENUM(TranscriptSyncError, identityConflict, orderUnavailable, versionConflict, staleRead, invalidCursor,
          capacityExceeded, persistenceFailed, cancelled)

// A place in one ordering scope (for example one epoch of an agent tool's
// transcript). Coordinates are ordered only within one scope.
struct TranscriptCoordinate {
  std::string scope;
  std::int64_t value = 0;

  // True when both share a scope and this one's value is smaller; coordinates
  // of different scopes are unordered (neither is before the other).
  bool isBefore(const TranscriptCoordinate& other) const;
  // Same scope and a value greater than or equal to the other's.
  bool isAtOrAfter(const TranscriptCoordinate& other) const;

  friend bool operator==(const TranscriptCoordinate& a, const TranscriptCoordinate& b);
  template <class S = TranscriptCoordinate>
  static auto jsonFields() {
    return support::FieldTable{support::field("scope", &S::scope), support::field("value", &S::value)};
  }
};

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::TranscriptCoordinate)
