#pragma once
// The outbox: each attachment picked for sending, stored as a file named
// by its content (the outbox key: 16 lower-case hex digits of SHA-256 of the
// bytes), from attaching until its send is done. Transcoded images are
// "<key>.jpg"; videos, copied without
// identifying metadata, "<key>.mov"; documents "<key>.<extension>".
//
// Staging from a file works on a private working copy in the temporary
// folder ("outbox-work-<uuid>.<extension>") that is deleted on every way
// out, so a failed staging leaves the outbox as it was. Keys are checked
// (exactly 16 characters of 0-9 and a-f) before they name a file, so no key
// reaches outside the outbox folder.
//
// Thread-safety: every operation may be called from any task; file work runs
// on a serial queue of the store's own, one operation at a time (a video's
// export runs beside it on the media queue).

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "domain/input_attachment.h"
#include "support/bytes.h"
#include "support/enum_names.h"
#include "support/task.h"
#include "surfaces/attachment_transcode.h"

namespace varn::history_images {
class WorkQueue;
}

namespace varn::surfaces {

// oversized: the working copy is longer than its kind's limit (the detail
// holds its length); missingFile: no source, or an empty or unreadable copy;
// unsupportedType: a document type the document kind does not allow;
// unsupportedKind: images are staged through `stage(transcoded)`;
// exportFailed: the video's metadata could not be stripped.
VARN_ENUM(OutboxStageError, oversized, missingFile, unsupportedType, unsupportedKind, exportFailed)

namespace outbox_hash {
std::string hexPrefix16(support::ByteView bytes);
// Read in chunks of 1 MiB; throws the file system's error.
std::string hexPrefix16(const std::filesystem::path& file);
}  // namespace outbox_hash

struct URLStagedAttachment {
  std::string outboxKey;
  std::int64_t byteSize = 0;
  std::string mimeType;
  std::optional<std::string> fileName;
  std::optional<double> durationSeconds;
  friend bool operator==(const URLStagedAttachment&, const URLStagedAttachment&) = default;
};

class OutboxStore {
 public:
  static constexpr std::int64_t kDocumentLimit = 50 * 1'048'576;
  static constexpr std::int64_t kVideoLimit = 100 * 1'048'576;

  // The outbox is <base>/outbox, made when the first file is staged.
  explicit OutboxStore(const std::filesystem::path& baseDirectory,
                       std::filesystem::path temporaryDirectory = std::filesystem::temp_directory_path());
  ~OutboxStore();
  OutboxStore(const OutboxStore&) = delete;
  OutboxStore& operator=(const OutboxStore&) = delete;

  // $XDG_DATA_HOME (else ~/.local/share) / "VarnTolm".
  static std::filesystem::path defaultDirectory();
  // pdf, txt, md and markdown, json, csv, zip (any letter case).
  static std::optional<std::string> documentMime(std::string_view filenameExtension);

  const std::filesystem::path& directory() const { return baseURL_; }

  struct Staged {
    std::string outboxKey;
    std::int64_t byteSize = 0;
  };
  support::Task<Staged> stage(attachment_transcode::Result transcoded);
  // Throws `OutboxStageError` or the file system's error.
  support::Task<URLStagedAttachment> stage(std::filesystem::path source, domain::AttachmentKind kind);
  // Deletes the files of completed sends, except those this instance staged.
  support::Task<void> removeCompleted(std::set<std::string> outboxKeys);
  support::Task<std::optional<support::Bytes>> data(std::string outboxKey);
  // Throws `AttachmentPreparationError` missingFile, or invalidImage for an
  // image (no kind counts as an image) that is no readable image.
  support::Task<support::Bytes> readForPreparation(std::string outboxKey, std::optional<domain::AttachmentKind> kind);
  support::Task<void> remove(std::string outboxKey);

 private:
  std::optional<std::filesystem::path> resolve(const std::string& key) const;

  const std::filesystem::path baseURL_;
  const std::filesystem::path temporary_;
  std::unique_ptr<history_images::WorkQueue> files_;
  // On the files queue only.
  std::set<std::string> stagedKeys_;
  std::map<std::string, std::string> urlStagedExtensions_;
};

}  // namespace varn::surfaces
