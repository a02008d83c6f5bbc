#pragma once
// A Paseo timeline item describing a tool call (or a task-list update), read
// into one `PaseoToolFact`: normalised name, one-line summary, failure note,
// display body, shell command with exit code, file-denial alias, plan
// approval, provider-subagent flag. An item that is not a tool call yields
// none. Pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "bridges/paseo/wire/paseo_raw_json.h"
#include "domain/tool_call_part.h"

namespace varn::paseo {

struct PaseoToolFact {
  std::string callID;  // empty when the item has none
  std::string name;    // never empty
  std::optional<std::string> summary;
  std::optional<std::string> note;
  std::string status = "completed";
  std::optional<domain::ToolCallBody> body;
  std::optional<std::int64_t> exitCode;
  std::optional<std::string> shellCommand;
  std::optional<std::string> rawFileDenialAliasID;  // the call id as sent ("permission-...")
  std::optional<bool> planApproved;
  bool isProviderSubagentTool = false;

  friend bool operator==(const PaseoToolFact& a, const PaseoToolFact& b);
};

namespace PaseoToolFacts {

// Summaries are cut to this many characters, failure notes to kNoteCharacters.
inline constexpr std::size_t kSummaryCharacters = 400;
inline constexpr std::size_t kNoteCharacters = 180;

// Item types that never yield a fact.
bool isNonToolType(std::string_view itemType);

// The fact of one item object, or none.
std::optional<PaseoToolFact> parse(const PaseoJsonObject& item);

}  // namespace PaseoToolFacts

}  // namespace varn::paseo
