#pragma once
// What a turn shows of the subagents its tool calls started: one compact
// block per turn section that counts the subagents the turn created and those
// of them that finished, with one name line each, and names the message that
// is the turn's final reply; the count chip's model; and the titles the
// subagent views draw. Pure functions over transcript values; any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/subagent_ref.h"
#include "timeline/timeline_texts.h"

namespace varn::domain {
struct ChatMessage;
struct ChatTurn;
}  // namespace varn::domain

namespace varn::timeline {

// The colour role of a subagent's name, from how it ended.
enum class SubagentNameTone { body, success, failure, secondary };

struct SubagentNameLine {
  std::string id;  // the subagent's; unique within a row
  std::string name;
  SubagentNameTone nameTone = SubagentNameTone::body;
  SubagentNameTone prefixTone = SubagentNameTone::secondary;
  bool isInteractive = false;
  std::string key;  // the line's sentence: "subagent.created_name" or "subagent.completed_name"

  SubagentNameLine(std::string id, std::string name, SubagentNameTone nameTone, std::string key)
      : id(std::move(id)), name(std::move(name)), nameTone(nameTone), key(std::move(key)) {}
  friend bool operator==(const SubagentNameLine&, const SubagentNameLine&) = default;
};

struct SubagentDisclosureRow {
  enum class Kind { created, completed };
  Kind kind = Kind::created;
  std::int64_t count = 0;  // the number of its lines
  std::string countKey;    // the plural title's key; also the row's identity in lists
  bool isExpanded = false;
  std::vector<SubagentNameLine> lines;  // in the order the subagents were first seen
  bool isInteractive = true;

  SubagentDisclosureRow(Kind kind, std::int64_t count, std::string countKey, bool isExpanded,
                        std::vector<SubagentNameLine> lines)
      : kind(kind), count(count), countKey(std::move(countKey)), isExpanded(isExpanded), lines(std::move(lines)) {}
  friend bool operator==(const SubagentDisclosureRow&, const SubagentDisclosureRow&) = default;
};

struct SubagentTurnBlock {
  std::vector<SubagentDisclosureRow> rows;  // none, the created row, or the created then the completed row
  std::optional<std::string> finalReplyID;
  friend bool operator==(const SubagentTurnBlock&, const SubagentTurnBlock&) = default;
};

struct SubagentChipModel {
  std::int64_t count = 0;  // distinct subagents; never 0 from `chip`
  friend bool operator==(const SubagentChipModel&, const SubagentChipModel&) = default;
};

// The plural-aware text of a key for a count (the form for one at exactly 1).
using PluralLookup = std::function<std::string(std::string_view key, std::int64_t count)>;

namespace SubagentProjection {

// Every subagent the messages reference (spawned by a tool call or named by a
// subagent part), once, at its first reference; later references of the same
// id fold into it.
std::vector<domain::SubagentRef> children(const std::vector<const domain::ChatMessage*>& messages);
std::int64_t chipCount(const std::vector<const domain::ChatMessage*>& messages);
std::optional<SubagentChipModel> chip(const std::vector<const domain::ChatMessage*>& messages);
SubagentNameTone nameTone(const std::optional<domain::SubagentTerminal>& terminal);

// The block of one section: its messages in section order and its turn.
SubagentTurnBlock block(const std::vector<const domain::ChatMessage*>& messagesInSection, const domain::ChatTurn* turn,
                        bool createdExpanded, bool completedExpanded);

// An agent message with a text that is neither thinking nor blank.
bool hasReplyText(const domain::ChatMessage& message);
// The turn's designated final reply when it is among the messages and has
// reply text; else the last message with reply text; else none.
std::optional<std::string> finalReplyID(const std::vector<const domain::ChatMessage*>& messages,
                                        const domain::ChatTurn* turn);

std::string chipTitle(std::int64_t count, const PluralLookup& plural);
std::string countTitle(SubagentDisclosureRow::Kind kind, std::int64_t count, const PluralLookup& plural);
std::string nameTitle(bool created, const std::string& name, const TextLookup& texts);

}  // namespace SubagentProjection

}  // namespace varn::timeline
