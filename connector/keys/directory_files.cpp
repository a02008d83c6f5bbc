/*
 * Keeps small named items as files in one directory, opening whatever it needs afresh on each
 * call. A write first makes sure the directory exists, then sweeps abandoned temporaries and hands
 * the bytes to the shared atomic write routine. Reads go through readOrThrow, which separates a
 * missing file from one that cannot be read; read folds both into none. Removing and listing
 * report no errors.
 */
#include "connector/keys/directory_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/path.h"
#include "support/planted_files.h"

namespace varn::connector::keys_detail {

namespace {

constexpr std::string_view temporaryPrefix = ".tmp-";

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Owns one descriptor and closes it on scope exit, including when fail throws. Copying is deleted
// because two owners would close the same descriptor twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// What a killed writer leaves: the shared routine's temporaries, and those
// of the form ".tmp-<name>-<hex>" that earlier builds wrote.
bool isTemporary(std::string_view name) {
  return name.starts_with(temporaryPrefix) || support::isAtomicWriteTemporary(name);
}

}  // namespace

// Recurses to the nearest existing ancestor, then creates downwards: for /a/b/c with only /a
// present, it makes /a/b and then /a/b/c. A directory that already exists keeps its mode.
void createDirectories(const std::string& directory, unsigned mode) {
  if (directory.empty()) fail(ENOENT, "no directory");
  struct stat st {};
  if (::stat(directory.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) fail(ENOTDIR, "not a directory");
    return;
  }
  const std::string parent(support::deletingLastPathComponent(directory));
  // An empty parent or one equal to the path itself ends the recursion.
  if (!parent.empty() && parent != directory) createDirectories(parent, mode);
  // EEXIST is accepted because another process may create the directory after the stat above.
  if (::mkdir(directory.c_str(), mode) != 0 && errno != EEXIST) fail(errno, "cannot create the directory");
  // The process umask must not widen or narrow what the store asked for.
  ::chmod(directory.c_str(), mode);
}

void writeFileAtomically(const std::string& path, support::ByteView bytes, unsigned mode) {
  std::string directory(support::deletingLastPathComponent(path));
  // A bare file name has no directory part, so it is written to the current directory.
  if (directory.empty()) directory = ".";
  const std::string name(support::lastPathComponent(path));
  Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) fail(errno, "cannot open the directory");
  // Sweeping leaves alone the temporaries that live writers hold.
  support::sweepAbandonedTemporaries(dir.fd, isTemporary);
  support::writeFileAtomically(dir.fd, name,
                               std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), mode);
}

std::string DirectoryFiles::path(std::string_view name) const { return support::appendingPathComponent(directory_, name); }

void DirectoryFiles::write(std::string_view name, support::ByteView bytes) const {
  createDirectories(directory_, 0700);
  writeFileAtomically(path(name), bytes, 0600);
}

std::optional<support::Bytes> DirectoryFiles::readOrThrow(std::string_view name) const {
  const std::string file = path(name);
  // O_NOFOLLOW makes the open fail if the last component is a symbolic link. O_NONBLOCK keeps the
  // open from hanging on a FIFO without a writer, so the type check below can reject it.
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
    // Checked again while reading, since the file can grow after fstat reported its size. A file
    // of exactly maximumItemBytes is still accepted.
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
    // Skips "." and ".." as well as temporaries with the ".tmp-" prefix; an item whose name starts
    // with a dot would not be listed either.
    if (name.empty() || name.front() == '.') continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

std::optional<support::Date> DirectoryFiles::modified(std::string_view name) const {
  struct stat st {};
  if (::stat(path(name).c_str(), &st) != 0) return std::nullopt;
  // Nanoseconds become a fraction of a second: 10 s and 500000000 ns give 10.5.
  return support::Date::fromUnixSeconds(static_cast<double>(st.st_mtim.tv_sec) +
                                        static_cast<double>(st.st_mtim.tv_nsec) / 1e9);
}

}  // namespace varn::connector::keys_detail
