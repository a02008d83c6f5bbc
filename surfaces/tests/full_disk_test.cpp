// Runs in namespaces of its own (scripts/in-sandbox-ns), where it may mount a
// small tmpfs: a disk that fills up during a store or an export.

#include <gtest/gtest.h>

#include <sys/mount.h>

#include "support/error.h"
#include "support/tests/expect_raises.h"
#include "surfaces/artifact_store.h"
#include "surfaces/media_strip.h"
#include "surfaces/tests/surfaces_test_support.h"
#include "surfaces/tests/test_movies.h"

namespace full_disk_test {

using namespace varn;
namespace fs = std::filesystem;

// Mounts a tmpfs of the given size inside the fixture's folder for the life of one test. The
// destructor's body runs before the base fixture is destroyed, so the mount is released while the
// folder's owner still exists.
struct SmallDisk : surfaces::testing::SurfacesFixture {
  fs::path mountPoint = folder.path() / "small";
  bool mounted = false;
  explicit SmallDisk(const char* size) {
    fs::create_directories(mountPoint);
    // A refused mount is recorded and not thrown, so that the test can stop with a hint on how to
    // run it.
    mounted = ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, size) == 0;
  }
  ~SmallDisk() {
    if (mounted) ::umount(mountPoint.c_str());
  }
};

TEST(FullDisk, AStoreThatDoesNotFitChangesNothingAndLeavesNoFile) {
  SmallDisk disk("size=64k");
  ASSERT_TRUE(disk.mounted) << "run through scripts/in-sandbox-ns";
  auto store = std::make_shared<surfaces::ArtifactStore>(disk.queue, disk.mountPoint, surfaces::ArtifactStore::Config{},
                                                        disk.clock);
  const auto kept = disk.run(store->storeBytes("h", "small", "image/png", support::Bytes(4096, 1)));
  EXPECT_THROW(disk.run(store->storeBytes("h", "large", "image/png", support::Bytes(256 * 1024, 2))),
               fs::filesystem_error);
  // This reuses the key of the 4096 bytes already stored: a replacement that fails must leave the
  // earlier file and record as they were.
  EXPECT_THROW(disk.run(store->storeBytes("h", "small", "image/jpeg", support::Bytes(256 * 1024, 3))),
               fs::filesystem_error);
  EXPECT_FALSE(disk.run(store->record(surfaces::artifact_content_key::make("h", "large"))));
  EXPECT_EQ(disk.run(store->record(kept.contentKey)), kept);
  // The kept file is the sole one on the disk, so neither failed store left a partial or temporary
  // file.
  EXPECT_EQ(disk.filesUnder(disk.mountPoint), std::vector<fs::path>{*kept.localPath});
  EXPECT_EQ(disk.run(store->loadBytes(kept.contentKey)), support::Bytes(4096, 1));
  EXPECT_EQ(disk.run(store->totalCachedBytes()), 4096);
}

TEST(FullDisk, AVideoExportThatRunsOutOfSpaceLeavesNoPartialCopy) {
  SmallDisk disk("size=16k");
  ASSERT_TRUE(disk.mounted) << "run through scripts/in-sandbox-ns";
  const fs::path movie = disk.folder.path() / "long.mov";
  surfaces::testing::makeMovie(movie, 4.0);
  // The movie must exceed the 16 KiB disk, or the copy could fit and the test would show nothing.
  ASSERT_GT(fs::file_size(movie), 16u * 1024);
  const fs::path destination = disk.mountPoint / "copy.mov";
  EXPECT_RAISES(surfaces::StripError::exportFailed, {
    disk.run(surfaces::media_strip::stripVideoMetadata(movie, destination));
  }) << "the export fitted";
  EXPECT_TRUE(disk.filesUnder(disk.mountPoint).empty());
}

}  // namespace full_disk_test
