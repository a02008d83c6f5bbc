// varn-peer-relay: the relay server of this project on one address, for local
// use and for tests that need a relay in a process of its own.
//
//   varn-peer-relay [--listen ADDRESS:PORT] [--identity DIRECTORY]
//
// It listens on 127.0.0.1 (any free port) unless told otherwise, and presents
// the TLS identity in DIRECTORY (certificate.pem and key.pem; by default the
// folder varn-peer-relay in the working directory), making a self-signed one
// for the listening address there when there is none; clients trust it
// through SSL_CERT_FILE=DIRECTORY/certificate.pem. It prints its URL on a line
// of its own and serves until it gets SIGINT or SIGTERM.
//
// The private key never leaves a file of mode 0600: folders it creates are
// 0700, the key is written to a new file (never through a link planted at its
// name) and renamed into place, and neither file is read through a link.
// Temporaries that a killed start left behind are swept at the next start.

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <string_view>
#include <utility>
#include <vector>

#include "peer-transport/relay_server.h"
#include "support/error.h"
#include "support/planted_files.h"

namespace {

using varn::peer_transport::PacketAddress;
namespace relay = varn::peer_transport::relay;

// The largest identity file read: a PEM certificate or key is a few KiB.
constexpr std::size_t kMaxIdentityFileBytes = 1 << 20;

[[noreturn]] void fail(const std::string& what, int error) {
  throw std::system_error(error, std::generic_category(), what);
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

// Creates `directory` and its missing parents with mode 0700 (existing ones
// keep theirs) and opens it; a link in its place is refused.
int openDirectory(const std::filesystem::path& directory) {
  std::filesystem::path partial;
  for (const auto& component : directory) {
    partial /= component;
    if (::mkdir(partial.c_str(), 0700) == 0) {
      if (::chmod(partial.c_str(), 0700) != 0) fail("cannot set the mode of " + partial.string(), errno);
    } else if (errno != EEXIST) {
      fail("cannot create " + partial.string(), errno);
    }
  }
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fail("cannot open " + directory.string(), errno);
  return fd;
}

// The file's text, or no value when there is no file; a link, a special file
// or an oversized file is refused.
std::optional<std::string> readFile(int directory, const char* name) {
  const int fd = ::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail(std::string("cannot open ") + name, errno);
  }
  Descriptor file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) fail(std::string("cannot inspect ") + name, errno);
  if (!S_ISREG(info.st_mode)) fail(std::string(name) + " is not a regular file", EINVAL);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(std::string("cannot read ") + name, errno);
    }
    if (n == 0) return text;
    if (text.size() + static_cast<std::size_t>(n) > kMaxIdentityFileBytes) fail(std::string(name) + " is too large", EFBIG);
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// The temporary files of writePrivate: "." + name + "." + 16 hex digits.
bool isTemporaryOf(std::string_view entry, std::string_view name) {
  constexpr std::size_t hexDigits = 16;
  if (entry.size() != name.size() + 2 + hexDigits || entry[0] != '.' || entry.substr(1, name.size()) != name ||
      entry[name.size() + 1] != '.') {
    return false;
  }
  return entry.substr(name.size() + 2).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Removes the temporaries that writes killed before their rename left behind
// (each may hold the private key). A write holds a lock on its temporary
// until the rename, so one whose lock is free is abandoned; one that is not a
// regular file is removed without being opened.
void sweepTemporaries(int directory) {
  varn::support::sweepAbandonedTemporaries(directory, [](std::string_view entry) {
    return isTemporaryOf(entry, "key.pem") || isTemporaryOf(entry, "certificate.pem");
  });
}

// Writes `text` to a new file of mode 0600 under a random name and renames it
// to `name`, so no reader sees half a file and no planted link is followed.
// The temporary is locked until the rename, so a sweep leaves it alone.
void writePrivate(int directory, const char* name, const std::string& text) {
  unsigned char random[8];
  randombytes_buf(random, sizeof random);
  std::string temporary = std::string(".") + name + ".";
  for (const unsigned char byte : random) {
    temporary.push_back("0123456789abcdef"[byte >> 4]);
    temporary.push_back("0123456789abcdef"[byte & 15]);
  }
  const int fd = ::openat(directory, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot create " + temporary, errno);
  Descriptor file(fd);
  bool placed = false;
  struct Cleanup {
    int directory;
    const std::string& name;
    const bool& placed;
    ~Cleanup() {
      if (!placed) ::unlinkat(directory, name.c_str(), 0);
    }
  } cleanup{directory, temporary, placed};
  if (!varn::support::lockTemporary(fd)) fail("cannot lock " + temporary, errno);
  if (::fchmod(fd, 0600) != 0) fail("cannot set the mode of " + temporary, errno);
  std::string_view left = text;
  while (!left.empty()) {
    const ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write " + temporary, errno);
    }
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) fail("cannot flush " + temporary, errno);
  if (file.close() != 0) fail("cannot close " + temporary, errno);
  if (::renameat(directory, temporary.c_str(), directory, name) != 0) fail(std::string("cannot place ") + name, errno);
  placed = true;
  ::fsync(directory);
}

int usage() {
  std::cerr << "usage: varn-peer-relay [--listen ADDRESS:PORT] [--identity DIRECTORY]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  relay::ServerConfig config;
  std::filesystem::path identity = "varn-peer-relay";
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (option == "--listen") {
      const auto address = PacketAddress::parse(value);
      if (!address) return usage();
      config.listen = *address;
    } else if (option == "--identity") {
      identity = value;
    } else {
      return usage();
    }
  }
  try {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    {
    Descriptor directory(openDirectory(identity));
    sweepTemporaries(directory.get());
    auto certificate = readFile(directory.get(), "certificate.pem");
    auto key = readFile(directory.get(), "key.pem");
    if (certificate && key) {
      config.tls = {std::move(*certificate), std::move(*key)};
    } else {
      PacketAddress named = config.listen;
      named.port = 0;
      std::string host = named.text();
      host = host.substr(0, host.rfind(':'));
      if (!host.empty() && host.front() == '[') host = host.substr(1, host.size() - 2);
      config.tls = relay::makeSelfSignedIdentity({host, "localhost"});
      writePrivate(directory.get(), "key.pem", config.tls.privateKeyPem);
      writePrivate(directory.get(), "certificate.pem", config.tls.certificatePem);
    }
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server's thread inherits the mask

    relay::RelayServer server(config);
    std::cout << server.url() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
  } catch (const std::exception& error) {
    std::cerr << "varn-peer-relay: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
