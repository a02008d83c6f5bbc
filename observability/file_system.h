#pragma once
// The file system as the logging subsystem uses it, behind an interface so
// tests can inject faults (a full disk, a refused permission, a file removed
// from outside) without touching the real disk's state.
//
// Files and directories made here are private to the user: directories are
// created with mode 0700 and files with mode 0600 (the umask can only narrow
// these). Calls report failures as `std::error_code` values (errno codes) and
// never throw, except `writeFileAtomically` and `readFile`, whose callers want a
// typed failure. Every function may be called from any thread; one
// `WritableFile` must be used by one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/date.h"
#include "support/enum_names.h"

namespace varn::observability {

// A file open for appending.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Whether the file is still reachable by a name: its status can be read and
  // it has at least one link.
  virtual bool isLinked() = 0;
  // Appends all of `bytes` at the end of the file (a short write is retried).
  virtual std::error_code append(std::string_view bytes) = 0;
  // Cuts the file back to `size` bytes (used to take back a partly written line).
  virtual std::error_code truncate(std::int64_t size) = 0;
  // Closes the file; later calls fail. A failure to close still releases it.
  virtual std::error_code close() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Creates `path` and any missing parents (each new one with mode 0700).
  // Succeeds when it already is a directory.
  virtual std::error_code createDirectories(const std::string& path) = 0;
  // Makes sure `path` is a directory only this user can reach: creates it
  // (and missing parents) when absent, then requires a real directory (not a
  // symbolic link) owned by the effective user and narrows its mode to 0700.
  // For folders that another local user might have created first.
  virtual std::error_code ensurePrivateDirectory(const std::string& path) = 0;
  // Creates an empty file with mode 0600; fails with `file_exists` when a
  // file of that name exists already (nothing is truncated).
  virtual std::error_code createFile(const std::string& path) = 0;
  // Opens an existing regular file for appending, never following a link
  // there and never waiting on a FIFO; anything else is `invalid_argument`.
  virtual std::unique_ptr<WritableFile> openForAppend(const std::string& path, std::error_code& error) = 0;
  // The names (not paths) of the entries of a directory, "." and ".." left out.
  virtual std::vector<std::string> listDirectory(const std::string& path, std::error_code& error) = 0;
  // No value when the file's status cannot be read.
  virtual std::optional<support::Date> modificationDate(const std::string& path) = 0;
  virtual std::optional<std::int64_t> fileSize(const std::string& path) = 0;
  virtual std::error_code removeFile(const std::string& path) = 0;
  // Renames `from` to `to`, replacing `to`.
  virtual std::error_code moveFile(const std::string& from, const std::string& to) = 0;
  // The whole content of a regular file of at most `maxBytes` bytes; throws
  // `Error(FileError)`.
  virtual std::string readFile(const std::string& path, std::int64_t maxBytes) = 0;
  // Writes `bytes` to a new private file beside `path`, forces it to storage
  // and renames it over `path`, so `path` shows either its old content or all
  // of the new. Throws `Error(FileError::writeFailed)`.
  virtual void writeFileAtomically(const std::string& path, std::string_view bytes) = 0;
};

VARN_ENUM(FileError, createDirectoryFailed, readFailed, fileTooLarge, writeFailed)

// The real file system (POSIX calls). Shared, thread-safe.
std::shared_ptr<FileSystem> defaultFileSystem();

// Two steps of the real file system that answer the platform's error code
// rather than throwing, for callers that report the code themselves.

// Writes as `FileSystem::writeFileAtomically` does.
std::error_code writeFileAtomically(const std::string& path, std::string_view bytes);

// What a bounded read found.
struct BoundedFileRead {
  std::string bytes;      // the content, when it fitted
  std::int64_t size = 0;  // the size the file's status gave
  bool tooLarge = false;  // it held more than the bound: `bytes` stays empty
};
// Reads the regular file at `path` when it holds at most `maxBytes`. Anything
// but a regular file fails (EISDIR for a directory, EINVAL otherwise) without
// blocking, a FIFO included; with `followLinks` false, a symbolic link at
// `path` fails (ELOOP) instead of being followed.
std::error_code readRegularFile(const std::string& path, std::int64_t maxBytes, bool followLinks,
                                BoundedFileRead& read);

}  // namespace varn::observability
