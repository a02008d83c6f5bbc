#pragma once
// Subagents that an agent spawned from a tool call, and the fold that keeps
// their references consistent as bridges learn about them piecemeal.
//
// Names: a nickname overrides a name taken from a task argument (after that
// the name is a nickname, so this happens once); every other name stays.
// Terminal state: the first one reported wins.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/value_semantics.h"
#include "support/enum_names.h"
#include "support/json_fields.h"

namespace varn::domain {

VARN_ENUM(SubagentTerminal, completed, failed, cancelled)

// The terminal state named by a wire text (exact, case-sensitive); no value otherwise.
std::optional<SubagentTerminal> subagentTerminalFromWire(std::string_view text);

struct SubagentRef {
  enum class NameSource { nickname, taskArgument };
  VARN_ENUM_NAMES_IN_CLASS(NameSource, nickname, taskArgument)

  std::string id;
  std::string displayName;
  std::optional<SubagentTerminal> terminal;  // absent while the subagent runs
  NameSource nameSource = NameSource::taskArgument;

  friend bool operator==(const SubagentRef& a, const SubagentRef& b);
  template <class S = SubagentRef>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &S::id), support::field("displayName", &S::displayName),
                               support::field("terminal", &S::terminal), support::field("nameSource", &S::nameSource)};
  }
};

// One report about a subagent: a spawn result, a nickname, the task argument
// of the spawning call or a terminal state.
struct SubagentObservation {
  std::optional<std::string> id;
  std::optional<std::string> nickname;
  std::optional<std::string> taskArgument;
  bool spawnSucceeded = false;
  std::optional<SubagentTerminal> terminal;

  friend bool operator==(const SubagentObservation& a, const SubagentObservation& b);
  template <class S = SubagentObservation>
  static auto valueFields() {
    return support::FieldTable{support::field("id", &S::id), support::field("nickname", &S::nickname),
                               support::field("taskArgument", &S::taskArgument),
                               support::field("spawnSucceeded", &S::spawnSucceeded), support::field("terminal", &S::terminal)};
  }
};

namespace SubagentFold {

// Folds one observation into a list of references: a failed spawn, a blank id
// or an observation without a usable name changes nothing; a new id is
// appended; a known id (matched exactly after trimming the observation's id)
// is updated in place by the naming rule.
std::vector<SubagentRef> reducing(std::vector<SubagentRef> refs, const SubagentObservation& observation);

// Folds a newly reported reference into the stored one with its id; one
// with a different id leaves `current` as it is.
SubagentRef merge(const SubagentRef& current, const SubagentRef& proposed);

}  // namespace SubagentFold

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::SubagentRef)
