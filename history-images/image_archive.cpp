/*
 * Saves go through a queue of width one, which checks the images, looks for an existing file,
 * makes room and then writes a new file under a name hashed from the agent and message ids. Reads
 * go through a wider queue, open the same name, parse the header and find an image by adding up
 * the sizes stored before it. The folder itself is the only shared record: no index is kept in
 * memory, so quotas are worked out from a fresh listing at each new file.
 */
#include "history-images/image_archive.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "crypto/key_agreement.h"
#include "crypto/random_bytes.h"
#include "history-images/image_codec.h"
#include "peer-protocol/pairing_records.h"
#include "support/error.h"
#include "support/json_codec.h"

namespace varn::history_images {

namespace fs = std::filesystem;
using peer_protocol::IrohHistoryImageReference;
using support::Bytes;
using support::ByteView;
using support::Task;

namespace {

[[noreturn]] void invalidData(std::string detail) {
  support::raise(IrohImageArchiveFailure::invalidData, std::move(detail));
}

// The text comes from errno, so this must be called before another system call can change it.
[[noreturn]] void ioFailure(ArchiveIOError error, const char* what) {
  support::raise(error, std::string(what) + ": " + std::strerror(errno));
}

// An open file, closed when it goes (a close error is ignored: nothing was written).
class ReadFile {
 public:
  // A symbolic link at the path makes the open fail instead of being followed. The constructor
  // does not throw on failure: callers test isOpen and then read errno at once.
  explicit ReadFile(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)) {}
  ~ReadFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;
  bool isOpen() const { return fd_ >= 0; }

  // Up to `count` bytes from `offset`; fewer only at the end of the file.
  Bytes readAt(std::uint64_t offset, std::size_t count) const {
    Bytes out(count);
    std::size_t done = 0;
    while (done < count) {
      // pread takes its own offset and may return less than asked, so the loop goes on from what
      // has arrived. A short result means the end of the file, and callers must check the size.
      const ssize_t got = ::pread(fd_, out.data() + done, count - done, static_cast<off_t>(offset + done));
      if (got < 0) {
        if (errno == EINTR) continue;
        ioFailure(ArchiveIOError::readFailed, "read");
      }
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    out.resize(done);
    return out;
  }

  ArchiveHeader header() const {
    const Bytes length = readAt(0, 4);
    if (length.size() < 4) invalidData("the file is shorter than its header length");
    // The most significant byte comes first: 00 00 01 2C is 300. Each byte is widened before its
    // shift so that the top one cannot overflow a signed int.
    const std::uint32_t n = (std::uint32_t{length[0]} << 24) | (std::uint32_t{length[1]} << 16) |
                            (std::uint32_t{length[2]} << 8) | std::uint32_t{length[3]};
    // The bound is tested before the body is read, so a damaged length cannot cause a huge
    // allocation.
    if (n < 1 || n > ArchiveHeader::maximumHeaderBytes) invalidData("the header length is out of bounds");
    Bytes start = length;
    const Bytes body = readAt(4, n);
    start.insert(start.end(), body.begin(), body.end());
    return ArchiveHeader::parse(start);
  }

 private:
  int fd_;
};

// Only files with such names may be deleted to make room, so loosening this test would expose
// foreign files to deletion.
bool isArchiveName(const std::string& name) {
  return name.size() == 64 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Writes `bytes` to `path` atomically: a hidden temporary file beside it,
// flushed, then renamed into place without replacing anything there.
void writeAtomically(const fs::path& path, ByteView bytes) {
  // The temporary file sits in the same folder because a rename cannot cross file systems, and its
  // leading dot keeps it out of listFolder's counts.
  const fs::path temporary =
      path.parent_path() / ("." + path.filename().string() + "." + peer_protocol::pairingHex(crypto::randomBytes(8)));
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) ioFailure(ArchiveIOError::writeFailed, "create");
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(wrote);
  }
  // The data is flushed before the rename, so that a crash cannot leave the final name on a file
  // with missing contents.
  if (ok && ::fsync(fd) != 0) ok = false;
  const int savedErrno = errno;
  if (::close(fd) != 0 && ok) ok = false;
  if (!ok) {
    ::unlink(temporary.c_str());
    errno = savedErrno;
    ioFailure(ArchiveIOError::writeFailed, "write");
  }
  // The no-replace flag makes the rename fail if the name has appeared meanwhile, which keeps
  // stored files unchanged.
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    const int renameErrno = errno;
    ::unlink(temporary.c_str());
    errno = renameErrno;
    ioFailure(ArchiveIOError::writeFailed, "rename");
  }
  // Flushing the folder makes the new name itself durable. The file is already in place, so a
  // failure here is not reported.
  const int directory = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    ::fsync(directory);
    ::close(directory);
  }
}

// The totals take in foreign files too, since they use up the quota, while archiveFiles holds just
// those that may be deleted.
struct Listing {
  struct File {
    fs::path path;
    std::uint64_t size = 0;
    fs::file_time_type written;
  };
  std::size_t entries = 0;
  std::uint64_t bytes = 0;
  std::vector<File> archiveFiles;  // oldest first
};

Listing listFolder(const fs::path& directory) {
  Listing listing;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".")) continue;
    // The entry is counted before its size is known, so one whose size cannot be read still uses a
    // place. Folders count as an entry of 0 bytes.
    ++listing.entries;
    std::error_code error;
    const bool regular = entry.is_regular_file(error);
    const std::uint64_t size = regular ? entry.file_size(error) : 0;
    if (error) continue;
    listing.bytes += size;
    if (regular && isArchiveName(name)) {
      listing.archiveFiles.push_back({entry.path(), size, entry.last_write_time(error)});
    }
  }
  std::sort(listing.archiveFiles.begin(), listing.archiveFiles.end(), [](const auto& a, const auto& b) {
    // Equal write times are ordered by path, so the order of deletion is well defined.
    return a.written != b.written ? a.written < b.written : a.path < b.path;
  });
  return listing;
}

}  // namespace

// The width of 1 makes the check, the clearing and the write in saveNow one unit among this
// archive's saves; a wider queue would let two saves count the same free space.
IrohImageArchive::IrohImageArchive(fs::path directory, ArchiveLimits limits)
    : directory_(std::move(directory)),
      limits_(limits),
      writes_(std::make_shared<WorkQueue>("varn.iroh.image-archive.write", 1)),
      reads_(std::make_shared<WorkQueue>("varn.iroh.image-archive.read", 4)) {}

std::string IrohImageArchive::fileName(std::string_view agentID, std::string_view messageID) {
  // The length prefix marks where the agent id ends: "abc" with "m1" hashes "3:abcm1", "abcm" with
  // "1" hashes "4:abcm1".
  std::string key = std::to_string(agentID.size());
  key += ':';
  key += agentID;
  key += messageID;
  return peer_protocol::pairingHex(crypto::sha256(support::asBytes(key)));
}

Task<void> IrohImageArchive::save(std::string agentID, std::string messageID, std::vector<IrohUploadedImage> images) {
  // The local pointer keeps the queue alive while this coroutine is suspended. The work refers to
  // the parameters in the coroutine's frame and to this archive, so the archive must outlive the
  // call.
  auto writes = writes_;
  std::function<void()> work = [this, &agentID, &messageID, &images] { saveNow(agentID, messageID, images); };
  co_await writes->perform(std::move(work));
}

void IrohImageArchive::saveNow(const std::string& agentID, const std::string& messageID,
                               const std::vector<IrohUploadedImage>& images) {
  // All checks on the images come before the first access to the folder, so refused input neither
  // creates a file nor pushes an old one out.
  if (images.empty() || images.size() > ArchiveHeader::maximumImages) invalidData("a message holds 1 to 4 images");
  std::vector<IrohHistoryImageReference> references;
  std::uint64_t imageBytes = 0;
  for (const auto& image : images) {
    if (image.data.empty() || image.data.size() > static_cast<std::size_t>(peer_protocol::AttachmentUploadRPC::maximumBytes)) {
      invalidData("an image holds 1 to 524,288 bytes");
    }
    // The digest is part of the reference, so the same image id with other bytes counts as a
    // conflict, not as a repeated save.
    references.push_back(IrohHistoryImageReference{agentID, messageID,
                                                   {image.id, crypto::sha256(image.data)},
                                                   static_cast<std::int64_t>(image.data.size()),
                                                   image.mimeType});
    imageBytes += image.data.size();
  }
  if (!ArchiveHeader::isValid(references)) invalidData("the images' references are not valid");
  for (const auto& image : images) {
    if (!image_codec::matchesMimeType(image.data, image.mimeType)) invalidData("an image does not match its type");
  }
  const fs::path path = directory_ / fileName(agentID, messageID);
  {
    ReadFile existing(path);
    if (existing.isOpen()) {
      if (existing.header().references == references) return;
      support::raise(IrohImageArchiveFailure::conflictingInput, "the message is stored with other images");
    }
    // errno still holds the result of the failed open. Only a missing file means that the message
    // is new; other errors must not lead to a write.
    if (errno != ENOENT) ioFailure(ArchiveIOError::readFailed, "open");
  }
  fs::create_directories(directory_);
  // Creating the folder applies the process's umask and leaves an existing folder's mode alone, so
  // the mode is set explicitly.
  fs::permissions(directory_, fs::perms::owner_all, fs::perm_options::replace);
  const std::string header = support::writeJson(support::encodeJson(references));
  if (header.size() > ArchiveHeader::maximumHeaderBytes) invalidData("the header is over 16,384 bytes");
  // The 4 is the length field: a header of 300 bytes with 100,000 bytes of images makes 100,304.
  const std::uint64_t newSize = 4 + header.size() + imageBytes;
  makeRoom(newSize);
  Bytes file;
  file.reserve(newSize);
  const auto n = static_cast<std::uint32_t>(header.size());
  file.push_back(static_cast<std::uint8_t>(n >> 24));
  file.push_back(static_cast<std::uint8_t>(n >> 16));
  file.push_back(static_cast<std::uint8_t>(n >> 8));
  file.push_back(static_cast<std::uint8_t>(n));
  file.insert(file.end(), header.begin(), header.end());
  // The images must follow in the order of the references, because image derives each offset from
  // the sizes before it.
  for (const auto& image : images) file.insert(file.end(), image.data.begin(), image.data.end());
  writeAtomically(path, file);
}

void IrohImageArchive::makeRoom(std::uint64_t newSize) {
  Listing listing = listFolder(directory_);
  std::size_t next = 0;
  // The entry limit is compared without the new file and the byte limit with it: 4,095 entries
  // pass and become 4,096, while 4,096 cost one deletion first.
  while (listing.entries > limits_.maximumEntries || listing.bytes + newSize > limits_.maximumBytes) {
    if (next == listing.archiveFiles.size()) {
      support::raise(IrohImageArchiveFailure::quotaExceeded, "the folder is full of other files");
    }
    // The index advances even when a deletion fails, so the loop ends; a file that was not removed
    // stays in the totals.
    const auto& oldest = listing.archiveFiles[next++];
    std::error_code error;
    if (!fs::remove(oldest.path, error) || error) continue;
    listing.entries -= 1;
    // The minimum keeps the unsigned total from wrapping below zero.
    listing.bytes -= std::min(listing.bytes, oldest.size);
  }
}

Task<Bytes> IrohImageArchive::image(IrohHistoryImageReference reference) {
  auto reads = reads_;
  std::function<Bytes()> work = [this, &reference]() -> Bytes {
    // The reference is checked first because its byte count later sets the size of a buffer.
    if (!reference.isValid()) invalidData("the reference is not valid");
    // Saves may delete this file meanwhile. Once it is open, its contents stay readable until it
    // is closed; if it was deleted earlier, the result is notFound.
    ReadFile file(directory_ / fileName(reference.agentID, reference.messageID));
    if (!file.isOpen()) {
      if (errno == ENOENT) support::raise(IrohImageArchiveFailure::notFound, "the message has no stored images");
      ioFailure(ArchiveIOError::readFailed, "open");
    }
    const ArchiveHeader header = file.header();
    std::uint64_t offset = header.dataOffset;
    for (const auto& stored : header.references) {
      // The whole reference must match, digest and size included, not just the image id. With data
      // starting at 304 and earlier images of 1,000 and 2,000 bytes, the third is read at 3,304.
      if (stored == reference) {
        Bytes bytes = file.readAt(offset, static_cast<std::size_t>(reference.byteCount));
        if (bytes.size() != static_cast<std::size_t>(reference.byteCount)) invalidData("the image is cut short");
        if (crypto::sha256(bytes) != reference.image.sha256) invalidData("the image does not match its digest");
        return bytes;
      }
      offset += static_cast<std::uint64_t>(stored.byteCount);
    }
    support::raise(IrohImageArchiveFailure::notFound, "the image is not stored with its message");
  };
  co_return co_await reads->perform(std::move(work));
}

Task<std::vector<IrohHistoryImageReference>> IrohImageArchive::references(std::string agentID, std::string messageID) {
  auto reads = reads_;
  std::function<std::vector<IrohHistoryImageReference>()> work = [this, &agentID,
                                                                 &messageID]() -> std::vector<IrohHistoryImageReference> {
    ReadFile file(directory_ / fileName(agentID, messageID));
    if (!file.isOpen()) {
      // A message without a file is an ordinary empty answer here, whereas image reports notFound.
      if (errno == ENOENT) return {};
      ioFailure(ArchiveIOError::readFailed, "open");
    }
    ArchiveHeader header = file.header();
    for (const auto& stored : header.references) {
      // The file was found by the hash of the ids, so its header must name the same ids; a file
      // placed under another message's name is refused.
      if (stored.agentID != agentID || stored.messageID != messageID) {
        invalidData("the header names another message");
      }
    }
    // A member of a local is not moved implicitly on return, so the move avoids copying the list.
    return std::move(header.references);
  };
  co_return co_await reads->perform(std::move(work));
}

}  // namespace varn::history_images
