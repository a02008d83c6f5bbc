/*
 * Checks the outbox, which keeps files waiting to be sent under a key derived from their content.
 * A source file is staged by way of a working copy in a temporary folder and ends up in the outbox
 * folder as its key plus an extension; later reads and removals go by key alone. The tests follow
 * that path for documents, videos and JPEG results, then look at both folders to see that nothing
 * stray remains. They also cover a second store opened on the same folders and the channel that
 * serves staged files.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "domain/input_attachment.h"
#include "history-images/testing/test_images.h"
#include "support/error.h"
#include "support/tests/expect_raises.h"
#include "surfaces/file_io.h"
#include "surfaces/media_strip.h"
#include "surfaces/outbox_store.h"
#include "surfaces/resource_channel.h"
#include "surfaces/tests/surfaces_test_support.h"
#include "surfaces/tests/test_movies.h"

namespace outbox_store_test {

using namespace varn;
using domain::AttachmentKind;
using domain::AttachmentPreparationError;
using surfaces::OutboxStageError;
using surfaces::OutboxStore;
using surfaces::StripError;
namespace fs = std::filesystem;

struct OutboxFixture : surfaces::testing::SurfacesFixture {
  fs::path base = folder.path() / "data";
  fs::path temporary = folder.path() / "tmp";
  std::unique_ptr<OutboxStore> store;
  OutboxFixture() {
    // The folder has to exist before noWorkingCopies asks about it, as fs::is_empty throws on a
    // missing path.
    fs::create_directories(temporary);
    store = std::make_unique<OutboxStore>(base, temporary);
  }
  fs::path file(const std::string& name, const std::string& content) {
    const fs::path path = folder.path() / name;
    // The unnamed stream is destroyed at the end of this statement, so the content is written out
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  fs::path sized(const std::string& name, std::uintmax_t size) {
    const fs::path path = file(name, "x");
    // Growing the file this way fills it with zeros, so a test can reach the size limit without
    // building the content in memory.
    fs::resize_file(path, size);
    return path;
  }
  std::vector<fs::path> outboxFiles() { return filesUnder(base / "outbox"); }
  bool noWorkingCopies() { return fs::is_empty(temporary); }

  // Drives the task to its end and returns its support::Error as an E. A task that succeeds gives
  // an empty result, which differs from any expected code.
  template <class E, class T>
  std::optional<E> failureOf(support::Task<T> task) {
    try {
      run(std::move(task));
    } catch (const support::Error& error) {
      return error.as<E>();
    }
    return std::nullopt;
  }
};

TEST(OutboxStore, DocumentsAreStagedOncePerContentUnderTheirTypesExtension) {
  OutboxFixture f;
  const auto first = f.run(f.store->stage(f.file("report.PDF", "%PDF-1.4 one"), AttachmentKind::document));
  // Same bytes under another name and letter case: the key depends on the content alone, so both
  // stagings share one file. The reported name stays as given while the stored extension is
  // normalised, .PDF to .pdf and .markdown to .md.
  const auto again = f.run(f.store->stage(f.file("copy.pdf", "%PDF-1.4 one"), AttachmentKind::document));
  EXPECT_EQ(first.outboxKey, again.outboxKey);
  EXPECT_EQ(first.outboxKey, surfaces::outbox_hash::hexPrefix16(support::asBytes("%PDF-1.4 one")));
  EXPECT_EQ(first.mimeType, "application/pdf");
  EXPECT_EQ(first.fileName, "report.PDF");
  EXPECT_EQ(first.byteSize, 12);
  EXPECT_FALSE(first.durationSeconds);
  const auto notes = f.run(f.store->stage(f.file("notes.markdown", "# notes"), AttachmentKind::document));
  EXPECT_EQ(notes.mimeType, "text/markdown");
  EXPECT_EQ(f.outboxFiles(), (std::vector<fs::path>{f.base / "outbox" / (first.outboxKey + ".pdf"),
                                                     f.base / "outbox" / (notes.outboxKey + ".md")}) );
  EXPECT_TRUE(f.noWorkingCopies());
  EXPECT_EQ(f.run(f.store->data(notes.outboxKey)), support::toBytes("# notes"));
}

TEST(OutboxStore, RefusedStagingsLeaveNothingBehind) {
  OutboxFixture f;
  struct Case {
    fs::path source;
    AttachmentKind kind;
    OutboxStageError error;
  };
  // The sources are created while this list is built. The image row is refused because of its
  // kind, as pictures are staged through the overload that takes a transcoding result; the big
  // file is one byte past the limit.
  const std::vector<Case> cases = {
      {f.file("letter.docx", "PK"), AttachmentKind::document, OutboxStageError::unsupportedType},
      {f.file("empty.txt", ""), AttachmentKind::document, OutboxStageError::missingFile},
      {f.sized("big.txt", OutboxStore::kDocumentLimit + 1), AttachmentKind::document, OutboxStageError::oversized},
      {f.folder.path() / "absent.pdf", AttachmentKind::document, OutboxStageError::missingFile},
      {f.file("photo.jpg", "x"), AttachmentKind::image, OutboxStageError::unsupportedKind},
      {f.file("clip.mp4", "not a movie"), AttachmentKind::video, OutboxStageError::exportFailed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.failureOf<OutboxStageError>(f.store->stage(c.source, c.kind)), c.error) << c.source;
  }
  try {
    f.run(f.store->stage(f.sized("big.txt", OutboxStore::kDocumentLimit + 1), AttachmentKind::document));
  } catch (const support::Error& error) {
    // The error's detail carries the measured size in bytes as decimal text.
    EXPECT_EQ(error.detail(), std::to_string(OutboxStore::kDocumentLimit + 1));
  }
  EXPECT_TRUE(f.outboxFiles().empty());
  EXPECT_TRUE(f.noWorkingCopies());
  // The limit is inclusive: a document of exactly kDocumentLimit bytes is staged.
  const auto limit = f.run(f.store->stage(f.sized("limit.txt", OutboxStore::kDocumentLimit), AttachmentKind::document));
  EXPECT_EQ(limit.byteSize, OutboxStore::kDocumentLimit);
}

TEST(OutboxStore, VideosAreCopiedWithoutTheirMetadataOrReencoding) {
  OutboxFixture f;
  const fs::path movie = f.folder.path() / "holiday.mp4";
  surfaces::testing::makeMovie(movie);
  const std::string before = surfaces::testing::probe(movie);
  // The source must really carry the title, or its absence from the staged copy would prove
  // nothing.
  ASSERT_NE(before.find("TAG:title=Secret"), std::string::npos) << before;
  const auto staged = f.run(f.store->stage(movie, AttachmentKind::video));
  // The container becomes QuickTime even for an .mp4 source, so the stored file ends in .mov,
  // while the name shown keeps its own extension.
  EXPECT_EQ(staged.mimeType, "video/quicktime");
  EXPECT_EQ(staged.fileName, "holiday.mp4");
  ASSERT_TRUE(staged.durationSeconds);
  EXPECT_NEAR(*staged.durationSeconds, 1.0, 0.15);
  const fs::path placed = f.base / "outbox" / (staged.outboxKey + ".mov");
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(placed)), staged.byteSize);
  const std::string after = surfaces::testing::probe(placed);
  EXPECT_EQ(after.find("Secret"), std::string::npos) << after;
  EXPECT_EQ(after.find("location"), std::string::npos) << after;
  EXPECT_EQ(after.find("2024-05-01"), std::string::npos) << after;
  for (const std::string stream : {"codec_name=mpeg4", "codec_name=aac", "nb_frames=10"}) {
    EXPECT_NE(after.find(stream), std::string::npos) << after;  // the same samples
  }
  EXPECT_TRUE(f.noWorkingCopies());
}

TEST(OutboxStore, AFailedExportLeavesNoPartialCopy) {
  OutboxFixture f;
  const fs::path movie = f.folder.path() / "clip.mov";
  surfaces::testing::makeMovie(movie);
  // The parent folder does not exist, so the export cannot create its output although the movie
  // itself is good.
  const fs::path unwritable = f.folder.path() / "missing-folder" / "out.mov";
  EXPECT_THROW(f.run(surfaces::media_strip::stripVideoMetadata(movie, unwritable)), support::Error);
  EXPECT_FALSE(fs::exists(unwritable));
  // Asking for the duration of something that is no movie gives an empty result, whereas stripping
  // it throws.
  EXPECT_EQ(f.run(surfaces::media_strip::videoDurationSeconds(f.file("not-a-movie.mov", "hello"))), std::nullopt);
  EXPECT_RAISES(StripError::unsupportedVideo, {
    f.run(surfaces::media_strip::stripVideoMetadata(f.file("plain.mov", "hello"), f.folder.path() / "x.mov"));
  }) << "no error";
  EXPECT_FALSE(fs::exists(f.folder.path() / "x.mov"));
}

TEST(OutboxStore, KeysResolveOnlyInsideTheOutboxAndAcrossInstances) {
  OutboxFixture f;
  const support::Bytes jpeg = history_images::testing::makeJpeg({});
  const auto image = f.run(f.store->stage(surfaces::attachment_transcode::Result{jpeg, 64, 48}));
  const auto pdf = f.run(f.store->stage(f.file("a.pdf", "%PDF"), AttachmentKind::document));
  EXPECT_EQ(f.run(f.store->readForPreparation(image.outboxKey, std::nullopt)), jpeg);
  EXPECT_EQ(f.run(f.store->readForPreparation(pdf.outboxKey, AttachmentKind::document)), support::toBytes("%PDF"));
  // Without a kind the file is judged as an image, as the JPEG above was, so the PDF needs its
  // kind to be named.
  EXPECT_EQ(f.failureOf<AttachmentPreparationError>(f.store->readForPreparation(pdf.outboxKey, std::nullopt)),
            AttachmentPreparationError::invalidImage);
  std::string upper = image.outboxKey;
  upper[0] = 'A';
  // An upper-case letter, one character too few, one too many, a path, and sixteen characters
  // ending in a slash. Each is treated as a missing file, which keeps a key from naming a path
  // outside the outbox.
  for (const std::string& key : {upper, image.outboxKey.substr(1), image.outboxKey + "0", std::string("../outbox/x.jpg"),
                                 std::string("0123456789abcde/")}) {
    EXPECT_FALSE(f.run(f.store->data(key))) << key;
    EXPECT_EQ(f.failureOf<AttachmentPreparationError>(f.store->readForPreparation(key, AttachmentKind::image)),
              AttachmentPreparationError::missingFile);
  }
  // A later instance finds both; completed sends of earlier runs are deleted,
  // its own stagings kept.
  OutboxStore later(f.base, f.temporary);
  EXPECT_EQ(f.run(later.data(image.outboxKey)), jpeg);
  EXPECT_EQ(f.run(later.data(pdf.outboxKey)), support::toBytes("%PDF"));
  const auto own = f.run(later.stage(f.file("b.txt", "own"), AttachmentKind::document));
  // Three keys with three outcomes: the image staged by the first instance is deleted, the file
  // this instance staged stays although it is listed, and the unknown key is ignored.
  f.run(later.removeCompleted({image.outboxKey, own.outboxKey, "ffffffffffffffff"}));
  EXPECT_FALSE(f.run(later.data(image.outboxKey)));
  EXPECT_TRUE(f.run(later.data(own.outboxKey)));
  // Unlike removeCompleted, remove deletes at once; a malformed key is passed over without an
  // error.
  f.run(later.remove(pdf.outboxKey));
  f.run(later.remove("not-a-key"));
  EXPECT_EQ(f.outboxFiles(), std::vector<fs::path>{f.base / "outbox" / (own.outboxKey + ".txt")});
}

TEST(OutboxStore, AsAChannelItServesStagedFilesByKeyWhateverElseIsAsked) {
  OutboxFixture f;
  const auto pdf = f.run(f.store->stage(f.file("a.pdf", "%PDF"), AttachmentKind::document));
  surfaces::OutboxResourceChannel channel(*f.store);
  surfaces::AttachmentResourceChannel& asked = channel;
  struct Case {
    const char* host;
    const char* mime;
    const char* ecosystem;
  } cases[] = {{"host-1", "application/pdf", "outbox"}, {"", "image/png", "codex"}, {"other", "", ""}};
  // Host, type and route vary, even to empty strings, and the answer stays the same because the
  // key alone selects the file.
  for (const Case& c : cases) {
    EXPECT_EQ(f.run(asked.bytes(c.host, pdf.outboxKey, c.mime, c.ecosystem)), support::toBytes("%PDF")) << c.ecosystem;
  }
  EXPECT_EQ(f.run(asked.bytes("host-1", "ffffffffffffffff", "application/pdf", "outbox")), std::nullopt);
  EXPECT_EQ(f.run(asked.bytes("host-1", "../outbox/x", "application/pdf", "outbox")), std::nullopt);
  // A preview is the whole file, as the full image is; no sizes, no timings.
  const auto attempt = support::Uuid::random();
  // The requested size of 64 does not shrink anything; the bytes equal those returned without a
  // size.
  EXPECT_EQ(f.run(asked.historyImage("h", pdf.outboxKey, "image/png", 64, attempt)), support::toBytes("%PDF"));
  EXPECT_EQ(f.run(asked.historyImage("h", pdf.outboxKey, "image/png", std::nullopt, attempt)), support::toBytes("%PDF"));
  EXPECT_EQ(asked.historyImageByteCount(pdf.outboxKey), std::nullopt);
  asked.historyImageApplied(pdf.outboxKey, attempt, true, std::chrono::milliseconds(5));
  // A staged file that cannot be read is not available, not an error.
  std::filesystem::permissions(f.base / "outbox" / (pdf.outboxKey + ".pdf"), std::filesystem::perms::none);
  // Root reads files whatever their permission bits say, so the check holds for an ordinary user
  // only.
  if (::geteuid() != 0) {
    EXPECT_EQ(f.run(asked.bytes("h", pdf.outboxKey, "", "")), std::nullopt);
  }
}

}  // namespace outbox_store_test
