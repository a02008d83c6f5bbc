/*
 * Wraps SQLite's C calls in owning objects and turns its result codes into thrown errors. A
 * statement comes out of `prepare`, freshly parsed or taken from the connection's cache; the
 * caller binds, steps and reads columns, and the destructor hands it back through `keep` or
 * finalizes it. Statements point at the `Database` object itself, so that object may be moved only
 * while none of them is alive. SQLite's failures go through `raiseCode`, with the connection's
 * error text read before another call can replace it.
 */
#include "sqlite/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/error.h"

namespace varn::sqlite {

namespace {

// An extended code carries its primary code in the low byte, so the mask sorts all variants
// together: SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT. Codes
// without a case of their own, such as SQLITE_NOMEM, become `failed`.
SqliteError codeOf(int result) {
  switch (result & 0xff) {
    case SQLITE_CANTOPEN: return SqliteError::cantOpen;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return SqliteError::busy;
    case SQLITE_CONSTRAINT: return SqliteError::constraint;
    case SQLITE_CORRUPT: return SqliteError::corrupt;
    case SQLITE_NOTADB: return SqliteError::notADatabase;
    case SQLITE_FULL: return SqliteError::full;
    case SQLITE_IOERR: return SqliteError::ioError;
    case SQLITE_READONLY: return SqliteError::readOnly;
    case SQLITE_TOOBIG:
    case SQLITE_RANGE: return SqliteError::tooBig;
    case SQLITE_MISUSE: return SqliteError::misuse;
    default: return SqliteError::failed;
  }
}

// Keeps the unmasked code in the detail, as in "sqlite 2067: UNIQUE constraint failed: ...",
// because `codeOf` drops the variant. A null or empty message leaves just the number.
[[noreturn]] void raiseCode(int result, const char* message) {
  std::string detail = "sqlite " + std::to_string(result);
  if (message != nullptr && *message != '\0') {
    detail += ": ";
    detail += message;
  }
  support::raise(codeOf(result), std::move(detail));
}

ValueType typeOf(int type) {
  switch (type) {
    case SQLITE_INTEGER: return ValueType::integer;
    case SQLITE_FLOAT: return ValueType::real;
    case SQLITE_TEXT: return ValueType::text;
    case SQLITE_BLOB: return ValueType::blob;
    default: return ValueType::null;
  }
}

}  // namespace

// Statement

Statement::Statement(Database& database, sqlite3_stmt* statement, bool reusable)
    : database_(&database), statement_(statement), reusable_(reusable) {}

// Taking the pointer out of `other` leaves one owner; otherwise both destructors would release the
// same statement.
Statement::Statement(Statement&& other) noexcept
    : database_(other.database_), statement_(std::exchange(other.statement_, nullptr)), reusable_(other.reusable_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    database_ = other.database_;
    statement_ = std::exchange(other.statement_, nullptr);
    reusable_ = other.reusable_;
  }
  return *this;
}

Statement::~Statement() { release(); }

// A null pointer marks a statement that was moved from or already released. A reusable one goes
// back through `database_`, which is why the connection has to be alive at this point.
void Statement::release() noexcept {
  if (statement_ == nullptr) return;
  if (reusable_) {
    database_->keep(std::exchange(statement_, nullptr));
  } else {
    sqlite3_finalize(std::exchange(statement_, nullptr));
  }
}

// For calls whose one success code is SQLITE_OK. `step` does not use it, since SQLITE_ROW and
// SQLITE_DONE are not errors.
void Statement::check(int result) const {
  if (result != SQLITE_OK) database_->raise(result);
}

// SQLite refuses a bind on a statement that has been stepped and not yet reset, and an index
// outside the statement's parameters; `check` throws for both. Call `reset` before binding values
// for another run.
Statement& Statement::bind(int index, std::int64_t value) {
  check(sqlite3_bind_int64(statement_, index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  check(sqlite3_bind_double(statement_, index, value));
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  check(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bindBlob(int index, const support::Bytes& bytes) {
  // A zero-length blob is still a blob, not NULL: SQLite needs a non-null pointer.
  static const unsigned char empty = 0;
  const void* data = bytes.empty() ? static_cast<const void*>(&empty) : static_cast<const void*>(bytes.data());
  check(sqlite3_bind_blob64(statement_, index, data, bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::bindBlob(int index, std::string_view bytes) {
  static const char empty = 0;
  const void* data = bytes.empty() ? static_cast<const void*>(&empty) : static_cast<const void*>(bytes.data());
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view need not outlive it.
  check(sqlite3_bind_blob64(statement_, index, data, bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::bindNull(int index) {
  check(sqlite3_bind_null(statement_, index));
  return *this;
}

bool Statement::step() {
  const int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  // The statement's own error is the connection's last one; reset so that the
  // statement can run again and the connection leaves its failed state.
  const int code = sqlite3_extended_errcode(database_->handle());
  // Copied into a string because SQLite owns the message buffer and the reset below may change it.
  std::string message = sqlite3_errmsg(database_->handle());
  sqlite3_reset(statement_);
  // The step's own result stands in when the connection reports no error, so a failure is never
  // raised as SQLITE_OK.
  raiseCode(code != SQLITE_OK ? code : result, message.c_str());
}

void Statement::run() {
  while (step()) {
  }
}

// The result is ignored because it only repeats the error of the last step, which `step` has
// already thrown.
void Statement::reset() { sqlite3_reset(statement_); }

// Sets the parameters back to NULL, which a reset alone does not do.
void Statement::clearBindings() { sqlite3_clear_bindings(statement_); }

int Statement::columnCount() const { return sqlite3_column_count(statement_); }

std::string Statement::columnName(int column) const {
  const char* name = sqlite3_column_name(statement_, column);
  return name == nullptr ? std::string() : std::string(name);
}

// Meaningful only after `step` returned true, and before a value of the column is read: SQLite may
// convert the value in place, after which its reported type is undefined. The readers below
// therefore test for NULL first.
ValueType Statement::columnType(int column) const { return typeOf(sqlite3_column_type(statement_, column)); }

namespace {
[[noreturn]] void raiseNull(int column) {
  support::raise(SqliteError::typeMismatch, "column " + std::to_string(column) + " is NULL");
}
}  // namespace

// Only NULL is refused. Other types go through SQLite's own conversion, so the text '12' reads as
// 12 and 'abc' as 0.
std::int64_t Statement::integer(int column) const {
  if (isNull(column)) raiseNull(column);
  return sqlite3_column_int64(statement_, column);
}

double Statement::real(int column) const {
  if (isNull(column)) raiseNull(column);
  return sqlite3_column_double(statement_, column);
}

std::string Statement::text(int column) const {
  if (isNull(column)) raiseNull(column);
  // The text is fetched before its size, because fetching may convert the value and change its
  // byte count: the integer 1234 becomes four bytes of text. Using the size also keeps text with
  // embedded zero bytes whole.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  const int size = sqlite3_column_bytes(statement_, column);
  return data == nullptr ? std::string() : std::string(data, static_cast<std::size_t>(size));
}

support::Bytes Statement::blob(int column) const {
  if (isNull(column)) raiseNull(column);
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
  const int size = sqlite3_column_bytes(statement_, column);
  // SQLite gives a null pointer for a zero-length blob, so an empty result here is distinct from
  // NULL, which was refused above.
  if (data == nullptr) return {};
  return support::Bytes(data, data + size);
}

std::optional<std::int64_t> Statement::optionalInteger(int column) const {
  if (isNull(column)) return std::nullopt;
  return integer(column);
}

std::optional<double> Statement::optionalReal(int column) const {
  if (isNull(column)) return std::nullopt;
  return real(column);
}

std::optional<std::string> Statement::optionalText(int column) const {
  if (isNull(column)) return std::nullopt;
  return text(column);
}

std::optional<support::Bytes> Statement::optionalBlob(int column) const {
  if (isNull(column)) return std::nullopt;
  return blob(column);
}

// Database

// Idle statements by their SQL text.
struct Database::StatementCache {
  static constexpr std::size_t kMaxKept = 256;
  // Several statements of one text become idle when their uses overlapped. Four are kept, and a
  // fifth that comes back is finalized.
  static constexpr std::size_t kMaxKeptPerText = 4;
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>> idle;
  // The number of statements in all lists of `idle` together. `take` and `keep` adjust it, so the
  // overall limit is checked without walking the map.
  std::size_t kept = 0;

  // Removes the statement from the cache, which makes the caller its sole holder until `keep` gets
  // it back.
  sqlite3_stmt* take(std::string_view sql) {
    const auto found = idle.find(std::string(sql));
    // A list emptied by earlier takes stays in the map under its text, hence the second test.
    if (found == idle.end() || found->second.empty()) return nullptr;
    sqlite3_stmt* statement = found->second.back();
    found->second.pop_back();
    --kept;
    return statement;
  }
  void finalizeAll() noexcept {
    for (auto& [text, statements] : idle) {
      for (sqlite3_stmt* statement : statements) sqlite3_finalize(statement);
    }
    idle.clear();
    kept = 0;
  }
};

Database::Database(sqlite3* db) : db_(db), cache_(std::make_unique<StatementCache>()) {}

// The moved-from object is left with a null connection and no cache, which is why `prepare`,
// `keep` and `closeConnection` test `cache_` before using it.
Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    closeConnection();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Database::~Database() { closeConnection(); }

// Idle statements are finalized first, because sqlite3_close_v2 keeps a connection open internally
// until its last statement is gone. Closing a null connection, as after a move, does nothing.
void Database::closeConnection() noexcept {
  if (cache_) cache_->finalizeAll();
  sqlite3_close_v2(db_);
}

// Resetting ends the statement's read, so an idle one holds no lock, and clearing drops the last
// caller's values, so the next user starts with NULL parameters.
void Database::keep(sqlite3_stmt* statement) noexcept {
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  // The map and the list may allocate. This runs from a statement's destructor, where an escaping
  // exception would end the process.
  try {
    if (cache_ && cache_->kept < StatementCache::kMaxKept) {
      auto& statements = cache_->idle[sqlite3_sql(statement)];
      if (statements.size() < StatementCache::kMaxKeptPerText) {
        // The count rises only after the insertion succeeded; if that throws, the count still fits
        // and the statement is finalized below.
        statements.push_back(statement);
        ++cache_->kept;
        return;
      }
    }
  } catch (...) {
    // Out of memory: the statement is not kept.
  }
  sqlite3_finalize(statement);
}

namespace {

// Creates the folders of `folder` that are missing, each 0700 whatever the
// umask; folders that are there already stay as they are.
void makePrivateFolders(const std::filesystem::path& folder) {
  // Ends the recursion for a relative path: "a/b" asks for "a", and "a" asks for the empty path.
  if (folder.empty()) return;
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) return;
  makePrivateFolders(folder.parent_path());
  if (::mkdir(folder.c_str(), 0700) != 0) {
    // Someone else made the folder between the check and this call; it then counts as an existing
    // one and keeps its mode.
    if (errno == EEXIST) return;
    support::raise(SqliteError::cantOpen, "cannot create the folder " + folder.string());
  }
  ::chmod(folder.c_str(), 0700);
}

// The file exists, 0600, before SQLite opens it. What cannot be opened here
// SQLite's own open reports.
void makePrivateFile(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat info {};
  // The mode given to open applies only to a file it creates, and the umask can narrow it. A file
  // that was already there as 0644 is brought to 0600 here, while anything that is not a regular
  // file is left alone.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0777) != 0600) ::fchmod(fd, 0600);
  ::close(fd);
}

}  // namespace

Database Database::open(const std::filesystem::path& path) { return open(path, Options{}); }

Database Database::open(const std::filesystem::path& path, Options options) {
  if (path.empty()) support::raise(SqliteError::cantOpen, "empty path");
  // Has to come before sqlite3_open_v2, which would otherwise create the file itself with a mode
  // of its own choosing.
  if (options.privateFile && !options.readOnly) {
    makePrivateFolders(path.parent_path());
    makePrivateFile(path);
  }
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  if (options.readOnly) {
    flags |= SQLITE_OPEN_READONLY;
  } else {
    flags |= SQLITE_OPEN_READWRITE;
    if (options.create) flags |= SQLITE_OPEN_CREATE;
  }
  // A relative path that happens to read ":memory:" is still a file.
  std::string name = path.string();
  // The prefix names the same file in the current directory: "file:notes.db" is opened as
  // "./file:notes.db".
  if (name == ":memory:" || name.starts_with("file:")) name = "./" + name;
  sqlite3* db = nullptr;
  const int result = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (result != SQLITE_OK) {
    // A failed open usually still returns a handle that carries the error. Message and code are
    // read from it before it is closed, and it is null only when SQLite could not allocate it.
    std::string message = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    const int code = db != nullptr ? sqlite3_extended_errcode(db) : result;
    sqlite3_close_v2(db);
    raiseCode(code, (message + " (" + path.string() + ")").c_str());
  }
  // From here the object owns the handle and closes it on every way out.
  Database database(db);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, options.busyTimeoutMilliseconds);
  return database;
}

Database Database::inMemory() {
  sqlite3* db = nullptr;
  const int result =
      sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (result != SQLITE_OK) {
    sqlite3_close_v2(db);
    raiseCode(result, "cannot open a database in memory");
  }
  sqlite3_extended_result_codes(db, 1);
  return Database(db);
}

// Call it right after the failing call: it prefers the connection's last extended code and
// message, and `result` is used only when the connection is gone or reports no error.
void Database::raise(int result) const {
  const int code = db_ != nullptr ? sqlite3_extended_errcode(db_) : result;
  raiseCode(code != SQLITE_OK ? code : result, db_ != nullptr ? sqlite3_errmsg(db_) : nullptr);
}

// SQLite stops at the first statement that fails. Outside a transaction, the effects of the
// statements before it remain.
void Database::execute(std::string_view sql) {
  // sqlite3_exec needs a terminated string.
  const std::string text(sql);
  char* message = nullptr;
  const int result = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (result != SQLITE_OK) {
    // The message is SQLite's allocation, so it is copied and freed before the throw leaves this
    // function.
    std::string copy = message != nullptr ? message : "";
    sqlite3_free(message);
    raiseCode(sqlite3_extended_errcode(db_), copy.c_str());
  }
}

Statement Database::prepare(std::string_view sql) {
  if (sqlite3_stmt* kept = cache_ ? cache_->take(sql) : nullptr) return Statement(*this, kept, true);
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  const int result = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, &tail);
  if (result != SQLITE_OK) raise(result);
  // The tail points just past the first statement. For "SELECT 1; " that is 9 of 10 bytes, so the
  // statement is accepted but not kept for reuse; "SELECT 1;" is consumed whole and is kept.
  const auto consumed = static_cast<std::size_t>(tail - sql.data());
  // Kept for reuse only when the statement is the whole text, so that its
  // own text (sqlite3_sql) is the key it is found under.
  Statement prepared(*this, statement, consumed == sql.size());
  // SQLite reports success with a null statement for text that is empty or holds only blanks or
  // comments.
  if (statement == nullptr) support::raise(SqliteError::misuse, "no statement in the SQL text");
  // Only blanks and semicolons may follow, so a comment after the semicolon is refused as well.
  // `prepared` already owns the statement and frees it on a throw.
  for (auto i = consumed; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r' && c != ';') {
      support::raise(SqliteError::misuse, "more than one statement in the SQL text");
    }
  }
  return prepared;
}

std::int64_t Database::lastInsertRowID() const { return sqlite3_last_insert_rowid(db_); }

// Rows changed by triggers or foreign key actions are not included, and a SELECT leaves the number
// as it was.
std::int64_t Database::changes() const { return sqlite3_changes64(db_); }

// SQLite switches autocommit off at BEGIN and on again at COMMIT or ROLLBACK, including a rollback
// it does by itself after some errors.
bool Database::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

bool Database::isReadOnly() const { return sqlite3_db_readonly(db_, "main") == 1; }

// Views do not count, and the name must match the case used when the table was created.
bool Database::tableExists(std::string_view name) {
  auto statement = prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  statement.bind(1, name);
  return statement.step();
}

std::vector<std::string> Database::columns(std::string_view table) {
  auto statement = prepare("SELECT name FROM pragma_table_info(?) ORDER BY cid");
  statement.bind(1, table);
  std::vector<std::string> names;
  while (statement.step()) names.push_back(statement.text(0));
  return names;
}

void Database::backupTo(Database& destination) {
  sqlite3_backup* backup = sqlite3_backup_init(destination.db_, "main", db_, "main");
  // A backup that cannot start leaves its error in the destination connection, not in this one.
  if (backup == nullptr) destination.raise(sqlite3_errcode(destination.db_));
  const int stepped = sqlite3_backup_step(backup, -1);
  // Finishing releases the backup and is needed even after a failed step. It does not report a
  // step that was merely busy or locked, so the step's own result is checked as well.
  const int finished = sqlite3_backup_finish(backup);
  if (stepped != SQLITE_DONE) raiseCode(stepped, "online backup");
  if (finished != SQLITE_OK) destination.raise(finished);
}

// Transaction

Transaction::Transaction(Database& database) : database_(database), open_(false) {
  if (database_.inTransaction()) support::raise(SqliteError::misuse, "nested transaction");
  // IMMEDIATE takes the write lock at once, so a competing writer shows up as `busy` here and not
  // at a later write inside the transaction.
  database_.execute("BEGIN IMMEDIATE");
  open_ = true;
}

Transaction::~Transaction() {
  // SQLite may already have rolled back by itself, for example on a full disk, and then there is
  // nothing left to undo.
  if (open_ && database_.inTransaction()) {
    // Rolling back cannot be reported from a destructor; SQLite leaves the
    // connection outside any transaction either way.
    sqlite3_exec(database_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

void Transaction::commit() {
  if (!open_) support::raise(SqliteError::misuse, "transaction already ended");
  // If COMMIT throws, `open_` stays true, so the destructor rolls back whatever is still open.
  database_.execute("COMMIT");
  open_ = false;
}

}  // namespace varn::sqlite
