/*
 * Backs up a session store to paths in real folders and checks the file that results, or the error
 * code when the store refuses. A backup needs an absolute path, an existing folder that is not
 * itself a symlink, and a name that nothing holds yet. Failing backups go through failsWith, which
 * can also pass an observer. The store calls the observer at steps of the copy, so a test can swap
 * the folder or the file at a chosen moment and check that the store notices and leaves foreign
 * files alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "session/session_migrations.h"
#include "session/transcript_export.h"
#include "session/tests/session_test_support.h"
#include "sqlite/migrator.h"

namespace store_backup_test {

using varn::session::SqliteSessionStore;
using varn::session::TranscriptExportError;
using varn::session::testing::StoreFixture;
using varn::session::testing::textMessage;
using varn::sqlite::Database;

// Answers true only when the backup raises a support Error with this code. Another code or a
// backup that succeeds gives false, and an exception of another type passes through to the test.
bool failsWith(StoreFixture& f, const std::filesystem::path& destination, TranscriptExportError code,
               std::function<void(SqliteSessionStore::BackupStep)> observe = nullptr) {
  try {
    f.run(f.store->backup(destination, std::move(observe)));
  } catch (const varn::support::Error& e) {
    return e.is(code);
  }
  return false;
}

TEST(StoreBackup, ACopyIsANewPrivateFileWithEveryRow) {
  StoreFixture f;
  f.run(f.store->upsertLocalMessage(textMessage("m1", "a1", "hello"), "h"));
  const auto destination = f.folder.path() / "copy.sqlite";
  f.run(f.store->backup(destination));
  struct stat info {};
  ASSERT_EQ(::stat(destination.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also holds; 0600 lets the owner read and write
  // and nobody else.
  EXPECT_EQ(info.st_mode & 0777, 0600);
  auto copy = Database::open(destination);
  EXPECT_EQ(varn::sqlite::Migrator::applied(copy).size(), varn::session::TolmSessionMigrations::kCount);
  auto s = copy.prepare("SELECT id FROM session_messages");
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.text(0), "m1");

  // A store in memory has no file that could be duplicated, so a backup must not depend on the
  // source having one.
  auto memory = SqliteSessionStore::inMemory();
  f.run(memory->backup(f.folder.path() / "from-memory.sqlite"));
  EXPECT_TRUE(std::filesystem::is_regular_file(f.folder.path() / "from-memory.sqlite"));
}

TEST(StoreBackup, AnExistingEntryIsNeverOverwrittenOrFollowed) {
  StoreFixture f;
  const auto file = f.folder.path() / "taken";
  { std::ofstream(file) << "precious"; }
  const auto folder = f.folder.path() / "a-folder";
  std::filesystem::create_directory(folder);
  const auto target = f.folder.path() / "target";
  const auto link = f.folder.path() / "link";
  std::filesystem::create_symlink(target, link);  // dangling: following it would create `target`
  EXPECT_TRUE(failsWith(f, file, TranscriptExportError::outputExists));
  EXPECT_TRUE(failsWith(f, folder, TranscriptExportError::outputExists));
  EXPECT_TRUE(failsWith(f, link, TranscriptExportError::outputExists));
  EXPECT_FALSE(std::filesystem::exists(target));
  std::ifstream in(file);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "precious");

  // From here the path itself is refused, with another code than a taken name gets: it is
  // relative, its folder is missing, or its folder is a symlink.
  EXPECT_TRUE(failsWith(f, "relative.sqlite", TranscriptExportError::unsafeOutput));
  EXPECT_TRUE(failsWith(f, f.folder.path() / "missing-folder" / "x.sqlite", TranscriptExportError::unsafeOutput));
  EXPECT_FALSE(std::filesystem::exists("relative.sqlite"));
  std::filesystem::create_directory_symlink(folder, f.folder.path() / "folder-link");
  EXPECT_TRUE(failsWith(f, f.folder.path() / "folder-link" / "x.sqlite", TranscriptExportError::unsafeOutput));
}

TEST(StoreBackup, AFolderSwappedDuringTheCopyFailsAndNothingIsRemovedThroughTheNewFolder) {
  using Step = SqliteSessionStore::BackupStep;
  for (const Step step : {Step::created, Step::opened, Step::copied}) {
    SCOPED_TRACE(static_cast<int>(step));
    StoreFixture f;
    const auto folder = f.folder.path() / "out";
    const auto moved = f.folder.path() / "moved";
    std::filesystem::create_directory(folder);
    const auto destination = folder / "copy.sqlite";
    EXPECT_TRUE(failsWith(f, destination, TranscriptExportError::outputIdentityChanged, [&](Step at) {
      if (at != step) return;
      // The rename carries the file already created along with the old folder, while the same path
      // now leads to another folder with a file of the same name. Cleaning up by path would delete
      // that one.
      std::filesystem::rename(folder, moved);
      std::filesystem::create_directory(folder);
      std::ofstream(folder / "copy.sqlite") << "someone else's";
    }));
    // The file in the new folder is not ours and stays; ours moved away with
    // the old folder and is not removed through the new one.
    EXPECT_TRUE(std::filesystem::exists(folder / "copy.sqlite"));
    EXPECT_TRUE(std::filesystem::exists(moved / "copy.sqlite"));
  }
}

TEST(StoreBackup, AFileSwappedInThePlaceOfTheCopyIsLeftAlone) {
  StoreFixture f;
  const auto destination = f.folder.path() / "copy.sqlite";
  EXPECT_TRUE(failsWith(f, destination, TranscriptExportError::outputIdentityChanged,
                        [&](SqliteSessionStore::BackupStep at) {
                          // The folder stays the same here and only the file changes, so a check
                          // of the folder alone would miss the swap.
                          if (at != SqliteSessionStore::BackupStep::copied) return;
                          std::filesystem::remove(destination);
                          std::ofstream(destination) << "replaced";
                        }));
  std::ifstream in(destination);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "replaced");
}

}  // namespace store_backup_test
