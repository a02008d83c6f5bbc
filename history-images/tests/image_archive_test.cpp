// The image archive on real files: names, saves and their refusals, verified
// reads, damaged files, and eviction of the oldest files when the folder is
// full.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "history-images/image_archive.h"
#include "history-images/tests/history_test_support.h"
#include "peer-protocol/pairing_records.h"
#include "support/json_codec.h"
#include "support/tests/expect_raises.h"

namespace varn::history_images {
namespace image_archive_test {

using namespace testing;
using peer_protocol::IrohHistoryImageReference;
using support::Bytes;

Bytes jpegOf(std::int64_t side) { return makeJpeg(TestImage{side, side}); }

// Each test gets its own fixture, and so its own io_context and temporary folder; files pass
// between archives of one test but not from one test to another.
class ImageArchiveTest : public ::testing::Test {
 protected:
  // Calls within a test name the same folder, so a second archive finds the files of the first.
  // The quota test relies on this to open one folder under different limits.
  std::shared_ptr<IrohImageArchive> archive(ArchiveLimits limits = {}) {
    return std::make_shared<IrohImageArchive>(dir.path() / "HistoryImages" / "endpoint", limits);
  }
  // For saves that must be refused. The agent is fixed to "abc", so a case about the agent itself
  // has to go through saving and awaitError.
  std::exception_ptr saveError(IrohImageArchive& a, std::vector<IrohUploadedImage> images,
                               std::string message = "m1") {
    return awaitError(io, a.save("abc", std::move(message), std::move(images)));
  }
  // The images go in a named vector: g++ 12 destroys a braced temporary
  // written in a coroutine call twice.
  support::Task<void> saving(IrohImageArchive& a, std::string agent, std::string message,
                             std::vector<IrohUploadedImage> images) {
    // With no co_await or co_return this is an ordinary function that hands on save's task, so it
    // adds no coroutine frame of its own.
    return a.save(std::move(agent), std::move(message), std::move(images));
  }
  void store(IrohImageArchive& a, std::string agent, std::string message, std::vector<IrohUploadedImage> images) {
    await(io, saving(a, std::move(agent), std::move(message), std::move(images)));
  }
  // Computes the path without looking at the disk, so tests can also use it to show that a file is
  // absent or to plant one under another message's name.
  std::filesystem::path fileOf(const IrohImageArchive& a, const std::string& agent, const std::string& message) {
    return a.directory() / IrohImageArchive::fileName(agent, message);
  }

  boost::asio::io_context io;
  TempDir dir;
  IrohUploadedImage jpeg = picture("i1", "image/jpeg", jpegOf(32));
  IrohUploadedImage png = picture("i2", "image/png", makePng(TestImage{20, 10}));
};

TEST_F(ImageArchiveTest, FileNameHashesTheLengthPrefixedKey) {
  // The key is the agent's length, a colon, the agent and then the message.
  EXPECT_EQ(IrohImageArchive::fileName("abc", "m1"),
            peer_protocol::pairingHex(crypto::sha256(support::asBytes("3:abcm1"))));
  // Joined without the length, both pairs would read "abcm1" and share a file; with it they are
  // "3:abcm1" and "4:abcm1".
  EXPECT_NE(IrohImageArchive::fileName("abc", "m1"), IrohImageArchive::fileName("abcm", "1"));
  EXPECT_EQ(IrohImageArchive::fileName("abc", "m1").size(), 64u);
}

TEST_F(ImageArchiveTest, SavesAndReadsBackEveryImageVerified) {
  auto a = archive();
  store(*a, "abc", "m1", {jpeg, png});
  const auto stored = await(io, a->references("abc", "m1"));
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0], referenceOf("abc", "m1", jpeg));
  EXPECT_EQ(stored[1], referenceOf("abc", "m1", png));
  // The second image is read first, so a read that ignored the reference and returned the start of
  // the data would fail.
  EXPECT_EQ(await(io, a->image(stored[1])), png.data);
  EXPECT_EQ(await(io, a->image(stored[0])), jpeg.data);
  // Private folder and file.
  struct stat folder {};
  ASSERT_EQ(::stat(a->directory().c_str(), &folder), 0);
  // st_mode also holds the file type, which the mask removes before the permission bits are
  // compared.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  struct stat file {};
  ASSERT_EQ(::stat(fileOf(*a, "abc", "m1").c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  // An unknown message has an empty list and is no error, whereas image() raises notFound for a
  // reference it cannot match.
  EXPECT_TRUE(await(io, a->references("abc", "never")).empty());
}

TEST_F(ImageArchiveTest, SavingTheSameImagesAgainWritesNothingAndOthersConflict) {
  auto a = archive();
  store(*a, "abc", "m1", {jpeg, png});
  const auto path = fileOf(*a, "abc", "m1");
  // The write time stands as witness for the file: it must be the same after the repeated save and
  // after both refused ones.
  const auto written = std::filesystem::last_write_time(path);
  store(*a, "abc", "m1", {jpeg, png});
  EXPECT_EQ(std::filesystem::last_write_time(path), written);
  // Order counts as part of a message: the same two images swapped conflict, and so does a subset
  // of them.
  EXPECT_EQ(codeOf<IrohImageArchiveFailure>(saveError(*a, {png, jpeg})), IrohImageArchiveFailure::conflictingInput);
  EXPECT_EQ(codeOf<IrohImageArchiveFailure>(saveError(*a, {jpeg})), IrohImageArchiveFailure::conflictingInput);
  EXPECT_EQ(std::filesystem::last_write_time(path), written);
}

TEST_F(ImageArchiveTest, RefusesInvalidMessagesWithoutWritingAFile) {
  auto a = archive();
  Bytes pngBytes = png.data;
  // 512 KiB of filler behind the first three bytes of a real JPEG. It is stored below although it
  // would not decode, so a save judges the type by leading bytes and does not ask for a whole
  // picture.
  Bytes largest(524'288, 0x11);
  std::copy(jpeg.data.begin(), jpeg.data.begin() + 3, largest.begin());
  Bytes tooLarge = largest;
  tooLarge.push_back(0);
  // The five images have distinct ids and valid bytes, so their count is what refuses them; the
  // repeated id comes with two different types, so the id alone is enough.
  struct Case {
    const char* name;
    std::vector<IrohUploadedImage> images;
  } cases[] = {
      {"no images", {}},
      {"five images",
       {picture("a", "image/jpeg", jpeg.data), picture("b", "image/jpeg", jpeg.data), picture("c", "image/jpeg", jpeg.data),
        picture("d", "image/jpeg", jpeg.data), picture("e", "image/jpeg", jpeg.data)}},
      {"an empty image", {picture("a", "image/jpeg", {})}},
      {"an image over 512 KiB", {picture("a", "image/jpeg", tooLarge)}},
      {"a repeated id", {picture("a", "image/jpeg", jpeg.data), picture("a", "image/png", pngBytes)}},
      {"PNG bytes as JPEG", {picture("a", "image/jpeg", pngBytes)}},
      {"PNG bytes as HEIC", {picture("a", "image/heic", pngBytes)}},
      {"a type not allowed", {picture("a", "image/gif", pngBytes)}},
      {"an empty id", {picture("", "image/png", pngBytes)}},
  };
  // All cases save under "m1", so a file left behind by one of them would show in the existence
  // check.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codeOf<IrohImageArchiveFailure>(saveError(*a, c.images)), IrohImageArchiveFailure::invalidData);
    EXPECT_FALSE(std::filesystem::exists(fileOf(*a, "abc", "m1")));
  }
  EXPECT_EQ(codeOf<IrohImageArchiveFailure>(awaitError(io, saving(*a, "", "m1", {jpeg}))), IrohImageArchiveFailure::invalidData);
  // Exactly 524,288 bytes is stored.
  store(*a, "abc", "big", {picture("a", "image/jpeg", largest)});
  const auto stored = await(io, a->references("abc", "big"));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(await(io, a->image(stored[0])).size(), 524'288u);
}

TEST_F(ImageArchiveTest, ReadsOnlyTheExactStoredReference) {
  auto a = archive();
  store(*a, "abc", "m1", {jpeg});
  const auto stored = referenceOf("abc", "m1", jpeg);
  auto otherDigest = stored;
  // Flipping one bit keeps the digest at 32 bytes: the reference is still well formed and merely
  // matches nothing, hence notFound.
  otherDigest.image.sha256[0] ^= 1;
  auto otherType = stored;
  otherType.mimeType = "image/png";
  auto otherCount = stored;
  otherCount.byteCount -= 1;
  auto otherMessage = stored;
  // No file exists for "m2", while the three references above reach the stored file and differ
  // from its header; both routes must end in notFound.
  otherMessage.messageID = "m2";
  for (const auto& reference : {otherDigest, otherType, otherCount, otherMessage}) {
    EXPECT_EQ(codeOf<IrohImageArchiveFailure>(awaitError(io, a->image(reference))), IrohImageArchiveFailure::notFound);
  }
  auto invalid = stored;
  // A digest of 31 bytes is malformed, which is reported as invalidData and not as a missing
  // image.
  invalid.image.sha256.pop_back();
  EXPECT_EQ(codeOf<IrohImageArchiveFailure>(awaitError(io, a->image(invalid))), IrohImageArchiveFailure::invalidData);
}

TEST_F(ImageArchiveTest, DamagedFilesReadAsInvalidData) {
  auto a = archive();
  store(*a, "abc", "m1", {jpeg});
  const auto path = fileOf(*a, "abc", "m1");
  const auto reference = referenceOf("abc", "m1", jpeg);
  const auto original = std::filesystem::file_size(path);
  {
    // Opening for both reading and writing keeps the contents; writing alone would empty the file.
    // The end of the block closes the stream, so the byte is on disk before the read.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // The image data comes after the header, so the last byte belongs to the JPEG: the header
    // still parses and the digest no longer matches.
    file.seekp(static_cast<std::streamoff>(original - 1));
    file.put('\x42');
  }
  EXPECT_EQ(codeOf<IrohImageArchiveFailure>(awaitError(io, a->image(reference))), IrohImageArchiveFailure::invalidData);
  // Now the header promises more image bytes than the file holds.
  std::filesystem::resize_file(path, original - 10);
  EXPECT_EQ(codeOf<IrohImageArchiveFailure>(awaitError(io, a->image(reference))), IrohImageArchiveFailure::invalidData);
  // Leaves the four length bytes and two of the header, so even references(), which needs no image
  // data, must fail.
  std::filesystem::resize_file(path, 6);
  EXPECT_EQ(codeOf<IrohImageArchiveFailure>(awaitError(io, a->references("abc", "m1"))),
            IrohImageArchiveFailure::invalidData);
  // A file whose header names another message.
  std::filesystem::rename(path, fileOf(*a, "abc", "m9"));
  store(*a, "abc", "m1", {jpeg});
  std::filesystem::remove(fileOf(*a, "abc", "m9"));
  std::filesystem::copy_file(fileOf(*a, "abc", "m1"), fileOf(*a, "abc", "m9"));
  EXPECT_EQ(codeOf<IrohImageArchiveFailure>(awaitError(io, a->references("abc", "m9"))),
            IrohImageArchiveFailure::invalidData);
}

TEST(ArchiveHeader, ParsesOnlyValidHeaders) {
  const auto reference = IrohHistoryImageReference{"a", "m", {"i", Bytes(32, 7)}, 10, "image/png"};
  const std::string valid = support::writeJson(support::encodeJson(std::vector{reference}));
  // Builds a file's start: the header's length as four big-endian bytes, then the header. A header
  // of 300 bytes gets 00 00 01 2C. Passing `length` makes the prefix disagree with what follows.
  auto framed = [](std::string_view header, std::optional<std::uint32_t> length = std::nullopt) {
    const std::uint32_t n = length.value_or(static_cast<std::uint32_t>(header.size()));
    Bytes bytes{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                static_cast<std::uint8_t>(n)};
    bytes.insert(bytes.end(), header.begin(), header.end());
    return bytes;
  };
  const auto header = ArchiveHeader::parse(framed(valid));
  EXPECT_EQ(header.references, std::vector{reference});
  // Image data would begin here, after the prefix and the header. None follows in this input, so
  // parse does not check that the data is present.
  EXPECT_EQ(header.dataOffset, 4 + valid.size());
  const std::string twice = support::writeJson(support::encodeJson(std::vector{reference, reference}));
  // In turn: too short for the prefix, a length of zero, two lengths beyond the bytes that follow,
  // an object instead of a list, an empty list, the same image twice, a field of the wrong type,
  // and text that is not JSON.
  const Bytes bad[] = {Bytes{0, 0}, framed(valid, 0), framed(valid, 16'385), framed(valid, static_cast<std::uint32_t>(valid.size() + 1)),
                       framed("{}"), framed("[]"), framed(twice), framed("[{\"agentID\":1}]"), framed("not json")};
  for (const auto& bytes : bad) {
    EXPECT_RAISES(IrohImageArchiveFailure::invalidData, {
      ArchiveHeader::parse(bytes);
    }) << "parsed " << support::toString(bytes);
  }
}

TEST_F(ImageArchiveTest, AFullFolderEvictsItsOldestFilesAndKeepsBothQuotas) {
  // Each file is one 32-pixel JPEG with its header; five of them pass the
  // byte quota, and the entry quota allows three files already present.
  auto probe = archive();
  store(*probe, "size", "probe", {jpeg});
  const auto fileSize = std::filesystem::file_size(fileOf(*probe, "size", "probe"));
  // The measuring file must go, or it would count towards the quotas below.
  std::filesystem::remove_all(probe->directory());
  // Three entries and four and a half files' worth of bytes: were a file 1,000 bytes, the limit
  // would be 4,500.
  const ArchiveLimits limits{3, fileSize * 4 + fileSize / 2};
  auto a = archive(limits);
  // A stray file in the folder counts towards both quotas and is never deleted.
  std::filesystem::create_directories(a->directory());
  // The temporary stream closes at the end of the statement, so the file has its four bytes before
  // the first save.
  std::ofstream(a->directory() / "notes.txt") << "kept";
  for (int i = 0; i < 8; ++i) {
    store(*a, "abc", "m" + std::to_string(i), {jpeg});
    std::size_t entries = 0;
    std::uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(a->directory())) {
      ++entries;
      bytes += entry.file_size();
    }
    // The entry limit applies to what is present before a save, and the new file comes on top.
    // With notes.txt, m0, m1 and m2 there, saving m3 must first evict one, back to three, and ends
    // at four.
    EXPECT_LE(entries, limits.maximumEntries + 1);
    EXPECT_LE(bytes, limits.maximumBytes);
  }
  EXPECT_TRUE(std::filesystem::exists(a->directory() / "notes.txt"));
  // The newest messages are kept, the oldest gone.
  for (int i = 6; i < 8; ++i) {
    const auto name = "m" + std::to_string(i);
    EXPECT_EQ(await(io, a->image(referenceOf("abc", name, jpeg))), jpeg.data) << name;
  }
  // An evicted message reads like one that was never saved.
  EXPECT_TRUE(await(io, a->references("abc", "m0")).empty());
  // Re-saving a stored message needs no room.
  store(*a, "abc", "m7", {jpeg});
  // A folder whose quota other files fill refuses for good.
  auto crowded = archive({1, limits.maximumBytes});
  std::filesystem::remove_all(crowded->directory());
  std::filesystem::create_directories(crowded->directory());
  std::ofstream(crowded->directory() / "a.txt") << "a";
  std::ofstream(crowded->directory() / "b.txt") << "b";
  EXPECT_EQ(codeOf<IrohImageArchiveFailure>(saveError(*crowded, {jpeg})), IrohImageArchiveFailure::quotaExceeded);
}

TEST_F(ImageArchiveTest, ACancelledCallerGetsTheCancellationAfterTheWork) {
  auto a = archive();
  // The lambda is a coroutine, and its captures live in the closure, not in the coroutine frame,
  // so the closure must outlive the task. Capturing the shared_ptr by value keeps the archive
  // alive with it.
  auto run = peer_bindings::testing::runCancelled(io, [a, image = jpeg]() -> support::Task<void> {
    std::vector<IrohUploadedImage> images{image};
    std::string agent = "abc";
    std::string message = "m1";
    co_await a->save(std::move(agent), std::move(message), std::move(images));
  });
  // Drives the io_context until the task has ended; the outcome's error has no meaning before
  // that, hence ASSERT.
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return run.outcome->done; }));
  EXPECT_TRUE(support::isCancellation(run.outcome->error));
  // The cancelled save must leave no file under the message's name.
  EXPECT_FALSE(std::filesystem::exists(fileOf(*a, "abc", "m1")));
}

}  // namespace image_archive_test
}  // namespace varn::history_images
