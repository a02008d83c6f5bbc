#include "connector/lan/nw_connection_lan_socket.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <functional>
#include <mutex>

#include "connector/lan/lan_websocket.h"
#include "net/callback_completion.h"
#include "support/error.h"

namespace varn::connector {

using lan_detail::WebSocketStream;

struct NWConnectionLanSocket::Connection : std::enable_shared_from_this<Connection> {
  struct Write {
    support::Bytes message;
    std::shared_ptr<net::CallbackCompletion<bool>> done;
  };

  explicit Connection(WebSocketStream s, support::StreamContinuation<support::Bytes> c)
      : ws(std::move(s)), continuation(std::move(c)) {}

  WebSocketStream ws;  // on its strand only
  support::StreamContinuation<support::Bytes> continuation;
  boost::beast::flat_buffer readBuffer;  // strand only
  std::deque<Write> writes;              // strand only
  bool writing = false;                  // strand only
  bool dropped = false;                  // strand only: the TCP connection is closed

  std::mutex mutex;  // guards the two flags below
  bool closed = false;
  bool receiveLoopStarted = false;

  void post(std::function<void()> f) { boost::asio::post(ws.get_executor(), std::move(f)); }

  // Strand only: closes the TCP connection and fails what waits to be written.
  void drop() {
    if (!dropped) {
      dropped = true;
      boost::system::error_code ignored;
      boost::beast::get_lowest_layer(ws).socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
      boost::beast::get_lowest_layer(ws).close();
    }
    auto pending = std::move(writes);
    writes.clear();
    for (auto& write : pending) {
      write.done->claim(std::make_exception_ptr(support::Error(LanSocketError::closed)));
      write.done->deliver();
    }
  }

  void readOne() {
    if (dropped) {
      continuation.finish();
      return;
    }
    ws.async_read(readBuffer, [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
      if (error) {
        self->continuation.finish();
        self->drop();
        return;
      }
      if (self->ws.got_binary() && self->readBuffer.size() > 0) {
        const auto data = self->readBuffer.cdata();
        const auto* bytes = static_cast<const std::uint8_t*>(data.data());
        self->continuation.yield(support::Bytes(bytes, bytes + data.size()));
      }
      self->readBuffer.consume(self->readBuffer.size());
      self->readOne();
    });
  }

  void writeNext() {
    if (writing || writes.empty()) return;
    if (dropped) {
      drop();
      return;
    }
    writing = true;
    ws.binary(true);
    ws.async_write(boost::asio::buffer(writes.front().message),
                   [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                     self->writing = false;
                     if (self->writes.empty()) return;
                     auto write = std::move(self->writes.front());
                     self->writes.pop_front();
                     if (error) {
                       write.done->claim(std::make_exception_ptr(support::Error(LanSocketError::closed)));
                       write.done->deliver();
                       self->drop();
                       return;
                     }
                     write.done->claim(true);
                     write.done->deliver();
                     self->writeNext();
                   });
  }
};

namespace lan_detail {
std::shared_ptr<NWConnectionLanSocket> makeLanSocket(WebSocketStream stream) {
  auto [incoming, continuation] = support::makeAsyncStream<support::Bytes>();
  auto connection = std::make_shared<NWConnectionLanSocket::Connection>(std::move(stream), continuation);
  return std::make_shared<NWConnectionLanSocket>(std::move(connection), std::move(incoming));
}
}  // namespace lan_detail

NWConnectionLanSocket::NWConnectionLanSocket(std::shared_ptr<Connection> connection,
                                             support::AsyncStream<support::Bytes> incoming)
    : connection_(std::move(connection)), incoming_(std::move(incoming)) {}

NWConnectionLanSocket::~NWConnectionLanSocket() {
  connection_->continuation.finish();
  connection_->post([connection = connection_] { connection->drop(); });
}

void NWConnectionLanSocket::startReceiveLoopIfNeeded() {
  {
    std::lock_guard lock(connection_->mutex);
    if (connection_->receiveLoopStarted) return;
    connection_->receiveLoopStarted = true;
  }
  connection_->post([connection = connection_] { connection->readOne(); });
}

support::AsyncStream<support::Bytes>& NWConnectionLanSocket::incoming() {
  startReceiveLoopIfNeeded();
  return incoming_;
}

support::Task<void> NWConnectionLanSocket::send(support::Bytes message) {
  auto done = std::make_shared<net::CallbackCompletion<bool>>();
  connection_->post([connection = connection_, done, message = std::move(message)]() mutable {
    if (connection->dropped) {
      done->claim(std::make_exception_ptr(support::Error(LanSocketError::closed)));
      done->deliver();
      return;
    }
    connection->writes.push_back({std::move(message), done});
    connection->writeNext();
  });
  co_await done->wait();
}

support::Task<void> NWConnectionLanSocket::close() {
  {
    std::lock_guard lock(connection_->mutex);
    if (connection_->closed) co_return;
    connection_->closed = true;
  }
  connection_->continuation.finish();
  connection_->post([connection = connection_] { connection->drop(); });
  co_return;
}

}  // namespace varn::connector
