/*
 * Maps subagent states to the texts, colour names and keys the views draw with, and splits a
 * sentence around a name. The functions share no state, and the string views they return refer to
 * literals, so they stay valid for the whole run.
 */
#include "ui/conversation/timeline/subagent_rules.h"

namespace varn::ui::conversation::SubagentRules {

// In each case prefix, name and suffix joined give `full` again. For "scout asked scout" and the
// name "scout", `rfind` gives 12, so the prefix is "scout asked " and the suffix is empty.
NamePieces pieces(const std::string& full, const std::string& name) {
  if (name.empty()) return {full, {}, {}};
  const std::size_t at = full.rfind(name);
  if (at == std::string::npos) return {full, {}, {}};
  return {full.substr(0, at), name, full.substr(at + name.size())};
}

std::string_view nameInk(timeline::SubagentNameTone tone) {
  switch (tone) {
    case timeline::SubagentNameTone::body:
      return "contentPrimary";
    case timeline::SubagentNameTone::success:
      return "subagentCompletedName";
    case timeline::SubagentNameTone::failure:
      return "failure";
    case timeline::SubagentNameTone::secondary:
      return "contentSecondary";
  }
  // Reached just for a value outside the enumerators, which C++ allows an enum to hold.
  return "contentSecondary";
}

std::string_view chevron(bool expanded) { return expanded ? "chevron.down" : "chevron.right"; }

std::string_view kindName(timeline::SubagentDisclosureRow::Kind kind) {
  return kind == timeline::SubagentDisclosureRow::Kind::completed ? "completed" : "created";
}

std::string_view statusKey(const std::optional<domain::SubagentTerminal>& terminal) {
  if (!terminal) return "subagent.running";
  switch (*terminal) {
    case domain::SubagentTerminal::completed:
      return "subagent.completed";
    case domain::SubagentTerminal::failed:
      return "subagent.failed";
    case domain::SubagentTerminal::cancelled:
      return "subagent.cancelled";
  }
  return "subagent.running";
}

}  // namespace varn::ui::conversation::SubagentRules
