/*
 * Runs the session database's migrations on files in temporary folders and checks both the schema
 * and the rows they leave. The expected schema is read from session/SCHEMA.md at run time, so that
 * document and the migrations have to change together. Most tests of rows stop at an older step
 * with migrator(step), write rows in the shape of that step, then call migrate for the rest and
 * look at the outcome. The helpers read SQLite's own catalogue, so they see what the file really
 * holds. The last test goes through the store's open, to show how a failed step is taken up again.
 */
#include "session/session_migrations.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

#include "session/tests/session_test_support.h"
#include "sqlite/database.h"
#include "sqlite/migrator.h"

namespace session_migrations_test {

using varn::session::SqliteSessionStore;
using varn::session::testing::TemporaryDirectory;
namespace TolmSessionMigrations = varn::session::TolmSessionMigrations;
using varn::sqlite::Database;

// Lists SQLite's internal tables too, so callers have to expect sqlite_sequence or filter by
// prefix.
std::vector<std::string> tables(Database& db) {
  std::vector<std::string> names;
  auto s = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  while (s.step()) names.push_back(s.text(0));
  return names;
}

// session/SCHEMA.md, the record of the file format the migrations leave: the
// names of its numbered list of migrations, in order, and the statements of
// each table's ```sql block.
struct SchemaDocument {
  std::vector<std::string> migrations;
  std::map<std::string, std::vector<std::string>> statements;  // table, its statements
};

// Reads the document on the first call and shares it from then on. If reading throws, the static
// stays unset and the next call tries again. VARN_SOURCE_DIR has to name the folder that holds
// session/.
const SchemaDocument& schemaDocument() {
  static const SchemaDocument document = [] {
    SchemaDocument read;
    const char* source = std::getenv("VARN_SOURCE_DIR");
    if (source == nullptr) throw std::runtime_error("VARN_SOURCE_DIR is not set");
    std::ifstream file(std::filesystem::path(source) / "session/SCHEMA.md");
    if (!file) throw std::runtime_error("session/SCHEMA.md cannot be read");
    std::string section;
    std::string table;
    bool inSQL = false;
    // Works a line at a time, so a statement in the document has to stand on one line and end with
    // a semicolon. The table heading has to come before its block, because statements are filed
    // under the last heading seen.
    for (std::string line; std::getline(file, line);) {
      if (line.starts_with("## ")) {
        section = line.substr(3);
      } else if (line.starts_with("### `") && line.ends_with("`")) {
        // The opening mark is 5 characters and the closing backquote 1, hence the 6: "### `t`" has
        // 7 characters and yields the single one at offset 5, "t".
        table = line.substr(5, line.size() - 6);
      } else if (line == "```sql") {
        inSQL = true;
      } else if (line == "```") {
        inSQL = false;
      } else if (inSQL && line.ends_with(";")) {
        // SQLite keeps the text of a statement without its closing semicolon, so it is cut here to
        // make the two comparable.
        read.statements[table].push_back(line.substr(0, line.size() - 1));
      } else if (section == "Migrations, in order" && !line.empty() && std::isdigit(line[0]) != 0) {
        const auto open = line.find('`');
        // Takes the text between the first two backquotes: "3. `abc` adds" gives "abc". If there
        // is no backquote, open + 1 wraps round to 0, the second search finds nothing either, and
        // the line is passed over.
        const auto close = line.find('`', open + 1);
        if (open != std::string::npos && close != std::string::npos) {
          read.migrations.push_back(line.substr(open + 1, close - open - 1));
        }
      }
    }
    return read;
  }();
  return document;
}

// The statements SQLite keeps for each table of the database and its indexes:
// the table's first, then its named indexes by name.
std::map<std::string, std::vector<std::string>> statementsOf(Database& db) {
  std::map<std::string, std::vector<std::string>> out;
  // The indexes SQLite makes by itself for keys have no SQL text, so the NOT NULL test leaves them
  // out. The comparison type = 'index' is 0 for a table and 1 for an index, which puts the table
  // first.
  auto s = db.prepare(
      "SELECT tbl_name, sql FROM sqlite_master WHERE sql IS NOT NULL AND tbl_name NOT LIKE 'sqlite_%' "
      "ORDER BY tbl_name, type = 'index', name");
  while (s.step()) out[s.text(0)].push_back(s.text(1));
  return out;
}

// What the tests compare of an index. The columns are joined by ", " in index order, so "hostID,
// agentID" and "agentID, hostID" are different indexes.
struct NamedIndex {
  std::string table;
  bool unique = false;
  std::string columns;
  std::string condition;  // the WHERE clause, empty for a full index
  friend bool operator==(const NamedIndex&, const NamedIndex&) = default;
};

std::map<std::string, NamedIndex> namedIndexes(Database& db) {
  std::map<std::string, NamedIndex> out;
  auto s = db.prepare(
      "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_autoindex_%'");
  while (s.step()) {
    NamedIndex index;
    index.table = s.text(1);
    const std::string sql = s.text(2);
    // Uniqueness and the condition are read from the statement's text, so upper case and spacing
    // count: the migrations have to write UNIQUE and WHERE in capitals to be recognised.
    index.unique = sql.find("UNIQUE") != std::string::npos;
    const auto where = sql.find(" WHERE ");
    // The 7 is the length of " WHERE " with both its spaces.
    if (where != std::string::npos) index.condition = sql.substr(where + 7);
    auto columns = db.prepare("SELECT name FROM pragma_index_info(?) ORDER BY seqno");
    columns.bind(1, s.text(0));
    while (columns.step()) index.columns += (index.columns.empty() ? "" : ", ") + columns.text(0);
    out.emplace(s.text(0), index);
  }
  return out;
}

// The column sets of the unique constraints and primary keys of a table.
std::set<std::string> uniqueKeys(Database& db, const std::string& table) {
  std::set<std::string> keys;
  // Unlike namedIndexes, this takes in the automatic indexes behind keys and leaves out partial
  // ones, which constrain only some rows. An INTEGER PRIMARY KEY is the rowid itself and has no
  // index, so it doesn't appear.
  auto s = db.prepare("SELECT name FROM pragma_index_list(?) WHERE \"unique\" = 1 AND partial = 0");
  s.bind(1, table);
  while (s.step()) {
    std::string columns;
    auto info = db.prepare("SELECT name FROM pragma_index_info(?) ORDER BY seqno");
    info.bind(1, s.text(0));
    while (info.step()) columns += (columns.empty() ? "" : ", ") + info.text(0);
    keys.insert(columns);
  }
  return keys;
}

TEST(SessionMigrations, ANewDatabaseHoldsTheWholeSchemaAndEveryNameInOrder) {
  TemporaryDirectory folder;
  auto queue = varn::sqlite::DatabaseQueue::open(folder.path() / "new.sqlite");
  // The result holds one entry for each migration this call ran: all of them on a new file, none
  // on the second call at the end.
  EXPECT_EQ(TolmSessionMigrations::migrate(*queue).size(), TolmSessionMigrations::kCount);
  queue->withDatabaseSync([](Database& db) {
    const SchemaDocument& document = schemaDocument();
    EXPECT_EQ(document.migrations.size(), TolmSessionMigrations::kCount);
    EXPECT_EQ(varn::sqlite::Migrator::applied(db), document.migrations);
    EXPECT_EQ(TolmSessionMigrations::names(), document.migrations);

    std::vector<std::string> expectedTables;
    for (const auto& [table, statements] : document.statements) expectedTables.push_back(table);
    // SQLite makes this table itself for AUTOINCREMENT keys, so the document doesn't list it. It
    // is appended after names that are already in order, hence the sort.
    expectedTables.push_back("sqlite_sequence");
    std::sort(expectedTables.begin(), expectedTables.end());
    EXPECT_EQ(tables(db), expectedTables);
    const auto statements = statementsOf(db);
    for (const auto& [table, expected] : document.statements) {
      // A table missing from the database counts as an empty list, so it fails under its own name
      // while the others are still checked; at() alone would throw.
      EXPECT_EQ(statements.contains(table) ? statements.at(table) : std::vector<std::string>{}, expected) << table;
    }

    // The maps must match exactly, so a named index added by a migration has to be entered here as
    // well as in the document.
    const std::map<std::string, NamedIndex> expectedIndexes = {
        {"session_messages_host_agent", {"session_messages", false, "hostID, agentID", ""}},
        {"session_messages_position_idx_v1",
         {"session_messages", false, "hostID, agentID, positionScope, positionValue", ""}},
        {"session_transcript_identity_idx",
         {"session_messages", false, "hostID, agentID, positionScope, versionValue", "identityMergeJSON IS NOT NULL"}},
        {"session_one_default_new_thread_draft",
         {"session_new_thread_drafts", true, "isDefault", "isDefault = 1 AND consumedBy IS NULL AND discarded = 0"}},
        {"index_session_model_changes_on_hostID_agentID", {"session_model_changes", false, "hostID, agentID", ""}},
        {"session_one_unresolved_model_change",
         {"session_model_changes", true, "hostID, agentID", "status IN ('requested', 'unknown')"}},
    };
    EXPECT_EQ(namedIndexes(db), expectedIndexes);
    // A message id is unique within one thread of one host, not across the threads of a host.
    EXPECT_EQ(uniqueKeys(db, "session_messages"), (std::set<std::string>{"hostID, agentID, id"}));

    // The migrations themselves put this one row in. The cast makes the payload readable as text,
    // and typeof shows that it is nonetheless stored as a blob.
    auto preferences = db.prepare("SELECT id, CAST(payload AS TEXT), typeof(payload) FROM session_attention_preferences");
    ASSERT_TRUE(preferences.step());
    EXPECT_EQ(preferences.integer(0), 1);
    EXPECT_EQ(preferences.text(1), R"({"approval":true,"awaitingReply":true,"completed":true,"failure":true})");
    EXPECT_EQ(preferences.text(2), "blob");
    EXPECT_FALSE(preferences.step());
  });
  // Opening again runs nothing.
  EXPECT_TRUE(TolmSessionMigrations::migrate(*queue).empty());
}

TEST(SessionMigrations, TheSchemaRefusesWhatItsKeysAndConditionsForbid) {
  TemporaryDirectory folder;
  auto queue = varn::sqlite::DatabaseQueue::open(folder.path() / "keys.sqlite");
  TolmSessionMigrations::migrate(*queue);
  queue->withDatabaseSync([](Database& db) {
    // True only for a constraint error. A statement that goes through, or fails for another reason
    // such as a misspelt column, gives false and so fails the expectation. A statement that goes
    // through by mistake also leaves its row behind for those that follow.
    const auto refuses = [&](const std::string& sql) {
      try {
        db.execute(sql);
      } catch (const varn::support::Error& e) {
        return e.is(varn::sqlite::SqliteError::constraint);
      }
      return false;
    };
    // The table holds a single row: id 2 breaks the condition on the id, and id 1 is already taken
    // by the row from the migrations.
    EXPECT_TRUE(refuses("INSERT INTO session_attention_preferences (id, payload) VALUES (2, x'7b7d')"));
    EXPECT_TRUE(refuses("INSERT INTO session_attention_preferences (id, payload) VALUES (1, x'7b7d')"));
    // This single-row table starts out empty, so its row has to be put in before the second id is
    // tried.
    db.execute("INSERT INTO session_home_navigation (id, revision, payload) VALUES (1, 0, x'7b7d')");
    EXPECT_TRUE(refuses("INSERT INTO session_home_navigation (id, revision, payload) VALUES (2, 0, x'7b7d')"));

    // The inserts don't name isDefault or discarded, so the column defaults bring them under the
    // partial unique index. While d1 is open, d2 is refused; once consumedBy is set, d1 drops out
    // of the index and the same insert succeeds.
    db.execute("INSERT INTO session_new_thread_drafts (id, revision, payload) VALUES ('d1', 1, x'7b7d')");
    EXPECT_TRUE(refuses("INSERT INTO session_new_thread_drafts (id, revision, payload) VALUES ('d2', 1, x'7b7d')"));
    db.execute("UPDATE session_new_thread_drafts SET consumedBy = 'op' WHERE id = 'd1'");
    db.execute("INSERT INTO session_new_thread_drafts (id, revision, payload) VALUES ('d2', 1, x'7b7d')");

    db.execute(
        "INSERT INTO session_model_changes (operationID, hostID, agentID, requested, status) "
        "VALUES ('o1', 'h', 'a', 'm', 'requested')");
    // The index covers 'requested' and 'unknown' together, so o2 clashes with o1 though their
    // statuses differ. The 'confirmed' row o3 lies outside it and may stand beside o1.
    EXPECT_TRUE(refuses("INSERT INTO session_model_changes (operationID, hostID, agentID, requested, status) "
                        "VALUES ('o2', 'h', 'a', 'm', 'unknown')"));
    db.execute(
        "INSERT INTO session_model_changes (operationID, hostID, agentID, requested, status) "
        "VALUES ('o3', 'h', 'a', 'm', 'confirmed')");

    db.execute("INSERT INTO session_queued_inputs (hostID, agentID, id, enqueuedAt, payload) VALUES ('h', 'a', 'i', 5, x'7b7d')");
    // A row inserted without a sortKey gets 0, not its enqueuedAt of 5. Only rows that were there
    // when the column was added take enqueuedAt over, as the fixture test below shows.
    auto sortKey = db.prepare("SELECT sortKey FROM session_queued_inputs");
    sortKey.step();
    EXPECT_EQ(sortKey.real(0), 0.0);

    // The schema lets a NULL operation id through; the store never writes one.
    db.execute("INSERT INTO session_submitted_creations (operationID, payload) VALUES (NULL, x'7b7d')");
  });
}

// Fixture rows for a database at step `step`: one row per table, every column
// filled by its declared type.
struct FixtureRow {
  std::string table;
  // The type is "KEY" instead of INTEGER where the column has to hold 1.
  std::vector<std::pair<std::string, std::string>> columns;  // name, declared type
};

// Puts the step into the numbers and texts, so the values tell which step wrote them. The fixture
// test works out the same values again to find the rows, so a change to the rules here has to be
// made there too.
std::vector<FixtureRow> fillEveryTable(Database& db, std::size_t step) {
  std::vector<FixtureRow> rows;
  for (const auto& table : tables(db)) {
    // The preferences table already has the one row it allows, so a second insert would be
    // refused.
    if (!table.starts_with("session_") || table == "session_attention_preferences") continue;
    FixtureRow row{table, {}};
    auto info = db.prepare("SELECT name, type, pk FROM pragma_table_info(?)");
    info.bind(1, table);
    while (info.step()) {
      // Single-row tables accept only id 1, while an ordinary INTEGER gets step + 7, say 11 at
      // step 4. The pk value is the column's place in the primary key, counted from 1.
      if (info.text(1) == "INTEGER" && info.integer(2) == 1 && table != "session_messages") {
        row.columns.emplace_back(info.text(0), "KEY");
      } else {
        row.columns.emplace_back(info.text(0), info.text(1));
      }
    }
    std::string names;
    std::string values;
    for (const auto& [name, type] : row.columns) {
      // The row id is left for SQLite to assign. The binding loop has to skip the same column, or
      // the values would slip against their placeholders.
      if (name == "sessionRowID") continue;
      names += (names.empty() ? "" : ", ") + name;
      values += values.empty() ? "?" : ", ?";
    }
    // Names of tables and columns can't be bound, so they are joined into the text; the values are
    // bound.
    auto insert = db.prepare("INSERT INTO " + table + " (" + names + ") VALUES (" + values + ")");
    int index = 1;
    for (const auto& [name, type] : row.columns) {
      if (name == "sessionRowID") continue;
      if (type == "KEY") {
        insert.bind(index++, std::int64_t{1});
      } else if (type == "INTEGER") {
        insert.bind(index++, static_cast<std::int64_t>(step) + 7);
      } else if (type == "DOUBLE") {
        insert.bind(index++, static_cast<double>(step) + 0.5);
      } else if (type == "BOOLEAN") {
        insert.bind(index++, true);
      } else if (type == "BLOB") {
        insert.bindBlob(index++, std::string_view("{\"step\":1}"));
      } else {
        // At step 4 the id column of session_messages gets "session_messages.id.4", so a value
        // that lands in the wrong column is noticed.
        insert.bind(index++, table + "." + name + "." + std::to_string(step));
      }
    }
    insert.run();
    rows.push_back(row);
  }
  return rows;
}

TEST(SessionMigrations, EveryStepsFixtureSurvivesTheRestWithTheNewColumnsAtTheirDefaults) {
  // Here step is the number of migrations already applied, so kCount - step are left to run.
  // kCount itself is left out because nothing would remain.
  for (std::size_t step = 1; step < TolmSessionMigrations::kCount; ++step) {
    SCOPED_TRACE("database left at step " + std::to_string(step));
    TemporaryDirectory folder;
    auto queue = varn::sqlite::DatabaseQueue::open(folder.path() / "old.sqlite");
    // Some 450 transactions in all: without waiting for the disk after each,
    // which says nothing about what the steps make of the rows.
    queue->withDatabaseSync([](Database& db) { db.execute("PRAGMA synchronous = OFF"); });
    TolmSessionMigrations::migrator(step).migrate(*queue);
    // The fixture remembers which columns existed at this step; that is how the columns added
    // later are told apart below.
    const auto fixture = queue->writeSync([&](Database& db) { return fillEveryTable(db, step); });
    EXPECT_EQ(TolmSessionMigrations::migrate(*queue).size(), TolmSessionMigrations::kCount - step);
    queue->withDatabaseSync([&](Database& db) {
      for (const auto& row : fixture) {
        // Rekeyed or dropped on purpose by later steps; their own tests say how.
        if (row.table == "session_thread_creations" || (row.table == "session_read_markers" && step < 10)) continue;
        // The search is itself the check that the row survived: it names each old column, so the
        // row is found only if all of them still hold their values.
        std::string condition;
        for (const auto& [name, type] : row.columns) {
          if (name == "sessionRowID") continue;
          condition += (condition.empty() ? "" : " AND ") + name + " IS ?";
        }
        auto find = db.prepare("SELECT * FROM " + row.table + " WHERE " + condition);
        int index = 1;
        for (const auto& [name, type] : row.columns) {
          if (name == "sessionRowID") continue;
          // These branches mirror the ones in fillEveryTable, value for value and in the same
          // column order.
          if (type == "KEY") {
            find.bind(index++, std::int64_t{1});
          } else if (type == "INTEGER") {
            find.bind(index++, static_cast<std::int64_t>(step) + 7);
          } else if (type == "DOUBLE") {
            find.bind(index++, static_cast<double>(step) + 0.5);
          } else if (type == "BOOLEAN") {
            find.bind(index++, true);
          } else if (type == "BLOB") {
            // SQLite never takes a text and a blob as equal, so a blob column has to be searched
            // with a blob.
            find.bindBlob(index++, std::string_view("{\"step\":1}"));
          } else {
            find.bind(index++, row.table + "." + name + "." + std::to_string(step));
          }
        }
        // A failed ASSERT leaves only this lambda, so the loop goes on with the next step.
        ASSERT_TRUE(find.step()) << row.table;
        for (int c = 0; c < find.columnCount(); ++c) {
          const std::string column = find.columnName(c);
          const bool filled = std::any_of(row.columns.begin(), row.columns.end(),
                                          [&](const auto& entry) { return entry.first == column; });
          if (filled || column == "sessionRowID") continue;
          // A column added after the fixture: its default, or NULL.
          auto defaults = db.prepare("SELECT dflt_value FROM pragma_table_info(?) WHERE name = ?");
          defaults.bind(1, row.table).bind(2, column);
          ASSERT_TRUE(defaults.step());
          // The one added column whose value comes from the row and not from its default: step +
          // 0.5 is what fillEveryTable wrote to enqueuedAt.
          if (row.table == "session_queued_inputs" && column == "sortKey") {
            EXPECT_EQ(find.real(c), static_cast<double>(step) + 0.5) << "sortKey takes enqueuedAt";
          } else if (defaults.isNull(0)) {
            EXPECT_TRUE(find.isNull(c)) << row.table << "." << column;
          } else {
            // dflt_value is the SQL text of the default, with quotes if it is a string, so SQLite
            // is left to evaluate it: for a default of 0 this runs SELECT 0 IS ? and gives 1 if
            // the column holds 0.
            auto literal = db.prepare("SELECT " + defaults.text(0) + " IS ?");
            // A literal and a parameter are compared without any conversion, so 0 and '0' differ.
            // The value therefore has to be bound in the type it is stored in.
            const auto type = find.columnType(c);
            if (type == varn::sqlite::ValueType::text) {
              literal.bind(1, find.text(c));
            } else {
              literal.bind(1, find.integer(c));
            }
            literal.step();
            EXPECT_EQ(literal.integer(0), 1) << row.table << "." << column;
          }
        }
      }
      EXPECT_EQ(varn::sqlite::Migrator::applied(db).size(), TolmSessionMigrations::kCount);
    });
  }
}

TEST(SessionMigrations, TheThreadIdentityRebuildKeepsEveryMessageInOrderAndAllowsAnIdPerThread) {
  TemporaryDirectory folder;
  auto queue = varn::sqlite::DatabaseQueue::open(folder.path() / "v8.sqlite");
  TolmSessionMigrations::migrator(8).migrate(*queue);
  queue->writeSync([](Database& db) {
    // The ids go in out of order, m3, m1, m2, so keeping the insertion order can't be confused
    // with sorting by id. The two empty strings of m2 stand for a NULL position.
    const char* rows[][4] = {{"m3", "a1", "s", "3"}, {"m1", "a2", "s", "1"}, {"m2", "a1", "", ""}};
    for (const auto& r : rows) {
      auto s = db.prepare(
          "INSERT INTO session_messages (hostID, id, agentID, role, state, createdAt, partsJSON, positionScope, "
          "positionValue) VALUES ('h', ?, ?, 'agent', 'done', 1, '[]', ?, ?)");
      s.bind(1, r[0]).bind(2, r[1]);
      if (std::string(r[2]).empty()) {
        s.bindNull(3).bindNull(4);
      } else {
        s.bind(3, r[2]).bind(4, std::int64_t{std::stoi(r[3])});
      }
      s.run();
    }
  });
  TolmSessionMigrations::migrate(*queue);
  queue->withDatabaseSync([](Database& db) {
    auto s = db.prepare("SELECT id, agentID, positionScope, positionValue FROM session_messages ORDER BY sessionRowID");
    std::vector<std::string> seen;
    while (s.step()) {
      // NULLs are written as "-" and -1 to make them visible: m2 becomes "m2/a1/-/-1".
      seen.push_back(s.text(0) + "/" + s.text(1) + "/" + s.optionalText(2).value_or("-") + "/" +
                     std::to_string(s.optionalInteger(3).value_or(-1)));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"m3/a1/s/3", "m1/a2/s/1", "m2/a1/-/-1"}));
    const auto indexes = namedIndexes(db);
    EXPECT_FALSE(indexes.contains("index_session_messages_on_hostID_agentID"));
    EXPECT_FALSE(indexes.contains("session_messages_thread_id"));
    // m3 already exists in thread a1. The same id in a2 has to be accepted; if it were refused,
    // execute would throw and the test would fail.
    db.execute(
        "INSERT INTO session_messages (hostID, id, agentID, role, state, createdAt, partsJSON) "
        "VALUES ('h', 'm3', 'a2', 'agent', 'done', 1, '[]')");
  });
}

TEST(SessionMigrations, ReadMarkersMoveToTheirMessagesPositionsOrAreDropped) {
  TemporaryDirectory folder;
  auto queue = varn::sqlite::DatabaseQueue::open(folder.path() / "v9.sqlite");
  TolmSessionMigrations::migrator(9).migrate(*queue);
  queue->writeSync([](Database& db) {
    // Four markers, one for each case: a1's message has the position e1/7, a2's message has none,
    // a3's message doesn't exist, and a4 names no message. Only the first can be turned into a
    // position.
    db.execute(
        "INSERT INTO session_messages (hostID, id, agentID, role, state, createdAt, partsJSON, positionScope, "
        "positionValue) VALUES ('h', 'm1', 'a1', 'agent', 'done', 1, '[]', 'e1', 7), "
        "('h', 'm2', 'a2', 'agent', 'done', 1, '[]', NULL, NULL);"
        "INSERT INTO session_read_markers (hostID, agentID, lastReadMessageID, lastReadAt) VALUES "
        "('h', 'a1', 'm1', 42.5), ('h', 'a2', 'm2', 1), ('h', 'a3', 'gone', 1), ('h', 'a4', NULL, 1);");
  });
  TolmSessionMigrations::migrate(*queue);
  queue->withDatabaseSync([](Database& db) {
    auto s = db.prepare("SELECT hostID, agentID, positionScope, positionValue, lastReadAt FROM session_read_markers");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.text(1), "a1");
    EXPECT_EQ(s.text(2), "e1");
    EXPECT_EQ(s.integer(3), 7);
    // The time of reading is carried over unchanged; just the message id gives way to the
    // position.
    EXPECT_EQ(s.real(4), 42.5);
    EXPECT_FALSE(s.step());
  });
}

// An echo: a user message with the provider's identity at the position of a
// queued input's own message with an inline image.
void insertEchoFixture(Database& db, const std::string& echoID, const std::string& inputParts, std::int64_t echoValue) {
  // Clears both tables first, so the result doesn't depend on rows already in the database.
  db.execute("DELETE FROM session_messages; DELETE FROM session_queued_inputs;");
  auto insert = db.prepare(
      "INSERT INTO session_messages (hostID, id, agentID, role, state, createdAt, sourceMessageID, partsJSON, "
      "positionScope, positionValue) VALUES ('h', ?, 'agent', 'user', 'done', 1, 'm1', ?, 'e10', ?)");
  // The input's own message always sits at value 4, so the echo shares its position only when
  // echoValue is 4 too.
  insert.bind(1, "input-1").bind(2, inputParts).bind(3, std::int64_t{4});
  insert.run();
  // SQLite refuses new bindings on a statement that has run until it is reset.
  insert.reset();
  insert.bind(1, echoID).bind(2, "[]").bind(3, echoValue);
  insert.run();
  // The queued input carries the same id as the first message, which is what links the two.
  db.execute(
      "INSERT INTO session_queued_inputs (hostID, agentID, id, enqueuedAt, payload) "
      "VALUES ('h', 'agent', 'input-1', 1, x'7b7d')");
}

TEST(SessionMigrations, ReplayedEchoesOfImageInputsGoAndEverythingElseStays) {
  const std::string image = R"([{"file":{"_0":{"name":"i.png","presentation":"inlineSquare","ref":"r","size":1}}}])";
  const std::string plain = R"([{"text":{"_0":{"content":"hi","thinking":false}}}])";
  struct Case {
    std::string name;
    std::string echoID;
    std::string inputParts;
    std::int64_t echoValue;
    bool deleted;
  };
  // The first case meets every condition, and each later one changes a single thing, so a failure
  // points to one condition. In the echo's id, 5 is the length of "agent" and 3 that of "e10",
  // followed by the source message id m1. The damaged parts must neither delete the echo nor make
  // the migration fail.
  const std::vector<Case> cases = {
      {"echo of an image input", "p:5:agent:3:e10:id:m1", image, 4, true},
      {"the input has no inline image", "p:5:agent:3:e10:id:m1", plain, 4, false},
      {"another position", "p:5:agent:3:e10:id:m1", image, 5, false},
      {"another id form", "p:5:agent:3:e10:seq:4", image, 4, false},
      {"damaged parts of the input", "p:5:agent:3:e10:id:m1", "not json", 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory folder;
    auto queue = varn::sqlite::DatabaseQueue::open(folder.path() / "v29.sqlite");
    // A migration runs once on a file, so the rows have to be in place before the steps after 29
    // run.
    TolmSessionMigrations::migrator(29).migrate(*queue);
    queue->writeSync([&](Database& db) { insertEchoFixture(db, c.echoID, c.inputParts, c.echoValue); });
    TolmSessionMigrations::migrate(*queue);
    const auto remaining = queue->readSync([](Database& db) {
      auto s = db.prepare("SELECT COUNT(*) FROM session_messages");
      s.step();
      return s.integer(0);
    });
    // Two messages went in, so a count of 1 means the echo was removed and 2 that both stayed.
    EXPECT_EQ(remaining, c.deleted ? 1 : 2);
  }
}

TEST(SessionMigrations, ByteLengthsOfIdsCountUtf8Bytes) {
  TemporaryDirectory folder;
  auto queue = varn::sqlite::DatabaseQueue::open(folder.path() / "utf8.sqlite");
  TolmSessionMigrations::migrator(29).migrate(*queue);
  const std::string agent = "\xE6\x97\xA5\xE6\x9C\xAC";  // two three-byte characters
  queue->writeSync([&](Database& db) {
    auto insert = db.prepare(
        "INSERT INTO session_messages (hostID, id, agentID, role, state, createdAt, sourceMessageID, partsJSON, "
        "positionScope, positionValue) VALUES ('h', ?, ?, 'user', 'done', 1, 'm1', ?, 'e', 4)");
    insert.bind(1, "input-1").bind(2, agent).bind(3,
        R"([{"file":{"_0":{"name":"i.png","presentation":"inlineSquare","ref":"r","size":1}}}])");
    insert.run();
    insert.reset();
    // The length in the id is 6, the bytes of the agent's name, though it has only 2 characters. A
    // migration that counted characters would look for "p:2:" and leave this echo in place.
    insert.bind(1, "p:6:" + agent + ":1:e:id:m1").bind(2, agent).bind(3, "[]");
    insert.run();
    auto queued = db.prepare(
        "INSERT INTO session_queued_inputs (hostID, agentID, id, enqueuedAt, payload) VALUES ('h', ?, 'input-1', 1, x'7b7d')");
    queued.bind(1, agent);
    queued.run();
  });
  TolmSessionMigrations::migrate(*queue);
  // Reads the ids and not just a count, so it also shows that the input's own message is the one
  // that stays.
  EXPECT_EQ(queue->readSync([](Database& db) {
    auto s = db.prepare("SELECT id FROM session_messages");
    std::vector<std::string> ids;
    while (s.step()) ids.push_back(s.text(0));
    return ids;
  }),
            std::vector<std::string>{"input-1"});
}

TEST(SessionMigrations, AFailingMigrationIsRolledBackAloneAndTheNextOpenResumesThere) {
  TemporaryDirectory folder;
  const auto path = folder.path() / "stuck.sqlite";
  {
    // The inner block closes this connection before the store opens the same file.
    auto queue = varn::sqlite::DatabaseQueue::open(path);
    TolmSessionMigrations::migrator(20).migrate(*queue);
    // Something already holds the name the next migration creates.
    queue->writeSync([](Database& db) { db.execute("CREATE TABLE session_plan_cards (x INTEGER)"); });
  }
  // Opening the store runs the outstanding migrations, so the clash of names comes out of open as
  // an error.
  EXPECT_THROW(SqliteSessionStore::open(path), varn::support::Error);
  {
    auto queue = varn::sqlite::DatabaseQueue::open(path);
    queue->withDatabaseSync([](Database& db) {
      // The 20 earlier steps keep their record, and nothing of a later step remains.
      EXPECT_EQ(varn::sqlite::Migrator::applied(db).size(), 20u);
      EXPECT_FALSE(db.tableExists("session_submitted_creations"));
      // With the blocking table gone, the next open can carry on from step 21.
      db.execute("DROP TABLE session_plan_cards");
    });
  }
  auto store = SqliteSessionStore::open(path);
  store->databaseQueue().withDatabaseSync([](Database& db) {
    EXPECT_EQ(varn::sqlite::Migrator::applied(db).size(), TolmSessionMigrations::kCount);
    // The blocking table had the single column x, so a match with the documented statements shows
    // that the migration made its own table.
    EXPECT_EQ(statementsOf(db).at("session_plan_cards"), schemaDocument().statements.at("session_plan_cards"));
  });
}

}  // namespace session_migrations_test
