#include "connector/keys/directory_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/path.h"
#include "support/random.h"

namespace varn::connector::keys_detail {

namespace {

constexpr std::string_view temporaryPrefix = ".tmp-";

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

std::string randomSuffix() {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  std::uint8_t bytes[8];
  support::systemRandom().fill(bytes);
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Temporary files of writers that died: each holds a lock while its writer
// lives, so an unlocked one is abandoned.
void removeAbandonedTemporaries(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name.starts_with(temporaryPrefix)) names.emplace_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    const std::string path = support::appendingPathComponent(directory, name);
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.fd < 0) continue;
    if (::flock(fd.fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
  }
}

void syncDirectory(const std::string& directory) {
  Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd >= 0) ::fsync(dir.fd);
}

}  // namespace

void createDirectories(const std::string& directory, unsigned mode) {
  if (directory.empty()) fail(ENOENT, "no directory");
  struct stat st {};
  if (::stat(directory.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) fail(ENOTDIR, "not a directory");
    return;
  }
  const std::string parent(support::deletingLastPathComponent(directory));
  if (!parent.empty() && parent != directory) createDirectories(parent, mode);
  if (::mkdir(directory.c_str(), mode) != 0 && errno != EEXIST) fail(errno, "cannot create the directory");
  // The process umask must not widen or narrow what the store asked for.
  ::chmod(directory.c_str(), mode);
}

void writeFileAtomically(const std::string& path, support::ByteView bytes, unsigned mode) {
  const std::string directory(support::deletingLastPathComponent(path));
  const std::string name(support::lastPathComponent(path));
  removeAbandonedTemporaries(directory);
  const std::string temporary =
      support::appendingPathComponent(directory, std::string(temporaryPrefix) + name + "-" + randomSuffix());
  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.fd < 0) fail(errno, "cannot create a temporary file");
  bool renamed = false;
  struct Cleanup {
    const std::string& path;
    bool& renamed;
    ~Cleanup() {
      if (!renamed) ::unlink(path.c_str());
    }
  } cleanup{temporary, renamed};
  ::flock(fd.fd, LOCK_EX);
  ::fchmod(fd.fd, mode);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd.fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, "cannot write the temporary file");
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.fd) != 0) fail(errno, "cannot flush the temporary file");
  if (::rename(temporary.c_str(), path.c_str()) != 0) fail(errno, "cannot replace the file");
  renamed = true;
  syncDirectory(directory);
}

std::string DirectoryFiles::path(std::string_view name) const { return support::appendingPathComponent(directory_, name); }

void DirectoryFiles::write(std::string_view name, support::ByteView bytes) const {
  createDirectories(directory_, 0700);
  writeFileAtomically(path(name), bytes, 0600);
}

std::optional<support::Bytes> DirectoryFiles::readOrThrow(std::string_view name) const {
  const std::string file = path(name);
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail(errno, "cannot open the file");
  }
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) fail(errno, "cannot read the file");
  if (S_ISDIR(st.st_mode)) fail(EISDIR, "not a file");
  if (!S_ISREG(st.st_mode)) fail(EINVAL, "not a file");
  if (static_cast<std::uint64_t>(st.st_size) > maximumItemBytes) fail(EFBIG, "file too large");
  support::Bytes out;
  std::uint8_t buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, "cannot read the file");
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
    if (out.size() > maximumItemBytes) fail(EFBIG, "file too large");
  }
  return out;
}

std::optional<support::Bytes> DirectoryFiles::read(std::string_view name) const {
  try {
    return readOrThrow(name);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

void DirectoryFiles::remove(std::string_view name) const { ::unlink(path(name).c_str()); }

std::vector<std::string> DirectoryFiles::list() const {
  std::vector<std::string> names;
  DIR* dir = ::opendir(directory_.c_str());
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name.empty() || name.front() == '.') continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

std::optional<support::Date> DirectoryFiles::modified(std::string_view name) const {
  struct stat st {};
  if (::stat(path(name).c_str(), &st) != 0) return std::nullopt;
  return support::Date::fromUnixSeconds(static_cast<double>(st.st_mtim.tv_sec) +
                                        static_cast<double>(st.st_mtim.tv_nsec) / 1e9);
}

}  // namespace varn::connector::keys_detail
