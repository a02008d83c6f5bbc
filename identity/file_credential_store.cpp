#include "identity/file_credential_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "identity/account_listing.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::identity {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kExtension = "secret";
constexpr char kHexDigits[] = "0123456789ABCDEF";
// Temporary files: this prefix and the six letters or digits mkostemp puts in
// place of "XXXXXX". No secret's file has such a name: those end in ".secret".
constexpr std::string_view kTemporaryPrefix = ".secret-";
constexpr std::size_t kTemporarySuffixBytes = 6;
// How often a save starts over when a sweep took its fresh temporary file.
constexpr int kSaveAttempts = 8;

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

bool keptAsIs(char32_t scalar) {
  return scalar == U'.' || scalar == U'_' || scalar == U'-' || support::isAlphanumeric(scalar);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower case is never written, so never read
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  // Closes now and reports the result.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Creates `directory` and its missing parents with mode 0700; existing
// directories keep their modes.
void createDirectories(const fs::path& directory) {
  fs::path partial;
  for (const fs::path& component : directory) {
    partial /= component;
    if (::mkdir(partial.c_str(), 0700) == 0) {
      // The umask may have taken bits away; give back exactly 0700.
      if (::chmod(partial.c_str(), 0700) != 0) fail("cannot set directory permissions", partial, errno);
      continue;
    }
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(partial.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    fail("cannot create directory", partial, error == EEXIST ? ENOTDIR : error);
  }
}

void writeAll(int fd, ByteView data, const fs::path& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write secret", path, errno);
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
}

// Removes the temporary file unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!placed_) ::unlink(path_.c_str());
  }
  const fs::path& path() const { return path_; }
  void placed() { placed_ = true; }

 private:
  fs::path path_;
  bool placed_ = false;
};

bool isTemporaryName(std::string_view name) {
  if (name.size() != kTemporaryPrefix.size() + kTemporarySuffixBytes || !name.starts_with(kTemporaryPrefix)) {
    return false;
  }
  for (const char c : name.substr(kTemporaryPrefix.size())) {
    const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letterOrDigit) return false;
  }
  return true;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Deletes the temporary files that saves left behind when they were killed
// before their rename: each is a full copy of a secret. A save holds an
// exclusive lock on its temporary file until the rename, and the lock ends
// with its process, so a temporary whose lock is free is abandoned. Best
// effort: whatever cannot be opened, locked or removed stays for a later sweep.
void sweepStaleTemporaries(const fs::path& directory) {
  const int directoryFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd < 0) return;
  DIR* opened = ::fdopendir(directoryFd);
  if (opened == nullptr) {
    ::close(directoryFd);
    return;
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(opened, ::closedir);
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (isTemporaryName(entry->d_name)) candidates.emplace_back(entry->d_name);
  }
  for (const std::string& name : candidates) {
    FileDescriptor file(::openat(directoryFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) continue;
    struct stat held {};
    if (::fstat(file.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a save is still writing it
    // Remove the name only while it still names the file that was locked.
    struct stat named {};
    if (::fstatat(directoryFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(held, named)) {
      ::unlinkat(directoryFd, name.c_str(), 0);
    }
  }
}

// Creates a locked temporary file in `directory`, mode 0600 from the start;
// no value when a sweep removed the fresh file before the lock was taken.
std::optional<std::pair<int, fs::path>> createLockedTemporary(const fs::path& directory) {
  std::string pattern = (directory / (std::string(kTemporaryPrefix) + "XXXXXX")).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) fail("cannot create temporary file", directory, errno);
  FileDescriptor file(fd);
  const fs::path path(pattern);
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    fail("cannot lock temporary file", path, error);
  }
  // A sweep may have taken the file between its creation and the lock.
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    fail("cannot read temporary file attributes", path, error);
  }
  if (::lstat(path.c_str(), &named) != 0 || !sameFile(held, named)) return std::nullopt;
  file.release();
  return std::pair{fd, path};
}

}  // namespace

std::string FileCredentialStore::sanitized(std::string_view hostID) {
  std::string name;
  name.reserve(hostID.size());
  support::forEachScalar(hostID, [&](char32_t scalar, std::size_t offset, std::size_t length) {
    // An invalid byte arrives as U+FFFD of length 1 and is escaped like any
    // other character that is not kept.
    const bool valid = !(scalar == 0xFFFD && length == 1);
    if (valid && keptAsIs(scalar)) {
      name.append(hostID.substr(offset, length));
      return;
    }
    for (std::size_t i = offset; i < offset + length; ++i) {
      const auto byte = static_cast<unsigned char>(hostID[i]);
      name.push_back('%');
      name.push_back(kHexDigits[byte >> 4]);
      name.push_back(kHexDigits[byte & 0x0F]);
    }
  });
  return name;
}

std::optional<std::string> FileCredentialStore::hostIDFromFileName(std::string_view fileName) {
  std::string hostID;
  hostID.reserve(fileName.size());
  for (std::size_t i = 0; i < fileName.size(); ++i) {
    if (fileName[i] != '%') {
      hostID.push_back(fileName[i]);
      continue;
    }
    if (i + 2 >= fileName.size()) return std::nullopt;
    const int high = hexValue(fileName[i + 1]);
    const int low = hexValue(fileName[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    hostID.push_back(static_cast<char>(high << 4 | low));
    i += 2;
  }
  // Only the one name that this store writes for the host id counts.
  if (sanitized(hostID) != fileName) return std::nullopt;
  return hostID;
}

fs::path FileCredentialStore::secretPath(std::string_view hostID) const {
  return directory_ / (sanitized(hostID) + "." + std::string(kExtension));
}

void FileCredentialStore::save(std::string_view hostID, ByteView secret) { (void)place(hostID, secret, true); }

bool FileCredentialStore::saveIfAbsent(std::string_view hostID, ByteView secret) {
  return place(hostID, secret, false);
}

bool FileCredentialStore::place(std::string_view hostID, ByteView secret, bool replace) {
  const fs::path target = secretPath(hostID);
  if (secret.size() > kMaxSecretBytes) fail("secret too large", target, EFBIG);
  createDirectories(directory_);
  sweepStaleTemporaries(directory_);

  // A hidden name, so listings never see a half-written file; locked, so
  // sweeps leave it alone until it is renamed.
  std::optional<std::pair<int, fs::path>> created;
  for (int attempt = 0; attempt < kSaveAttempts && !created; ++attempt) created = createLockedTemporary(directory_);
  if (!created) fail("cannot create temporary file", directory_, EAGAIN);
  FileDescriptor file(created->first);
  TemporaryFile temporary{created->second};
  if (::fchmod(file.get(), 0600) != 0) fail("cannot set file permissions", temporary.path(), errno);
  writeAll(file.get(), secret, temporary.path());
  if (::fsync(file.get()) != 0) fail("cannot flush secret", temporary.path(), errno);
  // A second descriptor keeps the lock until after the rename, so the close
  // can still fail the save before anything is replaced.
  const FileDescriptor lock(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
  if (lock.get() < 0) fail("cannot keep temporary file locked", temporary.path(), errno);
  if (file.close() != 0) fail("cannot close secret", temporary.path(), errno);
  if (replace) {
    if (::rename(temporary.path().c_str(), target.c_str()) != 0) fail("cannot replace secret", target, errno);
    temporary.placed();
  } else {
    // A link is made only where no name is: the add and the check are one
    // step for every process. The temporary's own name goes either way.
    if (::link(temporary.path().c_str(), target.c_str()) != 0) {
      if (errno == EEXIST) return false;
      fail("cannot add secret", target, errno);
    }
  }

  // Make the rename itself durable. The secret is in place by now, so a
  // directory that cannot be flushed is no reason to report a failure.
  const int directoryFd = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd >= 0) {
    ::fsync(directoryFd);
    ::close(directoryFd);
  }
  return true;
}

std::optional<Bytes> FileCredentialStore::load(std::string_view hostID) {
  const fs::path path = secretPath(hostID);
  // Neither a symbolic link nor a FIFO planted at the name is followed or
  // waited on; only a regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("cannot open secret", path, errno);
  }
  FileDescriptor file(fd);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) fail("cannot read secret attributes", path, errno);
  if (!S_ISREG(info.st_mode)) fail("secret is not a regular file", path, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  Bytes secret;
  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot read secret", path, errno);
    }
    if (n == 0) break;
    if (secret.size() + static_cast<std::size_t>(n) > kMaxSecretBytes) fail("secret too large", path, EFBIG);
    secret.insert(secret.end(), buffer, buffer + n);
  }
  return secret;
}

void FileCredentialStore::remove(std::string_view hostID) {
  const fs::path path = secretPath(hostID);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail("cannot remove secret", path, errno);
  sweepStaleTemporaries(directory_);
}

std::vector<AccountCreationDate> FileCredentialStore::accountCreationDates(std::string_view prefix) {
  DIR* opened = ::opendir(directory_.c_str());
  if (opened == nullptr) {
    if (errno == ENOENT) return {};
    fail("cannot list secrets", directory_, errno);
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> directory(opened, ::closedir);
  std::vector<AccountCreationDate> result;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(directory.get());
    if (entry == nullptr) {
      if (errno != 0) fail("cannot list secrets", directory_, errno);
      break;
    }
    const std::string_view name = entry->d_name;
    if (name.empty() || name.front() == '.') continue;  // hidden
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || name.substr(dot + 1) != kExtension) continue;
    const std::optional<std::string> hostID = hostIDFromFileName(name.substr(0, dot));
    if (!hostID || !detail::hasCanonicalPrefix(*hostID, prefix)) continue;

    struct statx info {};
    if (::statx(::dirfd(directory.get()), entry->d_name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME, &info) != 0) {
      if (errno == ENOENT) continue;  // removed since the directory was read
      fail("cannot read secret attributes", directory_ / entry->d_name, errno);
    }
    if (!S_ISREG(info.stx_mode)) continue;
    std::optional<support::Date> createdAt;
    if (info.stx_mask & STATX_BTIME) {
      createdAt = support::Date::fromUnixSeconds(static_cast<double>(info.stx_btime.tv_sec) +
                                                 static_cast<double>(info.stx_btime.tv_nsec) / 1e9);
    }
    result.push_back(AccountCreationDate{*hostID, createdAt});
  }
  return result;
}

}  // namespace varn::identity
