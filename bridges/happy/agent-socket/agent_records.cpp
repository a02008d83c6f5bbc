/*
 * Turns the daemon's JSON into typed records: journal entries, the hello, bootstrap snapshots,
 * configuration and questions. A record that lacks what identifies it comes back as nullopt and is
 * left out by the list that would hold it, whereas a snapshot without a cursor throws. The
 * snapshot is the one involved case: its nested containers are walked recursively into maps keyed
 * by id, where the order of the steps decides which duplicate wins, and the maps are then
 * flattened into lists. Nothing is kept between calls.
 */
#include "bridges/happy/agent-socket/agent_records.h"

#include <algorithm>
#include <map>

#include "bridges/happy/agent-socket/agent_bridge_error.h"

namespace varn::happy {

namespace {

std::optional<std::string> optionalString(const AgentJSON& json, std::string_view key) {
  if (const std::string* text = json.stringAt(key)) return *text;
  return std::nullopt;
}

// Treats an empty string like a missing one. The pointer refers into json, so it must not outlive
// that value.
const std::string* nonEmptyString(const AgentJSON& json, std::string_view key) {
  const std::string* text = json.stringAt(key);
  return text && !text->empty() ? text : nullptr;
}

// Elements that are not strings are dropped, so positions may shift against the source array; a
// missing array gives an empty list.
std::vector<std::string> stringElements(const AgentJSON& json, std::string_view key) {
  std::vector<std::string> out;
  if (const AgentJSON::Array* array = json.arrayAt(key)) {
    for (const AgentJSON& element : *array) {
      if (const std::string* text = element.stringValue()) out.push_back(*text);
    }
  }
  return out;
}

// Keeps three cases apart: true, false, and nothing for a key that is missing or holds no boolean.
std::optional<bool> optionalBool(const AgentJSON& json, std::string_view key) {
  const AgentJSON* value = json[key];
  return value ? value->boolValue() : std::nullopt;
}

// --- the snapshot's walk ------------------------------------------------------------------

using AgentMap = std::map<std::string, AgentSnapshotAgent>;
using WorkspaceMap = std::map<std::string, AgentWorkspace>;

// Declared ahead because collectAgentArray and collectAgents call each other.
void collectAgents(const AgentJSON& value, AgentMap& agents);

void collectAgentArray(const AgentJSON& value, std::string_view key, AgentMap& agents) {
  if (const AgentJSON::Array* array = value.arrayAt(key)) {
    for (const AgentJSON& element : *array) collectAgents(element, agents);
  }
}

// The parser bounds the nesting (support::kMaxJsonDepth), so the recursion is
// bounded too.
void collectAgents(const AgentJSON& value, AgentMap& agents) {
  // Lets callers pass array elements of whatever kind; anything but an object ends the walk here.
  if (!value.objectValue()) return;
  if (const AgentJSON::Array* array = value.arrayAt("agents")) {
    for (const AgentJSON& element : *array) {
      if (auto agent = AgentSnapshotAgent::from(element)) {
        // Later finds replace earlier ones with the same id, including a container entry put in by
        // AgentSnapshot::from. Nested agents are visited after their parent is stored.
        agents.insert_or_assign(agent->id, std::move(*agent));
        collectAgents(element, agents);
      }
    }
  }
  // Workspaces and bots are only walked through at this level, with or without an id of their own;
  // unlike the elements of "agents", they add no entry for themselves.
  collectAgentArray(value, "workspaces", agents);
  collectAgentArray(value, "bots", agents);
}

// Records the value itself if it has an id, then descends through "workspaces" only. A level
// without an id is skipped but its children are still reached.
void collectWorkspaces(const AgentJSON& value, WorkspaceMap& workspaces) {
  if (!value.objectValue()) return;
  if (auto workspace = AgentWorkspace::from(value)) workspaces.insert_or_assign(workspace->id, std::move(*workspace));
  if (const AgentJSON::Array* array = value.arrayAt("workspaces")) {
    for (const AgentJSON& element : *array) collectWorkspaces(element, workspaces);
  }
}

}  // namespace

// --- journal entries and the hello --------------------------------------------------------

std::optional<AgentEventEnvelope> AgentEventEnvelope::make(const std::optional<std::string>& sseID,
                                                           const std::optional<std::string>& type,
                                                           const std::optional<std::string>& data) {
  if (!data) return std::nullopt;
  std::optional<AgentJSON> body = AgentJSON::parse(*data, kAgentDocument);
  // The data must be a JSON object; a bare number or array is no envelope.
  if (!body || !body->objectValue()) return std::nullopt;
  AgentEventEnvelope envelope;
  // The two sources rank differently: for the type, the body wins over the event's field, while
  // for the cursor below the event's id wins over the body.
  if (const std::string* bodyType = body->stringAt("type")) {
    envelope.type = *bodyType;
  } else if (type) {
    envelope.type = *type;
  } else {
    return std::nullopt;
  }
  if (sseID) {
    envelope.cursor = *sseID;
  } else if (const std::string* bodyCursor = body->stringAt("cursor")) {
    envelope.cursor = *bodyCursor;
  }
  // A cursor is mandatory. An sseID that is present but empty has already been chosen over the
  // body's cursor, so it too ends here.
  if (envelope.cursor.empty()) return std::nullopt;
  envelope.occurredAt = body->integralAt("occurredAt", kAgentIntegers);
  if (const AgentJSON* payload = (*body)["payload"]) {
    envelope.payload = *payload;
  } else {
    // A missing payload becomes an empty object, so an envelope without one equals an envelope
    // whose payload is {}.
    envelope.payload = AgentJSON::object({});
  }
  return envelope;
}

bool operator==(const AgentEventEnvelope& a, const AgentEventEnvelope& b) {
  return a.cursor == b.cursor && a.type == b.type && a.occurredAt == b.occurredAt && a.payload == b.payload;
}

std::optional<AgentHello> AgentHello::make(std::string_view data) {
  std::optional<AgentJSON> body = AgentJSON::parse(data, kAgentDocument);
  if (!body || !body->objectValue()) return std::nullopt;
  AgentHello hello;
  hello.cursor = optionalString(*body, "cursor");
  // A missing gap counts as false, while resumed and draining stay unset when missing, so "not
  // said" remains distinct from "no".
  hello.gap = optionalBool(*body, "gap").value_or(false);
  hello.resumed = optionalBool(*body, "resumed");
  hello.draining = optionalBool(*body, "draining");
  hello.daemonID = optionalString(*body, "daemonId");
  return hello;
}

bool operator==(const AgentHello& a, const AgentHello& b) {
  return a.cursor == b.cursor && a.gap == b.gap && a.resumed == b.resumed && a.draining == b.draining &&
         a.daemonID == b.daemonID;
}

// --- snapshot records ---------------------------------------------------------------------

std::optional<AgentSnapshotAgent> AgentSnapshotAgent::from(const AgentJSON& json) {
  // The id is the one required field; the others stay unset when missing. containerKind is not
  // read from the JSON: only AgentSnapshot::from sets it, on container entries.
  const std::string* id = nonEmptyString(json, "id");
  if (!id) return std::nullopt;
  AgentSnapshotAgent agent;
  agent.id = *id;
  agent.title = optionalString(json, "title");
  agent.status = optionalString(json, "status");
  agent.workspaceID = optionalString(json, "workspaceId");
  const AgentJSON* archivedAt = json["archivedAt"];
  // Any value but null marks the agent archived, even 0 or an empty string.
  agent.archived = archivedAt && !archivedAt->isNull();
  agent.pendingQuestionID = optionalString(json, "pendingQuestionId");
  agent.updatedAt = json.integralAt("updatedAt", kAgentIntegers);
  agent.version = optionalString(json, "version");
  return agent;
}

bool operator==(const AgentSnapshotAgent& a, const AgentSnapshotAgent& b) {
  return a.id == b.id && a.title == b.title && a.status == b.status && a.workspaceID == b.workspaceID &&
         a.archived == b.archived && a.pendingQuestionID == b.pendingQuestionID && a.updatedAt == b.updatedAt &&
         a.version == b.version && a.containerKind == b.containerKind;
}

std::optional<AgentWorkspace> AgentWorkspace::from(const AgentJSON& json) {
  const std::string* id = nonEmptyString(json, "id");
  if (!id) return std::nullopt;
  // The name stays unset when missing; the projector then shows the id in its place.
  return AgentWorkspace{*id, optionalString(json, "name"), optionalString(json, "status")};
}

bool operator==(const AgentWorkspace& a, const AgentWorkspace& b) {
  return a.id == b.id && a.name == b.name && a.status == b.status;
}

// Collects in three steps: containers and their live agents, then archived agents, then
// workspaces. A workspace {"id":"w1","name":"Core","agents":[{"id":"a1"}]} yields agents a1 and
// w1, the latter idle and titled Core, and the workspace w1.
AgentSnapshot AgentSnapshot::from(const AgentJSON& json) {
  const std::string* cursor = nonEmptyString(json, "cursor");
  // A missing cursor fails the whole snapshot, since the projector takes its position in the event
  // stream from it.
  if (!cursor) throw AgentBridgeError::malformed("bootstrap cursor missing");
  AgentMap agents;
  for (const std::string_view kind : {"projects", "workspaces", "bots"}) {
    const AgentJSON::Array* array = json.arrayAt(kind);
    if (!array) continue;
    for (const AgentJSON& element : *array) {
      // Each container is also listed as an agent, but never over an entry already there: a real
      // agent found earlier under this id keeps its place, and one found later replaces the
      // container.
      if (const std::string* id = nonEmptyString(element, "id"); id && !agents.contains(*id)) {
        AgentSnapshotAgent container;
        container.id = *id;
        if (const std::string* title = element.stringAt("title")) {
          container.title = *title;
        } else if (const std::string* name = element.stringAt("name")) {
          container.title = *name;
        }
        // A fixed status, not read from the element. As idle, the container is subject to having
        // open runs closed when the snapshot is applied.
        container.status = "idle";
        container.workspaceID = optionalString(element, "workspaceId");
        container.containerKind = std::string(kind);
        agents.emplace(*id, std::move(container));
      }
      // Runs even if the container had no id or was already listed, so its agents are not lost
      // with it.
      collectAgents(element, agents);
    }
  }
  // Comes after the live walk so that the archived record replaces a live one with the same id. An
  // entry whose archivedAt is set is then left out by the projector.
  if (const AgentJSON::Array* archived = json.arrayAt("archivedAgents")) {
    for (const AgentJSON& element : *archived) {
      if (auto agent = AgentSnapshotAgent::from(element)) agents.insert_or_assign(agent->id, std::move(*agent));
    }
  }
  WorkspaceMap workspaces;
  // Projects count as workspaces here, so agents can be matched to either by id; bots are not
  // included.
  for (const std::string_view key : {"projects", "workspaces"}) {
    if (const AgentJSON::Array* array = json.arrayAt(key)) {
      for (const AgentJSON& element : *array) collectWorkspaces(element, workspaces);
    }
  }
  AgentSnapshot snapshot;
  snapshot.cursor = *cursor;
  snapshot.agents.reserve(agents.size());
  // Map order makes both lists sorted by id and free of duplicates, so snapshots can compare equal
  // even if the daemon listed the same agents in another order.
  for (auto& [id, agent] : agents) snapshot.agents.push_back(std::move(agent));
  snapshot.workspaces.reserve(workspaces.size());
  for (auto& [id, workspace] : workspaces) snapshot.workspaces.push_back(std::move(workspace));
  return snapshot;
}

bool operator==(const AgentSnapshot& a, const AgentSnapshot& b) {
  return a.cursor == b.cursor && a.agents == b.agents && a.workspaces == b.workspaces;
}

// --- configuration, modes, questions -------------------------------------------------------

std::optional<std::string> AgentMode::providerID() const { return optionalString(payload, "providerId"); }
std::optional<std::string> AgentMode::modelID() const { return optionalString(payload, "modelId"); }
std::optional<std::string> AgentMode::effort() const { return optionalString(payload, "effort"); }
std::optional<std::string> AgentMode::serviceTier() const { return optionalString(payload, "serviceTier"); }
std::optional<std::string> AgentMode::permissionMode() const { return optionalString(payload, "permissionMode"); }

// Compares the whole payload, so modes also differ over keys that have no accessor above.
bool operator==(const AgentMode& a, const AgentMode& b) { return a.payload == b.payload; }

// The model's id is the key it was listed under, not a field of the object. A value that is not an
// object gives no entry.
std::optional<AgentModelEntry> AgentModelEntry::from(std::string key, const AgentJSON& json) {
  if (!json.objectValue()) return std::nullopt;
  AgentModelEntry entry;
  entry.modelID = std::move(key);
  entry.name = optionalString(json, "name");
  entry.efforts = stringElements(json, "efforts");
  entry.defaultEffort = optionalString(json, "defaultEffort");
  entry.serviceTiers = stringElements(json, "serviceTiers");
  return entry;
}

bool operator==(const AgentModelEntry& a, const AgentModelEntry& b) {
  return a.modelID == b.modelID && a.name == b.name && a.efforts == b.efforts && a.defaultEffort == b.defaultEffort &&
         a.serviceTiers == b.serviceTiers;
}

AgentConfig AgentConfig::from(const AgentJSON& json) {
  const AgentJSON* config = json["config"];
  // The settings may sit under "config" or at the top level. {"config":{"models":{"m1":{}}}} and
  // {"models":{"m1":{}}} both give one model, m1, with no efforts.
  const AgentJSON& root = config && config->objectValue() ? *config : json;
  AgentConfig out;
  // An empty defaults object is treated as none, so defaults, when set, has at least one key.
  if (const AgentJSON* defaults = root["defaults"]; defaults && defaults->objectValue() && !defaults->objectValue()->empty()) {
    out.defaults = AgentMode{*defaults};
  }
  if (const AgentJSON::Object* models = root.objectAt("models")) {
    for (const auto& [key, value] : *models) {  // std::map: ascending keys
      if (auto entry = AgentModelEntry::from(key, value)) out.models.push_back(std::move(*entry));
    }
  }
  return out;
}

bool operator==(const AgentConfig& a, const AgentConfig& b) { return a.defaults == b.defaults && a.models == b.models; }

// Only the question's own id is required. Sub-questions keep their order, but those without a
// string id are left out, so a position in subQuestionIDs need not match one in "questions".
std::optional<AgentQuestion> AgentQuestion::from(const AgentJSON& json) {
  const std::string* id = nonEmptyString(json, "id");
  if (!id) return std::nullopt;
  AgentQuestion question;
  question.id = *id;
  question.status = optionalString(json, "status");
  if (const AgentJSON::Array* questions = json.arrayAt("questions")) {
    for (const AgentJSON& element : *questions) {
      if (const std::string* sub = element.stringAt("id")) question.subQuestionIDs.push_back(*sub);
    }
  }
  return question;
}

bool operator==(const AgentQuestion& a, const AgentQuestion& b) {
  return a.id == b.id && a.status == b.status && a.subQuestionIDs == b.subQuestionIDs;
}

namespace agent_event {
bool operator==(const Snapshot& a, const Snapshot& b) { return a.snapshot == b.snapshot; }
bool operator==(const Journal& a, const Journal& b) { return a.envelope == b.envelope; }
}  // namespace agent_event

}  // namespace varn::happy
