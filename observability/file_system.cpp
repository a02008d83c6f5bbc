/*
 * Carries out the logging file operations with POSIX calls and turns each failing call's errno
 * into an `std::error_code`. A log file is first made by `createFile` and then opened by
 * `openForAppend`, which creates nothing itself and hands the checked descriptor to a
 * `PosixWritableFile` that owns it until closed. Whole-file reads and atomic writes live in two
 * free functions that return codes; the members of the same purpose wrap them and throw typed
 * errors instead.
 */
#include "observability/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "support/error.h"
#include "support/path.h"
#include "support/planted_files.h"

namespace varn::observability {
namespace {

constexpr mode_t kDirectoryMode = 0700;
constexpr mode_t kFileMode = 0600;

// Must run straight after the failed call, since any later library call may overwrite errno. In
// `return lastError();` the code is built before local descriptors are closed, so their close
// cannot change it.
std::error_code lastError() { return {errno, std::generic_category()}; }

// write(2) until every byte is out, retrying short writes and interruptions.
std::error_code writeAll(int fd, std::string_view bytes) {
  // Empty input makes no system call and succeeds. After a short write only the rest is sent: if
  // 60 of 100 bytes went out, the next call starts at byte 60.
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    // A write that accepts nothing sets no errno and would keep this loop running forever, so it
    // becomes an I/O error.
    if (written == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

class PosixWritableFile final : public WritableFile {
 public:
  explicit PosixWritableFile(int fd) : fd_(fd) {}
  ~PosixWritableFile() override { close(); }

  // A descriptor keeps working after its file was deleted, so appends would succeed into a file
  // nobody can find. The link count drops to 0 in that case; a renamed file still counts as
  // linked.
  bool isLinked() override {
    struct stat status {};
    return fd_ >= 0 && ::fstat(fd_, &status) == 0 && status.st_nlink >= 1;
  }

  std::error_code append(std::string_view bytes) override {
    if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    // The descriptor is in append mode: every write lands at the current end,
    // also when another process appends to the same file.
    return writeAll(fd_, bytes);
  }

  // Append mode makes the next write land at the new end, so no seek is needed after the cut.
  std::error_code truncate(std::int64_t size) override {
    if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      if (errno != EINTR) return lastError();
    }
    return {};
  }

  std::error_code close() override {
    if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    const int result = ::close(fd_);
    // Cleared even when closing failed. The destructor calls `close` again, and by then the same
    // number could belong to a file opened by another thread.
    fd_ = -1;
    return result == 0 ? std::error_code{} : lastError();
  }

 private:
  int fd_;
};

// Closes its descriptor on every return path unless `release` has handed it on. A negative value,
// as a failed `open` gives, is held but never closed.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Has no fields, so concurrent calls share no state of this class.
class PosixFileSystem final : public FileSystem {
 public:
  std::error_code createDirectories(const std::string& path) override {
    if (path.empty()) return std::make_error_code(std::errc::invalid_argument);
    std::size_t pos = 0;
    while (pos != std::string::npos) {
      // Makes one prefix per round, parents first. For "/a/b" the search starts at index 1, so the
      // leading slash is skipped and the prefixes are "/a" and "/a/b"; the last round finds no
      // slash and `substr` yields the whole path. In "a//b" the prefix "a/" is skipped as a repeat
      // of "a".
      pos = path.find('/', pos + 1);
      const std::string prefix = path.substr(0, pos);
      if (prefix.empty() || prefix.back() == '/') continue;
      if (::mkdir(prefix.c_str(), kDirectoryMode) == 0) continue;
      // An existing entry is no failure by itself, which also covers another process making the
      // directory at the same moment. `stat` follows links, so a link to a directory is accepted
      // as a parent.
      if (errno != EEXIST) return lastError();
      struct stat status {};
      if (::stat(prefix.c_str(), &status) != 0) return lastError();
      if (!S_ISDIR(status.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    }
    return {};
  }

  std::error_code ensurePrivateDirectory(const std::string& path) override {
    if (const std::error_code error = createDirectories(path)) return error;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return lastError();
    if (!S_ISDIR(status.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    if (status.st_uid != ::geteuid()) return std::make_error_code(std::errc::permission_denied);
    // The mask includes the set-id and sticky bits, so 0755 and 01700 both lead to a `chmod`. It
    // also restores owner bits that the umask took from a directory just created.
    if ((status.st_mode & 07777) != kDirectoryMode && ::chmod(path.c_str(), kDirectoryMode) != 0) return lastError();
    return {};
  }

  std::error_code createFile(const std::string& path) override {
    // `O_EXCL` makes the existence check and the creation one step, so of two processes choosing
    // the same name only one succeeds.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (fd < 0) return lastError();
    ::close(fd);
    return {};
  }

  std::unique_ptr<WritableFile> openForAppend(const std::string& path, std::error_code& error) override {
    // Non-blocking, so that a FIFO put in the file's place never holds the
    // writer until a reader comes (without one the open fails at once);
    // whatever is not a regular file is refused.
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) {
      error = lastError();
      return nullptr;
    }
    struct stat status {};
    // Checks the file behind the descriptor, not the path, so replacing the name after the open
    // cannot change what was checked.
    if (::fstat(fd.get(), &status) != 0) {
      error = lastError();
      return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
      error = std::make_error_code(std::errc::invalid_argument);
      return nullptr;
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // `F_SETFL` replaces the whole set of status flags, so the current ones are read first and
    // only `O_NONBLOCK` is taken out; append mode has to survive.
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
      error = lastError();
      return nullptr;
    }
    error.clear();
    return std::make_unique<PosixWritableFile>(fd.release());
  }

  std::vector<std::string> listDirectory(const std::string& path, std::error_code& error) override {
    std::vector<std::string> names;
    DIR* directory = ::opendir(path.c_str());
    if (directory == nullptr) {
      error = lastError();
      return names;
    }
    error.clear();
    while (true) {
      // `readdir` returns null both at the end and on failure, and only errno tells them apart, so
      // it is reset before each call. After a failure the names read so far are still returned,
      // with `error` set.
      errno = 0;
      const dirent* entry = ::readdir(directory);
      if (entry == nullptr) {
        if (errno != 0) error = lastError();
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      names.emplace_back(name);
    }
    ::closedir(directory);
    return names;
  }

  std::optional<support::Date> modificationDate(const std::string& path) override {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    // Keeps the fraction of a second: 100 s and 500,000,000 ns become 100.5.
    return support::Date::fromUnixSeconds(static_cast<double>(status.st_mtim.tv_sec) +
                                          static_cast<double>(status.st_mtim.tv_nsec) / 1e9);
  }

  std::optional<std::int64_t> fileSize(const std::string& path) override {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return static_cast<std::int64_t>(status.st_size);
  }

  std::error_code removeFile(const std::string& path) override {
    return ::unlink(path.c_str()) == 0 ? std::error_code{} : lastError();
  }

  std::error_code moveFile(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code{} : lastError();
  }

  std::string readFile(const std::string& path, std::int64_t maxBytes) override {
    BoundedFileRead read;
    // Follows a symbolic link at `path`, unlike `openForAppend`. A file over the bound is not an
    // error code but a flag in `read`, hence the second check below.
    if (const std::error_code error = readRegularFile(path, maxBytes, true, read)) {
      support::raise(FileError::readFailed, describe(path, error));
    }
    if (read.tooLarge) support::raise(FileError::fileTooLarge, path);
    return std::move(read.bytes);
  }

  void writeFileAtomically(const std::string& path, std::string_view bytes) override {
    // The qualifier selects the free function; the bare name would find this member.
    if (const std::error_code error = observability::writeFileAtomically(path, bytes)) {
      support::raise(FileError::writeFailed, describe(path, error));
    }
  }

 private:
  static std::string describe(const std::string& path, const std::error_code& error) {
    return path + ": " + error.message();
  }
};

}  // namespace

std::shared_ptr<FileSystem> defaultFileSystem() {
  // Built once on the first call, even when threads race for it, and kept by this static pointer,
  // so every caller shares one object.
  static const std::shared_ptr<FileSystem> fileSystem = std::make_shared<PosixFileSystem>();
  return fileSystem;
}

std::error_code writeFileAtomically(const std::string& path, std::string_view bytes) {
  std::string directory(support::deletingLastPathComponent(path));
  // `open` fails on an empty path, so a bare file name is placed in the current directory.
  if (directory.empty()) directory = ".";
  const FileDescriptor parent(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) return lastError();
  try {
    support::writeFileAtomically(parent.get(), std::string(support::lastPathComponent(path)), bytes, kFileMode);
  } catch (const std::system_error& error) {
    return error.code();
  }
  return {};
}

std::error_code readRegularFile(const std::string& path, std::int64_t maxBytes, bool followLinks,
                                BoundedFileRead& read) {
  // Clears what an earlier read left, so a reused result never mixes two files.
  read = BoundedFileRead{};
  // Non-blocking, so that opening a FIFO does not wait for a writer; the
  // flag changes nothing for the regular file that is read.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW);
  FileDescriptor fd(::open(path.c_str(), flags));
  if (fd.get() < 0) return lastError();
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return lastError();
  if (S_ISDIR(status.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  if (!S_ISREG(status.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  read.size = static_cast<std::int64_t>(status.st_size);
  // Refuses by the reported size before reading anything; a file of exactly `maxBytes` is
  // accepted.
  if (read.size > maxBytes) {
    read.tooLarge = true;
    return {};
  }
  read.bytes.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      read.bytes.clear();
      return lastError();
    }
    if (got == 0) break;
    // The size checked above may be outdated, so the bound is applied again before each chunk is
    // kept. With a bound of 100, a file reported as 90 bytes that now yields 120 ends here with
    // `size` 120 and no content. That `size` counts the bytes read so far, not necessarily the
    // whole file.
    if (static_cast<std::int64_t>(read.bytes.size()) + got > maxBytes) {
      // It grew while it was read.
      read.size = static_cast<std::int64_t>(read.bytes.size()) + got;
      read.bytes.clear();
      read.tooLarge = true;
      return {};
    }
    read.bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return {};
}

}  // namespace varn::observability
