/*
 * Feeds one prepared answer to a real client upgrade over a socket pair and throws when the
 * outcome breaks the property. The answer and its end are queued first, then the upgrade runs on a
 * local io_context until nothing is left to do. What remains unread in the socket tells how much
 * the client took, and a separate small parser checks the status it reported.
 */
#include "websocket-stream/fuzz/upgrade_answer_fuzz.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/task_handle.h"
#include "websocket-stream/websocket_stream.h"

namespace varn::websocket_stream::fuzzing {

namespace {

// The status of the head that `bytes` begin with, by an independent
// reading: the status line's three digits once a blank line ends the head.
std::optional<unsigned> headStatus(std::string_view bytes) {
  // "HTTP/1.1 " takes nine bytes, so the status digits are bytes 9 to 11 and a shorter text has
  // none. "403" builds up as 4, 40, 403.
  const std::size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos || bytes.size() < 12 || !bytes.starts_with("HTTP/1.")) return std::nullopt;
  unsigned status = 0;
  for (std::size_t i = 9; i < 12; ++i) {
    if (bytes[i] < '0' || bytes[i] > '9') return std::nullopt;
    status = status * 10 + static_cast<unsigned>(bytes[i] - '0');
  }
  return status;
}

}  // namespace

void checkUpgradeAnswer(support::ByteView answer) {
  // A stream socket pair stands in for TCP: the server's side holds the
  // answer and then its end, before the client asks.
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
  const int server = ends[1];
  // The whole answer is sent before anything reads it, so the send buffer has to hold all of it.
  int room = 1 << 20;
  ::setsockopt(server, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  for (std::size_t at = 0; at < answer.size();) {
    const ssize_t n = ::send(server, answer.data() + at, answer.size() - at, MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(server);
      ::close(ends[0]);
      throw std::runtime_error("the answer did not fit the socket pair");
    }
    at += static_cast<std::size_t>(n);
  }
  ::shutdown(server, SHUT_WR);

  boost::asio::io_context ioc;
  Socket socket(ioc);
  socket.assign(boost::asio::ip::tcp::v4(), ends[0]);
  WebSocketStream client(std::move(socket), nullptr);
  auto upgrading = support::spawn(ioc.get_executor(), [&client]() -> support::Task<UpgradeResponse> {
    co_return co_await client.upgrade("127.0.0.1", "/", {});
  });
  ioc.run();
  // Counted before the client's socket goes away: the answer's size less these bytes is what the
  // upgrade read.
  int unread = 0;
  ::ioctl(client.socket().native_handle(), FIONREAD, &unread);
  ::close(server);
  if (!upgrading.isDone()) throw std::logic_error("the upgrade did not end");
  std::optional<UpgradeResponse> response;
  support::spawn(ioc.get_executor(), [&]() -> support::Task<void> { response = co_await upgrading.value(); });
  // A context that ran out of work stays stopped, and without the restart the second run would
  // return at once with no response fetched.
  ioc.restart();
  ioc.run();
  if (!response) throw std::logic_error("the upgrade gave no answer");

  const std::size_t read = answer.size() - static_cast<std::size_t>(unread);
  if (read > WebSocketStream::defaultHeadLimit + WebSocketStream::pendingHttpBytes) {
    throw std::logic_error("the upgrade read " + std::to_string(read) + " bytes");
  }
  const std::string_view text(reinterpret_cast<const char*>(answer.data()), answer.size());
  // Status 0 means that no head was reported, so there is nothing to compare.
  if (response->status != 0) {
    const auto status = headStatus(text);
    if (!status || *status != response->status) throw std::logic_error("a status that no whole head gave");
  }
  if (!response->error && response->status != 101) throw std::logic_error("a WebSocket opened without a 101");
}

}  // namespace varn::websocket_stream::fuzzing
