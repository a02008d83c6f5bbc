/*
 * Carries bytes over one Unix socket through an Impl that the public object shares with the work
 * it queues. connect, send and next run as coroutines on the strand of that Impl, which is where
 * the socket is touched. close sets an atomic flag at once on the caller's thread and posts the
 * socket's close to the strand. Reads and writes that are then aborted look at the flag to tell a
 * close from a cancelled task.
 */
#include "bridges/happy/agent-socket/agent_socket_connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <cerrno>

#include "bridges/happy/agent-socket/agent_bridge_error.h"
#include "support/actor.h"

namespace varn::happy {

namespace asio = boost::asio;
using asio::local::stream_protocol;
using support::Task;

// Every operation on the socket runs on the actor's strand; `closed` and the
// time of the last byte are atomics, read from any thread.
struct AgentSocketConnection::Impl : support::Actor, std::enable_shared_from_this<Impl> {
  Impl(const support::Executor& executor, std::shared_ptr<support::Clock> clock)
      : support::Actor(executor), clock(std::move(clock)), socket(strand()) {
    lastByteNs.store(nowNs());
  }

  std::int64_t nowNs() const { return clock->monotonicNow().time_since_epoch().count(); }

  // May run twice, as after close() and a failing read; the second run has nothing left to close
  // and its error is ignored.
  void closeOnStrand() {
    closed.store(true);
    boost::system::error_code ignored;
    socket.close(ignored);
  }

  Task<void> connect(std::string path) {
    return onStrand([this, path = std::move(path)]() -> Task<void> {
      boost::system::error_code ec;
      socket.open(stream_protocol(), ec);
      if (ec) throw AgentBridgeError::unreachable("socket() failed");
      // Checked before the endpoint is built, whose constructor throws Asio's own error for a path
      // that is too long. 107 bytes pass, 108 do not.
      if (path.size() > kMaxSocketPathBytes || path.find('\0') != std::string::npos) {
        closeOnStrand();
        throw AgentBridgeError::malformed("socket path too long");
      }
      auto [connectError] =
          co_await socket.async_connect(stream_protocol::endpoint(path), asio::as_tuple(asio::use_awaitable));
      if (connectError) {
        closeOnStrand();
        // The AgentSocketConnection does not exist yet, so no close() can have caused the abort;
        // it is a cancellation.
        if (connectError == asio::error::operation_aborted) support::throwCancellation();
        throw AgentBridgeError::unreachable("connect errno " + std::to_string(connectError.value()));
      }
      // Restarts the silence count, so the time spent connecting is not part of it.
      lastByteNs.store(nowNs());
    });
  }

  Task<void> send(support::Bytes bytes) {
    return onStrand([this, bytes = std::move(bytes)]() -> Task<void> {
      if (bytes.empty()) co_return;
      // Gives the same form of error as a write to a closed descriptor.
      if (closed.load()) throw AgentBridgeError::unreachable("write errno " + std::to_string(EBADF));
      auto [ec, written] = co_await asio::async_write(socket, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
      if (!ec) co_return;
      if (ec == asio::error::operation_aborted && !closed.load()) support::throwCancellation();
      throw AgentBridgeError::unreachable("write errno " + std::to_string(ec.value()));
    });
  }

  Task<std::optional<support::Bytes>> next() {
    return onStrand([this]() -> Task<std::optional<support::Bytes>> {
      if (closed.load()) co_return std::nullopt;
      support::Bytes buffer(kReadChunkBytes);
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
      // Bytes are looked at before the error, so what arrived is handed over first and a lasting
      // error shows up on a later call.
      if (n > 0) {
        buffer.resize(n);
        lastByteNs.store(nowNs());
        co_return buffer;
      }
      if (ec == asio::error::operation_aborted && !closed.load()) support::throwCancellation();
      // The daemon closed its end, we closed ours, or the read failed.
      closeOnStrand();
      co_return std::nullopt;
    });
  }

  std::shared_ptr<support::Clock> clock;
  stream_protocol::socket socket;  // strand only
  std::atomic<bool> closed{false};
  std::atomic<std::int64_t> lastByteNs{0};
};

Task<std::shared_ptr<AgentSocketConnection>> AgentSocketConnection::connect(support::Executor executor,
                                                                           std::string path,
                                                                           std::shared_ptr<support::Clock> clock) {
  auto impl = std::make_shared<Impl>(executor, std::move(clock));
  co_await impl->connect(std::move(path));
  co_return std::make_shared<AgentSocketConnection>(std::move(impl));
}

AgentSocketConnection::AgentSocketConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

AgentSocketConnection::~AgentSocketConnection() { close(); }

Task<void> AgentSocketConnection::send(support::Bytes bytes) { return impl_->send(std::move(bytes)); }

Task<std::optional<support::Bytes>> AgentSocketConnection::next() { return impl_->next(); }

void AgentSocketConnection::close() {
  // exchange lets the first caller alone post the close. The lambda holds impl_, since the
  // destructor calls close() too and the socket must outlive the wrapper until the strand gets to
  // it.
  if (impl_->closed.exchange(true)) return;
  boost::asio::post(impl_->strand(), [impl = impl_] { impl->closeOnStrand(); });
}

bool AgentSocketConnection::isClosed() const { return impl_->closed.load(); }

// nowNs and lastByteNs are nanoseconds of the monotonic clock: 61,000,000,000 apart gives 61.0.
double AgentSocketConnection::secondsSinceLastByte() const {
  return static_cast<double>(impl_->nowNs() - impl_->lastByteNs.load()) / 1e9;
}

}  // namespace varn::happy
