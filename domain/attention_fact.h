#pragma once
// Attention facts: a conversation wants, or wanted, the user. A turn ended
// with a reply, the agent waits on an answer to a question or on an
// approval, or a turn failed.
//
// A fact names one revision (`AttentionSourceReference`) of one attention
// source (`AttentionSourceID`: conversation, kind, object and generation), the
// message it points at, where it came from, whether it still describes the
// present, and how the source was settled. The conversation store keeps one
// fact per source, accepts only well-formed facts and applies the succession
// rule below to a fact for a source it already holds.
//
// JSON: keys are the field names; optional fields are left out when absent;
// payload enumerations are one-key objects. Points in time use the carrying
// document's date form.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "domain/conversation_key.h"
#include "domain/transcript_vocabulary.h"
#include "domain/value_semantics.h"
#include "support/date.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::domain {

// The kinds of attention; each has the one target case that belongs to it
// (completed → reply, awaitingReply → question, approval → permission,
// failure → failure).
VARN_ENUM(AttentionKind, completed, awaitingReply, approval, failure)

// The identity of one attention source. For `approval` the object is the
// permission request's id; for `completed` the finished turn's id. Facts of
// different generations belong to different sources.
struct AttentionSourceID {
  ConversationKey key;
  AttentionKind kind = AttentionKind::completed;
  std::string objectID;
  std::string generation;

  friend bool operator==(const AttentionSourceID& a, const AttentionSourceID& b);
  template <class S = AttentionSourceID>
  static auto jsonFields() {
    return support::FieldTable{support::field("key", &S::key), support::field("kind", &S::kind),
                               support::field("objectID", &S::objectID), support::field("generation", &S::generation)};
  }
};

// One revision of one source; versions order the revisions within one scope.
struct AttentionSourceReference {
  AttentionSourceID id;
  TranscriptCoordinate version;

  friend bool operator==(const AttentionSourceReference& a, const AttentionSourceReference& b);
  template <class Self = AttentionSourceReference>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &Self::id),
                               support::field("version", &Self::version)};
  }
};

// One revision of one transcript message.
struct AttentionMessageTarget {
  std::string messageID;
  std::string generation;
  TranscriptCoordinate version;
  std::optional<TranscriptCoordinate> position;

  friend bool operator==(const AttentionMessageTarget& a, const AttentionMessageTarget& b);
  template <class S = AttentionMessageTarget>
  static auto jsonFields() {
    return support::FieldTable{support::field("messageID", &S::messageID), support::field("generation", &S::generation),
                               support::field("version", &S::version), support::field("position", &S::position)};
  }
};

struct AttentionTargetReply {
  static constexpr std::string_view kCaseName = "reply";
  std::string turnID;
  AttentionMessageTarget message;
  friend bool operator==(const AttentionTargetReply& a, const AttentionTargetReply& b);
  template <class Self = AttentionTargetReply>
  static auto jsonFields() {
    return support::FieldTable{support::field("turnID", &Self::turnID),
                               support::field("message", &Self::message)};
  }
};
struct AttentionTargetQuestion {
  static constexpr std::string_view kCaseName = "question";
  std::optional<AttentionMessageTarget> message;
  friend bool operator==(const AttentionTargetQuestion& a, const AttentionTargetQuestion& b);
  template <class Self = AttentionTargetQuestion>
  static auto jsonFields() { return support::FieldTable{support::field("message", &Self::message)}; }
};
struct AttentionTargetPermission {
  static constexpr std::string_view kCaseName = "permission";
  std::optional<AttentionMessageTarget> message;
  friend bool operator==(const AttentionTargetPermission& a, const AttentionTargetPermission& b);
  template <class Self = AttentionTargetPermission>
  static auto jsonFields() { return support::FieldTable{support::field("message", &Self::message)}; }
};
struct AttentionTargetFailure {
  static constexpr std::string_view kCaseName = "failure";
  std::optional<std::string> turnID;
  std::optional<AttentionMessageTarget> message;
  friend bool operator==(const AttentionTargetFailure& a, const AttentionTargetFailure& b);
  template <class Self = AttentionTargetFailure>
  static auto jsonFields() {
    return support::FieldTable{support::field("turnID", &Self::turnID),
                               support::field("message", &Self::message)};
  }
};

// What a fact points at.
using AttentionTarget =
    std::variant<AttentionTargetReply, AttentionTargetQuestion, AttentionTargetPermission, AttentionTargetFailure>;

// The target's message: always present for `reply`, else when given.
std::optional<AttentionMessageTarget> targetMessage(const AttentionTarget& target);

// The kind whose target case this is.
AttentionKind targetKind(const AttentionTarget& target);

VARN_ENUM(AttentionFactOrigin, live, recovery, history)
VARN_ENUM(AttentionFactValidity, current, historical, unknown)

struct AttentionResolutionAnswered {
  static constexpr std::string_view kCaseName = "answered";
  std::string inputID;
  std::string messageID;
  friend bool operator==(const AttentionResolutionAnswered& a, const AttentionResolutionAnswered& b);
  template <class Self = AttentionResolutionAnswered>
  static auto jsonFields() {
    return support::FieldTable{support::field("inputID", &Self::inputID),
                               support::field("messageID", &Self::messageID)};
  }
};
struct AttentionResolutionPermissionHandled {
  static constexpr std::string_view kCaseName = "permissionHandled";
  friend bool operator==(const AttentionResolutionPermissionHandled&, const AttentionResolutionPermissionHandled&) {
    return true;
  }
};
struct AttentionResolutionPermissionExpired {
  static constexpr std::string_view kCaseName = "permissionExpired";
  friend bool operator==(const AttentionResolutionPermissionExpired&, const AttentionResolutionPermissionExpired&) {
    return true;
  }
};
struct AttentionResolutionRecovered {
  static constexpr std::string_view kCaseName = "recovered";
  friend bool operator==(const AttentionResolutionRecovered&, const AttentionResolutionRecovered&) { return true; }
};

// How a source was settled.
using AttentionResolution = std::variant<AttentionResolutionAnswered, AttentionResolutionPermissionHandled,
                                         AttentionResolutionPermissionExpired, AttentionResolutionRecovered>;

// Equality only (no hashing).
struct AttentionFact {
  AttentionSourceReference source;
  AttentionTarget target;
  AttentionFactOrigin origin = AttentionFactOrigin::live;
  AttentionFactValidity validity = AttentionFactValidity::current;
  bool isNewOccurrence = false;
  std::optional<support::Date> eventAt;
  std::optional<AttentionResolution> resolution;

  // The invariants the conversation store accepts a fact under: the target
  // case belongs to the source's kind; host id, agent id, object id,
  // generation and version scope are not empty and the version value is not
  // negative; a fact from history is never a new occurrence.
  bool isWellFormed() const;

  VARN_DOMAIN_RECORD(AttentionFact)
  friend bool operator==(const AttentionFact& a, const AttentionFact& b);
  template <class S = AttentionFact>
  static auto jsonFields() {
    return support::FieldTable{support::field("source", &S::source),
                               support::field("target", &S::target),
                               support::field("origin", &S::origin),
                               support::field("validity", &S::validity),
                               support::field("isNewOccurrence", &S::isNewOccurrence),
                               support::field("eventAt", &S::eventAt),
                               support::field("resolution", &S::resolution)};
  }
};

// What becomes of a fact that arrives for a source the store already holds a
// fact for (same `AttentionSourceID`).
enum class AttentionSuccession {
  versionConflict,  // another version scope, or the same version with another target, resolution or time: refused
  stale,            // a lower version: dropped without an issue
  duplicate,        // the same version, target, resolution and time: changes nothing
  replaces,         // a higher version: replaces the stored fact (if it passes the store's other checks)
};

AttentionSuccession attentionSuccession(const AttentionFact& stored, const AttentionFact& incoming);

VARN_DECLARE_JSON(AttentionSourceID)
VARN_DECLARE_JSON(AttentionSourceReference)
VARN_DECLARE_JSON(AttentionMessageTarget)
VARN_DECLARE_JSON(AttentionTarget)
VARN_DECLARE_JSON(AttentionResolution)
VARN_DECLARE_JSON(AttentionFact)

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::AttentionSourceID)
VARN_DOMAIN_HASH(varn::domain::AttentionSourceReference)
VARN_DOMAIN_HASH(varn::domain::AttentionMessageTarget)
VARN_DOMAIN_HASH(varn::domain::AttentionTargetReply)
VARN_DOMAIN_HASH(varn::domain::AttentionTargetQuestion)
VARN_DOMAIN_HASH(varn::domain::AttentionTargetPermission)
VARN_DOMAIN_HASH(varn::domain::AttentionTargetFailure)
VARN_DOMAIN_HASH(varn::domain::AttentionResolutionAnswered)
VARN_DOMAIN_HASH(varn::domain::AttentionResolutionPermissionHandled)
VARN_DOMAIN_HASH(varn::domain::AttentionResolutionPermissionExpired)
VARN_DOMAIN_HASH(varn::domain::AttentionResolutionRecovered)
