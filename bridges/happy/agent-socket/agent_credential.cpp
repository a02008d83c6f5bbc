/*
 * Loads the daemon's bearer token in one pass: check the directory entry, open it, check the open
 * descriptor, read with a size bound, then validate and trim the text. Each failed step throws, so
 * a returned credential has a non-empty token.
 */
#include "bridges/happy/agent-socket/agent_credential.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/path.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::happy {

// The bits are written in decimal: mode 0644 reads "permission bits 420".
AgentCredentialError::AgentCredentialError(AgentCredentialLoadError kind, std::uint16_t permissionBits)
    : support::Error(kind, kind == AgentCredentialLoadError::insecurePermissions
                               ? "permission bits " + std::to_string(permissionBits)
                               : std::string()),
      kind_(kind),
      permissionBits_(permissionBits) {}

namespace {

constexpr mode_t kOwnerReadWrite = 0600;

// Closes the descriptor on every way out of `load`, including the throws.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

AgentCredential AgentCredential::load(const std::string& path) {
  struct stat entry {};
  // `c_str()` ends at the first NUL, so a path containing one would name a different file than the
  // string given.
  if (path.find('\0') != std::string::npos || ::lstat(path.c_str(), &entry) != 0) {
    throw AgentCredentialError(AgentCredentialLoadError::unreadable);
  }
  const auto bits = static_cast<std::uint16_t>(entry.st_mode & 0777);
  if (bits != kOwnerReadWrite) throw AgentCredentialError(AgentCredentialLoadError::insecurePermissions, bits);

  // The entry checked above is opened without following a link, and checked
  // again on the open descriptor: a file swapped in between is not read.
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
  struct stat opened {};
  // Device and inode together identify the file, so a mismatch with the first check means the path
  // now leads to another one.
  if (file.fd < 0 || ::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
      (opened.st_mode & 0777) != kOwnerReadWrite || opened.st_dev != entry.st_dev || opened.st_ino != entry.st_ino ||
      static_cast<std::size_t>(opened.st_size) > kMaxTokenFileBytes) {
    throw AgentCredentialError(AgentCredentialLoadError::unreadable);
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the read before any data came; it is simply tried again.
      if (errno == EINTR) continue;
      throw AgentCredentialError(AgentCredentialLoadError::unreadable);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // The file may grow after `fstat` reported its size, so the bound is applied to the bytes
    // actually read too.
    if (text.size() > kMaxTokenFileBytes) throw AgentCredentialError(AgentCredentialLoadError::unreadable);
  }
  if (!support::isValidUtf8(text)) throw AgentCredentialError(AgentCredentialLoadError::unreadable);
  const std::string_view token = support::trimWhitespaceAndNewlines(text);
  if (token.empty()) throw AgentCredentialError(AgentCredentialLoadError::empty);
  return AgentCredential{std::string(token)};
}

std::string AgentCredential::defaultTokenFilePath() { return support::homeDirectory() + "/.happy/agent/token"; }

}  // namespace varn::happy
