#pragma once
// Ordered, named schema migrations.
//
// A store registers its migrations once, each under a fixed name, in the order
// they must run. `migrate` applies, in that order, every migration whose name
// the database has not recorded yet: each one in its own IMMEDIATE
// transaction together with the record of its name, so a migration that fails
// is rolled back alone (the ones before it stay applied) and the next
// `migrate` starts again from it. A database with nothing pending is only
// read; one migrated by another connection meanwhile skips what it recorded. Applied names live in the table
// "varn_migrations" (identifier TEXT PRIMARY KEY); names recorded there that
// this migrator does not know (a newer program's) are left alone.
//
// Several stores may share one database file, each with its own migrator:
// their names must differ.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace varn::sqlite {

class Database;
class DatabaseQueue;

class Migrator {
 public:
  using Step = std::function<void(Database&)>;

  // Adds a migration after those registered so far; a name registered twice is
  // refused (`misuse`).
  Migrator& add(std::string name, Step step);

  // Applies the pending migrations; answers their names in the order applied.
  // The first failure is thrown after its transaction is rolled back.
  std::vector<std::string> migrate(Database& database) const;
  std::vector<std::string> migrate(DatabaseQueue& queue) const;

  // The names this database has recorded, in the order they were applied.
  static std::vector<std::string> applied(Database& database);
  // Registered names not yet applied to `database`.
  std::vector<std::string> pending(Database& database) const;
  // Names `database` has recorded that this migrator does not know (a newer
  // program's, or another migrator's in the same file), in the order applied.
  std::vector<std::string> unknown(Database& database) const;

  const std::vector<std::string>& names() const noexcept { return names_; }

 private:
  std::vector<std::string> names_;
  std::vector<Step> steps_;
};

}  // namespace varn::sqlite
