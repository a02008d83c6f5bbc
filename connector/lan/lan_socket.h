#pragma once
// One device's connection to the LAN relay, as the hub sees it: whole
// messages (each one relay frame, opaque here) in and out. Sockets are shared
// objects told apart by identity; the hub decodes and encodes the frames.
//
// Contract: `send` returns once the message was handed to the transport and
// throws `LanSocketError::closed` when the socket is closed or the write
// failed, and keeps the socket alive from the call until it ends (a caller
// may let go of the socket once it holds the task); `incoming()` is the
// socket's one stream of received messages (one consumer, unbounded), which
// ends when the socket ends; `close` shuts the socket, never throws, and only
// its first call has an effect.
//
// `InMemoryLanSocket`s come in connected pairs (`LanSocketPair::make`) for
// tests and benchmarks: what one sends the other receives; closing either
// closes both. The network socket is `NWConnectionLanSocket`
// (nw_connection_lan_socket.h). Thread-safety: every member may be called
// from any thread.

#include <memory>
#include <mutex>
#include <utility>

#include "support/async_stream.h"
#include "support/bytes.h"
#include "support/enum_names.h"
#include "support/task.h"

namespace varn::connector {

VARN_ENUM(LanSocketError, closed)

class LanSocket {
 public:
  virtual ~LanSocket() = default;
  virtual support::Task<void> send(support::Bytes message) = 0;
  virtual support::AsyncStream<support::Bytes>& incoming() = 0;
  virtual support::Task<void> close() = 0;
};

class InMemoryLanSocket final : public LanSocket, public std::enable_shared_from_this<InMemoryLanSocket> {
 public:
  // The flag both sockets of a pair share.
  struct Closed {
    std::mutex mutex;
    bool closed = false;  // guarded by mutex
  };

  InMemoryLanSocket(support::AsyncStream<support::Bytes> incoming, support::StreamContinuation<support::Bytes> receive,
                    support::StreamContinuation<support::Bytes> peer, std::shared_ptr<Closed> closed);

  support::Task<void> send(support::Bytes message) override;
  support::AsyncStream<support::Bytes>& incoming() override { return incoming_; }
  support::Task<void> close() override;

  // The synchronous half of `close`, for owners outside a task.
  void closeNow();

 private:
  static support::Task<void> sendKept(std::shared_ptr<InMemoryLanSocket> self, support::Bytes message);

  support::AsyncStream<support::Bytes> incoming_;
  support::StreamContinuation<support::Bytes> receive_;
  support::StreamContinuation<support::Bytes> peer_;
  std::shared_ptr<Closed> closed_;
};

namespace LanSocketPair {
std::pair<std::shared_ptr<InMemoryLanSocket>, std::shared_ptr<InMemoryLanSocket>> make();
}  // namespace LanSocketPair

}  // namespace varn::connector
