#include "support/planted_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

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

int openAtRetrying(int directory, const char* path, int flags) {
  for (;;) {
    const int fd = ::openat(directory, path, flags);
    if (fd >= 0 || errno != EINTR) return fd;
  }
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

}  // namespace varn::support
