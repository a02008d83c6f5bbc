/*
 * Decides whether several message ids stand for one canonical message, and builds, checks and
 * compares the records that say so. One struct holds two kinds of merge, so the operations branch
 * on providerReplay, and isValid keeps the fields of the two kinds from mixing. Id lookups go
 * through sourcePosition, which validates the merge first; represents, canonicalID and the replay
 * branches of covers and overlaps build on it. The replaying function gathers aliases from
 * candidate messages under the same scope and record rules that isValid later applies.
 */
#include "domain/transcript_identity_merge.h"

#include <algorithm>
#include <charconv>

#include "domain/chat_message.h"
#include "domain/paseo_row_id.h"
#include "support/json_codec.h"

namespace varn::domain {
namespace {

// The record id of an id in backing-id form for this agent and position.
std::optional<std::string> backingID(std::string_view id, std::string_view agentID,
                                     const TranscriptCoordinate& position) {
  // A negative value disqualifies the position even though the value is not part of a backing id.
  if (agentID.empty() || position.scope.empty() || position.value < 0) return std::nullopt;
  const auto record = PaseoRowID::recordOf(id, agentID, position.scope);
  if (!record) return std::nullopt;
  return std::string(*record);
}

// The sequence id embeds the position's value, so an id built for value 7 does not match a message
// positioned at 8.
bool isSequenceID(std::string_view id, std::string_view agentID, const TranscriptCoordinate& position) {
  if (agentID.empty() || position.scope.empty() || position.value < 0) return false;
  return textEquals(id, PaseoRowID::sequenceID(agentID, position.scope, position.value));
}

// "tool:" + call id of a finished, successful "apply_patch" call of an agent
// whose id is not one a bridge made up for a call without id.
std::optional<std::string> successfulPatchRecordID(const ChatMessage& message, std::int64_t value) {
  if (message.role != MessageRole::agent || message.state != MessageState::done) return std::nullopt;
  const ToolCallPart* call = message.singleToolCall();
  if (!call || call->name != "apply_patch" || call->state != ToolCallState::done || call->fileDenialAlias) {
    return std::nullopt;
  }
  if (call->callID.empty() || std::string_view(call->callID).starts_with("permission-")) return std::nullopt;
  // With agent "a1" and value 7, the call id "a1-tl-7" is rejected here; it comes from the
  // position, so it identifies no provider record.
  if (textEquals(call->callID, message.agentID + "-tl-" + std::to_string(value))) return std::nullopt;
  return "tool:" + call->callID;
}

// Two absent values count as equal; one absent and one present do not.
bool sameOptional(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || textEquals(*a, *b);
}

// A decimal number with no sign other than "-" and no leading zeros.
std::optional<std::int64_t> parseCanonicalDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow sets the error, and trailing characters such as the x in "12x" leave end short of the
  // input.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  // Writing the number back catches spellings that from_chars accepts: "007" reads as 7 and "-0"
  // as 0, and neither matches its own text.
  if (std::to_string(value) != text) return std::nullopt;
  return value;
}

// Works on a copy, so the stored order of the ranges, which equality and JSON output see, stays
// untouched.
std::vector<ClosedRange> sortedByLower(std::vector<ClosedRange> ranges) {
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const ClosedRange& a, const ClosedRange& b) { return a.lower < b.lower; });
  return ranges;
}

}  // namespace

support::Json varnToJson(const ClosedRange& value, const support::JsonOptions&) {
  return support::Json::array({value.lower, value.upper});
}

// The result is built in a local and assigned last, so a failed decode leaves the target as it
// was.
void varnFromJson(const support::Json& json, ClosedRange& value, const support::JsonOptions&) {
  const auto& array = support::json::expectArray(json);
  if (array.size() != 2) throw support::DecodeError::dataCorrupted("A range needs a lower and an upper bound.");
  ClosedRange range;
  try {
    range.lower = support::json::expectInt64(array[0]);
  } catch (support::DecodeError& error) {
    error.prependIndex(0);
    throw;
  }
  try {
    range.upper = support::json::expectInt64(array[1]);
  } catch (support::DecodeError& error) {
    error.prependIndex(1);
    throw;
  }
  // Equal bounds are allowed: [5,5] holds the single number 5.
  if (range.lower > range.upper) {
    throw support::DecodeError::dataCorrupted("Cannot initialize ClosedRange with a lowerBound (" +
                                              std::to_string(range.lower) + ") greater than upperBound (" +
                                              std::to_string(range.upper) + ")");
  }
  value = range;
}

std::optional<std::string> TranscriptIdentityMerge::ProviderReplay::recordID(const ChatMessage& message) {
  if (!message.position) return std::nullopt;
  const auto backing = backingID(message.id, message.agentID, *message.position);
  if (!backing) {
    // A sequence id names no record, so the record has to come from the message content, and only
    // a successful patch call supplies one.
    if (isSequenceID(message.id, message.agentID, *message.position)) {
      return successfulPatchRecordID(message, message.position->value);
    }
    return std::nullopt;
  }
  if (const ToolCallPart* call = message.singleToolCall()) {
    // The id and the content must agree: a backing id for "tool:c1" counts only if the message's
    // single call has id c1.
    if (message.role == MessageRole::agent && !call->fileDenialAlias && textEquals(*backing, "tool:" + call->callID)) {
      return backing;
    }
    return std::nullopt;
  }
  // A tool record without a matching single call must not pass as reply text.
  if (std::string_view(*backing).starts_with("tool:")) return std::nullopt;
  if (message.parts.empty()) return std::nullopt;
  for (const auto& part : message.parts) {
    const TextPart* text = part.asText();
    // One thinking or non-text part is enough to leave the message without a record.
    if (!text || text->thinking) return std::nullopt;
  }
  return backing;
}

bool TranscriptIdentityMerge::isValid() const {
  if (!providerReplay) {
    if (agentID.empty() || canonicalPosition.scope.empty() || sourceIDPrefix.empty()) return false;
    // The canonical message is itself one of the numbered pieces: prefix "m-" and value 4 require
    // the id "m-4".
    if (!textEquals(canonicalMessageID, sourceIDPrefix + std::to_string(canonicalPosition.value))) return false;
    if (sourceRanges.empty()) return false;
    const auto sorted = sortedByLower(sourceRanges);
    // The canonical value must open the lowest range, so the folded pieces start at the canonical
    // message and none precedes it.
    if (sorted.front().lower < 0 || sorted.front().lower != canonicalPosition.value) return false;
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
      // Ranges may touch but not share a number: [1,3] and [4,5] pass, [1,3] and [3,5] fail. The
      // bound i + 1 < size keeps the neighbour access in range.
      if (!(sorted[i].upper < sorted[i + 1].lower)) return false;
    }
    return true;
  }
  // A replay merge must leave the live-stream fields empty and name at least one alias.
  if (!sourceRanges.empty() || !sourceIDPrefix.empty() || providerReplay->positions.empty()) return false;
  const auto canonicalBacking = backingID(canonicalMessageID, agentID, canonicalPosition);
  if (!canonicalBacking) return false;
  const bool toolRecord = std::string_view(*canonicalBacking).starts_with("tool:");
  for (const auto& [id, coordinate] : providerReplay->positions) {
    if (textEquals(id, canonicalMessageID)) return false;
    // Sequence-id aliases of an agent's tool record skip the two checks below, because such an id
    // holds no record to compare and may share the canonical scope.
    if (providerReplay->role == MessageRole::agent && toolRecord && isSequenceID(id, agentID, coordinate)) continue;
    // A backing id is fixed by agent, scope and record, so a different id in the canonical scope
    // cannot denote the same record.
    if (textEquals(coordinate.scope, canonicalPosition.scope)) return false;
    if (!sameOptional(backingID(id, agentID, coordinate), canonicalBacking)) return false;
  }
  return true;
}

std::optional<TranscriptCoordinate> TranscriptIdentityMerge::sourcePosition(std::string_view messageID) const {
  // Validation runs on every lookup, and for a live-stream merge it copies and sorts the ranges;
  // keep that in mind when calling this in a loop.
  if (!isValid()) return std::nullopt;
  if (providerReplay) {
    // The canonical id is answered separately because isValid refuses it as a key of positions.
    if (textEquals(messageID, canonicalMessageID)) return canonicalPosition;
    const auto found = providerReplay->positions.find(messageID);
    if (found == providerReplay->positions.end()) return std::nullopt;
    return found->second;
  }
  if (!messageID.starts_with(sourceIDPrefix)) return std::nullopt;
  // With prefix "m-" and range [4,6], "m-5" gives value 5 in the canonical scope, while "m-05" and
  // "m-7" give nothing.
  const auto number = parseCanonicalDecimal(messageID.substr(sourceIDPrefix.size()));
  if (!number) return std::nullopt;
  for (const auto& range : sourceRanges) {
    if (range.contains(*number)) return TranscriptCoordinate{canonicalPosition.scope, *number};
  }
  return std::nullopt;
}

std::optional<std::string> TranscriptIdentityMerge::canonicalID(std::string_view messageID) const {
  if (!sourcePosition(messageID)) return std::nullopt;
  return canonicalMessageID;
}

bool TranscriptIdentityMerge::represents(const ChatMessage& message) const {
  if (!textEquals(message.agentID, agentID) || !message.position) return false;
  if (providerReplay) {
    if (message.role != providerReplay->role) return false;
    const auto position = sourcePosition(message.id);
    if (!position || !(*position == *message.position)) return false;
    // The lookup above succeeded, so the merge is valid and the canonical record exists. A message
    // without a record of its own therefore compares unequal.
    return sameOptional(ProviderReplay::recordID(message),
                        backingID(canonicalMessageID, agentID, canonicalPosition));
  }
  if (message.role != MessageRole::agent) return false;
  const auto position = sourcePosition(message.id);
  if (!position || !(*position == *message.position)) return false;
  // Any text part passes here, thinking or not, and so does a message with no parts. The canonical
  // check below is stricter on both points.
  return std::all_of(message.parts.begin(), message.parts.end(),
                     [](const MessagePart& part) { return part.asText() != nullptr; });
}

bool TranscriptIdentityMerge::validatesCanonical(const ChatMessage& message) const {
  if (providerReplay) {
    if (!textEquals(message.id, canonicalMessageID) || !represents(message)) return false;
    for (const auto& [id, coordinate] : providerReplay->positions) {
      // One sequence-id alias is enough to require that the canonical message be a finished,
      // successful patch call. The first one found settles it, since the answer depends only on
      // the message and the canonical position.
      if (isSequenceID(id, agentID, coordinate)) {
        return successfulPatchRecordID(message, canonicalPosition.value).has_value();
      }
    }
    return true;
  }
  // Must come before the ranges are read: it proves sourceRanges is not empty, which front() below
  // relies on.
  if (!isValid()) return false;
  if (!textEquals(message.id, canonicalMessageID) || !textEquals(message.agentID, agentID)) return false;
  if (message.role != MessageRole::agent) return false;
  if (!message.position || !(*message.position == canonicalPosition)) return false;
  if (!message.version || !textEquals(message.version->scope, canonicalPosition.scope)) return false;
  std::int64_t largestUpper = sourceRanges.front().upper;
  for (const auto& range : sourceRanges) largestUpper = std::max(largestUpper, range.upper);
  // The message has to be at least as new as the last piece folded in: ranges [1,3] and [7,9] need
  // a version of 9 or more in the canonical scope.
  if (message.version->value < largestUpper) return false;
  if (message.parts.empty()) return false;
  return std::all_of(message.parts.begin(), message.parts.end(), [](const MessagePart& part) {
    const TextPart* text = part.asText();
    return text && text->thinking;
  });
}

bool TranscriptIdentityMerge::covers(const TranscriptIdentityMerge& other) const {
  if (providerReplay) {
    if (!other.providerReplay || !textEquals(agentID, other.agentID)) return false;
    if (providerReplay->role != other.providerReplay->role) return false;
    const auto canonical = sourcePosition(other.canonicalMessageID);
    // The other merge's canonical id counts as an alias too, and each shared id must sit at the
    // same position in both merges.
    if (!canonical || !(*canonical == other.canonicalPosition)) return false;
    for (const auto& [id, coordinate] : other.providerReplay->positions) {
      const auto position = sourcePosition(id);
      if (!position || !(*position == coordinate)) return false;
    }
    return true;
  }
  if (other.providerReplay || !isValid() || !other.isValid()) return false;
  if (!textEquals(agentID, other.agentID) || !textEquals(sourceIDPrefix, other.sourceIDPrefix) ||
      !textEquals(canonicalPosition.scope, other.canonicalPosition.scope)) {
    return false;
  }
  const auto mine = sortedByLower(sourceRanges);
  for (const auto& wanted : other.sourceRanges) {
    // low is the first number of the wanted range not yet accounted for. With own ranges [1,3] and
    // [4,8] and wanted [2,6], the first moves low to 4 and the second reaches 6. With [1,3] and
    // [5,8], number 4 is a gap and the search stops. This needs the ranges in ascending order.
    std::int64_t low = wanted.lower;
    bool covered = false;
    for (const auto& range : mine) {
      if (range.upper < low) continue;
      if (range.lower > low) break;  // a gap
      if (range.upper >= wanted.upper) {
        covered = true;
        break;
      }
      // Cannot overflow, because range.upper is below wanted.upper at this point.
      low = range.upper + 1;
    }
    if (!covered) return false;
  }
  return true;
}

bool TranscriptIdentityMerge::overlaps(const TranscriptIdentityMerge& other) const {
  if (providerReplay) {
    if (!other.providerReplay || !textEquals(agentID, other.agentID)) return false;
    if (providerReplay->role != other.providerReplay->role) return false;
    // One shared id is enough, and coordinates are not compared here as they are in covers.
    if (sourcePosition(other.canonicalMessageID)) return true;
    for (const auto& entry : other.providerReplay->positions) {
      if (sourcePosition(entry.first)) return true;
    }
    return false;
  }
  if (other.providerReplay) return false;
  if (!textEquals(agentID, other.agentID) || !textEquals(sourceIDPrefix, other.sourceIDPrefix) ||
      !textEquals(canonicalPosition.scope, other.canonicalPosition.scope)) {
    return false;
  }
  for (const auto& a : sourceRanges) {
    for (const auto& b : other.sourceRanges) {
      // Bounds are inclusive, so [1,4] and [4,6] overlap at 4.
      if (a.upper >= b.lower && b.upper >= a.lower) return true;
    }
  }
  return false;
}

std::optional<TranscriptIdentityMerge> TranscriptIdentityMerge::replaying(const ChatMessage& canonical,
                                                                          const std::vector<ChatMessage>& candidates) {
  if (!canonical.position) return std::nullopt;
  const TranscriptCoordinate& origin = *canonical.position;
  const auto record = ProviderReplay::recordID(canonical);
  if (!record) return std::nullopt;
  const auto backing = backingID(canonical.id, canonical.agentID, origin);
  // The canonical message must be in backing-id form. A patch call in sequence-id form does have a
  // record, but is turned away here and can only be an alias.
  if (!backing || !textEquals(*backing, *record)) return std::nullopt;
  const auto patchRecord = successfulPatchRecordID(canonical, origin.value);
  // Sequence-id aliases are admitted only when the canonical message is itself a successful patch
  // call with this record.
  const bool patchMode = patchRecord && textEquals(*patchRecord, *record);

  TextMap<TranscriptCoordinate> positions;
  if (canonical.identityMerge && canonical.identityMerge->providerReplay) {
    positions = canonical.identityMerge->providerReplay->positions;
  }
  for (const auto& candidate : candidates) {
    if (textEquals(candidate.id, canonical.id) || !textEquals(candidate.agentID, canonical.agentID)) continue;
    if (candidate.role != canonical.role || !candidate.position) continue;
    const auto candidateRecord = ProviderReplay::recordID(candidate);
    if (!candidateRecord || !textEquals(*candidateRecord, *record)) continue;
    if (isSequenceID(candidate.id, candidate.agentID, *candidate.position)) {
      // This and the scope test below mirror isValid, so an alias that would make the merge
      // invalid is left out instead.
      if (!patchMode) continue;
    } else if (textEquals(candidate.position->scope, origin.scope)) {
      continue;
    }
    if (candidate.identityMerge) {
      const auto& merge = *candidate.identityMerge;
      // A candidate with a live-stream merge, or one it does not validate against, is dropped
      // whole, its own id included.
      if (!merge.providerReplay || !merge.validatesCanonical(candidate)) continue;
      // Aliases the candidate had already absorbed are taken over, so chains flatten: if C stands
      // for B, replaying C into A records both B and C. A continue in this loop skips one alias,
      // not the candidate.
      for (const auto& [id, coordinate] : merge.providerReplay->positions) {
        if (textEquals(id, canonical.id)) continue;
        if (isSequenceID(id, candidate.agentID, coordinate)) {
          if (!patchMode) continue;
        } else if (textEquals(coordinate.scope, origin.scope)) {
          continue;
        }
        // For an id seen more than once, the last position written wins, also over one the
        // canonical message already carried.
        positions.insert_or_assign(id, coordinate);
      }
    }
    positions.insert_or_assign(candidate.id, *candidate.position);
  }
  if (positions.empty()) return std::nullopt;
  TranscriptIdentityMerge merge;
  merge.agentID = canonical.agentID;
  merge.canonicalMessageID = canonical.id;
  merge.canonicalPosition = origin;
  merge.providerReplay = ProviderReplay{canonical.role, std::move(positions)};
  return merge;
}

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(TranscriptIdentityMerge)
VARN_DOMAIN_DEFINE_EQUALS(TranscriptIdentityMerge::ProviderReplay)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::TranscriptIdentityMerge)
