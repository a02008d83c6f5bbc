#pragma once
// Internal: the file steps of the delivery journal, on plain POSIX calls.
// Blocking; the journal runs them on its own worker thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/enum_names.h"

namespace varn::connector {

// Failures of the delivery journal. `operationFenced`: `begin` named an
// operation that was fenced before it was admitted. `writeFailed`: `finish`
// found no entry or another ticket's. `lockTimeout`: another process held the
// journal's lock longer than the journal waits. `ioFailed`: a file operation
// failed (the detail names it and the system's error).
VARN_ENUM(MessageJournalError, operationFenced, writeFailed, lockTimeout, ioFailed)

namespace journal_files {

// Largest journal file read back; a larger one is a failure, not a read.
inline constexpr std::uintmax_t kMaxFileBytes = 64u * 1024 * 1024;

// The exclusive advisory lock on ".lock" in a directory, held while the object
// lives. Creates the directory (0700, with missing parents) and the lock file
// (0600). Waits at most `wait` for another holder: `lockTimeout` after that.
// With `sweep`, once the lock is held it removes the temporary files of
// writes that were killed before their rename ("<name>.tmp-<16 hex digits>"):
// every write of the directory holds the lock, so none of them is in use.
class DirectoryLock {
 public:
  DirectoryLock(const std::filesystem::path& directory, std::chrono::milliseconds wait, bool sweep = false);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int fd_ = -1;
};

// The whole file, or no value when it does not exist; `ioFailed` otherwise,
// also for a link, a FIFO or anything else that is not a regular file (opened
// without following a link and without waiting for a writer).
std::optional<std::string> readFile(const std::filesystem::path& path);

// Whether `name` is one of writeFileAtomically's temporary files.
bool isTemporaryName(std::string_view name);

// Replaces `directory / name` with `contents`: a 0600 temporary file beside it
// ("<name>.tmp-<16 hex digits>"),
// written and flushed to disk, renamed over the old file, then the directory
// flushed, so that a crash leaves the old file or the new one, whole.
void writeFileAtomically(const std::filesystem::path& directory, std::string_view name, std::string_view contents);

// Renames `directory / name` to a fresh "<name>.corrupt-<ms>-<hex>" beside it
// and returns the new name.
std::string moveAside(const std::filesystem::path& directory, std::string_view name, std::int64_t unixMilliseconds);

// Which process began an entry: its id, the kernel's boot id and the
// process's start time in clock ticks since boot (a reused pid has another).
struct ProcessIdentity {
  std::int64_t pid = 0;
  std::string bootID;
  std::uint64_t startTicks = 0;
  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

ProcessIdentity currentProcess();
// True when the process no longer runs: another boot, no such pid, or a pid
// now owned by a process that started at another time.
bool processGone(const ProcessIdentity& process);

}  // namespace journal_files
}  // namespace varn::connector
