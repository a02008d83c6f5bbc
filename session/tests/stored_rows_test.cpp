#include "session/stored_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "session/session_migrations.h"
#include "session/tests/session_test_support.h"
#include "sqlite/database.h"
#include "sqlite/migrator.h"
#include "support/json_codec.h"

namespace stored_rows_test {

using namespace varn::domain;
using varn::session::AgentRow;
using varn::session::ConversationStateRow;
using varn::session::CursorRow;
using varn::session::DraftRow;
using varn::session::MessageRow;
using varn::session::PendingCommandRow;
using varn::session::PermissionRow;
using varn::session::ReadMarkerRow;
using varn::session::TurnRow;
using varn::session::testing::at;
using varn::session::testing::positioned;
using varn::session::testing::TemporaryDirectory;
using varn::sqlite::Database;
using varn::sqlite::ValueType;
namespace TolmSessionMigrations = varn::session::TolmSessionMigrations;

// Records with every stored field set.
ChatMessage fullMessage() {
  ChatMessage message = positioned("m1", "a1", "e1", 7);
  // Text outside ASCII with direction marks, and a second part flagged as thinking, so that the
  // encoded parts are compared on more than plain letters.
  message.parts.push_back(MessagePart::text("é 日本 \u2067rtl\u2069", true));
  // This version is 2^40 + 3, so a column or conversion limited to 32 bits would change it.
  message.version = at("e1", 1099511627779);
  message.turnID = "t1";
  message.state = MessageState::streaming;
  message.sourceMessageID = "src-1";
  // The dates in these records end in fractions such as .25, .5 and .125, which a double holds
  // exactly, so they can be compared for equality after storage.
  message.createdAt = varn::support::Date{736214400.25};
  message.identityMerge = TranscriptIdentityMerge{"a1", "m1", at("e1", 7), "m", {{7, 7}}, std::nullopt};
  return message;
}

// Each usage number is different, so two swapped fields would show up in a comparison.
ChatTurn fullTurn() {
  ChatTurn turn = varn::session::testing::turn("t1", "a1", TurnStatus::active, 736214399.5);
  turn.endedAt = varn::support::Date{736214460.125};
  turn.usage = UsageSample{10, 20, 3, 4, 200000, "gpt"};
  turn.version = at("e1", 4);
  turn.finalReplyMessageID = "m1";
  return turn;
}

// Questions and their skip mode are left unset because the row doesn't store them. The test that
// needs them adds them to its own copy.
PermissionRequest fullPermission() {
  PermissionRequest request;
  request.id = "p1";
  request.agentID = "a1";
  request.title = "Run?";
  request.detailText = "ls -la";
  request.commandPreview = "ls -la /tmp";
  request.actions = {PermissionAction{"ok", "Allow", PermissionActionStyle::approve},
                     PermissionAction{"no", "Deny", PermissionActionStyle::neutral}};
  request.kind = PermissionKind::tool;
  request.createdAt = varn::support::Date{736214401.75};
  return request;
}

// The three Paseo settings are left unset since the row has no place for them. The host is h1, and
// a round trip gives an equal agent when the row is made for that same host.
AgentSummary fullAgent() {
  AgentSummary agent;
  agent.id = "a1";
  agent.hostID = "h1";
  agent.title = "Fix the build";
  agent.status = AgentStatus::working;
  agent.updatedAt = varn::support::Date{736214402.5};
  agent.modelID = "gpt-5";
  agent.projectAssociation =
      ProjectAssociation{ProjectAssociationKnown{ProjectKey{"h1", "m", ProjectIdentityLocation{"/src/app"}, "/src"}}};
  agent.projectDirectory = "/src/app";
  agent.openCodeAgent = "build";
  return agent;
}

TEST(StoredRows, AMessageRoundTripsExceptItsClientIdAndPhase) {
  ChatMessage message = positioned("m1", "a1", "e1", 7);
  message.version = at("e1", 9);
  message.turnID = "t1";
  message.sourceMessageID = "src";
  // This field and the phase below are set on purpose so that their loss on the way through the
  // row is visible.
  message.clientMessageID = "client";
  message.agentPhase = AgentMessagePhase::finalAnswer;
  message.createdAt = varn::support::Date{736214400.25};
  message.identityMerge = TranscriptIdentityMerge{"a1", "m1", at("e1", 7), "m", {{7, 7}}, std::nullopt};
  const MessageRow row = MessageRow::from(message, "h1");
  // A position is split over two columns, scope and value; at("e1", 7) gives "e1" and 7.
  EXPECT_EQ(row.positionScope, "e1");
  EXPECT_EQ(row.positionValue, 7);
  EXPECT_EQ(row.createdAt, 736214400.25);
  EXPECT_EQ(row.role, "agent");
  // Pins the stored JSON text itself: a part is an object with its kind as the key and its content
  // under "_0". Rows already on disk have this shape, so a changed encoding must fail here even if
  // it still round trips.
  EXPECT_EQ(row.partsJSON, R"([{"text":{"_0":{"content":"text of m1","thinking":false}}}])");
  ChatMessage expected = message;
  expected.clientMessageID.reset();
  expected.agentPhase.reset();
  EXPECT_EQ(row.toDomain(), expected);

  // A message without coordinates leaves their columns empty, and reading it gives no position
  // rather than one at zero.
  const MessageRow bare = MessageRow::from(varn::session::testing::textMessage("m2", "a1", "x"), "h1");
  EXPECT_FALSE(bare.positionScope || bare.positionValue || bare.versionScope || bare.identityMergeJSON);
  EXPECT_FALSE(bare.toDomain().position);
}

TEST(StoredRows, UnknownRawValuesReadAsTheirFallbacksAndPartialCoordinatesAsStated) {
  MessageRow row = MessageRow::from(positioned("m1", "a1", "e1", 7), "h1");
  // Unknown texts don't fail the read: "assistant" becomes the agent role and "queued" the done
  // state.
  row.role = "assistant";
  row.state = "queued";
  // Half a coordinate is treated differently in the two pairs. A position with a scope and no
  // value reads as value 0, while a version with a scope and no value reads as no version at all.
  row.positionValue.reset();
  row.versionScope = "e1";
  const ChatMessage message = row.toDomain();
  EXPECT_EQ(message.role, MessageRole::agent);
  EXPECT_EQ(message.state, MessageState::done);
  EXPECT_EQ(message.position, at("e1", 0));
  EXPECT_FALSE(message.version);

  // Parts have no fallback: JSON of the wrong shape fails to decode just as text that isn't JSON
  // does.
  for (const std::string parts : {"{}", "not json"}) {
    row.partsJSON = parts;
    EXPECT_THROW(row.toDomain(), varn::support::DecodeError) << parts;
  }
  // The parts are made valid again first, so the error that follows can come from the identity
  // merge alone.
  row.partsJSON = "[]";
  row.identityMergeJSON = "{";
  EXPECT_THROW(row.toDomain(), varn::support::DecodeError);
}

TEST(StoredRows, TurnsPermissionsAndAgentsReadBackWithTheirFallbacks) {
  ChatTurn turn = varn::session::testing::turn("t1", "a1", TurnStatus::completed);
  // Optional usage numbers that are left out must come back as left out and not as zero.
  turn.usage = UsageSample{10, 20, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  turn.version = at("e1", 3);
  TurnRow turnRow = TurnRow::from(turn, "h");
  EXPECT_EQ(turnRow.toDomain(), turn);
  // A usage text that can't be decoded costs the turn its usage and nothing more, and the unknown
  // status reads as completed.
  turnRow.usageJSON = "broken";
  turnRow.status = "paused";
  EXPECT_FALSE(turnRow.toDomain().usage);
  EXPECT_EQ(turnRow.toDomain().status, TurnStatus::completed);

  PermissionRequest request = fullPermission();
  // An empty list differs from no list at all. Questions aren't stored, so the field comes back
  // unset and the expected copy is reset to match.
  request.questions = std::vector<PermissionQuestion>{};
  PermissionRow permission = PermissionRow::from(request, "h1");
  PermissionRequest expected = request;
  expected.questions.reset();
  EXPECT_EQ(permission.toDomain(), expected);
  permission.kind = "approval";
  EXPECT_EQ(permission.toDomain().kind, PermissionKind::other);
  // Damaged actions make the whole read fail, in contrast to the unknown kind above, which becomes
  // `other`.
  permission.actionsJSON = "[{";
  EXPECT_THROW(permission.toDomain(), varn::support::DecodeError);

  AgentSummary agent = fullAgent();
  agent.projectAssociation = ProjectAssociation{ProjectAssociationExplicitNone{ExecutionTarget{"h1", "m"}}};
  agent.paseoApprovalModeID = "auto";
  AgentRow agentRow = AgentRow::from(agent, "h1");
  // The provider is a column with no counterpart in the summary, so `from` leaves it empty and
  // whoever writes the row has to set it.
  EXPECT_FALSE(agentRow.providerID);
  AgentSummary back = agent;
  back.paseoApprovalModeID.reset();
  EXPECT_EQ(agentRow.toDomain(), back);
  agentRow.status = "sleeping";
  // An association that can't be decoded is dropped, and the agent remains readable.
  agentRow.projectAssociation = "nope";
  EXPECT_EQ(agentRow.toDomain().status, AgentStatus::unknown);
  EXPECT_FALSE(agentRow.toDomain().projectAssociation);
}

// --- a file of every row, and the rows' tables -----------------------------------------

// The records written to the fixture file: every column filled once, the
// optional ones also left empty once, and each table's upsert taken again on
// an existing key.
struct Written {
  // The lists are in write order and tests refer to them by index. An entry whose key came earlier
  // replaces that row, so the first entries are written but are not what is finally read.
  std::vector<std::pair<std::string, ChatMessage>> messages;  // host, message
  std::vector<std::pair<std::string, ChatTurn>> turns;
  std::vector<std::pair<std::string, PermissionRequest>> permissions;
  std::vector<std::pair<std::string, AgentSummary>> agents;
  std::vector<ConversationStateRow> states;
  std::vector<DraftRow> drafts;
  std::vector<PendingCommandRow> commands;
};

Written everyRow() {
  Written w;
  ChatMessage bare = varn::session::testing::textMessage("m2", "a1", "x", MessageRole::user);
  // The same id as the full message with other content. It goes last in the list, so it meets an
  // existing row on h1, while the copy on h2 has to stay as it was.
  ChatMessage again = fullMessage();
  again.parts = {MessagePart::text("changed")};
  again.state = MessageState::done;
  w.messages = {{"h1", fullMessage()}, {"h1", bare}, {"h2", fullMessage()}, {"h1", again}};

  ChatTurn done = fullTurn();
  // t1 is written a second time with a new status, after t2 has been added in between.
  done.status = TurnStatus::completed;
  w.turns = {{"h1", fullTurn()}, {"h1", varn::session::testing::turn("t2", "a1", TurnStatus::failed)}, {"h1", done}};

  PermissionRequest plain = fullPermission();
  plain.id = "p2";
  plain.commandPreview.reset();
  plain.actions.clear();
  plain.kind = PermissionKind::other;
  PermissionRequest retitled = fullPermission();
  retitled.title = "Run now?";
  w.permissions = {{"h1", fullPermission()}, {"h1", plain}, {"h1", retitled}};

  // An agent with little more than its key, whose title is empty text and not null.
  AgentSummary bareAgent;
  bareAgent.id = "a2";
  bareAgent.hostID = "h1";
  bareAgent.title = "";
  AgentSummary renamed = fullAgent();
  renamed.title = "Fix the tests";
  w.agents = {{"h1", fullAgent()}, {"h1", bareAgent}, {"h1", renamed}};

  // The third state has the key of the first and changes its other values, including the name that
  // was null. The second keeps both optional columns empty.
  w.states = {ConversationStateRow{"h1", "a1", false, true, std::nullopt, false, 1767225600999, false},
              ConversationStateRow{"h1", "a2", false, false, std::nullopt, false, std::nullopt, false},
              ConversationStateRow{"h1", "a1", true, true, "Mine", true, 1767225600123, true}};
  // The last draft fills the two columns the first left null, so the upsert has to write columns
  // that were empty before.
  w.drafts = {
      DraftRow{"h1", "a1", "hello", std::nullopt, R"({"id":"q"})", std::nullopt, "r1", 736214403.5},
      DraftRow{"h1", "a2", "", std::nullopt, std::nullopt, std::nullopt, "legacy", 1},
      DraftRow{"h1", "a1", "hello again", R"([{"id":"f"}])", R"({"id":"q"})", R"([{"n":1}])", "r2", 736214404.5}};
  // The third command has c1's id with another agent and label. It takes over the first row, so
  // the agent is an ordinary column here and not part of what identifies a command.
  w.commands = {PendingCommandRow{"c1", "h1", "a1", "Allow", 736214405.5},
                PendingCommandRow{"c2", "h2", "a9", "Deny", 2},
                PendingCommandRow{"c1", "h1", "a2", "Allow once", 736214406.5}};
  return w;
}

// Writes `everyRow()`, and the rows that only the store writes, through the
// rows' own upserts.
void writeEveryRow(Database& db) {
  const Written w = everyRow();
  for (const auto& [host, message] : w.messages) MessageRow::from(message, host).upsert(db);
  // A half coordinate can't be expressed in a domain message, so the columns are edited on the
  // row. The value is removed from the position, and the version gets a scope without a value.
  MessageRow partial = MessageRow::from(positioned("m3", "a1", "e1", 8), "h1");
  partial.positionValue.reset();
  partial.versionScope = "e2";
  partial.upsert(db);
  for (const auto& [host, turn] : w.turns) TurnRow::from(turn, host).upsert(db);
  for (const auto& [host, request] : w.permissions) PermissionRow::from(request, host).upsert(db);
  for (const auto& [host, agent] : w.agents) AgentRow::from(agent, host).upsert(db);
  // The same agent on another host is a separate row. Its provider is set by hand, as `from`
  // doesn't fill it.
  AgentRow created = AgentRow::from(fullAgent(), "h2");
  created.providerID = "claude";
  created.upsert(db);
  for (const auto& row : w.states) row.upsert(db);
  for (const auto& row : w.drafts) row.upsert(db);
  for (const auto& row : w.commands) row.upsert(db);
  // Both groups name an earlier key again after a different one has been written, so the upsert
  // meets an existing row that isn't the latest. The marker for e2 leaves its date empty.
  CursorRow{"h1", "c1"}.upsert(db);
  CursorRow{"h2", "x"}.upsert(db);
  CursorRow{"h1", "c2"}.upsert(db);
  ReadMarkerRow{"h1", "a1", "e1", 7, 736214407.5}.upsert(db);
  ReadMarkerRow{"h1", "a1", "e2", 3, std::nullopt}.upsert(db);
  ReadMarkerRow{"h1", "a1", "e1", 9, 736214408.5}.upsert(db);
}

// `sqlite_sequence` is compared too: SQLite keeps its AUTOINCREMENT counters there, so a statement
// that uses up row numbers differently is noticed even when the rows look the same.
const std::vector<std::string> kRowTables = {
    "session_messages",   "session_turns",        "session_permissions", "session_agents",           "session_cursors",
    "session_conv_state", "session_read_markers", "session_drafts",      "session_pending_commands", "sqlite_sequence"};

// The rows of `table` in rowid order, each cell as its storage class and its
// exact value.
std::vector<std::string> cells(Database& db, const std::string& table) {
  std::vector<std::string> rows;
  // A table name can't be bound as a parameter, so it is joined into the text; the callers pass
  // names from `kRowTables`. Ordering by rowid makes the order of insertion part of the
  // comparison.
  auto s = db.prepare("SELECT * FROM " + table + " ORDER BY rowid");
  while (s.step()) {
    std::string row;
    for (int c = 0; c < s.columnCount(); ++c) {
      row += s.columnName(c) + "=";
      // The storage class is written in front of the value because SQLite may hold the same number
      // as integer, real or text. An integer 1 gives "integer 1", which no real 1.0 can match.
      switch (s.columnType(c)) {
        case ValueType::null:
          row += "null";
          break;
        case ValueType::integer:
          row += "integer " + std::to_string(s.integer(c));
          break;
        case ValueType::real: {
          std::array<char, 64> text{};
          // `%a` prints the double in hexadecimal, which is exact. A rounded decimal could hide a
          // difference in the last bits.
          std::snprintf(text.data(), text.size(), "%a", s.real(c));
          row += "real " + std::string(text.data());
          break;
        }
        case ValueType::text:
          row += "text " + s.text(c);
          break;
        case ValueType::blob: {
          const varn::support::Bytes bytes = s.blob(c);
          row += "blob " + std::string(bytes.begin(), bytes.end());
          break;
        }
      }
      row += "; ";
    }
    rows.push_back(row);
  }
  return rows;
}

// Opens the database and brings it to the current schema, so an empty file ends up with the tables
// the rows need.
Database migrated(const std::filesystem::path& path) {
  Database db = Database::open(path);
  TolmSessionMigrations::migrator().migrate(db);
  return db;
}

template <class Row>
std::vector<Row> readAll(Database& db, const std::string& table) {
  // The columns are named through `Row::columns()` instead of `*`, so `Row::read` gets them in the
  // row's own order, whatever their order in the table. Rows come back by rowid.
  std::vector<Row> rows;
  auto s = db.prepare("SELECT " + Row::columns() + " FROM " + table + " ORDER BY rowid");
  while (s.step()) rows.push_back(Row::read(s));
  return rows;
}

template <class Row>
auto readAllAsDomain(Database& db, const std::string& table) {
  std::vector<decltype(std::declval<Row>().toDomain())> records;
  for (const Row& row : readAll<Row>(db, table)) records.push_back(row.toDomain());
  return records;
}

TEST(StoredRows, AFileOfEarlierBuildsReadsTheSameAndIsWrittenAgainCellForCell) {
  const char* source = std::getenv("VARN_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "VARN_SOURCE_DIR is not set";
  // The test opens a copy in a temporary folder, so nothing that opening a database does can
  // change the file in the source tree.
  TemporaryDirectory folder;
  // A file an earlier build wrote with `writeEveryRow`, at the current schema.
  std::filesystem::copy_file(std::filesystem::path(source) / "session/tests/fixtures/stored_rows.sqlite",
                             folder.path() / "earlier.sqlite");
  Database earlier = Database::open(folder.path() / "earlier.sqlite");
  // The file is opened without being migrated. A newly added migration therefore fails this line
  // until the stored file is at that schema as well.
  EXPECT_TRUE(TolmSessionMigrations::migrator().pending(earlier).empty());
  Database now = migrated(folder.path() / "now.sqlite");
  writeEveryRow(now);
  // The current upserts must leave the same cells as the file: the same values, storage classes,
  // row order and counters.
  for (const auto& table : kRowTables) EXPECT_EQ(cells(now, table), cells(earlier, table)) << table;

  const Written w = everyRow();
  // The row of m3 as it reads back: its position has value 0 and no version is set, by the rule
  // for half coordinates.
  ChatMessage partial = positioned("m3", "a1", "e1", 8);
  partial.position = at("e1", 0);
  // An upsert keeps the row's place. The fourth message written has the key of the first, so
  // `messages[3]` stands first and `messages[0]` is gone. The same reading holds for the lists
  // below.
  EXPECT_EQ(readAllAsDomain<MessageRow>(earlier, "session_messages"),
            (std::vector{w.messages[3].second, w.messages[1].second, w.messages[2].second, partial}));
  // m3 is the fourth row but has number 5: the repeated write of m1 used up number 4 although it
  // updated an existing row.
  EXPECT_EQ(readAll<MessageRow>(earlier, "session_messages")[3].sessionRowID, 5);
  EXPECT_EQ(readAllAsDomain<TurnRow>(earlier, "session_turns"), (std::vector{w.turns[2].second, w.turns[1].second}));
  EXPECT_EQ(readAllAsDomain<PermissionRow>(earlier, "session_permissions"),
            (std::vector{w.permissions[2].second, w.permissions[1].second}));
  // The agent was built with host h1 but written for h2. The row's host is the one that comes
  // back.
  AgentSummary created = fullAgent();
  created.hostID = "h2";
  EXPECT_EQ(readAllAsDomain<AgentRow>(earlier, "session_agents"),
            (std::vector{w.agents[2].second, w.agents[1].second, created}));
  EXPECT_EQ(readAll<AgentRow>(earlier, "session_agents")[2].providerID, "claude");
  EXPECT_EQ(readAll<ConversationStateRow>(earlier, "session_conv_state"), (std::vector{w.states[2], w.states[1]}));
  EXPECT_EQ(readAll<DraftRow>(earlier, "session_drafts"), (std::vector{w.drafts[2], w.drafts[1]}));
  EXPECT_EQ(readAll<PendingCommandRow>(earlier, "session_pending_commands"),
            (std::vector{w.commands[2], w.commands[1]}));
}

// The storage class SQLite keeps a value of a declared type in.
ValueType storageOf(const std::string& declared) {
  // A declared type other than these three is expected to be stored as an integer, so a column
  // declared with a further type name needs its own line here.
  if (declared == "TEXT") return ValueType::text;
  if (declared == "BLOB") return ValueType::blob;
  if (declared == "DOUBLE") return ValueType::real;
  return ValueType::integer;  // INTEGER, BOOLEAN
}

// Every column of the row's table is one of `columns()`, and the other way
// round; every one is stored in its declared type and reads back.
template <class Row>
void expectEveryColumnStoredAndRead(Database& db, const std::string& table, Row row) {
  SCOPED_TRACE(table);
  // The table must be empty before this, since one row is expected at the end. The row given must
  // have no empty optional column, or its storage class would be null and not the declared one.
  row.upsert(db);
  std::vector<std::string> listed;
  std::istringstream names(Row::columns());
  // Splits the list at commas and skips white space before a name, so "a, b" gives "a" and "b".
  // White space between a name and its comma would stay in the name and fail the comparison.
  for (std::string name; std::getline(names >> std::ws, name, ',');) listed.push_back(name);
  auto declared = db.prepare("SELECT name, type FROM pragma_table_info(?) ORDER BY name");
  declared.bind(1, table);
  std::vector<std::string> schema;
  while (declared.step()) {
    schema.push_back(declared.text(0));
    auto stored = db.prepare("SELECT " + declared.text(0) + " FROM " + table);
    // In a helper a failed ASSERT returns from the helper alone; the tables that follow are still
    // checked.
    ASSERT_TRUE(stored.step());
    EXPECT_EQ(stored.columnType(0), storageOf(declared.text(1))) << declared.text(0);
  }
  // Sorted lists are compared, not sets, so a column named twice in `columns()` fails as well as
  // one that was left out.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, schema);
  const std::vector<Row> back = readAll<Row>(db, table);
  ASSERT_EQ(back.size(), 1u);
  // The database assigns this number during the upsert, so it is copied over before the
  // comparison. The `requires` test drops the line for row types without such a field.
  if constexpr (requires { row.sessionRowID; }) row.sessionRowID = back[0].sessionRowID;
  EXPECT_EQ(back[0], row);
}

TEST(StoredRows, EachTableHasEveryColumnOfTheSchemaInItsDeclaredTypeAndReadsItBack) {
  TemporaryDirectory folder;
  Database db = migrated(folder.path() / "rows.sqlite");
  const Written w = everyRow();
  expectEveryColumnStoredAndRead(db, "session_messages", MessageRow::from(fullMessage(), "h1"));
  expectEveryColumnStoredAndRead(db, "session_turns", TurnRow::from(fullTurn(), "h1"));
  expectEveryColumnStoredAndRead(db, "session_permissions", PermissionRow::from(fullPermission(), "h1"));
  // The provider must be set here, as `from` leaves it empty and an empty column would fail the
  // check of its storage class.
  AgentRow created = AgentRow::from(fullAgent(), "h1");
  created.providerID = "claude";
  expectEveryColumnStoredAndRead(db, "session_agents", created);
  // Index 2 picks the entry in which the optional columns are filled; the earlier ones have some
  // of them empty.
  expectEveryColumnStoredAndRead(db, "session_conv_state", w.states[2]);
  expectEveryColumnStoredAndRead(db, "session_drafts", w.drafts[2]);
  expectEveryColumnStoredAndRead(db, "session_pending_commands", w.commands[2]);
}

// The keys of a record's JSON fields.
template <class Record>
std::vector<std::string> fieldKeys() {
  // Expands the record's field descriptions into a list of their keys. A field added to
  // `jsonFields()` is thus checked without any change here.
  return varn::support::applyFields(
      [](const auto&... field) { return std::vector<std::string>{std::string(field.key)...}; }, Record::jsonFields());
}

// The JSON of one field, null where it is left out.
std::string fieldText(const varn::support::Json& record, const std::string& key) {
  // A key that is left out and one that is explicitly null give the same text, so the comparisons
  // treat them as the same value.
  return record.contains(key) ? record.at(key).dump() : "null";
}

// `record` sets every field of its type; stored and read back, the fields
// `unstored` names are at their defaults and every other one is kept.
template <class Row, class Record>
void expectEveryFieldStoredBut(const Record& record, std::string_view hostID, const std::set<std::string>& unstored) {
  // Records are compared through their JSON, key by key. `blank` shows what a default looks like,
  // `written` what was put in and `back` what survived the row.
  const varn::support::Json blank = varn::support::encodeJson(Record{});
  const varn::support::Json written = varn::support::encodeJson(record);
  const varn::support::Json back = varn::support::encodeJson(Row::from(record, hostID).toDomain());
  for (const std::string& key : fieldKeys<Record>()) {
    // Without this check a field still at its default would pass the next one even if the row lost
    // it. A field newly added to a record fails here first, which brings it to the maintainer's
    // notice.
    EXPECT_NE(fieldText(written, key), fieldText(blank, key))
        << key << " is left at its default here: set it, and store it in the row's table or name it as not stored";
    // For a message, `agentPhase` is listed as unstored and must come back as in `blank`, while
    // `turnID` must come back as "t1". A field that starts being stored has to be taken off the
    // list.
    EXPECT_EQ(fieldText(back, key), fieldText(unstored.contains(key) ? blank : written, key)) << key;
  }
}

TEST(StoredRows, EveryFieldOfTheDomainsRecordsIsStoredOrNamedAsNotStored) {
  ChatMessage message = fullMessage();
  // Fields that aren't stored must still be set, since the helper first demands that each one
  // differs from its default.
  message.agentPhase = AgentMessagePhase::finalAnswer;
  message.clientMessageID = "client";
  expectEveryFieldStoredBut<MessageRow>(message, "h1", {"agentPhase", "clientMessageID"});
  expectEveryFieldStoredBut<TurnRow>(fullTurn(), "h1", {});
  PermissionRequest request = fullPermission();
  // The shared permission record leaves these two out, so they are added to this copy and then
  // named as not stored.
  request.questions = std::vector{PermissionQuestion{"q", "Which", "Which one?", {{"A", std::nullopt}}, true, false}};
  request.questionSkip = PermissionQuestionSkip::request;
  expectEveryFieldStoredBut<PermissionRow>(request, "h1", {"questions", "questionSkip"});
  AgentSummary agent = fullAgent();
  agent.paseoComposerBinding = PaseoThinkingWire::Binding{"codex", "gpt-5", "high"};
  agent.paseoApprovalModeID = "auto";
  agent.paseoServiceTier = PaseoServiceTierWire::Binding{"gpt-5", SessionServiceTier::fast, {SessionServiceTier::fast}};
  // The host passed here is the agent's own. With another one, `hostID` would come back different
  // from what was written and fail.
  expectEveryFieldStoredBut<AgentRow>(agent, "h1", {"paseoComposerBinding", "paseoApprovalModeID", "paseoServiceTier"});
}

}  // namespace stored_rows_test
