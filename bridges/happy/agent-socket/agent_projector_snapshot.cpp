// The projection's state, seeded from a bootstrap snapshot, later snapshots
// applied to it, and the agent summaries and control states it reports.
#include <algorithm>

#include "bridges/happy/agent-socket/agent_projector.h"

namespace varn::happy {

using namespace domain;

namespace AgentProjector {

State::State() = default;
State::State(const State&) = default;
State::State(State&&) noexcept = default;
State& State::operator=(const State&) = default;
State& State::operator=(State&&) noexcept = default;
State::~State() = default;

bool operator==(const State& a, const State& b) {
  // hostID takes part, so one snapshot seeded under two different hosts gives two unequal states.
  return a.agents == b.agents && a.agentVersions == b.agentVersions && a.messages == b.messages &&
         a.appliedCursor == b.appliedCursor && a.deltaDisabled == b.deltaDisabled &&
         a.questionStatus == b.questionStatus && a.questionAgents == b.questionAgents &&
         a.projectNames == b.projectNames && a.activeRuns == b.activeRuns && a.pendingQuestions == b.pendingQuestions &&
         a.emittedControls == b.emittedControls && a.hostID == b.hostID;
}

namespace {

// Maps workspace id to display name. A workspace without a name stands under its own id, so a
// lookup that succeeds always yields a text; a name that is present but empty is kept as it is.
std::map<std::string, std::string> projectNamesOf(const AgentSnapshot& snapshot) {
  std::map<std::string, std::string> names;
  for (const AgentWorkspace& workspace : snapshot.workspaces) {
    names.insert_or_assign(workspace.id, workspace.name.value_or(workspace.id));
  }
  return names;
}

std::vector<AgentSummary> sortedSummaries(const std::map<std::string, AgentSummary>& agents) {
  std::vector<AgentSummary> list;
  list.reserve(agents.size());
  for (const auto& [id, summary] : agents) list.push_back(summary);  // std::map: ids in string order
  return list;
}

}  // namespace

// Seeds a fresh state. hostID and projectNames are filled before the loop because summary reads
// both from the state; filled later, the agents would get an empty host and no project by name.
// Archived agents leave no trace in any of the maps, and no runs or emitted controls exist yet.
State State::make(const AgentSnapshot& snapshot, std::string hostID) {
  State state;
  state.hostID = std::move(hostID);
  state.projectNames = projectNamesOf(snapshot);
  for (const AgentSnapshotAgent& agent : snapshot.agents) {
    if (agent.archived) continue;
    state.agents.insert_or_assign(agent.id, summary(agent, state.hostID, state.projectNames));
    if (agent.version) state.agentVersions.insert_or_assign(agent.id, *agent.version);
    if (agent.pendingQuestionID) state.pendingQuestions[agent.id].insert(*agent.pendingQuestionID);
  }
  state.questionAgents = seedQuestionAgents(snapshot.agents);
  state.appliedCursor = snapshot.cursor;
  return state;
}

// Inverts the agents' pending questions into question id to agent id. If two agents name the same
// question, the later one in the list wins.
std::map<std::string, std::string> State::seedQuestionAgents(const std::vector<AgentSnapshotAgent>& agents) {
  std::map<std::string, std::string> seeded;
  for (const AgentSnapshotAgent& agent : agents) {
    if (!agent.archived && agent.pendingQuestionID) seeded.insert_or_assign(*agent.pendingQuestionID, agent.id);
  }
  return seeded;
}

// Matching is exact. An unrecognised or missing status becomes unknown rather than idle, which
// matters in applySnapshot: an idle agent has its open runs closed, an unknown one keeps them.
AgentStatus agentStatus(const std::optional<std::string>& status) {
  if (!status) return AgentStatus::unknown;
  if (*status == "idle") return AgentStatus::idle;
  if (*status == "thinking" || *status == "working" || *status == "generating_tools" || *status == "running_tools") {
    return AgentStatus::working;
  }
  return AgentStatus::unknown;
}

// Has three outcomes: a known project, an explicit none, and nullopt for an agent that names a
// workspace which cannot be resolved. With names {w1: Core}, an agent in w1 gets Core, one with no
// workspace gets the explicit none, and one in w9 gets nullopt unless its container kind is bots.
std::optional<ProjectAssociation> association(const AgentSnapshotAgent& agent, const std::string& hostID,
                                              const std::map<std::string, std::string>& projectNames) {
  const auto known = [&](const std::string& name) -> ProjectAssociation {
    return ProjectAssociationKnown{
        ProjectKey{hostID, std::string(kMachineID), ProjectIdentityProjectID{name}, std::nullopt}};
  };
  if (agent.workspaceID) {
    if (const auto it = projectNames.find(*agent.workspaceID); it != projectNames.end()) return known(it->second);
  }
  // The second lookup uses the agent's own id. It serves the container entries that
  // AgentSnapshot::from adds as agents, whose id can be that of a workspace.
  if (const auto it = projectNames.find(agent.id); it != projectNames.end()) return known(it->second);
  if (agent.containerKind == "bots" || !agent.workspaceID) {
    return ProjectAssociationExplicitNone{ExecutionTarget{hostID, std::string(kMachineID)}};
  }
  return std::nullopt;
}

AgentSummary summary(const AgentSnapshotAgent& agent, const std::string& hostID,
                     const std::map<std::string, std::string>& projectNames) {
  AgentSummary out;
  out.id = agent.id;
  out.hostID = hostID;
  // A missing title and an empty one are treated alike.
  out.title = agent.title && !agent.title->empty() ? *agent.title : std::string(kUntitled);
  out.status = agentStatus(agent.status);
  out.updatedAt = dateFromMilliseconds(agent.updatedAt);
  out.projectAssociation = association(agent, hostID, projectNames);
  return out;
}

// Pending questions seeded by State::make are not reported here; they come out through
// controlChanges, which finds nothing emitted yet and so reports each id it is given.
std::vector<TolmChange> initialChanges(const State& state) {
  std::vector<TolmChange> out;
  out.push_back(change::AgentsChanged{sortedSummaries(state.agents)});
  if (state.appliedCursor) out.push_back(change::CursorAdvanced{SyncCursor{*state.appliedCursor}});
  return out;
}

// Replaces the agents, versions and pending questions outright, so an agent absent from the
// snapshot or archived in it disappears. Active runs are not part of a snapshot; they are
// reconciled with the new agents afterwards, which is why that step needs state.agents already
// replaced.
std::vector<TolmChange> applySnapshot(const AgentSnapshot& snapshot, State& state) {
  std::map<std::string, AgentSummary> agents;
  std::map<std::string, std::string> versions;
  for (const AgentSnapshotAgent& agent : snapshot.agents) {
    if (agent.archived) continue;
    // The previous snapshot's names: the new workspaces take effect from the next one.
    agents.insert_or_assign(agent.id, summary(agent, state.hostID, state.projectNames));
    if (agent.version) versions.insert_or_assign(agent.id, *agent.version);
  }
  state.agents = std::move(agents);
  state.agentVersions = std::move(versions);
  state.projectNames = projectNamesOf(snapshot);
  state.pendingQuestions.clear();
  for (const AgentSnapshotAgent& agent : snapshot.agents) {
    if (!agent.archived && agent.pendingQuestionID) state.pendingQuestions[agent.id].insert(*agent.pendingQuestionID);
  }
  // The stored cursor never moves back: a snapshot whose cursor compares lower still replaces the
  // agents but leaves this value alone.
  if (!state.appliedCursor || *state.appliedCursor < snapshot.cursor) state.appliedCursor = snapshot.cursor;
  // Merged, not replaced: the owner of a question that is no longer pending stays on record.
  for (auto& [question, agent] : State::seedQuestionAgents(snapshot.agents)) {
    state.questionAgents.insert_or_assign(question, agent);
  }

  std::vector<TolmChange> out;
  out.push_back(change::AgentsChanged{sortedSummaries(state.agents)});
  out.push_back(change::CursorAdvanced{SyncCursor{snapshot.cursor}});

  std::vector<std::string> closed;
  for (auto& [agentID, runs] : state.activeRuns) {
    if (runs.empty()) continue;
    const auto it = state.agents.find(agentID);
    // Runs end only where the agent is idle or gone from the snapshot; working and unknown agents
    // keep theirs.
    if (it != state.agents.end() && it->second.status != AgentStatus::idle) continue;
    for (const std::string& runID : runs) {  // std::set: string order
      ChatTurn turn;
      turn.id = runID;
      turn.agentID = agentID;
      // The state holds just the run's id, so how it ended and when it began are not known here;
      // the turn is reported with status unknown and a start at the epoch.
      turn.status = TurnStatus::unknown;
      turn.startedAt = dateFromMilliseconds(0);
      out.push_back(change::TurnChanged{std::move(turn)});
    }
    // Emptied rather than erased, since erasing the entry would invalidate the iterator of the
    // loop running over activeRuns.
    runs.clear();
    closed.push_back(agentID);
  }
  std::vector<std::string> controlled;
  controlled.reserve(state.agents.size() + closed.size());
  for (const auto& [id, summary] : state.agents) controlled.push_back(id);
  // The closed ids are added for agents that have left state.agents. One that merely went idle is
  // then listed twice: for a1 with run r1 the first pass reports the emptied control, the second
  // finds it equal to the one just emitted and skips it.
  controlled.insert(controlled.end(), closed.begin(), closed.end());
  for (TolmChange& change : controlChanges(std::move(controlled), state)) out.push_back(std::move(change));
  return out;
}

// Reports the control state of each given id only if it differs from the last one emitted, and
// records it as emitted. Callers may therefore pass duplicates or unchanged ids. Sorting makes the
// output order independent of the caller's.
std::vector<TolmChange> controlChanges(std::vector<std::string> agentIDs, State& state) {
  std::sort(agentIDs.begin(), agentIDs.end());
  std::vector<TolmChange> out;
  for (const std::string& id : agentIDs) {
    ThreadControlState control;
    const auto runs = state.activeRuns.find(id);
    // No entry and an empty set both give an empty TextSet, so a cleared run set does not count as
    // a difference between the two.
    control.activeTurnIDs = runs == state.activeRuns.end() ? TextSet{} : TextSet(runs->second.begin(), runs->second.end());
    const auto questions = state.pendingQuestions.find(id);
    control.pendingPermissionIDs =
        questions == state.pendingQuestions.end() ? TextSet{} : TextSet(questions->second.begin(), questions->second.end());
    const auto emitted = state.emittedControls.find(id);
    if (emitted != state.emittedControls.end() && emitted->second == control) continue;
    // The copy is stored before control is moved into the change; the other way round, a
    // moved-from value would be remembered and later comparisons would go wrong.
    state.emittedControls.insert_or_assign(id, control);
    out.push_back(change::ControlChanged{id, std::move(control)});
  }
  return out;
}

}  // namespace AgentProjector

}  // namespace varn::happy
