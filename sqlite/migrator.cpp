#include "sqlite/migrator.h"

#include <algorithm>
#include <set>

#include "sqlite/database.h"
#include "sqlite/database_queue.h"
#include "support/error.h"

namespace varn::sqlite {

namespace {

constexpr std::string_view kCreateLedger =
    "CREATE TABLE IF NOT EXISTS varn_migrations (identifier TEXT NOT NULL PRIMARY KEY)";

std::set<std::string> recorded(Database& database) {
  std::set<std::string> names;
  if (!database.tableExists("varn_migrations")) return names;
  auto statement = database.prepare("SELECT identifier FROM varn_migrations");
  while (statement.step()) names.insert(statement.text(0));
  return names;
}

}  // namespace

Migrator& Migrator::add(std::string name, Step step) {
  if (std::find(names_.begin(), names_.end(), name) != names_.end()) {
    support::raise(SqliteError::misuse, "migration registered twice: " + name);
  }
  names_.push_back(std::move(name));
  steps_.push_back(std::move(step));
  return *this;
}

std::vector<std::string> Migrator::migrate(Database& database) const {
  if (database.inTransaction()) support::raise(SqliteError::misuse, "migrating inside a transaction");
  // Read first: a database with nothing pending is never locked for writing,
  // so opening it does not wait for (or fail behind) another writer.
  if (pending(database).empty()) return {};
  {
    Transaction transaction(database);
    database.execute(kCreateLedger);
    transaction.commit();
  }
  std::vector<std::string> applied;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    Transaction transaction(database);
    // Another connection may have applied it since the read above.
    if (recorded(database).contains(names_[i])) continue;
    steps_[i](database);
    database.run("INSERT INTO varn_migrations (identifier) VALUES (?)", names_[i]);
    transaction.commit();
    applied.push_back(names_[i]);
  }
  return applied;
}

std::vector<std::string> Migrator::migrate(DatabaseQueue& queue) const {
  return queue.withDatabaseSync([this](Database& database) { return migrate(database); });
}

std::vector<std::string> Migrator::applied(Database& database) {
  std::vector<std::string> names;
  if (!database.tableExists("varn_migrations")) return names;
  auto statement = database.prepare("SELECT identifier FROM varn_migrations ORDER BY rowid");
  while (statement.step()) names.push_back(statement.text(0));
  return names;
}

std::vector<std::string> Migrator::pending(Database& database) const {
  const auto done = recorded(database);
  std::vector<std::string> names;
  for (const auto& name : names_) {
    if (!done.contains(name)) names.push_back(name);
  }
  return names;
}

std::vector<std::string> Migrator::unknown(Database& database) const {
  std::vector<std::string> names;
  for (auto& name : applied(database)) {
    if (std::find(names_.begin(), names_.end(), name) == names_.end()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace varn::sqlite
