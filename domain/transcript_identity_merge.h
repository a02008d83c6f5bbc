#pragma once
// Proof, carried on a canonical message, that other message ids denote that
// one message: numbered live-stream pieces folded into it, or provider
// replays of it under new ids and positions.
//
// A merge is a live-stream merge (no `providerReplay`; aliases are
// `sourceIDPrefix` followed by a decimal number inside `sourceRanges`) or a
// provider-replay merge (`providerReplay` present; aliases are the keys of its
// `positions`). Every operation answers false or no value for input that does
// not qualify; none throws.
//
// Provider-replay id forms (A: agent id; S, V: coordinate scope and value):
//   provider prefix  "p:" <UTF-8 bytes of A> ":" A ":" <UTF-8 bytes of S> ":" S ":"
//   backing id       prefix "id:" <record id>
//   sequence id      prefix "seq:" <V in decimal>
//   tool record id   "tool:" <call id>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/transcript_vocabulary.h"
#include "domain/value_semantics.h"
#include "support/json_fields.h"
#include "support/json_fwd.h"

namespace varn::domain {

struct ChatMessage;

// A closed range of sequence numbers; JSON: [lower, upper], and a lower bound
// above the upper one fails to decode.
struct ClosedRange {
  std::int64_t lower = 0;
  std::int64_t upper = 0;
  bool contains(std::int64_t n) const { return lower <= n && n <= upper; }
  friend bool operator==(const ClosedRange&, const ClosedRange&) = default;
};
support::Json varnToJson(const ClosedRange& value, const support::JsonOptions& options);
void varnFromJson(const support::Json& json, ClosedRange& value, const support::JsonOptions& options);

struct TranscriptIdentityMerge {
  struct ProviderReplay {
    MessageRole role = MessageRole::agent;
    // Replayed ids of the canonical message, each with its replay position.
    TextMap<TranscriptCoordinate> positions;

    // The provider record a message carries, read from its backing id: a
    // single tool call whose backing id is "tool:" + its call id, or a message
    // of only reply text; a finished successful "apply_patch" call in
    // sequence-id form gives its tool record id.
    static std::optional<std::string> recordID(const ChatMessage& message);

    friend bool operator==(const ProviderReplay& a, const ProviderReplay& b);
    template <class Self = ProviderReplay>
    static auto jsonFields() {
      return support::FieldTable{support::field("role", &Self::role),
                                 support::field("positions", &Self::positions)};
    }
  };

  std::string agentID;
  std::string canonicalMessageID;
  TranscriptCoordinate canonicalPosition;
  std::string sourceIDPrefix;             // live stream: common prefix of the source ids
  std::vector<ClosedRange> sourceRanges;  // live stream: sequence numbers folded in
  std::optional<ProviderReplay> providerReplay;

  // A provider-replay merge of the candidates that replay `canonical`; no value
  // when the canonical message carries no provider record or nothing is left
  // to merge. Positions the canonical message already carried are kept. The
  // result is not checked with `isValid`.
  static std::optional<TranscriptIdentityMerge> replaying(const ChatMessage& canonical,
                                                          const std::vector<ChatMessage>& candidates);

  // The structural check of either kind of merge.
  bool isValid() const;
  // The position this merge assigns to a message id (its canonical id
  // included); no value for an id it does not name or when it is invalid.
  std::optional<TranscriptCoordinate> sourcePosition(std::string_view messageID) const;
  // `canonicalMessageID` when `sourcePosition` knows the id.
  std::optional<std::string> canonicalID(std::string_view messageID) const;
  // True when `message` is a source of this merge, at its recorded position.
  bool represents(const ChatMessage& message) const;
  // The message may carry this merge as its canonical message.
  bool validatesCanonical(const ChatMessage& message) const;
  // Every alias of `other` is an alias of this merge at the same position.
  bool covers(const TranscriptIdentityMerge& other) const;
  // The two merges share at least one alias.
  bool overlaps(const TranscriptIdentityMerge& other) const;

  friend bool operator==(const TranscriptIdentityMerge& a, const TranscriptIdentityMerge& b);
  template <class S = TranscriptIdentityMerge>
  static auto jsonFields() {
    return support::FieldTable{support::field("agentID", &S::agentID),
                               support::field("canonicalMessageID", &S::canonicalMessageID),
                               support::field("canonicalPosition", &S::canonicalPosition),
                               support::field("sourceIDPrefix", &S::sourceIDPrefix),
                               support::field("sourceRanges", &S::sourceRanges),
                               support::field("providerReplay", &S::providerReplay)};
  }
};

}  // namespace varn::domain

template <>
struct std::hash<varn::domain::ClosedRange> {
  std::size_t operator()(const varn::domain::ClosedRange& range) const noexcept {
    return std::hash<std::int64_t>{}(range.lower) * 31 + std::hash<std::int64_t>{}(range.upper);
  }
};
VARN_DOMAIN_HASH(varn::domain::TranscriptIdentityMerge)
