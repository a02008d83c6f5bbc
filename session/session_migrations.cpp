/*
 * Builds and upgrades the store's SQLite schema by running a fixed table of named steps over one
 * database. Each step is a plain function that sends SQL to the connection it is handed;
 * kMigrations pairs it with the name it is recorded under, and names() and migrator() both read
 * that table. migrate() first looks for recorded names the table lacks, then runs the steps the
 * file is missing, both inside one call on the queue. Later steps alter, copy or drop tables made
 * by earlier ones, so a step makes sense only at its place in the order.
 */
#include "session/session_migrations.h"

#include <algorithm>

#include "session/attention_ledger.h"
#include "session/session_errors.h"
#include "sqlite/database.h"
#include "sqlite/database_queue.h"
#include "sqlite/migrator.h"
#include "support/error.h"
#include "support/json_codec.h"

namespace varn::session::TolmSessionMigrations {

namespace {

using sqlite::Database;

// One entry of the schema history. The step is a plain function pointer, which lets the table be
// constexpr, so a step carries no captured state and works through the Database it is given.
struct Migration {
  const char* name;
  void (*step)(Database&);
};

// The starting shape, not the final one: session_messages is rebuilt by threadIdentityV3, and
// turns, permissions and agents gain columns in later steps. Here a message id may occur once per
// host, so two threads of one host cannot both hold a message "m1" until that rebuild.
void transcriptV1(Database& db) {
  db.execute(
      "CREATE TABLE session_messages ("
      "sessionRowID INTEGER PRIMARY KEY AUTOINCREMENT, "
      "hostID TEXT NOT NULL, id TEXT NOT NULL, agentID TEXT NOT NULL, role TEXT NOT NULL, turnID TEXT, "
      "state TEXT NOT NULL, createdAt DOUBLE NOT NULL, sourceMessageID TEXT, partsJSON TEXT NOT NULL, "
      "UNIQUE (hostID, id));"
      "CREATE INDEX index_session_messages_on_hostID_agentID ON session_messages(hostID, agentID);"
      "CREATE TABLE session_turns ("
      "hostID TEXT NOT NULL, id TEXT NOT NULL, agentID TEXT NOT NULL, status TEXT NOT NULL, "
      "startedAt DOUBLE NOT NULL, endedAt DOUBLE, usageJSON TEXT, PRIMARY KEY (hostID, id));"
      "CREATE TABLE session_permissions ("
      "hostID TEXT NOT NULL, id TEXT NOT NULL, agentID TEXT NOT NULL, title TEXT NOT NULL, "
      "detailText TEXT NOT NULL, actionsJSON TEXT NOT NULL, createdAt DOUBLE NOT NULL, PRIMARY KEY (hostID, id));"
      "CREATE TABLE session_agents ("
      "hostID TEXT NOT NULL, id TEXT NOT NULL, title TEXT NOT NULL, status TEXT NOT NULL, "
      "updatedAt DOUBLE NOT NULL, modelID TEXT, PRIMARY KEY (hostID, id));"
      "CREATE TABLE session_cursors (hostID TEXT NOT NULL PRIMARY KEY, opaque TEXT NOT NULL);");
}

// Threads are keyed by host and agent together, but a pending command by commandID alone, so one
// command id cannot be pending on two hosts. The read marker made here points at a message id;
// readMarkersV2 replaces the whole table.
void organizationV1(Database& db) {
  db.execute(
      "CREATE TABLE session_conv_state ("
      "hostID TEXT NOT NULL, agentID TEXT NOT NULL, isArchived BOOLEAN NOT NULL DEFAULT 0, "
      "isPinned BOOLEAN NOT NULL DEFAULT 0, PRIMARY KEY (hostID, agentID));"
      "CREATE TABLE session_read_markers ("
      "hostID TEXT NOT NULL, agentID TEXT NOT NULL, lastReadMessageID TEXT, lastReadAt DOUBLE, "
      "PRIMARY KEY (hostID, agentID));"
      "CREATE TABLE session_drafts ("
      "hostID TEXT NOT NULL, agentID TEXT NOT NULL, text TEXT NOT NULL, attachmentsJSON TEXT, "
      "updatedAt DOUBLE NOT NULL, PRIMARY KEY (hostID, agentID));"
      "CREATE TABLE session_pending_commands ("
      "commandID TEXT NOT NULL PRIMARY KEY, hostID TEXT NOT NULL, agentID TEXT NOT NULL, summary TEXT NOT NULL, "
      "submittedAt DOUBLE NOT NULL);");
}

// The input id is part of a three-column key, so two threads may each queue an input with the same
// id. A join to this table must match host, agent and id, as adoptedImageHistoryV1 does.
void inputQueueV2(Database& db) {
  db.execute(
      "CREATE TABLE session_queued_inputs ("
      "hostID TEXT NOT NULL, agentID TEXT NOT NULL, id TEXT NOT NULL, enqueuedAt DOUBLE NOT NULL, "
      "payload BLOB NOT NULL, PRIMARY KEY (hostID, agentID, id));");
}

// There are no host or agent columns: the thread an input belongs to is found only inside the
// payload, and the id must be unique across all threads.
void unacceptedInputsV3(Database& db) {
  db.execute(
      "CREATE TABLE session_unaccepted_inputs ("
      "id TEXT NOT NULL PRIMARY KEY, createdAt DOUBLE NOT NULL, payload BLOB NOT NULL);");
}

void draftHandoffV4(Database& db) {
  // SQLite needs a non-null default to add a NOT NULL column, so every draft already stored gets
  // the revision 'legacy'. The consumed table's key holds thread and revision, so consuming
  // 'legacy' in one thread does not touch another thread's 'legacy' draft.
  db.execute(
      "ALTER TABLE session_drafts ADD COLUMN revision TEXT NOT NULL DEFAULT 'legacy';"
      "CREATE TABLE session_consumed_drafts ("
      "hostID TEXT NOT NULL, agentID TEXT NOT NULL, revision TEXT NOT NULL, submissionID TEXT NOT NULL, "
      "PRIMARY KEY (hostID, agentID, revision));");
}

void threadCreationV1(Database& db) {
  // The partial unique index allows one live default draft: rows that are consumed or discarded
  // fall outside its WHERE clause. A consumed default and a fresh one can coexist, but a second
  // default with consumedBy NULL and discarded 0 is rejected. handedOffInputID may be NULL in many
  // rows despite UNIQUE, since SQLite treats NULLs as distinct. creationInflightRemovalV1 later
  // drops session_thread_creations and keeps the drafts.
  db.execute(
      "CREATE TABLE session_new_thread_drafts ("
      "id TEXT NOT NULL PRIMARY KEY, revision INTEGER NOT NULL, isDefault BOOLEAN NOT NULL DEFAULT 1, "
      "consumedBy TEXT, discarded BOOLEAN NOT NULL DEFAULT 0, payload BLOB NOT NULL);"
      "CREATE UNIQUE INDEX session_one_default_new_thread_draft ON session_new_thread_drafts(isDefault) "
      "WHERE isDefault = 1 AND consumedBy IS NULL AND discarded = 0;"
      "CREATE TABLE session_thread_creations ("
      "id TEXT NOT NULL PRIMARY KEY, draftID TEXT NOT NULL, draftRevision INTEGER NOT NULL, "
      "version INTEGER NOT NULL DEFAULT 0, handedOffInputID TEXT UNIQUE, payload BLOB NOT NULL, "
      "UNIQUE (draftID, draftRevision));");
}

void modelChangesV1(Database& db) {
  // The status strings in the partial index are part of the rule: a thread can have any number of
  // finished changes but one row that is 'requested' or 'unknown'. A new status that also means
  // unresolved would not be limited unless the index were rebuilt in a later step.
  db.execute(
      "CREATE TABLE session_model_changes ("
      "operationID TEXT NOT NULL PRIMARY KEY, hostID TEXT NOT NULL, agentID TEXT NOT NULL, "
      "requested TEXT NOT NULL, confirmed TEXT, status TEXT NOT NULL);"
      "CREATE INDEX index_session_model_changes_on_hostID_agentID ON session_model_changes(hostID, agentID);"
      "CREATE UNIQUE INDEX session_one_unresolved_model_change ON session_model_changes(hostID, agentID) "
      "WHERE status IN ('requested', 'unknown');");
}

void positionV2(Database& db) {
  // Both columns are nullable, so messages stored earlier have no position and readers must expect
  // that. The unique index cannot fail on old rows, because their ids are already unique per host,
  // which is stricter than per thread.
  db.execute(
      "ALTER TABLE session_messages ADD COLUMN positionScope TEXT;"
      "ALTER TABLE session_messages ADD COLUMN positionValue INTEGER;"
      "CREATE UNIQUE INDEX IF NOT EXISTS session_messages_thread_id ON session_messages(hostID, agentID, id);");
}

// Message ids become unique per thread instead of per host. The copies get new
// row ids from the new table's counter, in the old table's row order.
void threadIdentityV3(Database& db) {
  // SQLite cannot drop a table's UNIQUE constraint with ALTER TABLE, hence the copy, drop and
  // rename. sessionRowID is left out of the column list, so rows numbered 3, 7 and 9 become 1, 2
  // and 3; a row id kept from before this step no longer names the same message. Dropping the old
  // table also drops its indexes: the new UNIQUE constraint takes over from
  // session_messages_thread_id, and the host and agent index is made again under another name.
  db.execute(
      "CREATE TABLE session_messages_v3 ("
      "sessionRowID INTEGER PRIMARY KEY AUTOINCREMENT, "
      "hostID TEXT NOT NULL, id TEXT NOT NULL, agentID TEXT NOT NULL, role TEXT NOT NULL, turnID TEXT, "
      "state TEXT NOT NULL, createdAt DOUBLE NOT NULL, sourceMessageID TEXT, partsJSON TEXT NOT NULL, "
      "positionScope TEXT, positionValue INTEGER, UNIQUE (hostID, agentID, id));"
      "INSERT OR IGNORE INTO session_messages_v3 "
      "(hostID, id, agentID, role, turnID, state, createdAt, sourceMessageID, partsJSON, positionScope, "
      "positionValue) "
      "SELECT hostID, id, agentID, role, turnID, state, createdAt, sourceMessageID, partsJSON, positionScope, "
      "positionValue FROM session_messages ORDER BY sessionRowID;"
      "DROP TABLE session_messages;"
      "ALTER TABLE session_messages_v3 RENAME TO session_messages;"
      "CREATE INDEX IF NOT EXISTS session_messages_host_agent ON session_messages(hostID, agentID);");
}

// Read markers are rekeyed from a message id to the message's position;
// markers whose message is gone or has no position are dropped.
void readMarkersV2(Database& db) {
  // Must follow positionV2, which adds the position columns, and threadIdentityV3, whose key makes
  // the join yield at most one message per marker. A thread had one old marker, so the copy cannot
  // collide on the new key. With positionScope in the key, a thread can from now on hold one
  // marker per scope, matching the map in ReadMarker. For example, a marker on "m4" at scope "s",
  // value 12, becomes the row ("s", 12) with its lastReadAt kept.
  db.execute(
      "CREATE TABLE session_read_markers_v2 ("
      "hostID TEXT NOT NULL, agentID TEXT NOT NULL, positionScope TEXT NOT NULL, positionValue INTEGER NOT NULL, "
      "lastReadAt DOUBLE, PRIMARY KEY (hostID, agentID, positionScope));"
      "INSERT INTO session_read_markers_v2 (hostID, agentID, positionScope, positionValue, lastReadAt) "
      "SELECT k.hostID, k.agentID, m.positionScope, m.positionValue, k.lastReadAt "
      "FROM session_read_markers k JOIN session_messages m "
      "ON m.hostID = k.hostID AND m.agentID = k.agentID AND m.id = k.lastReadMessageID "
      "WHERE k.lastReadMessageID IS NOT NULL AND m.positionScope IS NOT NULL AND m.positionValue IS NOT NULL;"
      "DROP TABLE session_read_markers;"
      "ALTER TABLE session_read_markers_v2 RENAME TO session_read_markers;");
}

// Serves lookups by thread, scope and value. It has to come after threadIdentityV3, since an index
// made on the old messages table would have vanished with it.
void positionIndexV1(Database& db) {
  db.execute(
      "CREATE INDEX IF NOT EXISTS session_messages_position_idx_v1 "
      "ON session_messages(hostID, agentID, positionScope, positionValue);");
}

void attentionV1(Database& db) {
  // CHECK (id = 1) together with the primary key limits the preferences table to a single row.
  db.execute(
      "ALTER TABLE session_messages ADD COLUMN versionScope TEXT;"
      "ALTER TABLE session_messages ADD COLUMN versionValue INTEGER;"
      "ALTER TABLE session_turns ADD COLUMN versionScope TEXT;"
      "ALTER TABLE session_turns ADD COLUMN versionValue INTEGER;"
      "ALTER TABLE session_turns ADD COLUMN finalReplyMessageID TEXT;"
      "CREATE TABLE session_attention_preferences (id INTEGER PRIMARY KEY CHECK (id = 1), payload BLOB NOT NULL);");
  // Seeds that single row with a default-constructed AttentionPreferences, encoded as the running
  // build encodes it, so the table is not empty once this step has committed. The string is a
  // named local declared before the statement, so the bound view stays valid until the statement
  // has run and been destroyed.
  const std::string preferences = support::encodeJsonText(AttentionPreferences{});
  auto insert = db.prepare("INSERT INTO session_attention_preferences (id, payload) VALUES (1, ?)");
  insert.bindBlob(1, std::string_view(preferences));
  insert.run();
  db.execute(
      "CREATE TABLE session_attention_ledger ("
      "hostID TEXT NOT NULL, agentID TEXT NOT NULL, kind TEXT NOT NULL, objectID TEXT NOT NULL, "
      "generation TEXT NOT NULL, payload BLOB NOT NULL, PRIMARY KEY (hostID, agentID, kind, objectID, generation));"
      "CREATE TABLE session_attention_issues (hostID TEXT NOT NULL PRIMARY KEY, payload BLOB NOT NULL);");
}

void navigationV1(Database& db) {
  // session_home_navigation also holds at most one row, but none is inserted here, so a reader
  // must handle an empty table. The two directory tables consist of key columns alone: the
  // presence of a row is the whole fact.
  db.execute(
      "ALTER TABLE session_agents ADD COLUMN projectAssociation BLOB;"
      "ALTER TABLE session_drafts ADD COLUMN answerTarget BLOB;"
      "CREATE TABLE session_home_navigation ("
      "id INTEGER PRIMARY KEY CHECK (id = 1), revision INTEGER NOT NULL, payload BLOB NOT NULL);"
      "CREATE TABLE session_thread_reading ("
      "hostID TEXT NOT NULL, agentID TEXT NOT NULL, revision INTEGER NOT NULL, payload BLOB NOT NULL, "
      "PRIMARY KEY (hostID, agentID));"
      "CREATE TABLE session_directory_coverage (hostID TEXT NOT NULL PRIMARY KEY);"
      "CREATE TABLE session_directory_removed (hostID TEXT NOT NULL, agentID TEXT NOT NULL, "
      "PRIMARY KEY (hostID, agentID));");
}

void titleOverrideV2(Database& db) { db.execute("ALTER TABLE session_conv_state ADD COLUMN titleOverride TEXT;"); }

void creationInflightRemovalV1(Database& db) {
  // Rows still in session_thread_creations are discarded, not moved elsewhere.
  // session_new_thread_drafts, made in the same earlier step, stays, and its consumedBy values are
  // not changed.
  db.execute(
      "DROP TABLE session_thread_creations;"
      "ALTER TABLE session_agents ADD COLUMN providerID TEXT;");
}

void queueSortKeyV1(Database& db) {
  // The default 0 only satisfies NOT NULL while the column is added; the UPDATE then gives old
  // rows their real key. Inputs enqueued at 10.5 and 12.0 get sort keys 10.5 and 12.0, so their
  // order survives; without the UPDATE both would tie at 0.
  db.execute(
      "ALTER TABLE session_queued_inputs ADD COLUMN sortKey DOUBLE NOT NULL DEFAULT 0;"
      "UPDATE session_queued_inputs SET sortKey = enqueuedAt;");
}

void createdFactsV1(Database& db) {
  db.execute(
      "CREATE TABLE session_created_facts (hostID TEXT NOT NULL, agentID TEXT NOT NULL, "
      "PRIMARY KEY (hostID, agentID));");
}

void transcriptIdentityV1(Database& db) {
  // Depends on versionValue from attentionV1 and positionScope from positionV2. The partial index
  // holds just the rows that carry merge data, so it starts empty, and a query must imply
  // identityMergeJSON IS NOT NULL for SQLite to use it.
  db.execute(
      "ALTER TABLE session_messages ADD COLUMN identityMergeJSON TEXT;"
      "CREATE INDEX session_transcript_identity_idx "
      "ON session_messages(hostID, agentID, positionScope, versionValue) WHERE identityMergeJSON IS NOT NULL;");
}

void permissionKindV1(Database& db) {
  // Permissions stored before this step read as 'other', so that value also covers rows whose kind
  // was never recorded.
  db.execute("ALTER TABLE session_permissions ADD COLUMN kind TEXT NOT NULL DEFAULT 'other';");
}

void agentOpenCodeAgentV1(Database& db) { db.execute("ALTER TABLE session_agents ADD COLUMN openCodeAgent TEXT;"); }

void planCardsV1(Database& db) {
  db.execute(
      "CREATE TABLE session_plan_cards ("
      "hostID TEXT NOT NULL, id TEXT NOT NULL, agentID TEXT NOT NULL, title TEXT NOT NULL, body TEXT NOT NULL, "
      "readOnly BOOLEAN NOT NULL DEFAULT 0, sheetSuppressed BOOLEAN NOT NULL DEFAULT 0, "
      "createdAt DOUBLE NOT NULL, PRIMARY KEY (hostID, id));");
}

// The operation id is declared without NOT NULL, as databases in the field
// have it; the store refuses a missing operation id itself.
void submittedCreationsV1(Database& db) {
  db.execute("CREATE TABLE session_submitted_creations (operationID TEXT PRIMARY KEY, payload BLOB NOT NULL);");
}

void permissionReceiptsV1(Database& db) {
  db.execute(
      "CREATE TABLE session_permission_receipts ("
      "hostID TEXT NOT NULL, receiptKey TEXT NOT NULL, commandID TEXT NOT NULL, state TEXT NOT NULL, "
      "submittedAt DOUBLE NOT NULL, resolvedAt DOUBLE, PRIMARY KEY (hostID, receiptKey));");
}

void manualUnreadV1(Database& db) {
  // Existing rows start as not marked unread; the flag is separate from the read markers, which
  // this step leaves alone.
  db.execute("ALTER TABLE session_conv_state ADD COLUMN isMarkedUnread BOOLEAN NOT NULL DEFAULT 0;");
}

void permissionCommandPreviewV1(Database& db) {
  db.execute("ALTER TABLE session_permissions ADD COLUMN commandPreview TEXT;");
}

void archiveSyncV1(Database& db) {
  // Old rows get a NULL archiveUpdatedAt and a pending flag of 0, so archiving done before this
  // step is not flagged as waiting for sync.
  db.execute(
      "ALTER TABLE session_conv_state ADD COLUMN archiveUpdatedAt INTEGER;"
      "ALTER TABLE session_conv_state ADD COLUMN archiveSyncPending BOOLEAN NOT NULL DEFAULT 0;");
}

void draftAnnotationsV1(Database& db) { db.execute("ALTER TABLE session_drafts ADD COLUMN annotations BLOB;"); }

void agentProjectDirectoryV1(Database& db) {
  db.execute("ALTER TABLE session_agents ADD COLUMN projectDirectory TEXT;");
}

void retiredTranscriptEpochsV1(Database& db) {
  // The key allows one replacement per retired epoch of a thread, while several retired epochs may
  // name the same replacement.
  db.execute(
      "CREATE TABLE session_retired_transcript_epochs ("
      "hostID TEXT NOT NULL, agentID TEXT NOT NULL, epoch TEXT NOT NULL, replacementEpoch TEXT NOT NULL, "
      "PRIMARY KEY (hostID, agentID, epoch));");
}

// Deletes the copies of queued inputs with inline images that a provider
// replayed under its own identity ("p:" <bytes of agent> ":" agent ":"
// <bytes of scope> ":" scope ":id:" source id) at the input's own position:
// the local input, which carries the image, stays. A row whose parts are not
// valid JSON is read as having no parts, so one damaged row cannot keep the
// store from opening.
void adoptedImageHistoryV1(Database& db) {
  // With agent "ab", scope "s1" and source id "m9" the replayed id is "p:2:ab:2:s1:id:m9". The
  // CAST to BLOB makes length() count bytes, so "é" counts 2, not 1. A NULL scope makes the built
  // id NULL, the comparison is then not true and the row is kept. The join to
  // session_queued_inputs limits the surviving side to inputs still in the queue, and input.id <>
  // echo.id keeps a row from serving as its own reason for deletion.
  db.execute(
      "DELETE FROM session_messages AS echo "
      "WHERE echo.role = 'user' AND echo.sourceMessageID IS NOT NULL "
      "AND echo.id = 'p:' || length(CAST(echo.agentID AS BLOB)) || ':' || echo.agentID || ':' "
      "|| length(CAST(echo.positionScope AS BLOB)) || ':' || echo.positionScope || ':id:' || echo.sourceMessageID "
      "AND EXISTS ("
      "SELECT 1 FROM session_messages AS input "
      "JOIN session_queued_inputs AS queued "
      "ON queued.hostID = input.hostID AND queued.agentID = input.agentID AND queued.id = input.id "
      "WHERE input.hostID = echo.hostID AND input.agentID = echo.agentID AND input.id <> echo.id "
      "AND input.role = 'user' AND input.sourceMessageID = echo.sourceMessageID "
      "AND input.positionScope = echo.positionScope AND input.positionValue = echo.positionValue "
      "AND EXISTS (SELECT 1 FROM json_each(CASE WHEN json_valid(input.partsJSON) THEN input.partsJSON ELSE '[]' END) "
      "AS part WHERE json_extract(part.value, '$.file._0.presentation') = 'inlineSquare'))");
}

// The position in this table sets the order, not the version in the name: session_v2_position runs
// after session_v4_draft_handoff. Add a new step at the end with a name beginning "session_", the
// prefix migrate() uses to recognise the store's own entries, and raise kCount with it. Steps
// mostly use plain CREATE and ADD COLUMN, which fail if run twice, so the recorded name is what
// keeps a step from being repeated.
constexpr Migration kMigrations[] = {
    {"session_v1_transcript", transcriptV1},
    {"session_v1_organization", organizationV1},
    {"session_v2_input_queue", inputQueueV2},
    {"session_v3_unaccepted_inputs", unacceptedInputsV3},
    {"session_v4_draft_handoff", draftHandoffV4},
    {"session_thread_creation_v1", threadCreationV1},
    {"session_model_changes_v1", modelChangesV1},
    {"session_v2_position", positionV2},
    {"session_v3_thread_identity", threadIdentityV3},
    {"session_read_markers_v2", readMarkersV2},
    {"session_messages_position_idx_v1", positionIndexV1},
    {"session_attention_v1", attentionV1},
    {"session_navigation_v1", navigationV1},
    {"session_v2_title_override", titleOverrideV2},
    {"session_creation_inflight_removal_v1", creationInflightRemovalV1},
    {"session_queue_sort_key_v1", queueSortKeyV1},
    {"session_created_facts_v1", createdFactsV1},
    {"session_transcript_identity_v1", transcriptIdentityV1},
    {"session_permission_kind_v1", permissionKindV1},
    {"session_agent_opencode_agent_v1", agentOpenCodeAgentV1},
    {"session_plan_cards_v1", planCardsV1},
    {"session_submitted_creations_v1", submittedCreationsV1},
    {"session_permission_receipts_v1", permissionReceiptsV1},
    {"session_manual_unread_v1", manualUnreadV1},
    {"session_permission_command_preview_v1", permissionCommandPreviewV1},
    {"session_archive_sync_v1", archiveSyncV1},
    {"session_draft_annotations_v1", draftAnnotationsV1},
    {"session_agent_project_directory_v1", agentProjectDirectoryV1},
    {"session_retired_transcript_epochs_v1", retiredTranscriptEpochsV1},
    {"session_adopted_image_history_v1", adoptedImageHistoryV1},
};
// Keeps the public count and the table in step; migrator(count) relies on it to stay within the
// array.
static_assert(std::size(kMigrations) == kCount);

}  // namespace

const std::vector<std::string>& names() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid; initialisation of a local static is thread-safe.
  static const std::vector<std::string> list = [] {
    std::vector<std::string> out;
    for (const auto& migration : kMigrations) out.emplace_back(migration.name);
    return out;
  }();
  return list;
}

sqlite::Migrator migrator() { return migrator(kCount); }

sqlite::Migrator migrator(std::size_t count) {
  sqlite::Migrator result;
  // A count above kCount is clamped and 0 gives a migrator with no steps: 9 stops after the thread
  // identity step, 50 gives all 30.
  for (std::size_t i = 0; i < std::min(count, kCount); ++i) result.add(kMigrations[i].name, kMigrations[i].step);
  return result;
}

std::vector<std::string> migrate(sqlite::DatabaseQueue& queue) {
  const sqlite::Migrator all = migrator();
  // The check and the migration share one call on the queue, so the names are examined on the same
  // connection just before the steps run. The captured migrator outlives the call, because the
  // call returns the lambda's result.
  return queue.withDatabaseSync([&all](sqlite::Database& db) {
    // A newer build's schema is neither read nor written with this one's:
    // its own store names begin as ours do ("session_"), a neighbour's in
    // the same file would not.
    std::string newer;
    for (const std::string& name : all.unknown(db)) {
      // With "session_x_v9", "notes_v1" and "session_y_v2" unknown, the message lists
      // "session_x_v9, session_y_v2" and "notes_v1" is passed over.
      if (!name.starts_with("session_")) continue;
      if (!newer.empty()) newer += ", ";
      newer += name;
    }
    // Raised before all.migrate(db), so not even the steps this build does know are applied to a
    // refused file.
    if (!newer.empty()) support::raise(SessionStoreError::newerDatabase, "migrations this build does not know: " + newer);
    return all.migrate(db);
  });
}

}  // namespace varn::session::TolmSessionMigrations
