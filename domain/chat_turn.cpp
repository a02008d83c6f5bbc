/*
 * Classifies turn statuses and builds and reads textual turn ids. `paseoOccurrenceID` puts a UUID
 * before a native id, and `paseoNativeID` takes it off again, but only if the native id starts
 * with "paseo-turn:", the form `scopedID` gives for the namespace "paseo". Parsing works on views
 * into the argument, and only the result is copied.
 */
#include "domain/chat_turn.h"

#include <array>

#include "support/json_codec.h"

namespace varn::domain {

bool isTerminal(TurnStatus status) {
  return status == TurnStatus::completed || status == TurnStatus::failed || status == TurnStatus::cancelled;
}

std::optional<MessageState> terminalMessageState(TurnStatus status) {
  switch (status) {
    case TurnStatus::completed: return MessageState::done;
    case TurnStatus::failed: return MessageState::failed;
    case TurnStatus::cancelled: return MessageState::cancelled;
    // With no default label, a compiler that warns about unhandled enumerators points out a status
    // added later.
    case TurnStatus::active:
    case TurnStatus::unknown: break;
  }
  return std::nullopt;
}

std::string ChatTurn::scopedID(std::string_view ns, std::string_view agentID, std::string_view providerID) {
  std::string out(ns);
  out += "-turn:";
  // The length keeps ids apart when parts contain colons: agent "a:b" with provider "7" gives
  // "3:a:b:7" after the prefix, agent "a" with provider "b:7" gives "1:a:b:7".
  out += std::to_string(agentID.size());
  out += ':';
  out += agentID;
  out += ':';
  out += providerID;
  return out;
}

std::string ChatTurn::paseoOccurrenceID(std::string_view nativeID, const support::Uuid& occurrence) {
  std::string out = "paseo-occurrence:";
  out += occurrence.text();
  out += ':';
  out += nativeID;
  return out;
}

std::optional<std::string> ChatTurn::paseoNativeID(std::string_view id) {
  // Two leading segments, each ended by a colon (empty ones skipped), then the
  // rest as the third segment. (Asked of every turn id a merge compares: the
  // segments are not put on the heap.)
  std::array<std::string_view, 3> segments;
  std::size_t count = 0;
  std::size_t pos = 0;
  while (count < 2) {
    const std::size_t colon = id.find(':', pos);
    if (colon == std::string_view::npos) {
      if (pos < id.size()) segments[count++] = id.substr(pos);
      // Moving to the end keeps the step after the loop from adding a third segment, so an id with
      // fewer than two colons is turned down.
      pos = id.size();
      break;
    }
    if (colon > pos) segments[count++] = id.substr(pos, colon - pos);
    pos = colon + 1;
  }
  // The rest keeps its colons, so "paseo-turn:2:ab:7" comes back whole. An extra colon in front of
  // it is kept too and fails the prefix test below.
  if (count == 2 && pos < id.size()) segments[count++] = id.substr(pos);
  if (count != 3 || segments[0] != "paseo-occurrence") return std::nullopt;
  if (!support::Uuid::parse(segments[1])) return std::nullopt;
  if (!segments[2].starts_with("paseo-turn:")) return std::nullopt;
  return std::string(segments[2]);
}

support::Json varnToJson(const ChatTurn& value, const support::JsonOptions& options) {
  return support::encodeFields(value, options);
}

void varnFromJson(const support::Json& json, ChatTurn& value, const support::JsonOptions& options) {
  support::decodeFields(json, value, options);
}

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(UsageSample)
VARN_DOMAIN_DEFINE_EQUALS(ChatTurn)
VARN_DOMAIN_DEFINE_EQUALS(ModelDescriptor)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::UsageSample)
VARN_DOMAIN_DEFINE_HASH(varn::domain::ChatTurn)
VARN_DOMAIN_DEFINE_HASH(varn::domain::ModelDescriptor)
