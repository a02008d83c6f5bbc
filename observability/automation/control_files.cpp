/*
 * Small POSIX steps that look at a path with lstat, so a link is judged as itself and not as its
 * target, and that report failures as error codes.
 */
#include "observability/automation/control_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "observability/file_system.h"

namespace varn::observability::control_files {
namespace {

// Call it straight after the failing call, before another one can overwrite errno.
std::error_code lastErrno() { return {errno, std::generic_category()}; }

}  // namespace

bool itemExists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

std::error_code checkPrivateDirectory(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return lastErrno();
  if (!S_ISDIR(status.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  // The mask 077 covers the group and other bits: mode 0700 leaves 0 and passes, 0750 leaves 050
  // and is refused.
  if (status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
    return std::make_error_code(std::errc::permission_denied);
  }
  return {};
}

std::error_code preparePrivateDirectory(const std::string& path) {
  struct stat status {};
  // A real directory is left in place with its contents.
  if (::lstat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) {
    ::unlink(path.c_str());  // a failure shows in the check below
  }
  return defaultFileSystem()->ensurePrivateDirectory(path);
}

std::error_code removeFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? std::error_code{} : lastErrno();
}

std::error_code appendOrCreate(const std::string& path, std::string_view bytes) {
  if (!itemExists(path)) return writeFileAtomically(path, bytes);
  std::error_code error;
  const std::unique_ptr<WritableFile> file = defaultFileSystem()->openForAppend(path, error);
  if (!file) return error;
  error = file->append(bytes);
  const std::error_code closed = file->close();
  // The file is closed even after a failed append, and the append's error wins over the close's.
  return error ? error : closed;
}

}  // namespace varn::observability::control_files
