#pragma once
// One QUIC connection for coroutines.
//
// `Connection` wraps a QuicConnection for tasks that run on the endpoint's
// executor: waiting for the handshake and for the end, opening and accepting
// streams. Any number of tasks may wait on one connection; their waits are
// cancellation-safe (a stream accepted by nobody stays queued here).
//
// Threading: `executor()`, `stableId()`, `closeSoon()` and `closeInfoSnapshot()`
// may be called from any thread; everything else on the executor. The
// QuicConnection is closed (code 0) when the last reference to this goes.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "peer-transport/quic_connection.h"
#include "peer-transport/stream.h"
#include "peer-transport/wakeup.h"
#include "support/task.h"

namespace varn::peer_transport {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // `executor` is the strand of the endpoint that owns `quic`.
  static std::shared_ptr<Connection> make(std::shared_ptr<QuicConnection> quic, support::Executor executor);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const support::Executor& executor() const { return executor_; }
  std::uint64_t stableId() const { return stableId_; }
  QuicConnection& quic() { return *quic_; }

  bool established() const { return quic_->established(); }
  std::optional<EndpointId> remoteId() const { return quic_->remoteId(); }
  std::optional<CloseInfo> closeInfo() const { return quic_->closeInfo(); }
  // The same, readable from any thread (it trails the executor's view).
  std::optional<CloseInfo> closeInfoSnapshot() const;
  PathInfo path() const { return quic_->path(); }
  ConnectionStats stats() const { return quic_->stats(); }

  // True once the handshake has completed, false when the connection ended
  // first.
  support::Task<bool> waitEstablished();
  // Why the connection ended, once it has.
  support::Task<CloseInfo> waitClosed();

  // Path validations that have ended so far, and the last one's outcome.
  std::uint64_t pathEvents() const { return pathEvents_; }
  std::optional<PathEvent> lastPathEvent() const { return lastPathEvent_; }
  // Returns once more than `seen` path validations have ended, or the
  // connection has.
  support::Task<void> waitPathEvent(std::uint64_t seen);

  // A new bidirectional stream (waits for the peer's stream limit). Throws
  // support::Error(QuicError::connectionClosed) when the connection ends first.
  support::Task<std::shared_ptr<Stream>> open();
  // The next stream the peer opened; no value once the connection has ended.
  support::Task<std::shared_ptr<Stream>> accept();

  void close(std::uint64_t code, std::string_view reason) { quic_->close(code, reason); }
  // Closes from any thread, without waiting.
  void closeSoon(std::uint64_t code, std::string reason);

 private:
  Connection(std::shared_ptr<QuicConnection> quic, support::Executor executor);
  void watch();

  std::shared_ptr<QuicConnection> quic_;
  const support::Executor executor_;
  const std::uint64_t stableId_;
  Wakeup wakeup_;  // moved on by the handshake, the end and each incoming stream
  bool accepting_ = false;
  std::uint64_t pathEvents_ = 0;
  std::optional<PathEvent> lastPathEvent_;
  std::deque<std::shared_ptr<QuicStream>> incoming_;

  mutable std::mutex mutex_;  // guards closedSnapshot_
  std::optional<CloseInfo> closedSnapshot_;
};

}  // namespace varn::peer_transport
