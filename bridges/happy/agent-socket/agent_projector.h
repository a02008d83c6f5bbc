#pragma once
// The agent projector turns the local Happy agent daemon's output (its
// bootstrap snapshot, its event journal's entries) into domain changes,
// against one projection state.
//
//   AgentProjector::State state = AgentProjector::State::make(snapshot, "happy-agent-socket");
//   std::vector<TolmChange> first = AgentProjector::initialChanges(state);
//   std::vector<TolmChange> more = AgentProjector::applyEnvelope(entry, state);
//
// Pure functions over a state passed by reference: no input or output, no
// clock, no locks. The owner of a state serialises every call on it. Ids,
// cursors and versions are opaque texts ordered by code point, not
// numerically ("10" < "9"). Times from the daemon are milliseconds
// since 1970; a missing time is 1970-01-01T00:00:00Z. Nothing here fails: a
// missing or mistyped key gives no value or no change.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bridges/happy/agent-socket/agent_records.h"
#include "domain/agent_summary.h"
#include "domain/chat_message.h"
#include "domain/chat_turn.h"
#include "domain/permission_request.h"
#include "domain/thread_control_state.h"
#include "domain/tolm_change.h"
#include "support/async_stream.h"

namespace varn::happy {

// The one JSON string escaper of the daemon bridge and the scripted daemon:
// line feed as \n, backslash and double quote escaped, every other character
// below U+0020 as \u00xx (lower-case hex); everything else unchanged.
std::string jsonEscaped(std::string_view text);

namespace AgentProjector {

// The machine id of this daemon's Mac in every project key and execution target.
inline constexpr std::string_view kMachineID = "happy-agent-socket";
// The title of an agent without one.
inline constexpr std::string_view kUntitled = "(untitled)";

struct State {
  std::map<std::string, domain::AgentSummary> agents;  // live agents as last reported
  std::map<std::string, std::string> agentVersions;    // the version last accepted per agent
  std::map<std::string, domain::ChatMessage> messages;  // every message built, as last reported
  std::optional<std::string> appliedCursor;
  std::set<std::string> deltaDisabled;  // messages whose deltas wait for the whole message again
  std::map<std::string, std::string> questionStatus;
  std::map<std::string, std::string> questionAgents;  // question id to the agent that asked
  std::map<std::string, std::string> projectNames;    // workspace id to its name
  std::map<std::string, std::set<std::string>> activeRuns;
  std::map<std::string, std::set<std::string>> pendingQuestions;
  std::map<std::string, domain::ThreadControlState> emittedControls;
  std::string hostID;

  State();
  State(const State&);
  State(State&&) noexcept;
  State& operator=(const State&);
  State& operator=(State&&) noexcept;
  ~State();

  // A fresh state from a bootstrap snapshot.
  static State make(const AgentSnapshot& snapshot, std::string hostID);
  // Question id to agent id for every live agent with a pending question.
  static std::map<std::string, std::string> seedQuestionAgents(const std::vector<AgentSnapshotAgent>& agents);

  friend bool operator==(const State&, const State&);
};

enum class DeltaOutcome { applied, alreadyApplied, rejected };

// --- snapshot ------------------------------------------------------------------------------

// `agentsChanged` with every agent, then `cursorAdvanced` when the state has a cursor.
std::vector<domain::TolmChange> initialChanges(const State& state);
// Applies a later snapshot: agents replaced, stale runs closed, controls reported.
std::vector<domain::TolmChange> applySnapshot(const AgentSnapshot& snapshot, State& state);
// The `controlChanged` changes due for these agents (in string order), remembered.
std::vector<domain::TolmChange> controlChanges(std::vector<std::string> agentIDs, State& state);
domain::AgentStatus agentStatus(const std::optional<std::string>& status);
std::optional<domain::ProjectAssociation> association(const AgentSnapshotAgent& agent, const std::string& hostID,
                                                      const std::map<std::string, std::string>& projectNames);
domain::AgentSummary summary(const AgentSnapshotAgent& agent, const std::string& hostID,
                             const std::map<std::string, std::string>& projectNames);

// --- events --------------------------------------------------------------------------------

std::vector<domain::TolmChange> changes(const AgentEvent& event, State& state);
// A journal entry with the cursor rule: a repeat (at or before the applied
// cursor) changes nothing; otherwise its content, then `cursorAdvanced`.
std::vector<domain::TolmChange> applyEnvelope(const AgentEventEnvelope& entry, State& state);
// A journal entry's content, without the cursor rule.
std::vector<domain::TolmChange> contentChanges(const AgentEventEnvelope& entry, State& state);
std::vector<domain::TolmChange> applyAgentUpdate(const AgentJSON& payload, State& state);
// The whole projection as one stream: the initial changes of `snapshot`,
// then the changes of each input event. Ends when the input ends; dropping
// the output stops the task that reads the input. Runs on `executor`.
support::AsyncStream<domain::TolmChange> changes(support::AsyncStream<AgentEvent> input, AgentSnapshot snapshot,
                                                 std::string hostID, const support::Executor& executor);

// --- values --------------------------------------------------------------------------------

std::optional<domain::ChatMessage> message(const AgentJSON& json, const std::string& agentID,
                                           const std::optional<std::string>& runID,
                                           std::optional<std::int64_t> fallback);
domain::MessagePart part(const AgentJSON& block);
std::string errorBlockText(const AgentJSON& block);
// A one-line rendering of the boolean, number and string members, keys in order.
std::optional<std::string> compactJSON(const AgentJSON& json);
domain::ToolCallState toolCallState(const std::optional<std::string>& status);
domain::TurnStatus turnStatus(const std::optional<std::string>& status);
std::optional<domain::ChatTurn> turn(const AgentJSON& json, const std::string& agentID,
                                     std::optional<domain::TurnStatus> forced);
std::optional<domain::UsageSample> usage(const AgentJSON* json);
std::optional<domain::PermissionRequest> permission(const AgentJSON& json);
// Offsets count UTF-16 code units of the part's text.
DeltaOutcome applyDelta(std::int64_t blockIndex, std::int64_t offset, std::string_view append,
                        domain::ChatMessage& message);
// Milliseconds since 1970 as a date; none gives 1970.
support::Date dateFromMilliseconds(std::optional<std::int64_t> milliseconds);

}  // namespace AgentProjector

}  // namespace varn::happy
