// What a server sends before its version line, against a scripted server on
// loopback: lines up to the cap are passed over and libssh starts at the
// version line; more than the cap fails the connect there instead of being
// read on (libssh alone read such a server to hundreds of megabytes), and a
// line over 255 bytes fails it as libssh would.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

#include "ssh/ssh_session.h"
#include "support/error.h"
#include "support/tests/async_test_support.h"

namespace varn::ssh {
namespace ssh_banner_test {

// Accepts one connection on 127.0.0.1, writes `before`, repeats `filler`
// until `fillerBytes` went out or a write failed, then `version`, ends its
// sending side and closes once the client has.
class ScriptedSshServer {
 public:
  ScriptedSshServer(std::string before, std::string filler, std::size_t fillerBytes, std::string version) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, before = std::move(before), filler = std::move(filler), fillerBytes,
                           version = std::move(version)] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      bool open = sendAll(fd, before);
      for (std::size_t sent = 0; open && sent < fillerBytes; sent += filler.size()) open = sendAll(fd, filler);
      if (open && !version.empty()) open = sendAll(fd, version);
      if (open) written = true;
      ::shutdown(fd, SHUT_WR);  // no key exchange follows
      char drain[4096];
      while (::recv(fd, drain, sizeof drain, 0) > 0) {
      }
      ::close(fd);
    });
  }
  ~ScriptedSshServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

  std::atomic<bool> written = false;  // everything went out

 private:
  static bool sendAll(int fd, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// The connect's failure text.
std::string connectFailure(std::uint16_t port) {
  boost::asio::io_context ioc;
  const domain::SshRoute route{"127.0.0.1", port, "nobody", "test", std::nullopt, std::nullopt};
  const HostKeyCallback accept = [](std::string, std::string) -> support::Task<void> { co_return; };
  try {
    support::testing::runToEnd(ioc, SshSession::open(ioc.get_executor(), route, credential::Password{"x"}, accept));
  } catch (const support::Error& error) {
    if (!error.is(SshTransportError::connectFailed)) return "not connectFailed: " + std::string(error.what());
    return error.detail();
  }
  return "connected";
}

TEST(SshBanner, LinesBeforeTheVersionAreCappedAndNotReadOn) {
  const std::string version = "SSH-2.0-scripted\r\n";
  const std::string capped = "The server sent more than 65536 bytes before its version line";
  struct Case {
    const char* name;
    std::string before;
    std::string filler;
    std::size_t fillerBytes;
    std::string refusal;  // none: libssh reads on from the version line
  };
  const Case cases[] = {
      {"no lines", "", "", 0, ""},
      {"a few lines", "hello\r\nwelcome to the scripted server\r\n", "", 0, ""},
      {"lines up to the cap", "", "x\r\n", 60 * 1024, ""},
      {"a line of 255 bytes", std::string(253, 'z') + "\r\n", "", 0, ""},
      {"8 MiB of lines", "", "x\r\n", 8 << 20, capped},
      {"a line that never ends", "", std::string(4096, 'y'), 8 << 20,
       "The server sent a line of more than 255 bytes before its version line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSshServer server(c.before, c.filler, c.fillerBytes, version);
    const std::string failure = connectFailure(server.port());
    if (!c.refusal.empty()) {
      EXPECT_EQ(failure, c.refusal);
    } else {
      // The version line reached libssh, which then found no key exchange.
      EXPECT_FALSE(failure.find("before its version line") != std::string::npos) << failure;
      EXPECT_NE(failure, "connected");
    }
  }
}

}  // namespace ssh_banner_test
}  // namespace varn::ssh
