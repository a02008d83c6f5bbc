#pragma once
// What the control socket's tests share: a short temporary folder (socket
// paths must fit 107 bytes), a blocking client that talks to the socket as a
// local tool would, and a file's text.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace control_test_support {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = "/tmp/varn-ctl-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path socket() const { return path_ / "connector.sock"; }

 private:
  std::filesystem::path path_;
};

// A connected client socket, closed when it goes; -1 when connecting failed.
class Client {
 public:
  explicit Client(const std::filesystem::path& socketPath) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.native().copy(address.sun_path, sizeof(address.sun_path) - 1);
    // Reads end after 30 s of wall time rather than hang a broken test.
    timeval limit{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(const std::string& bytes) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
      if (n <= 0) return false;
      offset += static_cast<std::size_t>(n);
    }
    return true;
  }
  void endSending() { ::shutdown(fd_, SHUT_WR); }
  // Everything until the server closes; none when a read failed or timed out.
  std::optional<std::string> readAll() {
    std::string out;
    char buffer[4096];
    while (true) {
      const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
      if (n == 0) return out;
      if (n < 0) {
        if (errno == ECONNRESET) return out;
        return std::nullopt;
      }
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
};

// Leaves a socket file at `path` that nobody listens on, as a process that
// died does; false when it could not be bound.
inline bool leaveSocketFile(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.native().copy(address.sun_path, sizeof(address.sun_path) - 1);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return bound;
}

// What a file holds; empty when it cannot be read.
inline std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One request and its whole answer.
inline std::optional<std::string> exchange(const std::filesystem::path& socketPath, const std::string& bytes) {
  Client client(socketPath);
  if (!client.connected() || !client.send(bytes)) return std::nullopt;
  return client.readAll();
}

}  // namespace control_test_support
