#pragma once
// Proof, carried by the canonical message of a denied file edit or shell call,
// naming the legacy messages that show the same call under the id
// "permission-" + call id. Validation happens at use, never at decoding: a
// proof that validates no message is carried along and proves nothing.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "domain/transcript_vocabulary.h"
#include "domain/value_semantics.h"
#include "support/json_fields.h"

namespace varn::domain {

struct ChatMessage;

struct FileDenialAliasProof {
  std::string canonicalCallID;
  // Valid only when it equals "permission-" followed by `canonicalCallID`.
  std::string legacyCallID;
  // Where the legacy messages stand.
  TranscriptCoordinate sourcePosition;
  TextSet legacyMessageIDs;
  // Where the call was seen running, when it was.
  std::optional<TranscriptCoordinate> runningObservation;

  // True exactly for "apply_patch" and "shell".
  static bool supportsTool(std::string_view name);

  // Whether `message` is this proof's canonical message: a failed single
  // "apply_patch" or "shell" call of an agent at or after the source position.
  bool validatesCanonical(const ChatMessage& message) const;

  // Whether `legacy` is one of the aliases this proof proves for `canonical`.
  bool represents(const ChatMessage& legacy, const ChatMessage& canonical) const;

  // Whether a legacy message's turn and the canonical message's turn are one
  // turn: equal ids, or the canonical id is the scoped "paseo" form of the
  // legacy (provider) id. Absent or empty ids never match.
  static bool matchesTurn(const std::optional<std::string>& legacy, const std::optional<std::string>& canonical,
                          std::string_view agentID);

  // Unites the legacy ids of a proof for the same calls and source position
  // and takes its running observation when it has one; any other proof leaves
  // this one unchanged.
  FileDenialAliasProof adding(const FileDenialAliasProof& other) const;

  friend bool operator==(const FileDenialAliasProof& a, const FileDenialAliasProof& b);
  template <class S = FileDenialAliasProof>
  static auto jsonFields() {
    return support::FieldTable{support::field("canonicalCallID", &S::canonicalCallID),
                               support::field("legacyCallID", &S::legacyCallID),
                               support::field("sourcePosition", &S::sourcePosition),
                               support::field("legacyMessageIDs", &S::legacyMessageIDs),
                               support::field("runningObservation", &S::runningObservation)};
  }
};

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::FileDenialAliasProof)
