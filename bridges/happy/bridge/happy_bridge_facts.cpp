// The session, permission and control facts read from a session's decrypted
// metadata and agent state: pure functions.

#include <algorithm>
#include <cmath>

#include "bridges/happy/bridge/happy_bridge_state.h"
#include "bridges/happy/bridge/happy_json_reading.h"
#include "domain/project_identity.h"
#include "domain/thread_control_state.h"
#include "support/text.h"

namespace varn::happy {

namespace jr = json_reading;

namespace {

// The scope put beside the agent state's version in each permission fact, which marks the number
// as a version of that state and not a position in some other sequence.
constexpr std::string_view kAgentStateScope = "h-agent-state";

// Text made of whitespace alone counts as none.
bool hasText(const std::string& text) { return !support::trimWhitespaceAndNewlines(text).empty(); }

// A section's entries sorted by id, or none when it is not a map of objects.
std::vector<std::pair<std::string, const support::Json*>> section(const support::Json& state, std::string_view key) {
  // The ids are copied, but the values point into the given state, so the result must not outlive
  // it.
  std::vector<std::pair<std::string, const support::Json*>> entries;
  const support::Json* object = jr::objectAt(state, key);
  if (object == nullptr) return entries;
  for (auto it = object->begin(); it != object->end(); ++it) {
    // One entry that is not an object empties the whole section, including the entries already
    // gathered; it is not merely skipped.
    if (!it.value().is_object()) return {};
    entries.emplace_back(it.key(), &it.value());
  }
  // The order is by text, so "10" comes before "2". It makes the output independent of the order
  // in which the JSON object iterates.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return entries;
}

// "created:" and the number in its shortest form, with ".0" for a whole one.
std::string generationOf(double createdAt) {
  // A text of "5" gives "created:5.0", while "5.5" or a text with an exponent is kept as it is.
  // The result is part of a fact's source id, so a change of format would give the same request a
  // new identity.
  std::string text = support::formatJsonDouble(createdAt);
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return "created:" + text;
}

// These ids must match the ones HappyBridge::send accepts; it refuses any other action id as
// unsupported.
std::vector<domain::PermissionAction> actions() {
  return {domain::PermissionAction{"approve", "Approve", domain::PermissionActionStyle::approve},
          domain::PermissionAction{"deny", "Deny", domain::PermissionActionStyle::deny}};
}

}  // namespace

// Takes the first value present among the summary's text, the title and the name. Presence
// decides, not content: a blank summary text leads to the fallback even when a title exists. The
// chosen text is returned untrimmed.
std::string HappyBridge::sessionTitle(const support::Json& metadata, const std::string& fallback) {
  std::optional<std::string> candidate;
  if (const support::Json* summary = jr::objectAt(metadata, "summary")) candidate = jr::stringAt(*summary, "text");
  if (!candidate) candidate = jr::stringAt(metadata, "title");
  if (!candidate) candidate = jr::stringAt(metadata, "name");
  if (candidate && hasText(*candidate)) return *candidate;
  return fallback;
}

std::optional<std::string> HappyBridge::sessionDirectory(const support::Json& metadata) {
  const std::optional<std::string> path = jr::stringAt(metadata, "path");
  if (!path) return std::nullopt;
  // The trimmed text is a view into the local path, so it is copied on return. A path of " /work "
  // gives "/work".
  const std::string_view trimmed = support::trimWhitespaceAndNewlines(*path);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Needs both a machine id and a directory, and gives none otherwise. Host, machine and directory
// together make the key, so the same path on two machines is two projects.
std::optional<domain::ProjectAssociation> HappyBridge::projectAssociation(const support::Json& metadata,
                                                                          const std::string& hostID) {
  const std::optional<std::string> machineID = jr::stringAt(metadata, "machineId");
  const std::optional<std::string> directory = sessionDirectory(metadata);
  if (!machineID || machineID->empty() || !directory) return std::nullopt;
  return domain::ProjectAssociation{domain::ProjectAssociationKnown{
      domain::ProjectKey{hostID, *machineID, domain::ProjectIdentityLocation{*directory}, std::nullopt}}};
}

// Lists the pending requests for display. Each id is "<session>:<request>", the form that send()
// cuts back to the request's own id when the user answers.
std::vector<domain::PermissionRequest> HappyBridge::permissions(const support::Json& agentState,
                                                                const std::string& sessionID) {
  std::vector<domain::PermissionRequest> requests;
  for (const auto& [id, request] : section(agentState, "requests")) {
    const std::optional<std::string> tool = jr::stringAt(*request, "tool");
    // A request without a tool name is left out here, whereas permissionFacts() reports it as an
    // issue.
    if (!tool) continue;
    domain::PermissionRequest permission;
    permission.id = sessionID + ":" + id;
    permission.agentID = sessionID;
    permission.title = *tool;
    const support::Json* arguments = jr::objectAt(*request, "arguments");
    // Arguments that are missing or not an object are shown as an empty object.
    permission.detailText = support::writeJson(arguments != nullptr ? *arguments : support::Json::object());
    permission.actions = actions();
    permission.kind = domain::PermissionKind::other;
    // A missing creation time counts as 0 here; permissionFacts() is stricter and does not accept
    // such a request.
    permission.createdAt = dateFromMilliseconds(jr::numberAt(*request, "createdAt").value_or(0));
    requests.push_back(std::move(permission));
  }
  return requests;
}

// Each entry read from the two sections becomes either one fact or one issue. A section that is
// missing or cannot be read as a map of objects yields neither.
std::pair<std::vector<domain::AttentionFact>, std::vector<domain::AttentionIssue>> HappyBridge::permissionFacts(
    const support::Json& agentState, const domain::ConversationKey& key, std::optional<std::int64_t> version,
    domain::AttentionFactOrigin origin) {
  std::vector<domain::AttentionFact> facts;
  std::vector<domain::AttentionIssue> issues;
  // Every fact needs the agent state's version as its source version, so without a valid one no
  // entry is read. The single issue has no object id because it concerns the whole thread.
  if (!version || *version < 0) {
    issues.push_back(domain::AttentionIssue{key, domain::AttentionKind::approval, std::nullopt,
                                            domain::AttentionIssueCode::sourceUnavailable});
    return {facts, issues};
  }
  // Pending requests come before completed ones, so an id present in both sections gives its
  // pending fact first.
  for (const bool completed : {false, true}) {
    for (const auto& [id, request] : section(agentState, completed ? "completedRequests" : "requests")) {
      const std::string objectID = key.agentID + ":" + id;
      const std::optional<double> createdAt = jr::numberAt(*request, "createdAt");
      // The creation time must be a finite number above 0, since it becomes both the generation
      // and the event time.
      bool usable = !id.empty() && jr::stringAt(*request, "tool") && createdAt && std::isfinite(*createdAt) &&
                    *createdAt > 0;
      if (usable && completed) {
        const std::optional<std::string> status = jr::stringAt(*request, "status");
        const std::optional<double> completedAt = jr::numberAt(*request, "completedAt");
        // A completed entry also needs one of these three statuses and a completion no earlier
        // than its creation: created at 1000 and completed at 1000 passes, completed at 999 does
        // not.
        usable = status && (*status == "approved" || *status == "denied" || *status == "canceled") && completedAt &&
                 std::isfinite(*completedAt) && *completedAt >= *createdAt;
      }
      if (!usable) {
        issues.push_back(domain::AttentionIssue{key, domain::AttentionKind::approval, objectID,
                                                domain::AttentionIssueCode::sourceUnavailable});
        continue;
      }
      domain::AttentionFact fact;
      // The generation comes from the creation time, so a request id used again at another time is
      // a different source, while the pending and completed forms of one request share the same
      // id.
      fact.source.id = domain::AttentionSourceID{key, domain::AttentionKind::approval, objectID, generationOf(*createdAt)};
      fact.source.version = domain::TranscriptCoordinate{std::string(kAgentStateScope), *version};
      fact.target = domain::AttentionTargetPermission{std::nullopt};
      fact.origin = origin;
      fact.validity = domain::AttentionFactValidity::current;
      // Only a pending request seen live is new; one read from another origin, or already
      // completed, is not.
      fact.isNewOccurrence = !completed && origin == domain::AttentionFactOrigin::live;
      fact.eventAt = dateFromMilliseconds(*createdAt);
      if (completed) fact.resolution = domain::AttentionResolutionPermissionHandled{};
      facts.push_back(std::move(fact));
    }
  }
  return {facts, issues};
}

// Reduces a list of events to one control fact per agent, taken from that agent's last turn
// change. Events of other kinds are ignored, and an agent without a turn change gets no fact.
std::vector<domain::SyncEvent> HappyBridge::controlFacts(const std::vector<domain::SyncEvent>& events) {
  std::map<std::string, domain::ThreadControlState> byAgent;
  for (const domain::SyncEvent& event : events) {
    const auto* changed = event.as<domain::sync_event::TurnChanged>();
    if (changed == nullptr) continue;
    domain::ThreadControlState state;
    // Set to an empty set and not left unset, so a finished turn states that no turn is active.
    state.activeTurnIDs = domain::TextSet{};
    if (changed->turn.status == domain::TurnStatus::active) state.activeTurnIDs->insert(changed->turn.id);
    // Each turn change replaces the agent's earlier state and does not merge with it: t1 active
    // followed by t1 finished leaves no active turn, so the input must be in time order.
    byAgent.insert_or_assign(changed->turn.agentID, std::move(state));
  }
  std::vector<domain::SyncEvent> controls;
  // The map yields the facts in ascending order of agent id, whatever the order of the events.
  for (auto& [agentID, state] : byAgent) controls.emplace_back(domain::sync_event::ControlObserved{agentID, state});
  return controls;
}

}  // namespace varn::happy
