#include "connector/control/control_export_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "support/random.h"

namespace varn::connector::control_detail {

namespace {

// Why nothing could be written, from the system's error.
ExportRefusal refusalOfWriteError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return ExportRefusal::noFolder;
    case EACCES:
    case EPERM: return ExportRefusal::notPermitted;
    case ENOSPC:
    case EDQUOT: return ExportRefusal::diskFull;
    case EROFS: return ExportRefusal::readOnly;
    default: return ExportRefusal::writeFailed;
  }
}

// The folder an export goes into, opened one folder at a time from the root
// without following a link, and the file's name in it. A link (or anything
// that is no folder) on the way is refused: what the request named is where
// the file goes, or nowhere.
struct ExportFolder {
  int fd = -1;
  std::string name;
  std::optional<ExportRefusal> refusal;
  int error = 0;  // the system's, for a refusal made of it
  ExportFolder() = default;
  ExportFolder(const ExportFolder&) = delete;
  ExportFolder& operator=(const ExportFolder&) = delete;
  ~ExportFolder() {
    if (fd >= 0) ::close(fd);
  }
};

void openExportFolder(const std::string& path, ExportFolder& out) {
  const std::filesystem::path whole(path);
  out.name = whole.filename().string();
  if (out.name.empty() || out.name == "." || out.name == "..") {
    out.refusal = ExportRefusal::notRegularFile;
    return;
  }
  out.fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (out.fd < 0) {
    out.error = errno;
    out.refusal = refusalOfWriteError(out.error);
    return;
  }
  for (const std::filesystem::path& part : whole.parent_path().relative_path()) {
    const std::string component = part.string();
    if (component.empty() || component == ".") continue;
    const int next = ::openat(out.fd, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      out.error = errno;
      struct stat info {};
      const bool link = (out.error == ENOTDIR || out.error == ELOOP) &&
                        ::fstatat(out.fd, component.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
      out.refusal = link ? ExportRefusal::linkedFolder : refusalOfWriteError(out.error);
      return;
    }
    ::close(out.fd);
    out.fd = next;
  }
}

// What is at `name` in `folder`, seen without following a link: none when
// nothing is (or it cannot be told, which the write then says).
std::optional<ExportRefusal> occupant(int folder, const std::string& name) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return S_ISREG(info.st_mode) ? ExportRefusal::targetExists : ExportRefusal::notRegularFile;
}

// A temporary beside the target, named short so that any name the folder
// takes has room beside it: ".vk-" and eight random letters, made only where
// nothing is.
int makeTemporary(int folder, std::string& name) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::uint8_t random[8];
    support::systemRandom().fill(random);
    name = ".vk-";
    for (const std::uint8_t byte : random) name.push_back(kLetters[byte % (sizeof kLetters - 1)]);
    const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Puts the written temporary at `name` unless something is there. Answers
// 0, or the errno of the step that failed (EEXIST: something is).
int renameNoReplace(int folder, const std::string& from, const std::string& to) {
  if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link is made only where nothing is.
  if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return errno;
  ::unlinkat(folder, from.c_str(), 0);
  return 0;
}

// Puts the written temporary over the regular file at `name`, with no moment
// in which something else could be replaced: the two are exchanged, and what
// came out is looked at; anything but a regular file (planted meanwhile) is
// put back. Answers 0, EEXIST with `planted` set when something else was
// there, or the errno of the step that failed. Where nothing is any more, it
// is put there as without "replace".
int replaceRegular(int folder, const std::string& from, const std::string& to, bool& planted) {
  if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno == ENOENT) return renameNoReplace(folder, from, to);
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the exchange: the plain rename, over what was
    // checked to be a regular file just before.
    return ::renameat(folder, from.c_str(), folder, to.c_str()) == 0 ? 0 : errno;
  }
  struct stat info {};
  if (::fstatat(folder, from.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode)) {
    planted = true;
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_EXCHANGE) != 0) return errno;
    return EEXIST;
  }
  ::unlinkat(folder, from.c_str(), 0);  // the file that was replaced
  return 0;
}

// Writes `bytes` to a temporary file beside `name` (mode 0600), flushes it
// and puts it at `name`: over a regular file there when `replace`, else only
// where nothing is, so a failed export leaves what was there whole. Answers
// 0, or the errno of the step that failed (EEXIST: something else is there).
int writeExport(int folder, const std::string& name, const std::string& bytes, bool replace) {
  std::string temporary;
  const int fd = makeTemporary(folder, temporary);
  if (fd < 0) return errno;
  int failure = ::fchmod(fd, 0600) == 0 ? 0 : errno;
  std::size_t offset = 0;
  while (failure == 0 && offset < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + offset, bytes.size() - offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure = errno;
    else if (n == 0) failure = EIO;
    else offset += static_cast<std::size_t>(n);
  }
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0) {
    bool planted = false;
    failure = replace ? replaceRegular(folder, temporary, name, planted) : renameNoReplace(folder, temporary, name);
    if (failure == 0) return 0;
  }
  ::unlinkat(folder, temporary.c_str(), 0);
  return failure;
}

}  // namespace

std::optional<ExportFailure> writeExportFile(const std::string& path, const std::string& bytes, bool replace) {
  ExportFolder folder;
  openExportFolder(path, folder);
  if (folder.refusal) return ExportFailure{*folder.refusal, folder.error};
  // Only a regular file is replaced, and only when asked: a folder, a link,
  // a FIFO or a device at the path is left as it is.
  const std::optional<ExportRefusal> there = occupant(folder.fd, folder.name);
  if (there == ExportRefusal::notRegularFile || (there && !replace)) return ExportFailure{*there};
  if (const int failure = writeExport(folder.fd, folder.name, bytes, replace); failure != 0) {
    // Something came to the path meanwhile: it is what answers.
    if (failure == EEXIST) {
      if (const std::optional<ExportRefusal> now = occupant(folder.fd, folder.name)) return ExportFailure{*now};
    }
    return ExportFailure{refusalOfWriteError(failure), failure};
  }
  return std::nullopt;
}

std::string plainExportRefusal(ExportRefusal refusal, const std::string& path, const std::string& systemError) {
  switch (refusal) {
    case ExportRefusal::emptyPath: return "doctor export path is empty";
    case ExportRefusal::relativePath: return "doctor export path is not absolute: " + path;
    case ExportRefusal::targetExists:
      return "doctor export refused: " + path + " exists; ask with \"replace\": true to replace it";
    case ExportRefusal::notRegularFile:
      return "doctor export refused: " + path + " is not a regular file (a folder, a link, a FIFO or a device)";
    case ExportRefusal::linkedFolder:
      return "doctor export refused: a folder on the way to " + path + " is a link, which is not followed";
    case ExportRefusal::noFolder:
    case ExportRefusal::notPermitted:
    case ExportRefusal::diskFull:
    case ExportRefusal::readOnly:
    case ExportRefusal::writeFailed: break;
  }
  return "doctor export failed: cannot write " + path + (systemError.empty() ? "" : " (" + systemError + ")");
}

std::string_view exportRefusalCode(ExportRefusal refusal) {
  switch (refusal) {
    case ExportRefusal::emptyPath:
    case ExportRefusal::relativePath: return "badRequest";
    case ExportRefusal::targetExists: return "exportTargetExists";
    case ExportRefusal::notRegularFile: return "exportTargetNotFile";
    case ExportRefusal::linkedFolder: return "exportFolderLinked";
    case ExportRefusal::noFolder:
    case ExportRefusal::notPermitted:
    case ExportRefusal::diskFull:
    case ExportRefusal::readOnly:
    case ExportRefusal::writeFailed: break;
  }
  return "exportFailed";
}

}  // namespace varn::connector::control_detail
