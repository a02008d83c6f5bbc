/*
 * Carries whole binary messages over one accepted WebSocket. The public methods may run on any
 * thread, so they reach the stream by posting closures to its strand, and each closure holds the
 * shared Connection, which can therefore outlive the socket object. A send queues its message,
 * writeNext writes the queue from the front, one message at a time, and the finished write resumes
 * the waiting sender. The read loop feeds the continuation whose other end is incoming(). A read
 * error, a failed write, close() and the destructor all end in drop(), which closes the TCP
 * connection once and fails the sends still queued.
 */
#include "connector/lan/nw_connection_lan_socket.h"

#include <boost/asio/post.hpp>

#include <deque>
#include <functional>
#include <mutex>

#include "connector/lan/lan_websocket.h"
#include "net/callback_completion.h"
#include "support/error.h"
#include "support/task_handle.h"

namespace varn::connector {

using lan_detail::WebSocketStream;
using websocket_stream::ErrorCode;

struct NWConnectionLanSocket::Connection : std::enable_shared_from_this<Connection> {
  struct Write {
    support::Bytes message;  // moved out while it is written
    std::shared_ptr<net::CallbackCompletion<bool>> done;
  };

  explicit Connection(std::shared_ptr<WebSocketStream> s, support::StreamContinuation<support::Bytes> c)
      : ws(std::move(s)), continuation(std::move(c)) {}

  std::shared_ptr<WebSocketStream> ws;  // on its strand only
  support::StreamContinuation<support::Bytes> continuation;
  std::deque<Write> writes;  // strand only
  bool writing = false;      // strand only
  bool dropped = false;      // strand only: the TCP connection is closed

  std::mutex mutex;  // guards the two flags below
  bool closed = false;
  bool receiveLoopStarted = false;

  support::Executor strand() { return ws->socket().get_executor(); }
  void post(std::function<void()> f) { boost::asio::post(strand(), std::move(f)); }

  // Strand only: closes the TCP connection and fails what waits to be written.
  void drop() {
    if (!dropped) {
      dropped = true;
      boost::system::error_code ignored;
      ws->socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
      ws->closeSocket();
    }
    // The queue is emptied before the senders are told. A write under way still has its entry
    // here, so its sender fails now, and the write finds an empty queue when it returns.
    auto pending = std::move(writes);
    writes.clear();
    for (auto& write : pending) {
      write.done->claim(std::make_exception_ptr(support::Error(LanSocketError::closed)));
      write.done->deliver();
    }
  }

  // Strand only: one read at a time until the connection ends.
  void receive() {
    support::spawn(strand(), [self = shared_from_this()]() -> support::Task<void> {
      while (!self->dropped) {
        const ErrorCode error = co_await self->ws->read();
        if (error) {
          self->continuation.finish();
          self->drop();
          co_return;
        }
        const support::ByteView message = self->ws->message();
        if (!self->ws->gotText() && !message.empty()) {
          self->continuation.yield(support::Bytes(message.begin(), message.end()));
        }
      }
      self->continuation.finish();
    });
  }

  // Strand only.
  void writeNext() {
    if (writing || writes.empty()) return;
    if (dropped) {
      drop();
      return;
    }
    writing = true;
    support::spawn(strand(), [self = shared_from_this()]() -> support::Task<void> {
      // The bytes move into this coroutine, so drop() can clear the queue while the write still
      // reads them. The entry itself stays at the front with its completion.
      const support::Bytes message = std::move(self->writes.front().message);
      const ErrorCode error = co_await self->ws->write(message, false);
      self->writing = false;
      // drop() ran during the write and has already failed this entry, so there is nothing left to
      // pop.
      if (self->writes.empty()) co_return;
      auto write = std::move(self->writes.front());
      self->writes.pop_front();
      // With A, B and C queued and A failing, A is failed here and drop() fails B and C.
      if (error) {
        write.done->claim(std::make_exception_ptr(support::Error(LanSocketError::closed)));
        write.done->deliver();
        self->drop();
        co_return;
      }
      write.done->claim(true);
      write.done->deliver();
      self->writeNext();
    });
  }
};

namespace lan_detail {
std::shared_ptr<NWConnectionLanSocket> makeLanSocket(std::shared_ptr<WebSocketStream> stream) {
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
    // Two loops would put two reads on one stream at once, so the first caller takes the flag and
    // later ones return.
    std::lock_guard lock(connection_->mutex);
    if (connection_->receiveLoopStarted) return;
    connection_->receiveLoopStarted = true;
  }
  connection_->post([connection = connection_] { connection->receive(); });
}

support::AsyncStream<support::Bytes>& NWConnectionLanSocket::incoming() {
  startReceiveLoopIfNeeded();
  return incoming_;
}

// A plain function, not a coroutine, so the shared pointer is taken during the call and not when
// the task first runs.
support::Task<void> NWConnectionLanSocket::send(support::Bytes message) {
  return sendKept(shared_from_this(), std::move(message));
}

support::Task<void> NWConnectionLanSocket::sendKept(std::shared_ptr<NWConnectionLanSocket> self,
                                                    support::Bytes message) {
  auto done = std::make_shared<net::CallbackCompletion<bool>>();
  self->connection_->post([connection = self->connection_, done, message = std::move(message)]() mutable {
    // A message queued after drop() could be mistaken for the entry of a write still under way, so
    // it is refused before it reaches the queue.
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
  // The reader's stream ends here, while the TCP connection is closed later on the strand; the
  // task does not wait for that.
  connection_->continuation.finish();
  connection_->post([connection = connection_] { connection->drop(); });
  co_return;
}

}  // namespace varn::connector
