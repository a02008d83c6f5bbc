#include "connector/page_cache/creation_fence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "crypto/key_agreement.h"
#include "support/bytes.h"
#include "support/error.h"
#include "support/planted_files.h"
#include "crypto/random_bytes.h"

namespace varn::connector {

namespace {

constexpr std::size_t kDigestBytes = 32;

[[noreturn]] void raiseErrno(CreationFenceError code, std::string_view call) {
  support::raise(code, std::string(call) + ": " + std::strerror(errno));
}

// Closes a descriptor when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Opens the fence directory; with `create`, makes it and its missing parents
// (0700 each). None when it is missing and not to be created.
std::optional<int> openDirectory(const std::filesystem::path& directory, bool create) {
  if (create) {
    std::filesystem::path partial;
    for (const auto& part : directory) {
      partial /= part;
      if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) raiseErrno(CreationFenceError::directoryFailed, "mkdir");
    }
  }
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (!create && errno == ENOENT) return std::nullopt;
    raiseErrno(CreationFenceError::directoryFailed, "open directory");
  }
  return fd;
}

// The content of the fence file (at most one byte past a digest); none when
// it does not exist. A link, a FIFO or anything else that is not a regular
// file is refused before a byte is read (and never waited on).
std::optional<support::Bytes> readFence(int directory, const std::string& name) {
  support::FileRead read = support::readRegularFile(directory, name, kDigestBytes);
  if (read.contents) return support::Bytes(read.contents->begin(), read.contents->end());
  if (read.error == ENOENT) return std::nullopt;
  if (read.error == EFBIG) return support::Bytes(kDigestBytes + 1);  // larger than a digest: not one
  errno = read.error;
  raiseErrno(CreationFenceError::readFailed, read.error == EINVAL ? "read fence (not a regular file)" : "read fence");
}

// The temporaries of `createFence`: "." + 64 hex digits + "." + 16 hex
// digits + ".tmp".
bool isFenceTemporary(std::string_view name) {
  constexpr std::size_t nameDigits = 64, randomDigits = 16;
  constexpr std::string_view suffix = ".tmp";
  if (name.size() != 1 + nameDigits + 1 + randomDigits + suffix.size() || name.front() != '.' ||
      name[1 + nameDigits] != '.' || !name.ends_with(suffix)) {
    return false;
  }
  const auto hex = [](std::string_view digits) {
    return digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  };
  return hex(name.substr(1, nameDigits)) && hex(name.substr(2 + nameDigits, randomDigits));
}

// Writes the digest aside and links it into place unless a file is there.
// True when this call created the fence file. The temporary is locked from
// its creation until it is gone, so another process's sweep leaves it alone.
bool createFence(int directory, const std::string& name, const support::Bytes& digest) {
  std::string aside;
  Descriptor file;
  const auto failAside = [&](std::string_view call) {
    const int saved = errno;
    ::unlinkat(directory, aside.c_str(), 0);
    errno = saved;
    raiseErrno(CreationFenceError::writeFailed, call);
  };
  // Another process's first reservation sweeps temporaries: one it removed
  // between our creation and our lock is made again under a new name.
  constexpr int kAttempts = 8;
  for (int attempt = 1;; ++attempt) {
    aside = "." + name + "." + support::hexEncode(crypto::randomBytes(8)) + ".tmp";
    file.reset(::openat(directory, aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) raiseErrno(CreationFenceError::writeFailed, "create fence");
    if (support::lockTemporary(file.get())) break;
    if (errno != ENOENT || attempt == kAttempts) failAside("lock fence");
  }
  std::size_t written = 0;
  while (written < digest.size()) {
    const ssize_t put = ::write(file.get(), digest.data() + written, digest.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) failAside("write fence");
    written += static_cast<std::size_t>(put);
  }
  if (::fsync(file.get()) != 0) failAside("fsync fence");
  // link() never replaces: of two racing writers exactly one succeeds.
  const int linked = ::linkat(directory, aside.c_str(), directory, name.c_str(), 0);
  const int saved = errno;
  ::unlinkat(directory, aside.c_str(), 0);
  if (linked != 0) {
    if (saved == EEXIST) return false;
    errno = saved;
    raiseErrno(CreationFenceError::writeFailed, "link fence");
  }
  if (::fsync(directory) != 0) raiseErrno(CreationFenceError::writeFailed, "fsync directory");
  return true;
}

}  // namespace

CreationFence::CreationFence(std::filesystem::path directory, Warn warn)
    : directory_(std::move(directory)), warn_(std::move(warn)) {}

std::string CreationFence::fileName(std::string_view scope, std::string_view operationID) {
  std::string key;
  key.reserve(scope.size() + 1 + operationID.size());
  key.append(scope).append(":").append(operationID);
  return support::hexEncode(crypto::sha256(support::asBytes(key)));
}

CreationReservation CreationFence::reserveNow(std::string_view scope, std::string_view operationID,
                                              support::ByteView payload) {
  const std::string name = fileName(scope, operationID);
  const support::Bytes digest = crypto::sha256(payload);
  std::lock_guard guard(lock_);
  Descriptor directory(*openDirectory(directory_, true));
  // The temporaries of writes that were killed, once per fence.
  if (!std::exchange(swept_, true)) support::sweepAbandonedTemporaries(directory.get(), isFenceTemporary);
  std::optional<support::Bytes> content = readFence(directory.get(), name);
  if (!content) {
    if (createFence(directory.get(), name, digest)) return CreationReservation::reserved;
    content = readFence(directory.get(), name);  // another process won the race
    if (!content) support::raise(CreationFenceError::readFailed, "fence vanished");
  }
  if (content->size() != kDigestBytes) {
    if (warn_) warn_("creation fence " + name + " is not a digest; the operation stays refused");
    return CreationReservation::conflicting;
  }
  return *content == digest ? CreationReservation::alreadyReserved : CreationReservation::conflicting;
}

bool CreationFence::matchesNow(std::string_view scope, std::string_view operationID, support::ByteView payload) {
  const std::string name = fileName(scope, operationID);
  const support::Bytes digest = crypto::sha256(payload);
  std::lock_guard guard(lock_);
  const std::optional<int> opened = openDirectory(directory_, false);
  if (!opened) return false;
  Descriptor directory(*opened);
  const std::optional<support::Bytes> content = readFence(directory.get(), name);
  return content && *content == digest;
}

support::Task<CreationReservation> CreationFence::reserve(std::string scope, std::string operationID,
                                                          support::Bytes payload) {
  co_return reserveNow(scope, operationID, payload);
}

support::Task<bool> CreationFence::matches(std::string scope, std::string operationID, support::Bytes payload) {
  co_return matchesNow(scope, operationID, payload);
}

}  // namespace varn::connector
