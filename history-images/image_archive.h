#pragma once
// The image archive: the images a phone sent with a message, one file per
// message in one folder (the listener keeps one folder per endpoint), read
// back later for previews, downloads and history tickets.
//
// File name: the lower-case hex SHA-256 of "<UTF-8 length of the agent
// id>:<agent id><message id>" (64 characters, no extension), so agent "abc"
// with message "m1" never meets agent "abcm" with message "1".
//
// File layout (integers big-endian; history-images/ARCHIVE_FORMAT.md):
//   0      4  header length N, 1 to 16,384
//   4      N  header: JSON array of 1 to 4 references (IrohHistoryImageReference)
//   4 + N     the images' bytes, one after another in header order
//
// Saving: 1 to 4 images of 1 to 524,288 bytes whose leading bytes match their
// type; a message whose file holds exactly these references again is a
// success without a write; other references for a stored message fail with
// conflictingInput. Files are written atomically (a hidden temporary file,
// flushed, then renamed into place) with mode 0600 in a folder of mode 0700,
// and never changed afterwards. Quotas: at most 4,095 entries already in the
// folder when a file is added and 256 MiB for all of them with the new one;
// when a new file would pass either, the oldest archive files (by write time)
// are deleted until it fits, so the newest messages stay readable.
// quotaExceeded remains only when no archive file is left to delete.
//
// Reading verifies: the reference must be valid and stored in its message's
// header, and the bytes must hash to its digest (invalidData otherwise).
// Errors of the file system pass through unchanged (std::filesystem_error or
// support::Error of ArchiveIOError).
//
// Thread-safety: immutable after construction and shared by reference.
// Saves run one at a time on a serial queue; reads run concurrently on a
// concurrent queue, also beside a save (they never see a partial file).
// Cancellation is tested before the work is queued and after it finished.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "history-images/archive_header.h"
#include "history-images/uploaded_image.h"
#include "history-images/work_queue.h"
#include "peer-protocol/attachment_messages.h"
#include "support/task.h"

namespace varn::history_images {

// A read or write of an archive file failed (detail: the operation and errno text).
VARN_ENUM(ArchiveIOError, readFailed, writeFailed)

struct ArchiveLimits {
  std::size_t maximumEntries = 4'095;             // entries before a new file
  std::uint64_t maximumBytes = 268'435'456;       // all files with the new one
  friend bool operator==(const ArchiveLimits&, const ArchiveLimits&) = default;
};

class IrohImageArchive {
 public:
  explicit IrohImageArchive(std::filesystem::path directory, ArchiveLimits limits = {});

  support::Task<void> save(std::string agentID, std::string messageID, std::vector<IrohUploadedImage> images);
  support::Task<support::Bytes> image(peer_protocol::IrohHistoryImageReference reference);
  // The stored references of the message; empty when it has no file.
  support::Task<std::vector<peer_protocol::IrohHistoryImageReference>> references(std::string agentID,
                                                                                   std::string messageID);

  const std::filesystem::path& directory() const { return directory_; }
  static std::string fileName(std::string_view agentID, std::string_view messageID);

 private:
  void saveNow(const std::string& agentID, const std::string& messageID, const std::vector<IrohUploadedImage>& images);
  // Deletes the oldest archive files until a file of `newSize` bytes fits.
  void makeRoom(std::uint64_t newSize);

  const std::filesystem::path directory_;
  const ArchiveLimits limits_;
  // Shared so that copies of a pointer to the archive share the queues.
  std::shared_ptr<WorkQueue> writes_;
  std::shared_ptr<WorkQueue> reads_;
};

}  // namespace varn::history_images
