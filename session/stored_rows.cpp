#include "session/stored_rows.h"

#include "session/store_json.h"
#include "sqlite/database.h"

namespace varn::session {

namespace {

using sqlite::Database;
using sqlite::Statement;

template <class T>
void bindOptional(Statement& statement, int index, const std::optional<T>& value) {
  if (!value) {
    statement.bindNull(index);
  } else {
    statement.bind(index, *value);
  }
}

void bindOptionalBlob(Statement& statement, int index, const std::optional<std::string>& value) {
  if (!value) {
    statement.bindNull(index);
  } else {
    statement.bindBlob(index, std::string_view(*value));
  }
}

}  // namespace

domain::MessageRole storedRole(std::string_view text) {
  return text == "user" ? domain::MessageRole::user : domain::MessageRole::agent;
}

domain::MessageState storedMessageState(std::string_view text) {
  return support::enumFromRaw<domain::MessageState>(text).value_or(domain::MessageState::done);
}

domain::TurnStatus storedTurnStatus(std::string_view text) {
  return support::enumFromRaw<domain::TurnStatus>(text).value_or(domain::TurnStatus::completed);
}

domain::PermissionKind storedPermissionKind(std::string_view text) {
  return support::enumFromRaw<domain::PermissionKind>(text).value_or(domain::PermissionKind::other);
}

domain::AgentStatus storedAgentStatus(std::string_view text) {
  return support::enumFromRaw<domain::AgentStatus>(text).value_or(domain::AgentStatus::unknown);
}

// --- messages ------------------------------------------------------------------------

MessageRow MessageRow::from(const domain::ChatMessage& message, std::string_view hostID) {
  MessageRow row;
  row.hostID = std::string(hostID);
  row.id = message.id;
  row.agentID = message.agentID;
  row.role = std::string(support::rawValue(message.role));
  row.turnID = message.turnID;
  row.state = std::string(support::rawValue(message.state));
  row.createdAt = message.createdAt.secondsSince2001;
  row.sourceMessageID = message.sourceMessageID;
  row.partsJSON = store_json::encode(message.parts);
  if (message.position) {
    row.positionScope = message.position->scope;
    row.positionValue = message.position->value;
  }
  if (message.version) {
    row.versionScope = message.version->scope;
    row.versionValue = message.version->value;
  }
  if (message.identityMerge) row.identityMergeJSON = store_json::encode(*message.identityMerge);
  return row;
}

domain::ChatMessage MessageRow::toDomain() const {
  domain::ChatMessage message;
  message.id = id;
  message.agentID = agentID;
  message.role = storedRole(role);
  message.turnID = turnID;
  message.parts = store_json::decode<std::vector<domain::MessagePart>>(partsJSON);
  message.state = storedMessageState(state);
  message.createdAt = support::Date{createdAt};
  message.sourceMessageID = sourceMessageID;
  if (positionScope) message.position = domain::TranscriptCoordinate{*positionScope, positionValue.value_or(0)};
  if (versionScope && versionValue) message.version = domain::TranscriptCoordinate{*versionScope, *versionValue};
  if (identityMergeJSON) message.identityMerge = store_json::decode<domain::TranscriptIdentityMerge>(*identityMergeJSON);
  return message;
}

MessageRow MessageRow::read(const Statement& s, int c) {
  MessageRow row;
  row.sessionRowID = s.optionalInteger(c + 0);
  row.hostID = s.text(c + 1);
  row.id = s.text(c + 2);
  row.agentID = s.text(c + 3);
  row.role = s.text(c + 4);
  row.turnID = s.optionalText(c + 5);
  row.state = s.text(c + 6);
  row.createdAt = s.real(c + 7);
  row.sourceMessageID = s.optionalText(c + 8);
  row.partsJSON = s.text(c + 9);
  row.positionScope = s.optionalText(c + 10);
  row.positionValue = s.optionalInteger(c + 11);
  row.versionScope = s.optionalText(c + 12);
  row.versionValue = s.optionalInteger(c + 13);
  row.identityMergeJSON = s.optionalText(c + 14);
  return row;
}

void MessageRow::upsert(Database& db) const {
  auto s = db.prepare(
      "INSERT INTO session_messages (hostID, id, agentID, role, turnID, state, createdAt, sourceMessageID, partsJSON, "
      "positionScope, positionValue, versionScope, versionValue, identityMergeJSON) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT DO UPDATE SET hostID = excluded.hostID, id = excluded.id, agentID = excluded.agentID, "
      "role = excluded.role, turnID = excluded.turnID, state = excluded.state, createdAt = excluded.createdAt, "
      "sourceMessageID = excluded.sourceMessageID, partsJSON = excluded.partsJSON, "
      "positionScope = excluded.positionScope, positionValue = excluded.positionValue, "
      "versionScope = excluded.versionScope, versionValue = excluded.versionValue, "
      "identityMergeJSON = excluded.identityMergeJSON");
  s.bind(1, hostID).bind(2, id).bind(3, agentID).bind(4, role);
  bindOptional(s, 5, turnID);
  s.bind(6, state).bind(7, createdAt);
  bindOptional(s, 8, sourceMessageID);
  s.bind(9, partsJSON);
  bindOptional(s, 10, positionScope);
  bindOptional(s, 11, positionValue);
  bindOptional(s, 12, versionScope);
  bindOptional(s, 13, versionValue);
  bindOptional(s, 14, identityMergeJSON);
  s.run();
}

// --- turns ---------------------------------------------------------------------------

TurnRow TurnRow::from(const domain::ChatTurn& turn, std::string_view hostID) {
  TurnRow row;
  row.hostID = std::string(hostID);
  row.id = turn.id;
  row.agentID = turn.agentID;
  row.status = std::string(support::rawValue(turn.status));
  row.startedAt = turn.startedAt.secondsSince2001;
  if (turn.endedAt) row.endedAt = turn.endedAt->secondsSince2001;
  if (turn.usage) row.usageJSON = store_json::encode(*turn.usage);
  if (turn.version) {
    row.versionScope = turn.version->scope;
    row.versionValue = turn.version->value;
  }
  row.finalReplyMessageID = turn.finalReplyMessageID;
  return row;
}

domain::ChatTurn TurnRow::toDomain() const {
  domain::ChatTurn turn;
  turn.id = id;
  turn.agentID = agentID;
  turn.status = storedTurnStatus(status);
  turn.startedAt = support::Date{startedAt};
  if (endedAt) turn.endedAt = support::Date{*endedAt};
  if (usageJSON) {
    try {
      turn.usage = store_json::decode<domain::UsageSample>(*usageJSON);
    } catch (const support::DecodeError&) {
      // An unreadable sample leaves the turn without usage.
    }
  }
  if (versionScope && versionValue) turn.version = domain::TranscriptCoordinate{*versionScope, *versionValue};
  turn.finalReplyMessageID = finalReplyMessageID;
  return turn;
}

TurnRow TurnRow::read(const Statement& s, int c) {
  TurnRow row;
  row.hostID = s.text(c + 0);
  row.id = s.text(c + 1);
  row.agentID = s.text(c + 2);
  row.status = s.text(c + 3);
  row.startedAt = s.real(c + 4);
  row.endedAt = s.optionalReal(c + 5);
  row.usageJSON = s.optionalText(c + 6);
  row.versionScope = s.optionalText(c + 7);
  row.versionValue = s.optionalInteger(c + 8);
  row.finalReplyMessageID = s.optionalText(c + 9);
  return row;
}

void TurnRow::upsert(Database& db) const {
  auto s = db.prepare(
      "INSERT INTO session_turns (hostID, id, agentID, status, startedAt, endedAt, usageJSON, versionScope, "
      "versionValue, finalReplyMessageID) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT DO UPDATE SET agentID = excluded.agentID, status = excluded.status, "
      "startedAt = excluded.startedAt, endedAt = excluded.endedAt, usageJSON = excluded.usageJSON, "
      "versionScope = excluded.versionScope, versionValue = excluded.versionValue, "
      "finalReplyMessageID = excluded.finalReplyMessageID");
  s.bind(1, hostID).bind(2, id).bind(3, agentID).bind(4, status).bind(5, startedAt);
  bindOptional(s, 6, endedAt);
  bindOptional(s, 7, usageJSON);
  bindOptional(s, 8, versionScope);
  bindOptional(s, 9, versionValue);
  bindOptional(s, 10, finalReplyMessageID);
  s.run();
}

// --- permissions ---------------------------------------------------------------------

PermissionRow PermissionRow::from(const domain::PermissionRequest& request, std::string_view hostID) {
  PermissionRow row;
  row.hostID = std::string(hostID);
  row.id = request.id;
  row.agentID = request.agentID;
  row.title = request.title;
  row.detailText = request.detailText;
  row.commandPreview = request.commandPreview;
  row.actionsJSON = store_json::encode(request.actions);
  row.createdAt = request.createdAt.secondsSince2001;
  row.kind = std::string(support::rawValue(request.kind));
  return row;
}

domain::PermissionRequest PermissionRow::toDomain() const {
  domain::PermissionRequest request;
  request.id = id;
  request.agentID = agentID;
  request.title = title;
  request.detailText = detailText;
  request.commandPreview = commandPreview;
  request.actions = store_json::decode<std::vector<domain::PermissionAction>>(actionsJSON);
  request.kind = storedPermissionKind(kind);
  request.createdAt = support::Date{createdAt};
  return request;
}

PermissionRow PermissionRow::read(const Statement& s, int c) {
  PermissionRow row;
  row.hostID = s.text(c + 0);
  row.id = s.text(c + 1);
  row.agentID = s.text(c + 2);
  row.title = s.text(c + 3);
  row.detailText = s.text(c + 4);
  row.commandPreview = s.optionalText(c + 5);
  row.actionsJSON = s.text(c + 6);
  row.createdAt = s.real(c + 7);
  row.kind = s.text(c + 8);
  return row;
}

void PermissionRow::upsert(Database& db) const {
  auto s = db.prepare(
      "INSERT INTO session_permissions (hostID, id, agentID, title, detailText, commandPreview, actionsJSON, "
      "createdAt, kind) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT DO UPDATE SET agentID = excluded.agentID, title = excluded.title, "
      "detailText = excluded.detailText, commandPreview = excluded.commandPreview, "
      "actionsJSON = excluded.actionsJSON, createdAt = excluded.createdAt, kind = excluded.kind");
  s.bind(1, hostID).bind(2, id).bind(3, agentID).bind(4, title).bind(5, detailText);
  bindOptional(s, 6, commandPreview);
  s.bind(7, actionsJSON).bind(8, createdAt).bind(9, kind);
  s.run();
}

// --- agents --------------------------------------------------------------------------

AgentRow AgentRow::from(const domain::AgentSummary& agent, std::string_view hostID) {
  AgentRow row;
  row.hostID = std::string(hostID);
  row.id = agent.id;
  row.title = agent.title;
  row.status = std::string(support::rawValue(agent.status));
  row.updatedAt = agent.updatedAt.secondsSince2001;
  row.modelID = agent.modelID;
  if (agent.projectAssociation) row.projectAssociation = store_json::encode(*agent.projectAssociation);
  row.projectDirectory = agent.projectDirectory;
  row.openCodeAgent = agent.openCodeAgent;
  return row;
}

domain::AgentSummary AgentRow::toDomain() const {
  domain::AgentSummary agent;
  agent.id = id;
  agent.hostID = hostID;
  agent.title = title;
  agent.status = storedAgentStatus(status);
  agent.updatedAt = support::Date{updatedAt};
  agent.modelID = modelID;
  if (projectAssociation) {
    try {
      agent.projectAssociation = store_json::decode<domain::ProjectAssociation>(*projectAssociation);
    } catch (const support::DecodeError&) {
      // An unreadable association leaves the agent without one.
    }
  }
  agent.projectDirectory = projectDirectory;
  agent.openCodeAgent = openCodeAgent;
  return agent;
}

AgentRow AgentRow::read(const Statement& s, int c) {
  AgentRow row;
  row.hostID = s.text(c + 0);
  row.id = s.text(c + 1);
  row.title = s.text(c + 2);
  row.status = s.text(c + 3);
  row.updatedAt = s.real(c + 4);
  row.modelID = s.optionalText(c + 5);
  row.providerID = s.optionalText(c + 6);
  row.projectAssociation = s.optionalText(c + 7);
  row.projectDirectory = s.optionalText(c + 8);
  row.openCodeAgent = s.optionalText(c + 9);
  return row;
}

void AgentRow::upsert(Database& db) const {
  auto s = db.prepare(
      "INSERT INTO session_agents (hostID, id, title, status, updatedAt, modelID, providerID, projectAssociation, "
      "projectDirectory, openCodeAgent) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT DO UPDATE SET title = excluded.title, status = excluded.status, updatedAt = excluded.updatedAt, "
      "modelID = excluded.modelID, providerID = excluded.providerID, "
      "projectAssociation = excluded.projectAssociation, projectDirectory = excluded.projectDirectory, "
      "openCodeAgent = excluded.openCodeAgent");
  s.bind(1, hostID).bind(2, id).bind(3, title).bind(4, status).bind(5, updatedAt);
  bindOptional(s, 6, modelID);
  bindOptional(s, 7, providerID);
  bindOptionalBlob(s, 8, projectAssociation);
  bindOptional(s, 9, projectDirectory);
  bindOptional(s, 10, openCodeAgent);
  s.run();
}

std::optional<AgentRow> AgentRow::find(Database& db, std::string_view hostID, std::string_view id) {
  auto s = db.prepare("SELECT " + std::string(kColumns) + " FROM session_agents WHERE hostID = ? AND id = ?");
  s.bind(1, hostID).bind(2, id);
  if (!s.step()) return std::nullopt;
  return read(s);
}

// --- cursors -------------------------------------------------------------------------

void CursorRow::upsert(Database& db) const {
  db.run("INSERT INTO session_cursors (hostID, opaque) VALUES (?, ?) ON CONFLICT DO UPDATE SET opaque = excluded.opaque",
         hostID, opaque);
}

// --- organisation --------------------------------------------------------------------

ConversationStateRow ConversationStateRow::read(const Statement& s, int c) {
  ConversationStateRow row;
  row.hostID = s.text(c + 0);
  row.agentID = s.text(c + 1);
  row.isArchived = s.integer(c + 2) != 0;
  row.isPinned = s.integer(c + 3) != 0;
  row.titleOverride = s.optionalText(c + 4);
  row.isMarkedUnread = s.integer(c + 5) != 0;
  row.archiveUpdatedAt = s.optionalInteger(c + 6);
  row.archiveSyncPending = s.integer(c + 7) != 0;
  return row;
}

std::optional<ConversationStateRow> ConversationStateRow::find(Database& db, std::string_view hostID,
                                                               std::string_view agentID) {
  auto s = db.prepare("SELECT " + std::string(kColumns) + " FROM session_conv_state WHERE hostID = ? AND agentID = ?");
  s.bind(1, hostID).bind(2, agentID);
  if (!s.step()) return std::nullopt;
  return read(s);
}

void ConversationStateRow::upsert(Database& db) const {
  auto s = db.prepare(
      "INSERT INTO session_conv_state (hostID, agentID, isArchived, isPinned, titleOverride, isMarkedUnread, "
      "archiveUpdatedAt, archiveSyncPending) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT DO UPDATE SET isArchived = excluded.isArchived, isPinned = excluded.isPinned, "
      "titleOverride = excluded.titleOverride, isMarkedUnread = excluded.isMarkedUnread, "
      "archiveUpdatedAt = excluded.archiveUpdatedAt, archiveSyncPending = excluded.archiveSyncPending");
  s.bind(1, hostID).bind(2, agentID).bind(3, isArchived).bind(4, isPinned);
  bindOptional(s, 5, titleOverride);
  s.bind(6, isMarkedUnread);
  bindOptional(s, 7, archiveUpdatedAt);
  s.bind(8, archiveSyncPending);
  s.run();
}

// --- read markers --------------------------------------------------------------------

void ReadMarkerRow::upsert(Database& db) const {
  auto s = db.prepare(
      "INSERT INTO session_read_markers (hostID, agentID, positionScope, positionValue, lastReadAt) "
      "VALUES (?, ?, ?, ?, ?) ON CONFLICT DO UPDATE SET positionValue = excluded.positionValue, "
      "lastReadAt = excluded.lastReadAt");
  s.bind(1, hostID).bind(2, agentID).bind(3, positionScope).bind(4, positionValue);
  bindOptional(s, 5, lastReadAt);
  s.run();
}

// --- drafts --------------------------------------------------------------------------

DraftRow DraftRow::read(const Statement& s, int c) {
  DraftRow row;
  row.hostID = s.text(c + 0);
  row.agentID = s.text(c + 1);
  row.text = s.text(c + 2);
  row.attachmentsJSON = s.optionalText(c + 3);
  row.answerTarget = s.optionalText(c + 4);
  row.annotations = s.optionalText(c + 5);
  row.revision = s.text(c + 6);
  row.updatedAt = s.real(c + 7);
  return row;
}

std::optional<DraftRow> DraftRow::find(Database& db, std::string_view hostID, std::string_view agentID) {
  auto s = db.prepare("SELECT " + std::string(kColumns) + " FROM session_drafts WHERE hostID = ? AND agentID = ?");
  s.bind(1, hostID).bind(2, agentID);
  if (!s.step()) return std::nullopt;
  return read(s);
}

void DraftRow::upsert(Database& db) const {
  auto s = db.prepare(
      "INSERT INTO session_drafts (hostID, agentID, text, attachmentsJSON, answerTarget, annotations, revision, "
      "updatedAt) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT DO UPDATE SET text = excluded.text, attachmentsJSON = excluded.attachmentsJSON, "
      "answerTarget = excluded.answerTarget, annotations = excluded.annotations, revision = excluded.revision, "
      "updatedAt = excluded.updatedAt");
  s.bind(1, hostID).bind(2, agentID).bind(3, text);
  bindOptional(s, 4, attachmentsJSON);
  bindOptionalBlob(s, 5, answerTarget);
  bindOptionalBlob(s, 6, annotations);
  s.bind(7, revision).bind(8, updatedAt);
  s.run();
}

bool DraftRow::isEmpty() const { return text.empty() && !attachmentsJSON && !answerTarget && !annotations; }

// --- pending commands ----------------------------------------------------------------

PendingCommandRow PendingCommandRow::read(const Statement& s, int c) {
  PendingCommandRow row;
  row.commandID = s.text(c + 0);
  row.hostID = s.text(c + 1);
  row.agentID = s.text(c + 2);
  row.summary = s.text(c + 3);
  row.submittedAt = s.real(c + 4);
  return row;
}

void PendingCommandRow::upsert(Database& db) const {
  db.run(
      "INSERT INTO session_pending_commands (commandID, hostID, agentID, summary, submittedAt) VALUES (?, ?, ?, ?, ?) "
      "ON CONFLICT DO UPDATE SET hostID = excluded.hostID, agentID = excluded.agentID, summary = excluded.summary, "
      "submittedAt = excluded.submittedAt",
      commandID, hostID, agentID, summary, submittedAt);
}

}  // namespace varn::session
