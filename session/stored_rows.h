#pragma once
// Typed rows of the thread store's central tables, and how the domain's
// messages, turns, permission requests and agents are written into them and
// read back.
//
// Each record has one field per column, named as the column. Each is made
// from one table of its columns in stored_rows.cpp (the column's name, its
// member, whether it is part of the key and how it is made from the domain's
// record): `columns()`, `read`, the upsert and `from` and `toDomain` where the
// row has a domain record all follow it, so the row's code names a column
// once. A stored field of a domain record that gets a column of its own takes
// more than that line: the migration that adds the column
// (session_migrations.cpp), the new migration's name and the table's statement
// in session/SCHEMA.md, the member here, and in stored_rows_test.cpp a value
// for it in the rows written and tests/fixtures/stored_rows.sqlite written
// again at the new schema; the tests fail, each saying which, until all are
// there. A field kept inside a JSON column takes only its record's JSON field.
// `read` takes a statement that selected `columns()` (in that order) and fails
// with `sqlite::SqliteError::typeMismatch` for a NULL in a required column.
// Storing a record is an upsert that keeps the row's key (and a message's
// `sessionRowID`).
//
// Stored forms: times are seconds since 2001-01-01 (the `Date`'s own double,
// unrounded); enumerations are their raw values, and an unknown stored raw
// value reads as a fixed fallback (role: agent, message state: done, turn
// status: completed, permission kind: other, agent status: unknown); JSON
// columns hold the store's JSON of the domain value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/agent_summary.h"
#include "domain/chat_message.h"
#include "domain/chat_turn.h"
#include "domain/permission_request.h"

namespace varn::sqlite {
class Database;
class Statement;
}  // namespace varn::sqlite

namespace varn::session {

struct MessageRow {
  std::optional<std::int64_t> sessionRowID;  // assigned on first insert, kept by later upserts
  std::string hostID;
  std::string id;
  std::string agentID;
  std::string role;
  std::optional<std::string> turnID;
  std::string state;
  double createdAt = 0;
  std::optional<std::string> sourceMessageID;
  std::string partsJSON;
  std::optional<std::string> positionScope;
  std::optional<std::int64_t> positionValue;
  std::optional<std::string> versionScope;
  std::optional<std::int64_t> versionValue;
  std::optional<std::string> identityMergeJSON;

  // The client message id and the agent phase are not stored.
  static MessageRow from(const domain::ChatMessage& message, std::string_view hostID);
  // Fails with the decoding error of the parts or the identity merge.
  domain::ChatMessage toDomain() const;

  // The column names, comma-separated, in the order `read` takes them.
  static const std::string& columns();
  static MessageRow read(const sqlite::Statement& statement, int firstColumn = 0);
  // Inserts, or updates every column but `sessionRowID` of the row with the
  // same thread and id.
  void upsert(sqlite::Database& db) const;

  friend bool operator==(const MessageRow&, const MessageRow&) = default;
};

struct TurnRow {
  std::string hostID;
  std::string id;
  std::string agentID;
  std::string status;
  double startedAt = 0;
  std::optional<double> endedAt;
  std::optional<std::string> usageJSON;
  std::optional<std::string> versionScope;
  std::optional<std::int64_t> versionValue;
  std::optional<std::string> finalReplyMessageID;

  static TurnRow from(const domain::ChatTurn& turn, std::string_view hostID);
  // Never fails on its JSON: an unreadable usage sample reads as none.
  domain::ChatTurn toDomain() const;

  static const std::string& columns();
  static TurnRow read(const sqlite::Statement& statement, int firstColumn = 0);
  void upsert(sqlite::Database& db) const;

  friend bool operator==(const TurnRow&, const TurnRow&) = default;
};

struct PermissionRow {
  std::string hostID;
  std::string id;
  std::string agentID;
  std::string title;
  std::string detailText;
  std::optional<std::string> commandPreview;
  std::string actionsJSON;
  double createdAt = 0;
  std::string kind;

  // Questions and the question-skip option are not stored.
  static PermissionRow from(const domain::PermissionRequest& request, std::string_view hostID);
  // Fails with the decoding error of the actions.
  domain::PermissionRequest toDomain() const;

  static const std::string& columns();
  static PermissionRow read(const sqlite::Statement& statement, int firstColumn = 0);
  void upsert(sqlite::Database& db) const;

  friend bool operator==(const PermissionRow&, const PermissionRow&) = default;
};

struct AgentRow {
  std::string hostID;
  std::string id;
  std::string title;
  std::string status;
  double updatedAt = 0;
  std::optional<std::string> modelID;
  std::optional<std::string> providerID;          // written by the created-thread facts only
  std::optional<std::string> projectAssociation;  // JSON bytes
  std::optional<std::string> projectDirectory;
  std::optional<std::string> openCodeAgent;

  // The Paseo bindings are not stored; `providerID` is left absent.
  static AgentRow from(const domain::AgentSummary& agent, std::string_view hostID);
  // Never fails: an unreadable project association reads as none.
  domain::AgentSummary toDomain() const;

  static const std::string& columns();
  static AgentRow read(const sqlite::Statement& statement, int firstColumn = 0);
  void upsert(sqlite::Database& db) const;
  static std::optional<AgentRow> find(sqlite::Database& db, std::string_view hostID, std::string_view id);

  friend bool operator==(const AgentRow&, const AgentRow&) = default;
};

struct CursorRow {
  std::string hostID;
  std::string opaque;
  void upsert(sqlite::Database& db) const;
  friend bool operator==(const CursorRow&, const CursorRow&) = default;
};

struct ConversationStateRow {
  std::string hostID;
  std::string agentID;
  bool isArchived = false;
  bool isPinned = false;
  std::optional<std::string> titleOverride;
  bool isMarkedUnread = false;
  std::optional<std::int64_t> archiveUpdatedAt;
  bool archiveSyncPending = false;

  static const std::string& columns();
  static ConversationStateRow read(const sqlite::Statement& statement, int firstColumn = 0);
  static std::optional<ConversationStateRow> find(sqlite::Database& db, std::string_view hostID,
                                                  std::string_view agentID);
  void upsert(sqlite::Database& db) const;
  friend bool operator==(const ConversationStateRow&, const ConversationStateRow&) = default;
};

struct ReadMarkerRow {
  std::string hostID;
  std::string agentID;
  std::string positionScope;
  std::int64_t positionValue = 0;
  std::optional<double> lastReadAt;
  void upsert(sqlite::Database& db) const;
  friend bool operator==(const ReadMarkerRow&, const ReadMarkerRow&) = default;
};

struct DraftRow {
  std::string hostID;
  std::string agentID;
  std::string text;
  std::optional<std::string> attachmentsJSON;
  std::optional<std::string> answerTarget;  // JSON bytes
  std::optional<std::string> annotations;   // JSON bytes
  std::string revision = "legacy";
  double updatedAt = 0;

  static const std::string& columns();
  static DraftRow read(const sqlite::Statement& statement, int firstColumn = 0);
  static std::optional<DraftRow> find(sqlite::Database& db, std::string_view hostID, std::string_view agentID);
  void upsert(sqlite::Database& db) const;
  // No text and no attachments, answer target or annotations.
  bool isEmpty() const;
  friend bool operator==(const DraftRow&, const DraftRow&) = default;
};

struct PendingCommandRow {
  std::string commandID;
  std::string hostID;
  std::string agentID;
  std::string summary;
  double submittedAt = 0;

  static const std::string& columns();
  static PendingCommandRow read(const sqlite::Statement& statement, int firstColumn = 0);
  void upsert(sqlite::Database& db) const;
  friend bool operator==(const PendingCommandRow&, const PendingCommandRow&) = default;
};

// Raw-value readers with the stored fallbacks.
domain::MessageRole storedRole(std::string_view text);
domain::MessageState storedMessageState(std::string_view text);
domain::TurnStatus storedTurnStatus(std::string_view text);
domain::PermissionKind storedPermissionKind(std::string_view text);
domain::AgentStatus storedAgentStatus(std::string_view text);

}  // namespace varn::session
