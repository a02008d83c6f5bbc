#include <gtest/gtest.h>

#include <chrono>

#include "sqlite/database.h"
#include "session/sqlite_session_store.h"
#include "sqlite/migrator.h"
#include "support/tests/expect_raises.h"
#include "surfaces/skill_mirror_store.h"
#include "support/error.h"
#include "surfaces/artifact_store.h"
#include "surfaces/file_io.h"
#include "surfaces/tests/surfaces_test_support.h"

namespace artifact_store_test {

using namespace varn;
using surfaces::ArtifactRecord;
using surfaces::ArtifactState;
using surfaces::ArtifactStore;
using surfaces::ArtifactStoreError;
namespace key = surfaces::artifact_content_key;

support::Bytes bytesOf(std::size_t size, std::uint8_t fill) { return support::Bytes(size, fill); }

struct StoreFixture : surfaces::testing::SurfacesFixture {
  explicit StoreFixture(std::int64_t quota = 536'870'912)
      : store(std::make_shared<ArtifactStore>(queue, folder.path(), ArtifactStore::Config{quota}, clock)) {}

  ArtifactRecord put(const std::string& host, const std::string& ref, const std::string& mime, std::size_t size,
                     std::uint8_t fill = 1) {
    clock->advance(std::chrono::seconds(1));
    return run(store->storeBytes(host, ref, mime, bytesOf(size, fill)));
  }
  std::int64_t total() { return run(store->totalCachedBytes()); }

  std::shared_ptr<ArtifactStore> store;
};

TEST(ArtifactStore, KeysAreLengthPrefixedAndExtensionsFollowExactMimeTypes) {
  EXPECT_NE(key::make("ab", "c"), key::make("a", "bc"));
  EXPECT_EQ(key::legacy("ab", "c"), key::legacy("a", "bc"));
  EXPECT_NE(key::make("h", "r"), key::legacy("h", "r"));
  const std::string made = key::make("host", "ref/1");
  EXPECT_EQ(made.size(), 16u);
  EXPECT_EQ(made.find_first_not_of("0123456789abcdef"), std::string::npos);
  for (const auto& [mime, extension] : std::vector<std::pair<std::string, std::string>>{
           {"image/jpeg", "jpg"}, {"image/png", "png"}, {"image/heic", "heic"}, {"application/pdf", "pdf"},
           {"text/plain", "txt"}, {"application/json", "json"}, {"image/JPEG", "bin"}, {"video/mp4", "bin"}}) {
    EXPECT_EQ(key::fileExtension(mime), extension) << mime;
  }
}

TEST(ArtifactStore, RegisterStoreLoadPinAndEvictFollowTheirStates) {
  StoreFixture f;
  const ArtifactRecord first = f.run(f.store->registerArtifact("h", "r", "one", "image/png"));
  EXPECT_EQ(first.state, ArtifactState::referenced);
  const ArtifactRecord second = f.run(f.store->registerArtifact("h", "r", "two", "image/jpeg"));
  EXPECT_EQ(second.contentKey, first.contentKey);
  EXPECT_EQ(second.name, "two");
  EXPECT_EQ(f.run(f.store->records("h")).size(), 1u);
  EXPECT_FALSE(f.run(f.store->loadBytes(first.contentKey)));  // referenced: no disk access

  const ArtifactRecord stored = f.put("h", "r", "image/jpeg", 10);
  EXPECT_EQ(stored.state, ArtifactState::fetched);
  EXPECT_EQ(stored.name, "two");
  EXPECT_EQ(stored.byteSize, 10);
  ASSERT_TRUE(stored.localPath);
  EXPECT_EQ(std::filesystem::path(*stored.localPath), f.folder.path() / "artifacts" / "h" / (stored.contentKey + ".jpg"));
  EXPECT_EQ(f.run(f.store->loadBytes(stored.contentKey)), bytesOf(10, 1));

  const ArtifactRecord unregistered = f.put("h", "other", "application/pdf", 3);
  EXPECT_EQ(unregistered.name, "other");

  EXPECT_EQ(f.run(f.store->pin(stored.contentKey)).state, ArtifactState::pinned);
  EXPECT_FALSE(f.run(f.store->evict(stored.contentKey)));
  // Storing again keeps the pin.
  EXPECT_EQ(f.put("h", "r", "image/jpeg", 12).state, ArtifactState::pinned);
  EXPECT_EQ(f.run(f.store->unpin(stored.contentKey)).state, ArtifactState::fetched);
  EXPECT_TRUE(f.run(f.store->evict(stored.contentKey)));
  const auto dropped = f.run(f.store->record(stored.contentKey));
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->state, ArtifactState::referenced);
  EXPECT_FALSE(dropped->localPath || dropped->byteSize || dropped->fetchedAt);
  EXPECT_FALSE(std::filesystem::exists(*stored.localPath));
  EXPECT_TRUE(f.run(f.store->evict(stored.contentKey)));  // referenced: true again
  EXPECT_FALSE(f.run(f.store->evict("0000000000000000")));
  EXPECT_EQ(f.run(f.store->unpin(stored.contentKey)).state, ArtifactState::referenced);

  for (const std::string missing : {"0000000000000000"}) {
    try {
      f.run(f.store->pin(missing));
      ADD_FAILURE() << "pin of a missing record";
    } catch (const support::Error& error) {
      EXPECT_TRUE(error.is(ArtifactStoreError::recordNotFound));
      EXPECT_EQ(error.detail(), missing);
    }
  }
  EXPECT_TRUE(f.run(f.store->records("nobody")).empty());
}

TEST(ArtifactStore, HostIDsThatAreNoPlainComponentAreRefusedBeforeAnythingIsWritten) {
  StoreFixture f;
  for (const std::string& host : std::vector<std::string>{"", ".", "..", "a/b", std::string("a\0b", 3)}) {
    EXPECT_RAISES(ArtifactStoreError::invalidHostID, {
      f.run(f.store->storeBytes(host, "r", "image/png", bytesOf(4, 1)));
    }) << "accepted " << host;
  }
  EXPECT_TRUE(f.filesUnder(f.folder.path() / "artifacts").empty());
}

TEST(ArtifactStore, RowsUnderTheOlderKeyAreStillReadButNeverForACollidingPair) {
  StoreFixture f;
  const std::string legacyKey = key::legacy("ab", "c");
  const auto file = f.folder.path() / "artifacts" / "ab" / (legacyKey + ".png");
  std::filesystem::create_directories(file.parent_path());
  surfaces::file_io::writeAtomically(file, bytesOf(5, 7));
  f.queue->writeSync([&](sqlite::Database& db) {
    db.run("INSERT INTO surfaces_artifacts (contentKey, hostID, ref, name, mimeType, byteSize, localPath, state, "
           "fetchedAt, lastAccessAt) VALUES (?, 'ab', 'c', 'old', 'image/png', 5, ?, 'fetched', 1, 1)",
           legacyKey, file.string());
  });
  EXPECT_EQ(f.run(f.store->loadBytes("ab", "c")), bytesOf(5, 7));
  EXPECT_FALSE(f.run(f.store->loadBytes("a", "bc")));  // same older key, another host's reference
  // Storing the old pair again updates the old row in place.
  const ArtifactRecord again = f.put("ab", "c", "image/png", 6, 8);
  EXPECT_EQ(again.contentKey, legacyKey);
  EXPECT_EQ(again.name, "old");
  const ArtifactRecord other = f.put("a", "bc", "image/png", 6, 9);
  EXPECT_NE(other.contentKey, legacyKey);
  EXPECT_EQ(f.run(f.store->loadBytes("ab", "c")), bytesOf(6, 8));
  EXPECT_EQ(f.run(f.store->loadBytes("a", "bc")), bytesOf(6, 9));
}

TEST(ArtifactStore, QuotaDropsLeastRecentlyUsedFetchedRowsAndSparesPinnedOnes) {
  StoreFixture f(100);
  const ArtifactRecord a = f.put("h", "a", "image/png", 40);
  const ArtifactRecord b = f.put("h", "b", "image/png", 30);
  f.run(f.store->pin(a.contentKey));
  const ArtifactRecord c = f.put("h", "c", "image/png", 30);  // total exactly 100: nothing dropped
  EXPECT_EQ(c.state, ArtifactState::fetched);
  EXPECT_EQ(f.total(), 100);
  // Reading b makes c the least recently used.
  f.clock->advance(std::chrono::seconds(1));
  EXPECT_TRUE(f.run(f.store->loadBytes(b.contentKey)));
  const ArtifactRecord d = f.put("h", "d", "image/png", 20);
  EXPECT_EQ(d.state, ArtifactState::fetched);
  EXPECT_EQ(f.run(f.store->record(c.contentKey))->state, ArtifactState::referenced);
  EXPECT_FALSE(std::filesystem::exists(*c.localPath));
  EXPECT_EQ(f.total(), 90);
  // Larger than everything unpinned: its own store drops it too.
  const ArtifactRecord e = f.put("h", "e", "image/png", 70);
  EXPECT_EQ(e.state, ArtifactState::referenced);
  EXPECT_EQ(f.run(f.store->record(a.contentKey))->state, ArtifactState::pinned);
  EXPECT_EQ(f.total(), 40);
  // Only the pinned file is left on disk; nothing is uncounted.
  EXPECT_EQ(f.filesUnder(f.folder.path() / "artifacts"), std::vector<std::filesystem::path>{*a.localPath});
}

TEST(ArtifactStore, AReStoreWithAnotherExtensionDeletesTheEarlierFile) {
  StoreFixture f(100);
  const ArtifactRecord png = f.put("h", "r", "image/png", 60);
  const ArtifactRecord jpeg = f.put("h", "r", "image/jpeg", 50);
  EXPECT_NE(png.localPath, jpeg.localPath);
  EXPECT_EQ(f.filesUnder(f.folder.path() / "artifacts"), std::vector<std::filesystem::path>{*jpeg.localPath});
  EXPECT_EQ(f.total(), 50);
  EXPECT_EQ(f.run(f.store->loadBytes(jpeg.contentKey)), bytesOf(50, 1));
}

TEST(ArtifactStore, AFailedTransactionLeavesNoFileAndTheEarlierRowAndFile) {
  StoreFixture f;
  const ArtifactRecord earlier = f.put("h", "r", "image/png", 8, 3);
  f.queue->writeSync([](sqlite::Database& db) {
    db.execute("CREATE TRIGGER refuse_update BEFORE UPDATE ON surfaces_artifacts BEGIN SELECT RAISE(ABORT, 'no'); END;"
               "CREATE TRIGGER refuse_insert BEFORE INSERT ON surfaces_artifacts WHEN NEW.hostID = 'bad' "
               "BEGIN SELECT RAISE(ABORT, 'no'); END;");
  });
  for (const auto& [host, mime] : std::vector<std::pair<std::string, std::string>>{
           {"h", "image/jpeg"}, {"h", "image/png"}, {"bad", "image/png"}}) {
    EXPECT_THROW(f.put(host, "r", mime, 9, 4), support::Error) << host << " " << mime;
  }
  EXPECT_EQ(f.run(f.store->record(earlier.contentKey)), earlier);
  EXPECT_EQ(f.filesUnder(f.folder.path() / "artifacts"), std::vector<std::filesystem::path>{*earlier.localPath});
  EXPECT_EQ(surfaces::file_io::read(*earlier.localPath), bytesOf(8, 3));
}

TEST(ArtifactStore, AFileDeletedBehindTheStoreDropsTheRecordUnlessPinned) {
  StoreFixture f;
  const ArtifactRecord loose = f.put("h", "loose", "text/plain", 4);
  const ArtifactRecord kept = f.put("h", "kept", "text/plain", 4);
  f.run(f.store->pin(kept.contentKey));
  std::filesystem::remove(*loose.localPath);
  std::filesystem::remove(*kept.localPath);
  EXPECT_FALSE(f.run(f.store->loadBytes(loose.contentKey)));
  EXPECT_FALSE(f.run(f.store->loadBytes(kept.contentKey)));
  EXPECT_EQ(f.run(f.store->record(loose.contentKey))->state, ArtifactState::referenced);
  EXPECT_EQ(f.run(f.store->record(kept.contentKey))->state, ArtifactState::pinned);
  EXPECT_EQ(f.total(), 4);
}

TEST(ArtifactStore, RowsAndFilesOutliveTheStoreAndTheMigrationRunsOnce) {
  StoreFixture f;
  const ArtifactRecord stored = f.put("h", "r", "application/json", 2);
  auto reopened = std::make_shared<ArtifactStore>(f.queue, f.folder.path(), ArtifactStore::Config{}, f.clock);
  EXPECT_EQ(f.run(reopened->record(stored.contentKey)), stored);
  EXPECT_EQ(f.queue->withDatabaseSync([](sqlite::Database& db) { return sqlite::Migrator::applied(db); }),
            std::vector<std::string>{"surfaces_v1_artifacts"});
  EXPECT_EQ(f.queue->withDatabaseSync([](sqlite::Database& db) { return db.columns("surfaces_artifacts"); }),
            (std::vector<std::string>{"contentKey", "hostID", "ref", "name", "mimeType", "byteSize", "localPath",
                                      "state", "fetchedAt", "lastAccessAt", "pinnedAt"}));
}

TEST(ArtifactStore, AnInMemoryStoreKeepsItsFilesInATemporaryFolderOfItsOwn) {
  surfaces::testing::SurfacesFixture f;
  auto [store, folder] = ArtifactStore::inMemory(f.clock);
  EXPECT_TRUE(folder.filename().string().starts_with("artifacts-test-"));
  const ArtifactRecord stored = f.run(store->storeBytes("h", "r", "image/heic", bytesOf(2, 1)));
  EXPECT_EQ(std::filesystem::path(*stored.localPath), folder / "artifacts" / "h" / (stored.contentKey + ".heic"));
  std::filesystem::remove_all(folder);
}

TEST(ArtifactStore, SharesTheThreadStoresDatabaseFileWithTheSkillMirror) {
  surfaces::testing::SurfacesFixture f;
  auto threads = std::make_shared<session::SqliteSessionStore>(f.queue, true, f.clock);
  auto artifacts = std::make_shared<ArtifactStore>(f.queue, f.folder.path(), ArtifactStore::Config{}, f.clock);
  surfaces::SkillMirrorStore skills(f.queue, f.clock);
  const auto applied = f.queue->withDatabaseSync([](sqlite::Database& db) { return sqlite::Migrator::applied(db); });
  for (const std::string name : {"surfaces_v1_artifacts", "skills_v1_drafts", "skills_v2_mirror"}) {
    EXPECT_EQ(std::count(applied.begin(), applied.end(), name), 1) << name;
  }
  EXPECT_GT(applied.size(), 30u);
  EXPECT_EQ(f.run(artifacts->storeBytes("h", "r", "text/plain", bytesOf(3, 1))).state, ArtifactState::fetched);
}

}  // namespace artifact_store_test
