#pragma once
// Where a turn's step headers stand and which parts they hide. A step group
// names a stretch of an agent's work that opens at a thinking text and goes on
// through the finished tool calls after it; here such a stretch becomes one
// header at its first part, and, while the group is collapsed, every part of
// the stretch is hidden behind that header. Pure; any thread.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "timeline/timeline_texts.h"

namespace varn::domain {
struct ChatMessage;
struct StepGroup;
}  // namespace varn::domain

namespace varn::timeline::TimelineStepPresentation {

struct Header {
  std::string id;  // the step group's
  std::string title;
  bool isExpanded = false;
  friend bool operator==(const Header&, const Header&) = default;
};

struct Row {
  std::map<std::int64_t, Header> headers;  // by the part index the header stands at
  std::set<std::int64_t> hiddenParts;      // not drawn while their group is collapsed
  friend bool operator==(const Row&, const Row&) = default;
};

// By message id; a message without headers or hidden parts has no row.
using Rows = std::unordered_map<std::string, Row>;

// The rows of one turn's messages (in timeline order) under its step groups
// (in any order): for one anchor the latest-started group counts. Only
// finished agent messages fold; any other message ends the open stretch.
Rows rows(const std::vector<const domain::ChatMessage*>& messages, const std::vector<domain::StepGroup>& groups,
          const std::set<std::string>& expanded, const TextLookup& texts);

// A header's title for a group without its own: the kind of work of the tool
// names ("step_group.verb.read", ".write", ".run", ".operation") and their
// count, in "step_group.summary.one" for one name, else
// "step_group.summary.other".
std::string toolSummary(const std::vector<std::string>& toolNames, const TextLookup& texts);

}  // namespace varn::timeline::TimelineStepPresentation
