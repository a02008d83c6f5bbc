#pragma once
// Timeline items of the Paseo daemon: one entry object (with its item object)
// made into a `PaseoTimelineEntry`, the collaboration fields of a subagent
// spawn, the paging facts of a timeline reply, and the provider-subagent
// record. Entry reading is total (a missing or wrong value takes the field's
// default); only `ProviderSubagent::read` can refuse a whole record. Pure
// functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridges/paseo/wire/paseo_raw_json.h"
#include "domain/subagent_ref.h"
#include "domain/tool_call_part.h"
#include "domain/transcript_identity_merge.h"
#include "support/uuid.h"

namespace varn::paseo {

struct PaseoCollabFields {
  std::optional<std::string> childThreadId;
  std::optional<std::string> agentNickname;
  std::optional<std::string> taskArgument;
  std::optional<std::string> spawnStatus;
  std::optional<std::string> agentStatus;

  // The fields of the item's "collab" object: present when that is an object
  // (even an empty one), absent otherwise or without an item.
  static std::optional<PaseoCollabFields> read(const PaseoJsonObject* item);

  friend bool operator==(const PaseoCollabFields& a, const PaseoCollabFields& b);
};

struct PaseoTimelineEntry {
  std::int64_t seq = 0;       // the last sequence number the entry covers
  std::int64_t seqStart = 0;  // the first
  std::optional<std::vector<domain::ClosedRange>> sourceSeqRanges;
  std::optional<std::string> timestamp;
  std::optional<std::string> turnID;
  std::string itemType = "unknown";
  std::optional<std::string> text;
  std::optional<std::string> toolName;
  std::optional<std::string> messageId;
  std::optional<std::string> clientMessageId;
  std::optional<PaseoCollabFields> collab;
  std::optional<std::string> toolSummary;
  std::optional<std::string> toolNote;
  std::optional<std::string> toolStatus;
  std::optional<std::string> callID;
  std::optional<domain::ToolCallBody> toolBody;
  std::optional<std::int64_t> toolExitCode;
  std::optional<std::string> toolShellCommand;
  std::optional<std::string> rawFileDenialAliasID;
  bool isProviderSubagentTool = false;
  std::optional<bool> planApproved;

  // One entry object with the sequence number its caller reads for it (a
  // timeline reply's "seqEnd", a subagent page row's "seq").
  static PaseoTimelineEntry read(const PaseoJsonObject& entry, std::int64_t seq);

  friend bool operator==(const PaseoTimelineEntry& a, const PaseoTimelineEntry& b);
};

struct PaseoTimelinePaging {
  bool hasOlder = false;
  std::optional<std::int64_t> startSeq;
  std::optional<std::int64_t> endSeq;
  std::int64_t minSeq = 0;
  bool staleCursor = false;
  bool reset = false;
  bool provesCursorContinuity = false;
  std::optional<support::Uuid> dodivThreadID;

  friend bool operator==(const PaseoTimelinePaging& a, const PaseoTimelinePaging& b);
};

// A subagent that a provider (Dodiv) agent spawned through one of its tool calls.
struct ProviderSubagent {
  // Ids longer than this many UTF-8 bytes are refused; names are cut to
  // kLabelCharacters characters.
  static constexpr std::size_t kMaxIdentityBytes = 512;
  static constexpr std::size_t kLabelCharacters = 180;

  std::string parentAgentID;
  std::string toolCallID;
  domain::SubagentRef ref;

  // No value unless the object is a Dodiv subagent of an agent (not of a
  // subagent) with usable ids, a known status and a name.
  static std::optional<ProviderSubagent> read(const PaseoJsonObject& object);

  friend bool operator==(const ProviderSubagent& a, const ProviderSubagent& b);
};

}  // namespace varn::paseo
