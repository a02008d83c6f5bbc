#pragma once
// The rules of the subagent views that need no toolkit: how a name line's
// sentence splits around the name so that only the name takes its colour,
// which palette colour each name tone is drawn in, the summary line's
// chevron, and the picker's status text of a subagent. Pure functions; any
// thread.

#include <optional>
#include <string>
#include <string_view>

#include "domain/subagent_ref.h"
#include "timeline/subagent_projection.h"

namespace varn::ui::conversation::SubagentRules {

struct NamePieces {
  std::string prefix;
  std::string name;  // empty: the sentence is drawn whole in the detail colour
  std::string suffix;
  friend bool operator==(const NamePieces&, const NamePieces&) = default;
};

// The sentence around the last occurrence of `name` (plain byte comparison,
// no locale). An empty name, or one the sentence does not hold (a
// translation that leaves it out), gives the whole sentence as the prefix.
NamePieces pieces(const std::string& full, const std::string& name);

// The palette colour (a `Theme.palette` name) a name of this tone is drawn
// in: the primary content colour while running, the completed-name green,
// the failure red, the secondary content colour once cancelled.
std::string_view nameInk(timeline::SubagentNameTone tone);

// "chevron.down" while a summary line's list is open, else "chevron.right".
std::string_view chevron(bool expanded);

// "created" or "completed".
std::string_view kindName(timeline::SubagentDisclosureRow::Kind kind);

// The picker's status text key of a subagent: "subagent.running" while it
// runs, else "subagent.completed", "subagent.failed" or "subagent.cancelled".
std::string_view statusKey(const std::optional<domain::SubagentTerminal>& terminal);

}  // namespace varn::ui::conversation::SubagentRules
