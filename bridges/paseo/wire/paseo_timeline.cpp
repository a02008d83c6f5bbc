/*
 * Turns parsed JSON objects into timeline entries and provider-subagent records, and treats bad
 * input differently for the two. Entry reading first asks PaseoToolFacts::parse whether the item
 * yields a tool fact; the answer decides whether the tool fields or the plain text get filled, and
 * missing values become defaults. Subagent reading gives up as soon as an id, the status or the
 * name is unusable. The file-local helpers hold the checks on ranges, ids and labels.
 */
#include "bridges/paseo/wire/paseo_timeline.h"

#include "bridges/paseo/wire/paseo_text.h"
#include "bridges/paseo/wire/paseo_tool_facts.h"
#include "support/text.h"

namespace varn::paseo {

// Memberwise comparison, so a field added to the struct takes part without a change here.
bool operator==(const PaseoCollabFields& a, const PaseoCollabFields& b) = default;
bool operator==(const PaseoTimelineEntry& a, const PaseoTimelineEntry& b) = default;
bool operator==(const PaseoTimelinePaging& a, const PaseoTimelinePaging& b) = default;
bool operator==(const ProviderSubagent& a, const ProviderSubagent& b) = default;

std::optional<PaseoCollabFields> PaseoCollabFields::read(const PaseoJsonObject* item) {
  const PaseoJsonObject* collab = item ? PaseoRawJSON::objectAt(*item, "collab") : nullptr;
  if (!collab) return std::nullopt;
  PaseoCollabFields fields;
  fields.childThreadId = PaseoRawJSON::optionalStringAt(*collab, "childThreadId");
  fields.agentNickname = PaseoRawJSON::optionalStringAt(*collab, "agentNickname");
  fields.taskArgument = PaseoRawJSON::optionalStringAt(*collab, "taskArgument");
  fields.spawnStatus = PaseoRawJSON::optionalStringAt(*collab, "spawnStatus");
  fields.agentStatus = PaseoRawJSON::optionalStringAt(*collab, "agentStatus");
  return fields;
}

namespace {

// The list is taken whole or not at all: one element that is not an object, lacks a bound or runs
// backwards discards the ranges read before it too. 7 to 7 passes as a single number, 7 to 6 is
// refused. An empty array gives an empty list, which differs from none.
std::optional<std::vector<domain::ClosedRange>> sourceRanges(const PaseoJsonObject& entry) {
  const PaseoRawJSON::Array* ranges = PaseoRawJSON::arrayAt(entry, "sourceSeqRanges");
  if (!ranges) return std::nullopt;
  std::vector<domain::ClosedRange> out;
  out.reserve(ranges->size());
  for (const PaseoRawJSON& element : *ranges) {
    const PaseoJsonObject* range = element.objectValue();
    if (!range) return std::nullopt;
    const auto start = PaseoRawJSON::integralAt(*range, "startSeq");
    const auto end = PaseoRawJSON::integralAt(*range, "endSeq");
    if (!start || !end || *end < *start) return std::nullopt;
    out.push_back({*start, *end});
  }
  return out;
}

// A string that is its own trimmed form, not empty, at most 512 bytes, no NUL.
std::optional<std::string> identity(const PaseoJsonObject& object, std::string_view key) {
  const std::string* value = PaseoRawJSON::stringAt(object, key);
  // An id with surrounding white space is refused rather than trimmed, since a trimmed copy would
  // no longer equal the id as sent. The limit counts bytes: 512 pass, 513 do not.
  if (!value || value->empty() || value->size() > ProviderSubagent::kMaxIdentityBytes ||
      value->find('\0') != std::string::npos || support::trimWhitespaceAndNewlines(*value) != *value) {
    return std::nullopt;
  }
  return *value;
}

// Unlike an id, a name is repaired. Trimming comes before the cut, so leading blanks do not use up
// the 180 characters, and text of blanks alone counts as missing, which lets the caller try its
// next source.
std::optional<std::string> label(const PaseoJsonObject& object, std::string_view key) {
  const std::string* value = PaseoRawJSON::stringAt(object, key);
  if (!value) return std::nullopt;
  const std::string_view trimmed = support::trimWhitespaceAndNewlines(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(prefixCharacters(trimmed, ProviderSubagent::kLabelCharacters));
}

}  // namespace

PaseoTimelineEntry PaseoTimelineEntry::read(const PaseoJsonObject& entry, std::int64_t seq) {
  // Stands in for a missing item object, so the lookups below need no null checks and end in their
  // defaults.
  static const PaseoJsonObject kNoItem;
  const PaseoJsonObject* itemObject = PaseoRawJSON::objectAt(entry, "item");
  const PaseoJsonObject& item = itemObject ? *itemObject : kNoItem;

  PaseoTimelineEntry out;
  out.seq = seq;
  out.itemType = PaseoRawJSON::stringAtOr(item, "type", "unknown");
  const std::optional<PaseoToolFact> fact = PaseoToolFacts::parse(item);
  if (!fact) {
    out.text = PaseoRawJSON::optionalStringAt(item, "text");
    if (!out.text) out.text = PaseoRawJSON::optionalStringAt(item, "message");
  }
  out.sourceSeqRanges = sourceRanges(entry);
  out.timestamp = PaseoRawJSON::optionalStringAt(entry, "timestamp");
  out.messageId = PaseoRawJSON::optionalStringAt(item, "messageId");
  out.turnID = PaseoRawJSON::optionalStringAt(entry, "turnId");
  out.collab = PaseoCollabFields::read(&item);
  // An entry without "seqStart" covers one number: with seq 9 it runs from 9 to 9.
  out.seqStart = PaseoRawJSON::integralAt(entry, "seqStart").value_or(seq);
  out.clientMessageId = PaseoRawJSON::optionalStringAt(item, "clientMessageId");
  if (fact) {
    out.toolName = fact->name;
    out.toolSummary = fact->summary;
    out.toolNote = fact->note;
    out.toolStatus = fact->status;
    // The fact holds a plain string, so a tool item without a call id gives an empty string here,
    // while an item without a fact gives none.
    out.callID = fact->callID;
    out.toolBody = fact->body;
    out.toolExitCode = fact->exitCode;
    out.toolShellCommand = fact->shellCommand;
    out.rawFileDenialAliasID = fact->rawFileDenialAliasID;
    out.isProviderSubagentTool = fact->isProviderSubagentTool;
    out.planApproved = fact->planApproved;
  }
  return out;
}

std::optional<ProviderSubagent> ProviderSubagent::read(const PaseoJsonObject& object) {
  const std::string* provider = PaseoRawJSON::stringAt(object, "provider");
  if (!provider || *provider != "dodiv") return std::nullopt;
  // A missing member and an explicit null both mean the parent is an agent. Another value, even an
  // empty string, refuses the record.
  const PaseoRawJSON* parentSubagent = PaseoRawJSON::memberAt(object, "parentSubagentId");
  if (parentSubagent && !parentSubagent->isNull()) return std::nullopt;
  auto parentAgentID = identity(object, "parentAgentId");
  auto toolCallID = identity(object, "toolCallId");
  auto id = identity(object, "id");
  if (!parentAgentID || !toolCallID || !id) return std::nullopt;

  const std::string* status = PaseoRawJSON::stringAt(object, "status");
  if (!status) return std::nullopt;
  std::optional<domain::SubagentTerminal> terminal;
  if (*status == "running") {
    terminal = std::nullopt;
  } else if (*status == "completed") {
    terminal = domain::SubagentTerminal::completed;
  } else if (*status == "failed") {
    terminal = domain::SubagentTerminal::failed;
  } else if (*status == "canceled") {
    terminal = domain::SubagentTerminal::cancelled;
  } else {
    // An empty `terminal` means still running, so an unknown status has to leave here; falling
    // through would report it as running.
    return std::nullopt;
  }

  domain::SubagentRef ref;
  ref.id = std::move(*id);
  ref.terminal = terminal;
  // The title wins, and nameSource records which member supplied the name. A title of blanks falls
  // through to the description.
  if (auto title = label(object, "title")) {
    ref.displayName = std::move(*title);
    ref.nameSource = domain::SubagentRef::NameSource::nickname;
  } else if (auto description = label(object, "description")) {
    ref.displayName = std::move(*description);
    ref.nameSource = domain::SubagentRef::NameSource::taskArgument;
  } else {
    return std::nullopt;
  }
  return ProviderSubagent{std::move(*parentAgentID), std::move(*toolCallID), std::move(ref)};
}

}  // namespace varn::paseo
