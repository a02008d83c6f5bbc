// Opening the thread store's file: a private file in a private folder, a
// database of a newer build refused whole, a damaged one set aside for an
// empty store (the hosts fill it again).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <set>

#include "domain/tolm_change.h"
#include "observability/log_store.h"
#include "session/session_errors.h"
#include "session/tests/session_test_support.h"
#include "sqlite/migrator.h"

namespace store_open_test {

namespace fs = std::filesystem;
using varn::session::SessionStoreError;
using varn::session::SqliteSessionStore;
using varn::session::testing::StoreFixture;
using varn::session::testing::TemporaryDirectory;
using varn::session::testing::textMessage;
using varn::sqlite::Database;

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The log lines written while it lives.
struct LogCapture {
  LogCapture() : previous(varn::observability::LogStore::current()) {
    varn::observability::LogStore::setDefault(std::make_shared<varn::observability::LogStore>(
        std::vector<std::shared_ptr<varn::observability::LogSink>>{memory}, varn::observability::LogLevel::debug));
  }
  ~LogCapture() { varn::observability::LogStore::setDefault(previous); }
  std::vector<std::string> with(const std::string& text) const {
    std::vector<std::string> found;
    for (const std::string& line : memory->snapshot()) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }
  std::shared_ptr<varn::observability::MemoryLogSink> memory = std::make_shared<varn::observability::MemoryLogSink>(100);
  std::shared_ptr<varn::observability::LogStore> previous;
};

TEST(StoreOpen, TheFileIsPrivateInAPrivateFolder) {
  TemporaryDirectory root;
  const fs::path folder = root.path() / "Application Support" / "threads";
  const fs::path file = folder / "threads.sqlite";
  SqliteSessionStore::open(file).reset();
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(file), 0600u);
  // A file an earlier build left readable by others is made private.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  SqliteSessionStore::open(file).reset();
  EXPECT_EQ(modeOf(file), 0600u);
  // A folder that was there already is the user's: left as it is.
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  SqliteSessionStore::open(root.path() / "other.sqlite").reset();
  EXPECT_EQ(modeOf(root.path()), 0755u);
  EXPECT_EQ(modeOf(root.path() / "other.sqlite"), 0600u);
}

TEST(StoreOpen, ADatabaseOfANewerBuildIsRefusedAndLeftAsItWas) {
  StoreFixture f;
  f.run(f.store->upsertLocalMessage(textMessage("m1", "a1", "hello"), "h"));
  f.withDatabase([](Database& db) { db.run("INSERT INTO varn_migrations (identifier) VALUES (?)", "session_v31_later"); });
  f.store.reset();
  const std::string before = contentsOf(f.path());
  try {
    SqliteSessionStore::open(f.path());
    ADD_FAILURE() << "a newer database was opened";
  } catch (const varn::support::Error& error) {
    EXPECT_TRUE(error.is(SessionStoreError::newerDatabase)) << error.what();
    EXPECT_NE(error.detail().find("session_v31_later"), std::string::npos) << error.detail();
  }
  EXPECT_EQ(contentsOf(f.path()), before);
  EXPECT_EQ(namesIn(f.folder.path()), std::set<std::string>{"threads.sqlite"});
}

// Opening a file with nothing to migrate only reads it: it neither waits
// for nor fails behind another connection that is writing.
TEST(StoreOpen, AnOpenWhileAnotherConnectionWritesSucceeds) {
  StoreFixture f;
  f.store.reset();
  auto writer = Database::open(f.path());
  writer.execute("BEGIN IMMEDIATE");
  writer.run("INSERT INTO session_cursors (hostID, opaque) VALUES (?, ?)", "h", "c");
  f.reopen();
  writer.execute("COMMIT");
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_cursors"), 1);
}

// A file that is no database, or one damaged in the middle, would fail the
// reads that meet the damage on every call: it is moved aside whole and the
// store starts empty, with a log line that says where the old file went.
TEST(StoreOpen, ADamagedDatabaseIsSetAsideAndTheStoreStartsEmpty) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> damage;
  };
  const std::vector<Case> cases = {
      {"not a database", [](const fs::path& file) { std::ofstream(file, std::ios::trunc) << std::string(8192, 'x'); }},
      {"pages overwritten in the middle",
       [](const fs::path& file) {
         std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
         out.seekp(4 * 4096);
         const std::string garbage(2 * 4096, '\x55');
         out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    StoreFixture f;
    std::vector<varn::domain::ChatMessage> messages;
    for (int i = 0; i < 300; ++i) messages.push_back(textMessage("m" + std::to_string(i), "a1", std::string(200, 'w')));
    f.run(f.store->ingest(varn::domain::change::MessagesUpserted{messages, varn::domain::MessageSource::live}, "h"));
    ASSERT_EQ(f.count("SELECT COUNT(*) FROM session_messages"), 300);
    f.store.reset();
    c.damage(f.path());
    const std::string damaged = contentsOf(f.path());
    f.reopen();
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_messages"), 0);
    f.run(f.store->upsertLocalMessage(textMessage("after", "a1", "new"), "h"));
    std::vector<std::string> aside;
    for (const std::string& name : namesIn(f.folder.path())) {
      if (name.starts_with("threads.sqlite.damaged-")) aside.push_back(name);
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(contentsOf(f.folder.path() / aside[0]), damaged);
    EXPECT_EQ(modeOf(f.folder.path() / aside[0]), 0600u);
    const std::vector<std::string> lines = log.with("threadStoreSetAside");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(aside[0]), std::string::npos) << lines[0];
    // The new file is sound: opening it again sets nothing aside.
    f.reopen();
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM session_messages"), 1);
    EXPECT_EQ(log.with("threadStoreSetAside").size(), 1u);
  }
}

}  // namespace store_open_test
