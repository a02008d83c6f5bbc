#pragma once
// What an opencode server sends, as the bridge reads it: sessions and the
// lists around them, messages with their parts, stream events, file diffs and
// permission requests, in either of the server's two dialects.
//
// One reading rule for every record: keys as written; unknown keys skipped;
// a missing or null optional key reads as absent; a missing or null required
// key, or a value of the wrong JSON type, fails the record and the whole
// answer around it. Readers throw `support::DecodeError`, which the bridge
// turns into `badPayload` where it reads an HTTP answer.
//
// Where the two dialects meet: decoding turns a v2 event into a v1-shaped
// `OCEvent`; `V2MessageEntry::normalized` turns a v2 message entry into a v1
// `OCMessageEntry`.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_fwd.h"

namespace varn::opencode {

VARN_ENUM(OCWireDialect, v1, v2)

// HTTP Basic user name and password; in use only with a non-empty password.
// Never logged.
struct BasicAuth {
  std::string username;
  std::string password;
  bool inUse() const { return !password.empty(); }
  // "Basic " and the standard Base64 (padded) of "user:password".
  std::string authorizationValue() const;
  friend bool operator==(const BasicAuth&, const BasicAuth&) = default;
};

// The answer of "global/health".
struct OCHealth {
  bool healthy = false;
  std::string version;
  friend bool operator==(const OCHealth&, const OCHealth&) = default;
  template <class S = OCHealth>
  static auto jsonFields() {
    return support::FieldTable{support::field("healthy", &S::healthy), support::field("version", &S::version)};
  }
};

// --- sessions and lists -------------------------------------------------------------

struct OCSessionTime {
  std::int64_t created = 0;  // milliseconds since 1970
  std::int64_t updated = 0;
  friend bool operator==(const OCSessionTime&, const OCSessionTime&) = default;
  template <class S = OCSessionTime>
  static auto jsonFields() {
    return support::FieldTable{support::field("created", &S::created), support::field("updated", &S::updated)};
  }
};

// One session, shown as one thread. The directory comes as a top-level
// "directory" (v1) or as "location"."directory" (v2); the top-level key wins.
// Written in the v1 form.
struct OCSession {
  std::string id;
  std::string slug;     // empty when absent
  std::string version;  // empty when absent
  std::string projectID;
  std::string directory;
  std::string title;
  OCSessionTime time;
  friend bool operator==(const OCSession&, const OCSession&) = default;
};
support::Json varnToJson(const OCSession& value, const support::JsonOptions& options);
void varnFromJson(const support::Json& json, OCSession& value, const support::JsonOptions& options);

// The run status of a session: "idle", or anything else (running).
struct OCSessionStatus {
  std::string type;
  friend bool operator==(const OCSessionStatus&, const OCSessionStatus&) = default;
  template <class S = OCSessionStatus>
  static auto jsonFields() {
    return support::FieldTable{support::field("type", &S::type)};
  }
};

struct OCProject {
  std::string id;
  std::string worktree;
  std::optional<std::string> name;
  friend bool operator==(const OCProject&, const OCProject&) = default;
  template <class S = OCProject>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &S::id), support::field("worktree", &S::worktree),
                               support::field("name", &S::name)};
  }
};

struct OCProjectDirectory {
  std::string directory;
  std::optional<std::string> strategy;
  friend bool operator==(const OCProjectDirectory&, const OCProjectDirectory&) = default;
  template <class S = OCProjectDirectory>
  static auto jsonFields() {
    return support::FieldTable{support::field("directory", &S::directory), support::field("strategy", &S::strategy)};
  }
};

struct OCCursor {
  std::optional<std::string> previous;
  std::optional<std::string> next;
  friend bool operator==(const OCCursor&, const OCCursor&) = default;
  template <class S = OCCursor>
  static auto jsonFields() {
    return support::FieldTable{support::field("previous", &S::previous), support::field("next", &S::next)};
  }
};

// The session an event belongs to: "sessionID", else "info"."sessionID".
struct SessionIDEnvelope {
  struct Info {
    std::optional<std::string> sessionID;
    template <class S = Info>
    static auto jsonFields() {
      return support::FieldTable{support::field("sessionID", &S::sessionID)};
    }
  };
  std::optional<std::string> sessionID;
  std::optional<Info> info;
  std::optional<std::string> resolved() const;
  template <class S = SessionIDEnvelope>
  static auto jsonFields() {
    return support::FieldTable{support::field("sessionID", &S::sessionID), support::field("info", &S::info)};
  }
};

// --- events -----------------------------------------------------------------------------

enum class OCEventType {
  serverConnected,
  sessionCreated,
  sessionUpdated,
  sessionStatus,
  sessionIdle,
  sessionError,
  sessionDiff,
  messageUpdated,
  messagePartUpdated,
  permissionAsked,
};
constexpr auto varnEnumNames(OCEventType) {
  return support::makeEnumNames<OCEventType>(
      "OCEventType", {{OCEventType::serverConnected, "server.connected"},
                      {OCEventType::sessionCreated, "session.created"},
                      {OCEventType::sessionUpdated, "session.updated"},
                      {OCEventType::sessionStatus, "session.status"},
                      {OCEventType::sessionIdle, "session.idle"},
                      {OCEventType::sessionError, "session.error"},
                      {OCEventType::sessionDiff, "session.diff"},
                      {OCEventType::messageUpdated, "message.updated"},
                      {OCEventType::messagePartUpdated, "message.part.updated"},
                      {OCEventType::permissionAsked, "permission.asked"}});
}

// The case a v2 event name maps to through the dialect's name table (the six
// names below), or none.
//   session.execution.started|succeeded|failed|interrupted → sessionStatus
//   session.text.ended → messagePartUpdated;  permission.asked → permissionAsked
std::optional<OCEventType> v2EventTypeOf(std::string_view name);

// One event in the internal (v1) form; `properties` is the canonical JSON
// text of its properties (compact, keys sorted), so equal values compare
// equal whatever their members' order.
struct OCEvent {
  OCEventType type = OCEventType::serverConnected;
  std::string properties;
  // The properties as read (when the event was decoded from JSON, or once
  // asked for), so that nobody parses them again; not part of the event's
  // value. An event is read by one task at a time.
  mutable std::shared_ptr<const support::Json> parsed{};
  // The properties as JSON: `parsed`, or `properties` read now.
  const support::Json& propertiesJson() const;
  friend bool operator==(const OCEvent& a, const OCEvent& b) {
    return a.type == b.type && a.properties == b.properties;
  }
};
// Reads one event in either form: v1 {"type","properties"}, or v2
// {"id","type","data"} mapped to the v1 vocabulary (an execution event
// becomes a session.status with status busy or idle). Throws DecodeError;
// an unmapped v2 name fails with "v2 事件名无内部映射:" and the name.
OCEvent decodeOCEvent(const support::Json& json);
OCEvent decodeOCEventText(std::string_view text);
// The v1 form: {"properties":...,"type":...}.
std::string encodeOCEvent(const OCEvent& event);

// --- messages and parts -------------------------------------------------------------

struct OCSnapshotFileDiff {
  std::string file;
  std::optional<std::string> before;
  std::optional<std::string> after;
  std::optional<std::int64_t> additions;
  std::optional<std::int64_t> deletions;
  std::optional<std::string> status;
  friend bool operator==(const OCSnapshotFileDiff&, const OCSnapshotFileDiff&) = default;
  template <class S = OCSnapshotFileDiff>
  static auto jsonFields() {
    return support::FieldTable{support::field("file", &S::file),           support::field("before", &S::before),
                               support::field("after", &S::after),         support::field("additions", &S::additions),
                               support::field("deletions", &S::deletions), support::field("status", &S::status)};
  }
};

struct OCMessage {
  struct Time {
    std::int64_t created = 0;
    std::optional<std::int64_t> completed;
    friend bool operator==(const Time&, const Time&) = default;
    template <class S = Time>
    static auto jsonFields() {
      return support::FieldTable{support::field("created", &S::created), support::field("completed", &S::completed)};
    }
  };
  struct Model {
    std::string providerID;
    std::string modelID;
    friend bool operator==(const Model&, const Model&) = default;
    template <class S = Model>
    static auto jsonFields() {
      return support::FieldTable{support::field("providerID", &S::providerID), support::field("modelID", &S::modelID)};
    }
  };
  struct TokenCache {
    std::int64_t read = 0;
    std::int64_t write = 0;
    friend bool operator==(const TokenCache&, const TokenCache&) = default;
    template <class S = TokenCache>
    static auto jsonFields() {
      return support::FieldTable{support::field("read", &S::read), support::field("write", &S::write)};
    }
  };
  struct Tokens {
    std::int64_t input = 0;
    std::int64_t output = 0;
    std::int64_t reasoning = 0;
    TokenCache cache;
    friend bool operator==(const Tokens&, const Tokens&) = default;
    template <class S = Tokens>
    static auto jsonFields() {
      return support::FieldTable{support::field("input", &S::input), support::field("output", &S::output),
                                 support::field("reasoning", &S::reasoning), support::field("cache", &S::cache)};
    }
  };
  struct Summary {
    std::optional<std::vector<OCSnapshotFileDiff>> diffs;
    friend bool operator==(const Summary&, const Summary&) = default;
    template <class S = Summary>
    static auto jsonFields() {
      return support::FieldTable{support::field("diffs", &S::diffs)};
    }
  };
  struct APIError {
    struct DataPayload {
      std::string message;
      std::int64_t statusCode = 0;
      bool isRetryable = false;
      friend bool operator==(const DataPayload&, const DataPayload&) = default;
      template <class S = DataPayload>
      static auto jsonFields() {
        return support::FieldTable{support::field("message", &S::message), support::field("statusCode", &S::statusCode),
                                   support::field("isRetryable", &S::isRetryable)};
      }
    };
    std::string name;
    DataPayload data;
    friend bool operator==(const APIError&, const APIError&) = default;
    template <class S = APIError>
    static auto jsonFields() {
      return support::FieldTable{support::field("name", &S::name), support::field("data", &S::data)};
    }
  };

  std::string id;
  std::optional<std::string> parentID;
  std::optional<Summary> summary;
  std::string role;  // "user" or "assistant"; any text is taken
  std::string sessionID;
  Time time;
  std::string agent;
  std::optional<Model> model;
  std::optional<double> cost;
  std::optional<Tokens> tokens;
  std::optional<APIError> error;
  friend bool operator==(const OCMessage&, const OCMessage&) = default;
  template <class S = OCMessage>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &S::id),         support::field("parentID", &S::parentID),
                               support::field("summary", &S::summary), support::field("role", &S::role),
                               support::field("sessionID", &S::sessionID), support::field("time", &S::time),
                               support::field("agent", &S::agent),   support::field("model", &S::model),
                               support::field("cost", &S::cost),     support::field("tokens", &S::tokens),
                               support::field("error", &S::error)};
  }
};

// A part's type: one of five names, or any other text kept verbatim.
struct OCMessagePartType {
  enum class Kind { text, tool, step, reasoning, patch, unknown };
  Kind kind = Kind::text;
  std::string unknownName;  // for `unknown`
  static OCMessagePartType of(std::string_view name);
  std::string name() const;
  friend bool operator==(const OCMessagePartType&, const OCMessagePartType&) = default;
};
support::Json varnToJson(const OCMessagePartType& value, const support::JsonOptions& options);
void varnFromJson(const support::Json& json, OCMessagePartType& value, const support::JsonOptions& options);

struct OCSubagentToolState {
  struct Metadata {
    std::optional<std::string> childId;
    std::optional<std::string> nickname;
    std::optional<std::string> taskArgument;
    std::optional<bool> spawnSucceeded;
    std::optional<std::string> terminal;
    friend bool operator==(const Metadata&, const Metadata&) = default;
    template <class S = Metadata>
    static auto jsonFields() {
      return support::FieldTable{support::field("childId", &S::childId), support::field("nickname", &S::nickname),
                                 support::field("taskArgument", &S::taskArgument),
                                 support::field("spawnSucceeded", &S::spawnSucceeded),
                                 support::field("terminal", &S::terminal)};
    }
  };
  std::optional<std::string> status;
  std::optional<Metadata> metadata;
  friend bool operator==(const OCSubagentToolState&, const OCSubagentToolState&) = default;
  template <class S = OCSubagentToolState>
  static auto jsonFields() {
    return support::FieldTable{support::field("status", &S::status), support::field("metadata", &S::metadata)};
  }
};

struct OCMessagePart {
  std::string id;
  OCMessagePartType type;
  std::optional<std::string> text;
  std::string messageID;
  std::string sessionID;
  std::optional<std::string> hash;
  std::optional<std::vector<std::string>> files;
  std::optional<std::string> toolName;           // key "name"
  std::optional<OCSubagentToolState> toolState;  // key "state"
  friend bool operator==(const OCMessagePart&, const OCMessagePart&) = default;
  template <class S = OCMessagePart>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &S::id),       support::field("type", &S::type),
                               support::field("text", &S::text),   support::field("messageID", &S::messageID),
                               support::field("sessionID", &S::sessionID), support::field("hash", &S::hash),
                               support::field("files", &S::files), support::field("name", &S::toolName),
                               support::field("state", &S::toolState)};
  }
};

struct OCMessageEntry {
  OCMessage info;
  std::vector<OCMessagePart> parts;
  friend bool operator==(const OCMessageEntry&, const OCMessageEntry&) = default;
  template <class S = OCMessageEntry>
  static auto jsonFields() {
    return support::FieldTable{support::field("info", &S::info), support::field("parts", &S::parts)};
  }
};

struct OCSessionDiffProperties {
  std::string sessionID;
  std::vector<OCSnapshotFileDiff> diff;
  friend bool operator==(const OCSessionDiffProperties&, const OCSessionDiffProperties&) = default;
  template <class S = OCSessionDiffProperties>
  static auto jsonFields() {
    return support::FieldTable{support::field("sessionID", &S::sessionID), support::field("diff", &S::diff)};
  }
};

struct OCPermissionRequest {
  std::string id;
  std::string sessionID;
  std::string permission;
  std::vector<std::string> patterns;
  friend bool operator==(const OCPermissionRequest&, const OCPermissionRequest&) = default;
  template <class S = OCPermissionRequest>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &S::id), support::field("sessionID", &S::sessionID),
                               support::field("permission", &S::permission), support::field("patterns", &S::patterns)};
  }
};

// One element of a v2 message listing.
struct V2MessageEntry {
  struct Time {
    std::int64_t created = 0;
    std::optional<std::int64_t> completed;
    template <class S = Time>
    static auto jsonFields() {
      return support::FieldTable{support::field("created", &S::created), support::field("completed", &S::completed)};
    }
  };
  struct Model {
    std::string id;
    std::string providerID;
    template <class S = Model>
    static auto jsonFields() {
      return support::FieldTable{support::field("id", &S::id), support::field("providerID", &S::providerID)};
    }
  };
  struct Content {
    std::string type;
    std::optional<std::string> text;
    std::optional<std::string> id;
    template <class S = Content>
    static auto jsonFields() {
      return support::FieldTable{support::field("type", &S::type), support::field("text", &S::text),
                                 support::field("id", &S::id)};
    }
  };
  std::string type;  // "user" or "assistant"
  std::string id;
  Time time;
  std::optional<std::string> text;
  std::optional<std::string> agent;
  std::optional<Model> model;
  std::optional<std::vector<Content>> content;
  std::optional<double> cost;
  std::optional<OCMessage::Tokens> tokens;
  template <class S = V2MessageEntry>
  static auto jsonFields() {
    return support::FieldTable{support::field("type", &S::type),   support::field("id", &S::id),
                               support::field("time", &S::time),   support::field("text", &S::text),
                               support::field("agent", &S::agent), support::field("model", &S::model),
                               support::field("content", &S::content), support::field("cost", &S::cost),
                               support::field("tokens", &S::tokens)};
  }
  // The v1 entry for this one, listed for `sessionID`; none for a user entry
  // without text and for any type but "user" and "assistant".
  std::optional<OCMessageEntry> normalized(const std::string& sessionID) const;
};

// A pending permission as a v2 server lists it; read into the v1 shape.
struct V2PermissionWire {
  std::string id;
  std::string sessionID;
  std::string action;
  std::vector<std::string> resources;
  OCPermissionRequest request() const { return {id, sessionID, action, resources}; }
  template <class S = V2PermissionWire>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &S::id), support::field("sessionID", &S::sessionID),
                               support::field("action", &S::action), support::field("resources", &S::resources)};
  }
};

// --- readers ----------------------------------------------------------------------------
// Each reads one JSON text, throws DecodeError (or the parser's), and is
// named after the type it reads in the bad-payload text of its caller.

template <class T>
struct OCListPage {
  std::vector<T> data;
  std::optional<OCCursor> cursor;
};

OCHealth decodeOCHealth(std::string_view text);
std::vector<OCSession> decodeOCSessions(std::string_view text);
OCSession decodeOCSession(std::string_view text);
// {"data": session} of a v2 creation.
OCSession decodeOCSessionEnvelope(std::string_view text);
std::vector<std::pair<std::string, OCSessionStatus>> decodeOCSessionStatuses(std::string_view text);
// {"data": {id: {"type"}}} of "api/session/active".
std::vector<std::pair<std::string, OCSessionStatus>> decodeV2ActiveEnvelope(std::string_view text);
std::vector<OCProject> decodeOCProjects(std::string_view text);
std::vector<OCProjectDirectory> decodeOCProjectDirectories(std::string_view text);
std::vector<OCMessageEntry> decodeOCMessageEntries(std::string_view text);
std::vector<OCPermissionRequest> decodeOCPermissionRequests(std::string_view text);
OCListPage<OCSession> decodeOCSessionPage(std::string_view text);
OCListPage<V2MessageEntry> decodeV2MessagePage(std::string_view text);
OCListPage<V2PermissionWire> decodeV2PermissionPage(std::string_view text);
// The v2 probe's shape: {"data": [{"id": text}, ...]}.
void decodeV2ProbeEnvelope(std::string_view text);
// The session of a stream event's properties; none when they name none or
// are no object.
std::optional<std::string> sessionIDOfProperties(std::string_view properties);
std::optional<std::string> sessionIDOfEvent(const OCEvent& event);

// Text that a decoding failure shows: its description and where it happened.
std::string decodeFailureText(const std::exception& error);

}  // namespace varn::opencode
