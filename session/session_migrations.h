#pragma once
// The thread store's schema: named migrations in a fixed order.
//
// Run in order, they create the store's tables from nothing and carry
// every older database forward. Each runs once, in its own transaction, and
// its name is recorded in the database (sqlite/migrator.h), so the names and
// their order are part of the file format and never change. session/SCHEMA.md
// lists them and the tables they leave; a test holds the code to it.

#include <cstddef>
#include <string>
#include <vector>

namespace varn::sqlite {
class DatabaseQueue;
class Migrator;
}  // namespace varn::sqlite

namespace varn::session::TolmSessionMigrations {

// The number of migrations.
inline constexpr std::size_t kCount = 30;

// The names of the migrations in the order they run.
const std::vector<std::string>& names();

// The migrator of all the migrations.
sqlite::Migrator migrator();
// The migrator of the first `count` migrations only (for tests that build a
// database as an older program left it).
sqlite::Migrator migrator(std::size_t count);

// Applies the migrations the database lacks, in order; answers their names.
// The first failure is thrown after its own migration is rolled back; the
// ones before it stay applied. A database that records a migration of the
// store ("session_...") this build does not know is refused whole with
// `SessionStoreError::newerDatabase` and left untouched.
std::vector<std::string> migrate(sqlite::DatabaseQueue& queue);

}  // namespace varn::session::TolmSessionMigrations
