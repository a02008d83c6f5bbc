/*
 * Reads whole files and writes them so that a reader of the target path sees the old content or
 * the new, not a partial file. A write goes to a uniquely named temporary file, is synced, and is
 * then renamed over the target. Write failures throw `filesystem_error`, while a failed read gives
 * an empty result.
 */
#include "surfaces/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "support/uuid.h"

namespace varn::surfaces::file_io {

namespace {

// Takes the reason from `errno` at the time of the call, so cleanup done before it must save and
// restore that value.
[[noreturn]] void raiseErrno(const char* what, const std::filesystem::path& path) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

}  // namespace

std::filesystem::path writeTemporary(const std::filesystem::path& folder, std::string_view prefix,
                                     support::ByteView bytes) {
  const std::filesystem::path path = folder / (std::string(prefix) + support::Uuid::random().text() + ".tmp");
  // `O_EXCL` refuses a name that already exists instead of overwriting it, and mode 0600 limits
  // the file to its owner.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) raiseErrno("cannot create a file", path);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no `errno`, so `EIO` stands in for it.
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(path.c_str());
      errno = error;
      raiseErrno("cannot write a file", path);
    }
    written += static_cast<std::size_t>(n);
  }
  // The data is synced before the path is returned, so a caller's rename does not publish content
  // still waiting to be written.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    errno = error;
    raiseErrno("cannot sync a file", path);
  }
  return path;
}

void writeAtomically(const std::filesystem::path& path, support::ByteView bytes) {
  // The temporary file sits beside its target because a rename cannot cross file systems; for
  // "a.jpg" its name is ".a.jpg.<UUID>.tmp".
  const std::filesystem::path temporary = writeTemporary(path.parent_path(), "." + path.filename().string() + ".", bytes);
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) {
    removeQuietly(temporary);
    throw std::filesystem::filesystem_error("cannot move a file into place", temporary, path, error);
  }
}

std::optional<support::Bytes> read(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  // Directories, pipes and other non-regular files are treated like a missing file.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  support::Bytes bytes(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (true) {
    // Room is also needed to see the end, since a zero-length read returns 0 as well. A 100-byte
    // file fills the buffer, which grows to 65,636 bytes; the next read returns 0 and the result
    // is trimmed to 100.
    if (done == bytes.size()) bytes.resize(bytes.size() + 65536);  // the file grew meanwhile
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(done);
  return bytes;
}

// For cleanup paths, where a failed or needless removal must not hide the error being reported.
void removeQuietly(const std::filesystem::path& path) noexcept {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace varn::surfaces::file_io
