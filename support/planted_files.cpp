#include "support/planted_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "support/random.h"

namespace varn::support {

namespace {

// Closes a descriptor when it goes.
class OwnedDescriptor {
 public:
  explicit OwnedDescriptor(int fd) : fd_(fd) {}
  ~OwnedDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int openAtRetrying(int directory, const char* path, int flags, unsigned mode = 0) {
  for (;;) {
    const int fd = ::openat(directory, path, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

constexpr std::string_view kTemporaryMarker = ".tmp-";
constexpr std::size_t kTemporaryDigits = 16;

std::string temporaryName(const std::string& name) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "." + name + std::string(kTemporaryMarker);
  std::uint64_t bits = systemRandom().nextU64();
  for (std::size_t i = 0; i < kTemporaryDigits; ++i, bits >>= 4) out.push_back(digits[bits & 15]);
  return out;
}

[[noreturn]] void failWrite(const char* step, int error) {
  throw std::system_error(error, std::generic_category(), step);
}

}  // namespace

FileRead readRegularFile(int directory, const std::string& path, std::uintmax_t limit) {
  const OwnedDescriptor fd(openAtRetrying(directory, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return FileRead{std::nullopt, errno};
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return FileRead{std::nullopt, errno};
  if (!S_ISREG(info.st_mode)) return FileRead{std::nullopt, EINVAL};
  if (static_cast<std::uintmax_t>(info.st_size) > limit) return FileRead{std::nullopt, EFBIG};
  std::string contents;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return FileRead{std::nullopt, errno};
    }
    contents.append(buffer, static_cast<std::size_t>(n));
    if (contents.size() > limit) return FileRead{std::nullopt, EFBIG};  // it grew while read
  }
  return FileRead{std::move(contents), 0};
}

bool lockTemporary(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX) == 0) break;
    if (errno != EINTR) return false;
  }
  // A sweep in another process may have taken the lock between our creation
  // and our lock, and removed the file: it removes only while it holds the
  // lock, so once we hold it a file still linked stays ours.
  struct stat held {};
  if (::fstat(fd, &held) != 0) return false;
  if (held.st_nlink == 0) {
    errno = ENOENT;
    return false;
  }
  return true;
}

void sweepAbandonedTemporaries(int directory, const std::function<bool(std::string_view name)>& isTemporary) {
  const int listingFd = ::dup(directory);
  if (listingFd < 0) return;
  DIR* listing = ::fdopendir(listingFd);
  if (listing == nullptr) {
    ::close(listingFd);
    return;
  }
  ::rewinddir(listing);
  std::vector<std::string> found;
  while (const dirent* entry = ::readdir(listing)) {
    if (isTemporary(entry->d_name)) found.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  for (const std::string& name : found) {
    struct stat named {};
    if (::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(named.st_mode)) continue;
    if (S_ISREG(named.st_mode)) {
      const OwnedDescriptor file(openAtRetrying(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (file.get() < 0 || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a write is under way
      // Still the entry that was looked at, not one renamed into its place.
      struct stat held {};
      if (::fstat(file.get(), &held) != 0 || held.st_ino != named.st_ino || held.st_dev != named.st_dev) continue;
      ::unlinkat(directory, name.c_str(), 0);
      continue;
    }
    ::unlinkat(directory, name.c_str(), 0);
  }
}

bool isAtomicWriteTemporary(std::string_view entry) {
  if (entry.size() < 1 + kTemporaryMarker.size() + kTemporaryDigits || entry.front() != '.') return false;
  const std::string_view digits = entry.substr(entry.size() - kTemporaryDigits);
  const std::string_view marker = entry.substr(entry.size() - kTemporaryDigits - kTemporaryMarker.size(),
                                               kTemporaryMarker.size());
  if (marker != kTemporaryMarker) return false;
  for (const char c : digits) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool isAtomicWriteTemporary(std::string_view entry, std::string_view name) {
  return isAtomicWriteTemporary(entry) && entry.size() == 1 + name.size() + kTemporaryMarker.size() + kTemporaryDigits &&
         entry.substr(1, name.size()) == name;
}

void writeFileAtomically(int directory, const std::string& name, std::string_view contents, unsigned mode) {
  std::string temporary;
  int fd = -1;
  // A sweep in another writer may take a temporary between its creation and
  // our lock: it is made again under a new name.
  constexpr int kAttempts = 8;
  for (int attempt = 1;; ++attempt) {
    temporary = temporaryName(name);
    fd = openAtRetrying(directory, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) failWrite("create the temporary file", errno);
    if (lockTemporary(fd)) break;
    const int error = errno;
    ::close(fd);
    if (error != ENOENT) ::unlinkat(directory, temporary.c_str(), 0);  // ENOENT: a sweep took it
    if (error != ENOENT || attempt == kAttempts) failWrite("lock the temporary file", error);
  }
  const OwnedDescriptor file(fd);
  const auto fail = [&](const char* step) {
    const int error = errno;
    ::unlinkat(directory, temporary.c_str(), 0);
    failWrite(step, error);
  };
  // The umask must not widen or narrow what the caller asked for.
  if (::fchmod(file.get(), mode) != 0) fail("set the temporary file's mode");
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t n = ::write(file.get(), contents.data() + written, contents.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write the temporary file");
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(file.get()) != 0) fail("flush the temporary file");
  if (::renameat(directory, temporary.c_str(), directory, name.c_str()) != 0) fail("replace the file");
  // The rename itself made durable; a failure here leaves a complete file.
  ::fsync(directory);
}

}  // namespace varn::support
