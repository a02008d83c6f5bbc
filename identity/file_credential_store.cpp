#include "identity/file_credential_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "identity/account_listing.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::identity {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kExtension = "secret";
constexpr char kHexDigits[] = "0123456789ABCDEF";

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

void FileCredentialStore::save(std::string_view hostID, ByteView secret) {
  const fs::path target = secretPath(hostID);
  if (secret.size() > kMaxSecretBytes) fail("secret too large", target, EFBIG);
  createDirectories(directory_);

  // A hidden name, so listings never see a half-written file.
  std::string pattern = (directory_ / ".secret-XXXXXX").string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // mode 0600 from the start
  if (fd < 0) fail("cannot create temporary file", directory_, errno);
  FileDescriptor file(fd);
  TemporaryFile temporary{fs::path(pattern)};
  if (::fchmod(file.get(), 0600) != 0) fail("cannot set file permissions", temporary.path(), errno);
  writeAll(file.get(), secret, temporary.path());
  if (::fsync(file.get()) != 0) fail("cannot flush secret", temporary.path(), errno);
  if (file.close() != 0) fail("cannot close secret", temporary.path(), errno);
  if (::rename(temporary.path().c_str(), target.c_str()) != 0) fail("cannot replace secret", target, errno);
  temporary.placed();

  // Make the rename itself durable. The secret is in place by now, so a
  // directory that cannot be flushed is no reason to report a failure.
  const int directoryFd = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd >= 0) {
    ::fsync(directoryFd);
    ::close(directoryFd);
  }
}

std::optional<Bytes> FileCredentialStore::load(std::string_view hostID) {
  const fs::path path = secretPath(hostID);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("cannot open secret", path, errno);
  }
  FileDescriptor file(fd);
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
