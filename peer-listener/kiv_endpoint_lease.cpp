/*
 * Takes an exclusive lock on a file per endpoint and ties it to the life of an object. The
 * constructor makes the folder, opens the file, checks what it opened and only then asks for the
 * lock.
 */
#include "peer-listener/kiv_endpoint_lease.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "support/error.h"
#include "support/path.h"

namespace varn::peer_listener {

namespace {

[[noreturn]] void leaseUnavailable(std::string detail) {
  support::raise(KivIrohEndpointLeaseFailure::endpointLeaseUnavailable, std::move(detail));
}

}  // namespace

std::filesystem::path KivIrohEndpointLease::defaultDirectory() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base;
  // An empty value fails this test too, as its first character is the terminator.
  if (data && *data == '/') {
    base = data;
  } else {
    const std::string home = support::homeDirectory();
    if (home.empty()) return {};
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / "VarnTolm" / "IrohEndpointLocks";
}

std::unique_ptr<KivIrohEndpointLease> KivIrohEndpointLease::acquire(const std::string& endpointID) {
  const std::filesystem::path directory = defaultDirectory();
  if (directory.empty()) leaseUnavailable("no home folder");
  return std::make_unique<KivIrohEndpointLease>(endpointID, directory);
}

KivIrohEndpointLease::KivIrohEndpointLease(const std::string& endpointID, const std::filesystem::path& directory) {
  // Missing folders are made private; existing ones are used as they are.
  std::error_code error;
  std::filesystem::path made;
  // Builds the path one part at a time: `/a/b` is tried as `/`, `/a`, then `/a/b`. EEXIST also
  // comes back for a plain file of that name, which is why the finished path is tested again
  // below.
  for (const auto& part : directory) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) leaseUnavailable("the lock folder cannot be made");
  }
  if (!std::filesystem::is_directory(directory, error)) leaseUnavailable("the lock folder is no folder");

  const std::filesystem::path file = directory / (endpointID + ".lock");
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) leaseUnavailable("the lock file cannot be opened");
  struct stat status {};
  // Asks about the open descriptor, not the path, so the answer holds for the very file that gets
  // locked.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::getuid()) {
    ::close(fd);
    leaseUnavailable("the lock file is not the user's own regular file");
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first because `close` may overwrite errno.
    const int lockError = errno;
    ::close(fd);
    if (lockError == EWOULDBLOCK || lockError == EAGAIN) {
      support::raise(KivIrohEndpointLeaseFailure::endpointAlreadyListening, "another listener holds the endpoint");
    }
    leaseUnavailable("the lock call failed");
  }
  // Set only once the lock is held. A constructor that throws never reaches the destructor, so
  // each failing path above closes `fd` itself.
  descriptor_ = fd;
}

KivIrohEndpointLease::~KivIrohEndpointLease() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

}  // namespace varn::peer_listener
