#include "bridges/paseo/wire/paseo_timeline.h"

#include "bridges/paseo/wire/paseo_text.h"
#include "bridges/paseo/wire/paseo_tool_facts.h"
#include "support/text.h"

namespace varn::paseo {

bool operator==(const PaseoCollabFields& a, const PaseoCollabFields& b) = default;
bool operator==(const PaseoTimelineEntry& a, const PaseoTimelineEntry& b) = default;
bool operator==(const PaseoTimelinePaging& a, const PaseoTimelinePaging& b) = default;
bool operator==(const ProviderSubagent& a, const ProviderSubagent& b) = default;

std::optional<PaseoCollabFields> PaseoCollabFields::read(const PaseoJsonObject* item) {
  const PaseoJsonObject* collab = item ? json::object(*item, "collab") : nullptr;
  if (!collab) return std::nullopt;
  PaseoCollabFields fields;
  fields.childThreadId = json::optionalString(*collab, "childThreadId");
  fields.agentNickname = json::optionalString(*collab, "agentNickname");
  fields.taskArgument = json::optionalString(*collab, "taskArgument");
  fields.spawnStatus = json::optionalString(*collab, "spawnStatus");
  fields.agentStatus = json::optionalString(*collab, "agentStatus");
  return fields;
}

namespace {

std::optional<std::vector<domain::ClosedRange>> sourceRanges(const PaseoJsonObject& entry) {
  const PaseoRawJSON::Array* ranges = json::array(entry, "sourceSeqRanges");
  if (!ranges) return std::nullopt;
  std::vector<domain::ClosedRange> out;
  out.reserve(ranges->size());
  for (const PaseoRawJSON& element : *ranges) {
    const PaseoJsonObject* range = element.objectValue();
    if (!range) return std::nullopt;
    const auto start = json::integral(*range, "startSeq");
    const auto end = json::integral(*range, "endSeq");
    if (!start || !end || *end < *start) return std::nullopt;
    out.push_back({*start, *end});
  }
  return out;
}

// A string that is its own trimmed form, not empty, at most 512 bytes, no NUL.
std::optional<std::string> identity(const PaseoJsonObject& object, std::string_view key) {
  const std::string* value = json::string(object, key);
  if (!value || value->empty() || value->size() > ProviderSubagent::kMaxIdentityBytes ||
      value->find('\0') != std::string::npos || support::trimWhitespaceAndNewlines(*value) != *value) {
    return std::nullopt;
  }
  return *value;
}

std::optional<std::string> label(const PaseoJsonObject& object, std::string_view key) {
  const std::string* value = json::string(object, key);
  if (!value) return std::nullopt;
  const std::string_view trimmed = support::trimWhitespaceAndNewlines(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(prefixCharacters(trimmed, ProviderSubagent::kLabelCharacters));
}

}  // namespace

PaseoTimelineEntry PaseoTimelineEntry::read(const PaseoJsonObject& entry, std::int64_t seq) {
  static const PaseoJsonObject kNoItem;
  const PaseoJsonObject* itemObject = json::object(entry, "item");
  const PaseoJsonObject& item = itemObject ? *itemObject : kNoItem;

  PaseoTimelineEntry out;
  out.seq = seq;
  out.itemType = json::stringOr(item, "type", "unknown");
  const std::optional<PaseoToolFact> fact = PaseoToolFacts::parse(item);
  if (!fact) {
    out.text = json::optionalString(item, "text");
    if (!out.text) out.text = json::optionalString(item, "message");
  }
  out.sourceSeqRanges = sourceRanges(entry);
  out.timestamp = json::optionalString(entry, "timestamp");
  out.messageId = json::optionalString(item, "messageId");
  out.turnID = json::optionalString(entry, "turnId");
  out.collab = PaseoCollabFields::read(&item);
  out.seqStart = json::integral(entry, "seqStart").value_or(seq);
  out.clientMessageId = json::optionalString(item, "clientMessageId");
  if (fact) {
    out.toolName = fact->name;
    out.toolSummary = fact->summary;
    out.toolNote = fact->note;
    out.toolStatus = fact->status;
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
  const std::string* provider = json::string(object, "provider");
  if (!provider || *provider != "dodiv") return std::nullopt;
  const PaseoRawJSON* parentSubagent = json::member(object, "parentSubagentId");
  if (parentSubagent && !parentSubagent->isNull()) return std::nullopt;
  auto parentAgentID = identity(object, "parentAgentId");
  auto toolCallID = identity(object, "toolCallId");
  auto id = identity(object, "id");
  if (!parentAgentID || !toolCallID || !id) return std::nullopt;

  const std::string* status = json::string(object, "status");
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
    return std::nullopt;
  }

  domain::SubagentRef ref;
  ref.id = std::move(*id);
  ref.terminal = terminal;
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
