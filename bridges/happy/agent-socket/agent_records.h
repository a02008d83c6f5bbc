#pragma once
// The records the bridge reads from the Happy agent daemon's documents: the
// journal entries and the hello of its event stream, the bootstrap snapshot
// (agents, containers and workspaces), the configuration with its models,
// an agent's message mode and its pending question; and `AgentEvent`, an
// item of the bridge's event stream.
//
// Readers are lenient: an optional key that is missing or of the wrong type
// yields a default or nothing, not an error; a record is dropped only when
// it lacks what it needs (an id, a cursor, an entry's type). The only
// failure is the bridge error `malformed` with "bootstrap cursor missing"
// (a snapshot without a cursor). Values with `==`; they know nothing of
// sockets or HTTP.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridges/happy/agent-socket/agent_json.h"
#include "domain/connection_state.h"

namespace varn::happy {

// One journal entry of the event stream.
struct AgentEventEnvelope {
  std::string cursor;  // never empty
  std::string type;    // an open vocabulary; the projector decides what a type means
  std::optional<std::int64_t> occurredAt;
  AgentJSON payload;  // an empty object when the daemon sent none

  // From the id, event name and data of one server-sent event: the body's
  // "type" wins over the event name; the event's id (even an empty one) wins
  // over the body's "cursor"; no value without data, type or a non-empty
  // cursor, or when the data is not a JSON object.
  static std::optional<AgentEventEnvelope> make(const std::optional<std::string>& sseID,
                                                const std::optional<std::string>& type,
                                                const std::optional<std::string>& data);

  friend bool operator==(const AgentEventEnvelope&, const AgentEventEnvelope&);
};

// The daemon's greeting on an event stream (the event named "hello").
struct AgentHello {
  std::optional<std::string> cursor;
  bool gap = false;
  std::optional<bool> resumed;
  std::optional<bool> draining;
  std::optional<std::string> daemonID;

  // No value unless the data is a JSON object; an empty object is a hello
  // with every field at its default.
  static std::optional<AgentHello> make(std::string_view data);

  friend bool operator==(const AgentHello&, const AgentHello&);
};

// One agent of the bootstrap snapshot, or one of its containers (a project,
// workspace or bot, which `containerKind` names).
struct AgentSnapshotAgent {
  std::string id;  // never empty
  std::optional<std::string> title;
  std::optional<std::string> status;
  std::optional<std::string> workspaceID;
  bool archived = false;  // "archivedAt" present and not null
  std::optional<std::string> pendingQuestionID;
  std::optional<std::int64_t> updatedAt;
  std::optional<std::string> version;        // only a string counts
  std::optional<std::string> containerKind;  // "projects", "workspaces" or "bots"; never read from JSON

  static std::optional<AgentSnapshotAgent> from(const AgentJSON& json);

  friend bool operator==(const AgentSnapshotAgent&, const AgentSnapshotAgent&);
};

struct AgentWorkspace {
  std::string id;  // never empty
  std::optional<std::string> name;
  std::optional<std::string> status;

  // No status, or "active".
  bool isActive() const { return !status || *status == "active"; }
  static std::optional<AgentWorkspace> from(const AgentJSON& json);

  friend bool operator==(const AgentWorkspace&, const AgentWorkspace&);
};

// The bootstrap snapshot: agents and workspaces one per id, ascending by id.
struct AgentSnapshot {
  std::string cursor;  // never empty
  std::vector<AgentSnapshotAgent> agents;
  std::vector<AgentWorkspace> workspaces;

  // From the top-level value of the bootstrap document. Fails with
  // `malformed` "bootstrap cursor missing" without a non-empty "cursor".
  static AgentSnapshot from(const AgentJSON& json);

  friend bool operator==(const AgentSnapshot&, const AgentSnapshot&);
};

// The daemon's message mode object, kept whole.
struct AgentMode {
  AgentJSON payload;

  std::optional<std::string> providerID() const;
  std::optional<std::string> modelID() const;
  std::optional<std::string> effort() const;
  std::optional<std::string> serviceTier() const;
  std::optional<std::string> permissionMode() const;

  friend bool operator==(const AgentMode&, const AgentMode&);
};

struct AgentModelEntry {
  std::string modelID;  // the key the model was listed under
  std::optional<std::string> name;
  std::vector<std::string> efforts;
  std::optional<std::string> defaultEffort;
  std::vector<std::string> serviceTiers;

  static std::optional<AgentModelEntry> from(std::string key, const AgentJSON& json);

  friend bool operator==(const AgentModelEntry&, const AgentModelEntry&);
};

struct AgentConfig {
  std::optional<AgentMode> defaults;
  std::vector<AgentModelEntry> models;  // ascending by model id

  // From the top-level value of the configuration document (read under
  // "config" when that is an object); always gives a configuration.
  static AgentConfig from(const AgentJSON& json);

  friend bool operator==(const AgentConfig&, const AgentConfig&);
};

struct AgentQuestion {
  std::string id;  // never empty
  std::optional<std::string> status;
  std::vector<std::string> subQuestionIDs;

  static std::optional<AgentQuestion> from(const AgentJSON& json);

  friend bool operator==(const AgentQuestion&, const AgentQuestion&);
};

namespace agent_event {
// The bridge's link to the daemon changed state.
struct Connection {
  domain::ConnectionState state = domain::ConnectionState::idle;
  friend bool operator==(const Connection&, const Connection&) = default;
};
// A fresh bootstrap snapshot.
struct Snapshot {
  AgentSnapshot snapshot;
  friend bool operator==(const Snapshot&, const Snapshot&);
};
// One journal entry.
struct Journal {
  AgentEventEnvelope envelope;
  friend bool operator==(const Journal&, const Journal&);
};
}  // namespace agent_event

using AgentEvent = std::variant<agent_event::Connection, agent_event::Snapshot, agent_event::Journal>;

}  // namespace varn::happy
