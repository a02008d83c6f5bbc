#pragma once
// One SQLite connection, its prepared statements and transactions.
//
// `Database` owns one connection (sqlite3 stays in the .cpp files). Statements
// bind values by position, so no caller text ever becomes SQL: SQL text is the
// caller's constant, values travel as bound parameters. Every failure of
// SQLite is thrown as `support::Error` of `SqliteError`, whose detail holds the
// extended result code and SQLite's message; a constraint violation, a busy
// database or a corrupt file are distinct codes callers can branch on.
//
// Thread-safety: a `Database` and its statements are used by one thread at a
// time (the connection is opened in SQLite's multi-thread mode); callers that
// share one hold it behind a `DatabaseQueue` (sqlite/database_queue.h).
// A `Statement` must not outlive its `Database`.
//
// Prepared statements are kept for reuse: when a statement of one whole SQL
// text ends, the connection keeps it (reset, its bindings cleared) and hands
// it out again for the same text, instead of parsing the text anew. A
// statement is never shared: while one is in use, a second `prepare` of the
// same text gets a statement of its own. At most a few hundred are kept.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/bytes.h"
#include "support/enum_names.h"

struct sqlite3;
struct sqlite3_stmt;

namespace varn::sqlite {

// cantOpen: the file cannot be opened or created; busy: another connection
// holds a lock past the busy timeout; constraint: a NOT NULL, UNIQUE, CHECK or
// key constraint refused a write; corrupt / notADatabase: the file is damaged
// or not SQLite; full: the disk or the database is full; ioError: the
// operating system failed a read or write; readOnly: a write on a read-only
// connection or during a read; tooBig: a value past SQLite's limits;
// misuse: a statement used wrongly (a bug of ours); failed: any other error;
// typeMismatch: a column read as a type it does not hold (NULL as text, ...).
VARN_ENUM(SqliteError, cantOpen, busy, constraint, corrupt, notADatabase, full, ioError, readOnly, tooBig, misuse,
          failed, typeMismatch)

// A value of a column or parameter.
enum class ValueType { integer, real, text, blob, null };

class Database;

class Statement {
 public:
  Statement(Statement&&) noexcept;
  Statement& operator=(Statement&&) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are 1-based, as in SQLite. Text and blobs are copied.
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bindBlob(int index, const support::Bytes& bytes);
  Statement& bindBlob(int index, std::string_view bytes);
  Statement& bindNull(int index);
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    if (!value) return bindNull(index);
    return bind(index, *value);
  }

  // Binds every argument in order, from parameter 1.
  template <class... Args>
  Statement& bindAll(const Args&... args) {
    int index = 0;
    (bind(++index, args), ...);
    return *this;
  }

  // Runs one step: true when a row is ready, false when the statement is done.
  bool step();
  // Steps to the end, for statements that return no rows.
  void run();
  // Makes the statement ready to run again; bindings stay.
  void reset();
  void clearBindings();

  int columnCount() const;
  std::string columnName(int column) const;
  ValueType columnType(int column) const;
  bool isNull(int column) const { return columnType(column) == ValueType::null; }
  // Columns are 0-based. A NULL column read as a number or text is
  // `typeMismatch`; read it through the optional forms instead.
  std::int64_t integer(int column) const;
  double real(int column) const;  // an integer column reads as its value
  std::string text(int column) const;
  support::Bytes blob(int column) const;
  std::optional<std::int64_t> optionalInteger(int column) const;
  std::optional<double> optionalReal(int column) const;
  std::optional<std::string> optionalText(int column) const;
  std::optional<support::Bytes> optionalBlob(int column) const;

 private:
  friend class Database;
  Statement(Database& database, sqlite3_stmt* statement, bool reusable);
  void check(int result) const;
  void release() noexcept;

  Database* database_;
  sqlite3_stmt* statement_;
  bool reusable_;  // handed back to the connection when done
};

class Database {
 public:
  struct Options {
    bool readOnly = false;
    bool create = true;  // ignored when readOnly
    // How long a statement waits for another connection's lock.
    int busyTimeoutMilliseconds = 5000;
    // A file of this user's alone: folders that are missing are made 0700
    // (existing ones stay as they are) and the file is 0600 before SQLite
    // writes to it (an existing one readable by others is made so); its
    // journals take its mode. Ignored when readOnly.
    bool privateFile = false;
  };

  // Opens (or creates) the database file. SQLite's special names (":memory:",
  // "file:" URIs) are not interpreted: the path is always a file.
  static Database open(const std::filesystem::path& path);
  static Database open(const std::filesystem::path& path, Options options);
  // A private database in memory, gone with the connection.
  static Database inMemory();

  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs SQL text that takes no parameters (several statements allowed).
  void execute(std::string_view sql);
  // Prepares one statement, or takes a kept one of the same text; text after
  // the statement is refused (`misuse`).
  Statement prepare(std::string_view sql);

  // Convenience for the common shapes, values bound in order.
  template <class... Args>
  void run(std::string_view sql, const Args&... args) {
    auto statement = prepare(sql);
    statement.bindAll(args...);
    statement.run();
  }

  std::int64_t lastInsertRowID() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  bool inTransaction() const;
  bool isReadOnly() const;
  bool tableExists(std::string_view name);
  // The table's column names in order (PRAGMA table_info); empty when none.
  std::vector<std::string> columns(std::string_view table);

  // Copies every page of this database into `destination` (SQLite's online
  // backup, in one step).
  void backupTo(Database& destination);

  // Throws the error for a result code of this connection.
  [[noreturn]] void raise(int result) const;

  sqlite3* handle() const noexcept { return db_; }

 private:
  friend class Statement;
  struct StatementCache;
  explicit Database(sqlite3* db);
  void keep(sqlite3_stmt* statement) noexcept;
  void closeConnection() noexcept;

  sqlite3* db_;
  std::unique_ptr<StatementCache> cache_;
};

// A write transaction: BEGIN IMMEDIATE when made, ROLLBACK when destroyed
// without `commit`. Nested use is refused (`misuse`).
class Transaction {
 public:
  explicit Transaction(Database& database);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  void commit();

 private:
  Database& database_;
  bool open_;
};

}  // namespace varn::sqlite
