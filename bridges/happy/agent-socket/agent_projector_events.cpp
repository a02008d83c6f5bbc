// Journal entries of the daemon's event stream applied to the projection.
#include "bridges/happy/agent-socket/agent_projector.h"
#include "support/task_handle.h"
#include "support/visit.h"

namespace varn::happy {

using namespace domain;

namespace AgentProjector {

namespace {

// Copies the agents in id order, the map's own order. AgentsChanged carries this full list, so a
// change to one agent sends them all again.
std::vector<AgentSummary> agentList(const std::map<std::string, AgentSummary>& agents) {
  std::vector<AgentSummary> list;
  list.reserve(agents.size());
  for (const auto& [id, summary] : agents) list.push_back(summary);
  return list;
}

void append(std::vector<TolmChange>& out, std::vector<TolmChange> more) {
  for (TolmChange& change : more) out.push_back(std::move(change));
}

std::optional<std::string> stringValue(const AgentJSON& json, std::string_view key) {
  if (const std::string* text = json.stringAt(key)) return *text;
  return std::nullopt;
}

// An archived agent is turned away before the state is touched, so an entry already held under its
// id stays. No version is compared here: a repeated creation replaces the stored summary.
std::vector<TolmChange> agentCreated(const AgentJSON& payload, State& state) {
  const AgentJSON* agentValue = payload["agent"];
  if (!agentValue) return {};
  std::optional<AgentSnapshotAgent> agent = AgentSnapshotAgent::from(*agentValue);
  if (!agent || agent->archived) return {};
  state.agents.insert_or_assign(agent->id, summary(*agent, state.hostID, state.projectNames));
  if (agent->version) state.agentVersions.insert_or_assign(agent->id, *agent->version);
  if (agent->pendingQuestionID) state.pendingQuestions[agent->id].insert(*agent->pendingQuestionID);
  std::vector<TolmChange> out;
  out.push_back(change::AgentsChanged{agentList(state.agents)});
  // Asked for only after the state holds the new agent, since the controls are worked out from the
  // state.
  append(out, controlChanges({agent->id}, state));
  return out;
}

// Takes a whole message and replaces the stored one of the same id; the entry's own time is passed
// as the fallback time.
std::vector<TolmChange> messageUpserted(const AgentEventEnvelope& entry, State& state) {
  const std::string* agentID = entry.payload.stringAt("agentId");
  const AgentJSON* messageValue = entry.payload["message"];
  if (!agentID || !messageValue || !messageValue->objectValue()) return {};
  std::optional<ChatMessage> built =
      message(*messageValue, *agentID, stringValue(entry.payload, "runId"), entry.occurredAt);
  if (!built) return {};
  state.messages.insert_or_assign(built->id, *built);
  // The stored text is complete again, so the offsets of later deltas have a sound base and
  // messageDelta() may resume.
  state.deltaDisabled.erase(built->id);
  return {change::MessagesUpserted{{std::move(*built)}, MessageSource::live}};
}

std::vector<TolmChange> messageDelta(const AgentJSON& payload, State& state) {
  const std::string* agentID = payload.stringAt("agentId");
  const std::string* messageID = payload.stringAt("messageId");
  const auto blockIndex = payload.integralAt("blockIndex", kAgentIntegers);
  const auto offset = payload.integralAt("offset", kAgentIntegers);
  const std::string* appended = payload.stringAt("append");
  if (!agentID || !messageID || !blockIndex || !offset || !appended) return {};
  const auto it = state.messages.find(*messageID);
  // A delta needs a stored text to extend. One for an unknown message, or for one waiting to be
  // sent whole, is dropped.
  if (it == state.messages.end() || state.deltaDisabled.contains(*messageID)) return {};
  // Edited as a copy and stored only on success, so a rejected delta cannot leave a half-changed
  // message in the state.
  ChatMessage updated = it->second;
  updated.agentID = *agentID;
  switch (applyDelta(*blockIndex, *offset, *appended, updated)) {
    case DeltaOutcome::applied:
      it->second = updated;
      return {change::MessagesUpserted{{std::move(updated)}, MessageSource::live}};
    case DeltaOutcome::alreadyApplied:
      return {};
    case DeltaOutcome::rejected:
      // Once a delta has failed to fit, later ones build on text that is not held here, so they
      // are all ignored until messageUpserted() stores the message whole.
      state.deltaDisabled.insert(*messageID);
      it->second.agentID = *agentID;
      return {};
  }
  return {};
}

std::vector<TolmChange> runStarted(const AgentJSON& payload, State& state) {
  const std::string* agentID = payload.stringAt("agentId");
  const AgentJSON* run = payload["run"];
  if (!agentID || !run || !run->objectValue()) return {};
  // The forced status makes the turn active whatever status the run object itself carries.
  std::optional<ChatTurn> started = turn(*run, *agentID, TurnStatus::active);
  if (!started) return {};
  state.activeRuns[*agentID].insert(started->id);
  std::vector<ChatMessage> adopted;
  if (const AgentJSON::Array* accepted = payload.arrayAt("acceptedMessageIds")) {
    for (const AgentJSON& element : *accepted) {
      const std::string* id = element.stringValue();
      if (!id) continue;
      const auto it = state.messages.find(*id);
      // A message that already has a turn keeps it. With accepted ids a, b, a, where b has a turn,
      // only a is adopted, and only once, because its second pass finds the turn just set.
      if (it == state.messages.end() || it->second.turnID) continue;
      it->second.turnID = started->id;
      adopted.push_back(it->second);
    }
  }
  std::vector<TolmChange> out;
  if (!adopted.empty()) out.push_back(change::MessagesUpserted{std::move(adopted), MessageSource::live});
  out.push_back(change::TurnChanged{*started});
  append(out, controlChanges({*agentID}, state));
  return out;
}

// One entry can close a run and open the next. The closing half goes first, so a run named in both
// halves ends up active.
std::vector<TolmChange> runBoundary(const AgentJSON& payload, State& state) {
  std::vector<TolmChange> out;
  std::vector<std::string> touched;
  const std::string* agentID = payload.stringAt("agentId");
  if (agentID) {
    if (const AgentJSON* finished = payload["finishedRun"]; finished && finished->objectValue()) {
      if (std::optional<ChatTurn> closed = turn(*finished, *agentID, std::nullopt)) {
        // Looked up with find() because operator[] would leave an empty set behind for an agent
        // with no known runs, and states are compared as values.
        if (auto runs = state.activeRuns.find(*agentID); runs != state.activeRuns.end()) runs->second.erase(closed->id);
        out.push_back(change::TurnChanged{std::move(*closed)});
        touched.push_back(*agentID);
      }
    }
    if (const AgentJSON* startedValue = payload["startedRun"]; startedValue && startedValue->objectValue()) {
      if (std::optional<ChatTurn> started = turn(*startedValue, *agentID, TurnStatus::active)) {
        state.activeRuns[*agentID].insert(started->id);
        out.push_back(change::TurnChanged{std::move(*started)});
        touched.push_back(*agentID);
      }
    }
  }
  // Worked out once, after both halves, so the moment between the two runs, with none active, is
  // not reported as a control change.
  append(out, controlChanges(std::move(touched), state));
  return out;
}

std::vector<TolmChange> runFinished(const AgentJSON& payload, State& state) {
  const std::string* agentID = payload.stringAt("agentId");
  const AgentJSON* run = payload["run"];
  if (!agentID || !run || !run->objectValue()) return {};
  std::optional<ChatTurn> finished = turn(*run, *agentID, std::nullopt);
  if (!finished) return {};
  // The turn is reported below even if this run was never recorded as active, for instance when
  // its start was not seen.
  if (auto runs = state.activeRuns.find(*agentID); runs != state.activeRuns.end()) runs->second.erase(finished->id);
  std::vector<TolmChange> out;
  out.push_back(change::TurnChanged{std::move(*finished)});
  append(out, controlChanges({*agentID}, state));
  return out;
}

std::vector<TolmChange> questionCreated(const AgentJSON& payload, State& state) {
  const AgentJSON* question = payload["question"];
  if (!question || !question->objectValue()) return {};
  std::optional<PermissionRequest> request = permission(*question);
  if (!request) return {};
  state.questionAgents.insert_or_assign(request->id, request->agentID);
  // A question without a status counts as pending. Owner and status are recorded even when it is
  // already settled, so that a later update finds it settled and stays silent.
  const std::string status = stringValue(*question, "status").value_or("pending");
  state.questionStatus.insert_or_assign(request->id, status);
  if (status != "pending") return {};
  state.pendingQuestions[request->agentID].insert(request->id);
  // Copied first, because the request is moved into the change below and its agent id is still
  // needed afterwards.
  const std::string agentID = request->agentID;
  std::vector<TolmChange> out;
  out.push_back(change::PermissionsAdded{{std::move(*request)}});
  append(out, controlChanges({agentID}, state));
  return out;
}

// Reports only the step from pending to another status. A question stored as pending that gets
// "answered" gives one PermissionsResolved; a second "answered" finds the stored status no longer
// pending and gives nothing.
std::vector<TolmChange> questionUpdated(const AgentJSON& payload, State& state) {
  const std::string* questionID = payload.stringAt("questionId");
  if (!questionID) return {};
  std::optional<std::string> next;
  if (const AgentJSON* changes = payload["changes"]) next = stringValue(*changes, "status");
  const auto known = state.questionStatus.find(*questionID);
  // Must be a copy taken before the new status is stored, since that assignment overwrites the
  // text `known` points to. A question not seen before counts as pending.
  const std::string previous = known == state.questionStatus.end() ? "pending" : known->second;
  if (next) state.questionStatus.insert_or_assign(*questionID, *next);
  if (previous != "pending" || !next || *next == "pending") return {};
  std::vector<TolmChange> out;
  out.push_back(change::PermissionsResolved{{*questionID}});
  if (const auto agent = state.questionAgents.find(*questionID); agent != state.questionAgents.end()) {
    const std::string agentID = agent->second;
    if (auto pending = state.pendingQuestions.find(agentID); pending != state.pendingQuestions.end()) {
      pending->second.erase(*questionID);
    }
    append(out, controlChanges({agentID}, state));
  }
  return out;
}

}  // namespace

// Changes only agents already held; an update never creates one. Without a version the update is
// applied unconditionally and the stored version stays. With one, it must be greater as text:
// against a stored "0007", both "0007" and "0006" are dropped and "0008" passes.
std::vector<TolmChange> applyAgentUpdate(const AgentJSON& payload, State& state) {
  const std::string* agentID = payload.stringAt("agentId");
  if (!agentID) return {};
  const auto found = state.agents.find(*agentID);
  if (found == state.agents.end()) return {};
  AgentSummary updated = found->second;
  const std::string* version = payload.stringAt("version");
  if (version) {
    if (const auto stored = state.agentVersions.find(*agentID); stored != state.agentVersions.end()) {
      // An equal version repeats, an older one is stale.
      if (!(stored->second < *version)) return {};
    }
  }
  bool controlsDue = false;
  if (const AgentJSON* changes = payload["changes"]; changes && changes->objectValue()) {
    // An empty title is ignored, so it cannot blank out the one already shown.
    if (const std::string* title = changes->stringAt("title"); title && !title->empty()) updated.title = *title;
    // The update time is read only beside a status; a change of title alone leaves it as it was.
    if (const std::string* status = changes->stringAt("status")) {
      updated.status = agentStatus(*status);
      updated.updatedAt = dateFromMilliseconds(changes->integralAt("updatedAt", kAgentIntegers));
    }
    if (const std::string* question = changes->stringAt("pendingQuestionId")) {
      state.questionAgents.insert_or_assign(*question, *agentID);
      state.pendingQuestions[*agentID].insert(*question);
      controlsDue = true;
    }
  }
  found->second = std::move(updated);
  if (version) state.agentVersions.insert_or_assign(*agentID, *version);
  std::vector<TolmChange> out;
  // Sent for each accepted update, even one whose changes hold nothing usable.
  out.push_back(change::AgentsChanged{agentList(state.agents)});
  if (controlsDue) append(out, controlChanges({*agentID}, state));
  return out;
}

// Picks the handler by the entry's type. An unknown type gives no changes and no error, so
// applyEnvelope() still moves the cursor past it.
std::vector<TolmChange> contentChanges(const AgentEventEnvelope& entry, State& state) {
  const std::string& type = entry.type;
  if (type == "agent.created") return agentCreated(entry.payload, state);
  if (type == "agent.updated") return applyAgentUpdate(entry.payload, state);
  if (type == "message.created" || type == "message.updated") return messageUpserted(entry, state);
  if (type == "message.delta") return messageDelta(entry.payload, state);
  // A deletion is only forgotten in the state and reports no change. Later deltas for the id then
  // find no message and are dropped.
  if (type == "message.deleted") {
    if (const std::string* id = entry.payload.stringAt("messageId")) {
      state.messages.erase(*id);
      state.deltaDisabled.erase(*id);
    }
    return {};
  }
  if (type == "run.started") return runStarted(entry.payload, state);
  if (type == "run.boundary") return runBoundary(entry.payload, state);
  if (type == "run.finished") return runFinished(entry.payload, state);
  if (type == "question.created") return questionCreated(entry.payload, state);
  if (type == "question.updated") return questionUpdated(entry.payload, state);
  if (type == "daemon.draining") return {change::ConnectionChanged{ConnectionState::degraded}};
  return {};
}

std::vector<TolmChange> applyEnvelope(const AgentEventEnvelope& entry, State& state) {
  // With "b5" applied, "b5" and "b4" are skipped and "b6" goes through. While no cursor is set,
  // the first entry is taken whatever its cursor.
  if (state.appliedCursor && !(*state.appliedCursor < entry.cursor)) return {};
  std::vector<TolmChange> out = contentChanges(entry, state);
  state.appliedCursor = entry.cursor;
  // Comes last, so whoever saves the cursor has already been given the changes it covers. It is
  // sent even when the content gave none.
  out.push_back(change::CursorAdvanced{SyncCursor{entry.cursor}});
  return out;
}

// Only journal entries pass through the cursor rule here; a connection event is passed on without
// touching the state.
std::vector<TolmChange> changes(const AgentEvent& event, State& state) {
  return std::visit(
      support::Overloaded{
          [](const agent_event::Connection& c) -> std::vector<TolmChange> {
            return {change::ConnectionChanged{c.state}};
          },
          [&](const agent_event::Snapshot& s) { return applySnapshot(s.snapshot, state); },
          [&](const agent_event::Journal& j) { return applyEnvelope(j.envelope, state); }},
      event);
}

support::AsyncStream<TolmChange> changes(support::AsyncStream<AgentEvent> input, AgentSnapshot snapshot,
                                         std::string hostID, const support::Executor& executor) {
  auto made = support::makeAsyncStream<TolmChange>();
  support::AsyncStream<TolmChange>& output = made.first;
  const support::StreamContinuation<TolmChange> continuation = made.second;
  auto inputBox = std::make_shared<support::AsyncStream<AgentEvent>>(std::move(input));
  // A coroutine lambda reads its captures from the closure object, not from its own frame, so the
  // closure has to outlive the running task.
  support::TaskHandle<void> task = support::spawn(
      executor, [inputBox, snapshot = std::move(snapshot), hostID = std::move(hostID), continuation]() -> support::Task<void> {
        // The state lives inside the task, which handles one event at a time, so the calls on it
        // are serialised without a lock.
        State state = State::make(snapshot, hostID);
        for (TolmChange& change : initialChanges(state)) continuation.yield(std::move(change));
        while (auto event = co_await inputBox->next()) {
          for (TolmChange& change : changes(*event, state)) continuation.yield(std::move(change));
        }
        continuation.finish();
      });
  continuation.setOnTermination([task](support::StreamTermination why) {
    // Only a cancelled output has to stop the task; after finish() the loop has already ended.
    if (why == support::StreamTermination::cancelled) task.cancel();
  });
  // `output` is a reference into the pair, which a plain return would try to copy, so the move is
  // written out.
  return std::move(output);
}

}  // namespace AgentProjector

}  // namespace varn::happy
