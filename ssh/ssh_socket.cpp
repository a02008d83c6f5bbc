/*
 * Makes a TCP connection for an SSH session and strips what the server sends ahead of its version
 * line. The two steps run in order on the same descriptor: connectWithin resolves the host, tries
 * its addresses in turn and gives back an owned non-blocking socket, which skipLinesBeforeVersion
 * then reads up to the version line. Since the socket does not block, waiting goes through
 * waitFor, which polls with the time left until the deadline. Failures leave through failConnect
 * as an exception, and OwnedSocket closes a descriptor that was not passed on.
 */
#include "ssh/ssh_socket.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "ssh/ssh_session.h"
#include "support/error.h"

namespace varn::ssh {

namespace {

[[noreturn]] void failConnect(std::string detail) { support::raise(SshTransportError::connectFailed, std::move(detail)); }

constexpr std::string_view kVersionStart = "SSH-";

// The time left until `deadline` for poll(2), at least 0.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  // The cast cuts fractions off, so less than a millisecond left counts as 0 and poll returns at
  // once.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // A passed deadline gives a negative count, which poll would take as waiting without limit,
  // hence the floor of 0.
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT32_MAX));
}

// Waits until `fd` has some of `events`: the events it has, none when the
// deadline passed or polling failed.
short waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  // A signal ends poll early with EINTR; the next round works out the time left afresh, so signals
  // do not lengthen the wait.
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, millisecondsUntil(deadline));
    // The result may hold POLLERR or POLLHUP, which poll reports without being asked.
    if (ready > 0) return entry.revents;
    if (ready == 0 || errno != EINTR) return 0;
  }
}

}  // namespace

OwnedSocket::~OwnedSocket() {
  // After release() or a move the descriptor is -1, and nothing is closed here.
  if (fd_ >= 0) ::close(fd_);
}

OwnedSocket connectWithin(const std::string& host, std::uint16_t port, std::chrono::steady_clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); error != 0) {
    failConnect("Failed to resolve hostname " + host + " (" + ::gai_strerror(error) + ")");
  }
  // Frees the address list on every way out, including the throws in the loop.
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  std::string last = "no address";
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    OwnedSocket socket(::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                address->ai_protocol));
    if (socket.fd() < 0) {
      last = std::strerror(errno);
      continue;
    }
    if (::connect(socket.fd(), address->ai_addr, address->ai_addrlen) != 0 && errno != EINPROGRESS) {
      last = std::strerror(errno);
      continue;
    }
    // The addresses share one deadline, so running out of time on one ends the whole attempt; only
    // outright failures move on to the next.
    if (waitFor(socket.fd(), POLLOUT, deadline) == 0) failConnect("Timeout connecting to " + host);
    int error = 0;
    socklen_t length = sizeof error;
    // A failed connect makes the socket ready too; SO_ERROR tells the two outcomes apart.
    if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == 0) return socket;
    last = std::strerror(error);
  }
  failConnect("Failed to connect: " + last);
}

void skipLinesBeforeVersion(int fd, std::chrono::steady_clock::time_point deadline) {
  std::size_t skipped = 0;
  std::size_t line = 0;  // bytes of the line being dropped
  bool lineStart = true;
  std::array<char, 512> peeked{};
  for (;;) {
    const short events = waitFor(fd, POLLIN | POLLRDHUP, deadline);
    if (events == 0) failConnect("Timeout waiting for the server's version line");
    // Peeking leaves the bytes in the socket, so the version line is still there for libssh once
    // it is recognised.
    const ssize_t got = ::recv(fd, peeked.data(), peeked.size(), MSG_PEEK);
    if (got == 0) failConnect("The server closed the connection before its version line");
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      failConnect(std::string("Socket error: ") + std::strerror(errno));
    }
    const std::string_view data(peeked.data(), static_cast<std::size_t>(got));
    if (lineStart) {
      // Compares only as much as has come: "SS" matches on two bytes and stays unread, "SSH-2.0"
      // matches on all four and ends the search.
      const std::size_t compared = std::min(data.size(), kVersionStart.size());
      if (data.substr(0, compared) == kVersionStart.substr(0, compared)) {
        if (compared == kVersionStart.size()) return;  // the version line: libssh's from here
        // What may be the start of the version line: wait for the rest,
        // unless the server has closed its side.
        if ((events & (POLLRDHUP | POLLHUP)) != 0) failConnect("The server closed the connection before its version line");
        ::poll(nullptr, 0, std::min(10, millisecondsUntil(deadline)));
        continue;
      }
    }
    const std::size_t feed = data.find('\n');
    // Takes no more than one line, feed included: of "Hi\nSSH-2.0" it takes 3 bytes and leaves
    // "SSH-2.0" for the next peek.
    const std::size_t take = feed == std::string_view::npos ? data.size() : feed + 1;
    if (::recv(fd, peeked.data(), take, 0) != static_cast<ssize_t>(take)) {
      failConnect(std::string("Socket error: ") + std::strerror(errno));
    }
    skipped += take;
    line += take;
    if (line > maxLineBytes + 1) {  // its line feed not counted
      failConnect("The server sent a line of more than " + std::to_string(maxLineBytes) + " bytes before its version line");
    }
    // A line longer than one peek goes on with lineStart false, so an "SSH-" in its middle is not
    // taken for the version line.
    lineStart = feed != std::string_view::npos;
    if (lineStart) line = 0;
    if (skipped > maxBytesBeforeVersion) {
      failConnect("The server sent more than " + std::to_string(maxBytesBeforeVersion) + " bytes before its version line");
    }
  }
}

}  // namespace varn::ssh
