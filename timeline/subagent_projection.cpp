/*
 * Gathers the subagent references scattered over messages into one list with a single entry per
 * id, and derives the chip and a turn's disclosure rows from that list. The list is rebuilt on
 * each call, as nothing is kept between calls. Rows and name lines carry text keys and counts; the
 * title functions at the end turn the same keys into text through the caller's lookups. The choice
 * of the final reply is independent of the subagents and looks only at the messages and the turn.
 */
#include "timeline/subagent_projection.h"

#include <unordered_map>

#include "domain/chat_message.h"
#include "domain/chat_turn.h"
#include "support/text.h"

namespace varn::timeline::SubagentProjection {

namespace {

constexpr std::string_view kCreatedCount = "subagent.created_count";
constexpr std::string_view kCompletedCount = "subagent.completed_count";
constexpr std::string_view kCreatedName = "subagent.created_name";
constexpr std::string_view kCompletedName = "subagent.completed_name";

// The tone follows the reference's terminal state whatever the key, so a subagent that failed has
// the failure tone in the created row too.
std::vector<SubagentNameLine> linesOf(const std::vector<const domain::SubagentRef*>& refs, std::string_view key) {
  std::vector<SubagentNameLine> lines;
  lines.reserve(refs.size());
  for (const domain::SubagentRef* ref : refs) {
    lines.emplace_back(ref->id, ref->displayName, nameTone(ref->terminal), std::string(key));
  }
  return lines;
}

}  // namespace

// Order is that of first appearance; a later reference to the same id is merged into the entry at
// its old place. For a, b and then a again the result is a, b, with both references to a merged.
std::vector<domain::SubagentRef> children(const std::vector<const domain::ChatMessage*>& messages) {
  std::vector<domain::SubagentRef> result;
  std::unordered_map<std::string, std::size_t> positionOf;
  const auto take = [&](const domain::SubagentRef& ref) {
    // The size before the push is the index the new entry will get. Indices are kept rather than
    // pointers because the vector may reallocate as it grows.
    const auto [it, inserted] = positionOf.try_emplace(ref.id, result.size());
    if (inserted) {
      result.push_back(ref);
    } else {
      result[it->second] = domain::SubagentFold::merge(result[it->second], ref);
    }
  };
  for (const domain::ChatMessage* message : messages) {
    for (const domain::MessagePart& part : message->parts) {
      if (const domain::ToolCallPart* call = part.asToolCall()) {
        // Spawn lists of tool calls and separate subagent parts feed the same fold, so a subagent
        // seen in both counts once.
        if (const auto& spawned = call->spawnedSubagents()) {
          for (const domain::SubagentRef& ref : *spawned) take(ref);
        }
      } else if (const domain::SubagentRef* ref = part.asSubagent()) {
        take(*ref);
      }
    }
  }
  return result;
}

std::int64_t chipCount(const std::vector<const domain::ChatMessage*>& messages) {
  return static_cast<std::int64_t>(children(messages).size());
}

// With no subagents there is no chip at all, rather than one showing zero.
std::optional<SubagentChipModel> chip(const std::vector<const domain::ChatMessage*>& messages) {
  const std::int64_t count = chipCount(messages);
  if (count == 0) return std::nullopt;
  return SubagentChipModel{count};
}

SubagentNameTone nameTone(const std::optional<domain::SubagentTerminal>& terminal) {
  // No terminal state yet, so the name keeps the plain tone.
  if (!terminal) return SubagentNameTone::body;
  switch (*terminal) {
    case domain::SubagentTerminal::completed:
      return SubagentNameTone::success;
    case domain::SubagentTerminal::failed:
      return SubagentNameTone::failure;
    case domain::SubagentTerminal::cancelled:
      return SubagentNameTone::secondary;
  }
  return SubagentNameTone::secondary;
}

// The created row covers every child, the completed row each child with a terminal state, failed
// and cancelled ones included. Three children of which one completed and one failed give counts of
// 3 and 2. Without children there are no rows, but the final reply is still determined.
SubagentTurnBlock block(const std::vector<const domain::ChatMessage*>& messagesInSection, const domain::ChatTurn* turn,
                        bool createdExpanded, bool completedExpanded) {
  SubagentTurnBlock result;
  const std::vector<domain::SubagentRef> all = children(messagesInSection);
  if (!all.empty()) {
    std::vector<const domain::SubagentRef*> created;
    std::vector<const domain::SubagentRef*> finished;
    // The pointers refer to elements of the constant list above, which stays unchanged until the
    // lines are built.
    for (const domain::SubagentRef& ref : all) {
      created.push_back(&ref);
      if (ref.terminal) finished.push_back(&ref);
    }
    result.rows.emplace_back(SubagentDisclosureRow::Kind::created, static_cast<std::int64_t>(created.size()),
                             std::string(kCreatedCount), createdExpanded, linesOf(created, kCreatedName));
    if (!finished.empty()) {
      result.rows.emplace_back(SubagentDisclosureRow::Kind::completed, static_cast<std::int64_t>(finished.size()),
                               std::string(kCompletedCount), completedExpanded, linesOf(finished, kCompletedName));
    }
  }
  result.finalReplyID = finalReplyID(messagesInSection, turn);
  return result;
}

// Thinking and blank text do not count, so an agent message holding only tool calls has no reply
// text.
bool hasReplyText(const domain::ChatMessage& message) {
  if (message.role != domain::MessageRole::agent) return false;
  for (const domain::MessagePart& part : message.parts) {
    const domain::TextPart* text = part.asText();
    if (text && !text->thinking && !support::isBlank(text->content)) return true;
  }
  return false;
}

// The message the turn names wins if it is among these messages and has reply text; otherwise the
// last message with reply text is taken. If the turn names m2, which is blank, and m1 and m3 have
// text, the result is m3.
std::optional<std::string> finalReplyID(const std::vector<const domain::ChatMessage*>& messages,
                                        const domain::ChatTurn* turn) {
  if (turn && turn->finalReplyMessageID) {
    for (const domain::ChatMessage* message : messages) {
      if (message->id != *turn->finalReplyMessageID) continue;
      if (hasReplyText(*message)) return message->id;
      // The named message was found but has no reply text, so the backward search below decides.
      break;
    }
  }
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (hasReplyText(**it)) return (*it)->id;
  }
  return std::nullopt;
}

std::string chipTitle(std::int64_t count, const PluralLookup& plural) { return plural("subagent.chip_count", count); }

// Uses the same keys that block stores in its rows, so both lead to the same text.
std::string countTitle(SubagentDisclosureRow::Kind kind, std::int64_t count, const PluralLookup& plural) {
  return plural(kind == SubagentDisclosureRow::Kind::completed ? kCompletedCount : kCreatedCount, count);
}

std::string nameTitle(bool created, const std::string& name, const TextLookup& texts) {
  return texts(created ? kCreatedName : kCompletedName, {name});
}

}  // namespace varn::timeline::SubagentProjection
