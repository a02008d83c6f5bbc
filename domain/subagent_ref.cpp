/*
 * Folds reports about subagents into a list of references, or one reference into another.
 * `reducing` trims and checks an observation, picks its name, then updates the matching entry or
 * appends a new one; `merge` applies the same name and terminal rules to two references. Both
 * return the result and leave the caller's originals as they were unless moved in.
 */
#include "domain/subagent_ref.h"

#include <utility>

#include "support/text.h"

namespace varn::domain {

std::optional<SubagentTerminal> subagentTerminalFromWire(std::string_view text) {
  return support::enumFromRaw<SubagentTerminal>(text);
}

namespace SubagentFold {
namespace {

struct ProposedName {
  std::string name;
  SubagentRef::NameSource source;
};

// Blank text counts as absent, so callers need only one test.
std::optional<std::string> trimmedNonEmpty(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto trimmed = support::trimWhitespaceAndNewlines(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A blank nickname falls through to the task: nickname " " with task " build " gives "build" from
// `taskArgument`.
std::optional<ProposedName> proposedName(const SubagentObservation& observation) {
  if (auto nickname = trimmedNonEmpty(observation.nickname)) {
    return ProposedName{std::move(*nickname), SubagentRef::NameSource::nickname};
  }
  if (auto task = trimmedNonEmpty(observation.taskArgument)) {
    return ProposedName{std::move(*task), SubagentRef::NameSource::taskArgument};
  }
  return std::nullopt;
}

}  // namespace

std::vector<SubagentRef> reducing(std::vector<SubagentRef> refs, const SubagentObservation& observation) {
  if (!observation.spawnSucceeded) return refs;
  auto id = trimmedNonEmpty(observation.id);
  if (!id) return refs;
  auto proposed = proposedName(observation);
  // Checked before the search, so a report with only an id and a terminal state leaves a known
  // reference unchanged too.
  if (!proposed) return refs;
  for (auto& ref : refs) {
    if (!textEquals(ref.id, *id)) continue;
    if (ref.nameSource == SubagentRef::NameSource::taskArgument &&
        proposed->source == SubagentRef::NameSource::nickname) {
      ref.displayName = std::move(proposed->name);
      ref.nameSource = SubagentRef::NameSource::nickname;
    }
    if (!ref.terminal) ref.terminal = observation.terminal;
    // Returning at the first match keeps a known id from being appended again.
    return refs;
  }
  refs.push_back(SubagentRef{std::move(*id), std::move(proposed->name), observation.terminal, proposed->source});
  return refs;
}

SubagentRef merge(const SubagentRef& current, const SubagentRef& proposed) {
  if (!textEquals(current.id, proposed.id)) return current;
  SubagentRef result = current;
  const auto proposedName = support::trimWhitespaceAndNewlines(proposed.displayName);
  // A blank nickname does not replace the task name, but the terminal state below is still taken
  // over.
  if (current.nameSource == SubagentRef::NameSource::taskArgument &&
      proposed.nameSource == SubagentRef::NameSource::nickname && !proposedName.empty()) {
    result.displayName = std::string(proposedName);
    result.nameSource = SubagentRef::NameSource::nickname;
  }
  if (!result.terminal) result.terminal = proposed.terminal;
  return result;
}

}  // namespace SubagentFold

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(SubagentRef)
VARN_DOMAIN_DEFINE_EQUALS(SubagentObservation)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::SubagentRef)
