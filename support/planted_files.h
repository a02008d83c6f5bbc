#pragma once
// Files in a folder where another program (or a user) may have put something
// in place of what we wrote: reading one without following a link, without
// waiting on a FIFO and without reading past a limit; replacing one
// atomically; and sweeping the temporary files of writes that were killed
// before their rename, leaving alone those a live write still holds. Plain
// POSIX calls that block.
//
// A write that puts a temporary beside its target holds `lockTemporary` on it
// from its creation until the rename (or link) and the temporary's removal,
// so that a sweep in another process never removes a temporary in use.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varn::support {

// What one read found: the whole contents, or no contents and why not
// (`error`, an errno value): ENOENT, no such file; ELOOP, a symbolic link;
// EINVAL, not a regular file (a FIFO, a socket, a device, a folder); EFBIG,
// larger than the limit; else the system's error of the step that failed.
struct FileRead {
  std::optional<std::string> contents;
  int error = 0;
};

// Reads `path` (relative to the open folder `directory`, or to the working
// folder with AT_FDCWD). The last component is never followed when it is a
// link, a FIFO is never waited on, and nothing that is not a regular file of
// at most `limit` bytes is read at all.
FileRead readRegularFile(int directory, const std::string& path, std::uintmax_t limit);

// Takes the lock a sweep respects on a temporary just created (its open
// descriptor): false when it could not be taken, and false with errno
// ENOENT when a sweep removed the file before the lock was ours (create
// another). Held until the descriptor is closed.
bool lockTemporary(int fd);

// Removes the entries of the open folder `directory` for which
// `isTemporary(name)` holds, unless a write holds `lockTemporary` on them; an
// entry that is not a regular file is removed without being opened (a link
// itself, never what it names); folders stay. Best effort: what cannot be
// removed stays for the next sweep.
void sweepAbandonedTemporaries(int directory, const std::function<bool(std::string_view name)>& isTemporary);

// Replaces `name` in the open folder `directory` with `contents`: a hidden
// temporary beside it ("." name ".tmp-" and 16 hex digits) is created with
// `mode` whatever the umask, held with `lockTemporary` from its creation to
// its rename (made again under a new name when another writer's sweep took
// it first), written, flushed, renamed over `name`, and the folder flushed.
// A reader, or a process killed at any point, sees the old contents or the
// new, never a part; a failure before the rename leaves the old contents and
// takes the temporary away. Any number of writers, in threads or processes,
// may write and sweep in one folder at once. Throws std::system_error naming
// the step that failed.
void writeFileAtomically(int directory, const std::string& name, std::string_view contents, unsigned mode);

// Whether `entry` is a temporary that `writeFileAtomically` puts beside a
// file (beside `name`, when one is given): what a sweep of its folder takes.
bool isAtomicWriteTemporary(std::string_view entry);
bool isAtomicWriteTemporary(std::string_view entry, std::string_view name);

}  // namespace varn::support
