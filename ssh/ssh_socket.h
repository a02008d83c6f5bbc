#pragma once
// The TCP side of an SSH connection before libssh takes it: the connection
// to a route's host and port, and what a server sends before its version
// line. libssh bounds each such line but not their number, buffering them as
// they come; so the session reads and drops them here, at most
// `maxBytesBeforeVersion` in lines of at most `maxLineBytes` (RFC 4253,
// 4.2), and hands libssh the socket at the version line. Both steps run
// under one deadline. Blocking calls, for the session's worker thread.
//
// Failures are `support::Error`s of `SshTransportError::connectFailed` with
// a readable detail.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace varn::ssh {

// A descriptor closed when it goes, unless it was handed on.
class OwnedSocket {
 public:
  explicit OwnedSocket(int owned) : fd_(owned) {}
  OwnedSocket(OwnedSocket&& other) noexcept : fd_(other.release()) {}
  OwnedSocket(const OwnedSocket&) = delete;
  OwnedSocket& operator=(const OwnedSocket&) = delete;
  OwnedSocket& operator=(OwnedSocket&&) = delete;
  ~OwnedSocket();

  int fd() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

inline constexpr std::size_t maxBytesBeforeVersion = 64 * 1024;
inline constexpr std::size_t maxLineBytes = 255;

// A TCP connection to `host` and `port`, non-blocking as libssh keeps its
// own, made before `deadline`.
OwnedSocket connectWithin(const std::string& host, std::uint16_t port, std::chrono::steady_clock::time_point deadline);

// Reads and drops what a server sends before its version line; returns with
// the version line ("SSH-") next on `fd`.
void skipLinesBeforeVersion(int fd, std::chrono::steady_clock::time_point deadline);

}  // namespace varn::ssh
