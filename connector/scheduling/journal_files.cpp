/*
 * Performs the journal's locking, reading, replacing and moving aside of files, and identifies
 * processes through /proc. `writeFileAtomically` and `moveAside` take no lock themselves; the
 * caller holds a `DirectoryLock` around them. The temporary names that `writeFileAtomically` makes
 * are the ones `isTemporaryName` accepts and the lock's sweep looks for. System errors end in
 * `fail`, which raises `ioFailed`. An identity from `currentProcess` can be tested later with
 * `processGone`.
 */
#include "connector/scheduling/journal_files.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/bytes.h"
#include "support/error.h"
#include "support/planted_files.h"
#include "support/random.h"

namespace varn::connector::journal_files {

namespace fs = std::filesystem;

namespace {

// `error` comes by value because calls made after the failure can overwrite `errno`. The message
// names just the last path component, as in "open .lock: Permission denied (13)".
[[noreturn]] void fail(std::string_view what, const fs::path& path, int error) {
  support::raise(MessageJournalError::ioFailed, std::string(what) + " " + path.filename().string() + ": " +
                                                    std::strerror(error) + " (" + std::to_string(error) + ")");
}

// Closes a descriptor when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Leaves -1 behind, so the destructor does not close a descriptor that now belongs to the
  // caller.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

int openRetrying(const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::open(path, flags, mode);
    // A signal can interrupt `open`; other failures return with `errno` intact for the caller.
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Flushing a file does not make its directory entry durable, so a rename needs this as well.
void syncDirectory(const fs::path& directory) {
  const Descriptor dir(openRetrying(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) fail("open directory", directory, errno);
  if (::fsync(dir.get()) != 0) fail("sync directory", directory, errno);
}

// Gives two digits per byte: 8 bytes make the 16 digits that `isTemporaryName` expects.
std::string randomHex(std::size_t bytes) {
  support::Bytes random(bytes);
  support::systemRandom().fill(random);
  return support::hexEncode(random);
}

// Reads the first line only; an empty file gives an empty string, not an absent value.
std::optional<std::string> readSmallFile(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string text;
  std::getline(in, text);
  return text;
}

}  // namespace

bool isTemporaryName(std::string_view name) {
  constexpr std::string_view marker = ".tmp-";
  constexpr std::size_t hexDigits = 16;
  const auto at = name.rfind(marker);
  // The last marker counts, and a name must stand before it. "a.tmp-" with 16 digits passes: the
  // marker is at 1 and the length is 1 + 5 + 16 = 22.
  if (at == std::string_view::npos || at == 0 || name.size() != at + marker.size() + hexDigits) return false;
  for (const char c : name.substr(at + marker.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

namespace {

// Removes the temporary files in `directory` that no write holds (the sweep
// every folder of ours shares: a link is removed, not followed; a folder stays).
void sweepTemporaries(const fs::path& directory) {
  const Descriptor dir(openRetrying(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The sweep is optional housekeeping: a directory that does not open here does not fail the
  // lock.
  if (dir.get() < 0) return;
  support::sweepAbandonedTemporaries(dir.get(), isTemporaryName);
}

}  // namespace

DirectoryLock::DirectoryLock(const fs::path& directory, std::chrono::milliseconds wait, bool sweep) {
  std::error_code error;
  // Permissions are set only on a directory that was not there before; an existing one keeps its
  // own.
  if (!fs::is_directory(directory, error)) {
    fs::create_directories(directory, error);
    if (error) fail("create directory", directory, error.value());
    fs::permissions(directory, fs::perms::owner_all, error);
    if (error) fail("set permissions of", directory, error.value());
  }
  const fs::path lockPath = directory / ".lock";
  Descriptor fd(openRetrying(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) fail("open", lockPath, errno);
  // Another process may hold the lock for as long as it likes; the journal
  // waits a bounded time, polling, and then fails the operation.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // The deadline is checked after a failed attempt, so even a wait of 0 tries the lock once.
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) break;
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK) fail("lock", lockPath, error);
    if (std::chrono::steady_clock::now() >= deadline) {
      support::raise(MessageJournalError::lockTimeout,
                     "journal lock held by another process for " + std::to_string(wait.count()) + " ms");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Until here the local `Descriptor` closes the file on a failure, since a constructor that
  // throws runs no destructor.
  fd_ = fd.release();
  if (sweep) sweepTemporaries(directory);
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

std::optional<std::string> readFile(const fs::path& path) {
  // Without following a link, and without waiting for a FIFO's writer: the
  // type is checked before the first read.
  support::FileRead read = support::readRegularFile(AT_FDCWD, path.string(), kMaxFileBytes);
  if (read.contents) return std::move(read.contents);
  // A missing file is an ordinary answer and the rest raise. `fail` does not return, so the cases
  // need no break.
  switch (read.error) {
    case ENOENT: return std::nullopt;
    case EINVAL: fail("read (not a regular file)", path, EINVAL);
    case EFBIG: fail("read", path, EFBIG);
    default: fail("open", path, read.error);
  }
}

void writeFileAtomically(const fs::path& directory, std::string_view name, std::string_view contents) {
  const fs::path target = directory / std::string(name);
  // In the same directory, because a rename replaces a file atomically only within one file
  // system.
  const fs::path temporary = directory / (std::string(name) + ".tmp-" + randomHex(8));
  {
    Descriptor fd(openRetrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) fail("create", temporary, errno);
    // `errno` is read as the argument, before closing and unlinking can change it. The lambda
    // always throws, so the write loop never continues after it.
    const auto cleanUp = [&](std::string_view what, int error) {
      ::close(fd.release());
      ::unlink(temporary.c_str());
      fail(what, temporary, error);
    };
    std::size_t written = 0;
    while (written < contents.size()) {
      const ssize_t n = ::write(fd.get(), contents.data() + written, contents.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        cleanUp("write", errno);
      }
      // A write may accept less than asked: if 4 of 10 bytes go out, the next call starts at
      // offset 4 with 6 left.
      written += static_cast<std::size_t>(n);
    }
    // Must precede the rename, or a crash could leave the final name on incomplete contents.
    if (::fsync(fd.get()) != 0) cleanUp("sync", errno);
    // Closing can report a late write error, so its result counts. The descriptor is released
    // first to avoid a second close.
    if (::close(fd.release()) != 0) {
      const int error = errno;
      ::unlink(temporary.c_str());
      fail("close", temporary, error);
    }
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    fail("rename", target, error);
  }
  // A failure here raises after the rename has taken effect, so `ioFailed` does not prove that the
  // old contents are still in place.
  syncDirectory(directory);
}

std::string moveAside(const fs::path& directory, std::string_view name, std::int64_t unixMilliseconds) {
  // The random part keeps two files moved in the same millisecond apart, as a rename would replace
  // an existing target.
  const std::string aside = std::string(name) + ".corrupt-" + std::to_string(unixMilliseconds) + "-" + randomHex(4);
  const fs::path from = directory / std::string(name);
  const fs::path to = directory / aside;
  if (::rename(from.c_str(), to.c_str()) != 0) fail("move aside", from, errno);
  syncDirectory(directory);
  return aside;
}

namespace {

// An unreadable boot id becomes an empty string; an identity that recorded one skips the boot
// comparison in `processGone`.
std::string bootID() { return readSmallFile("/proc/sys/kernel/random/boot_id").value_or(""); }

struct ProcStat {
  char state = '?';
  std::uint64_t startTicks = 0;
};

// Fields 3 (state) and 22 (start time) of /proc/<pid>/stat, counted after the
// command name, which may itself hold spaces and parentheses.
std::optional<ProcStat> procStat(std::int64_t pid) {
  const auto stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  // The last parenthesis ends the command name: "12 (a) b) S 1" leaves " S 1", which begins with
  // field 3.
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(close + 1));
  ProcStat result;
  std::string field;
  // When the loop ends, `field` holds field 22, the start time parsed below.
  for (int index = 3; index <= 22; ++index) {
    if (!(fields >> field)) return std::nullopt;
    if (index == 3) result.state = field.empty() ? '?' : field.front();
  }
  try {
    result.startTicks = std::stoull(field);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return result;
}

}  // namespace

ProcessIdentity currentProcess() {
  const std::int64_t pid = ::getpid();
  const auto stat = procStat(pid);
  // A start time of 0 means unknown, and `processGone` does not compare it.
  return ProcessIdentity{pid, bootID(), stat ? stat->startTicks : 0};
}

bool processGone(const ProcessIdentity& process) {
  // Must come first: `kill` treats 0 and negative ids as process groups, not as one process.
  if (process.pid <= 0) return true;
  if (!process.bootID.empty() && process.bootID != bootID()) return true;
  // Signal 0 delivers nothing and only checks the pid. Just ESRCH proves absence; a permission
  // error means the process exists.
  if (::kill(static_cast<pid_t>(process.pid), 0) != 0 && errno == ESRCH) return true;
  const auto stat = procStat(process.pid);
  // A pid that exists but cannot be read belongs to a process hidden from us
  // (or ended just now): only a readable state proves anything. A zombie has
  // ended; a different start time means the pid was reused.
  if (!stat) return false;
  if (stat->state == 'Z' || stat->state == 'X') return true;
  // A recorded 500 against a current 900 means the pid was reused; a recorded 0 proves nothing, so
  // the answer is false.
  return process.startTicks != 0 && stat->startTicks != process.startTicks;
}

}  // namespace varn::connector::journal_files
