#pragma once
// A device's WebSocket connection to the LAN relay as a `LanSocket`: one
// binary message per relay frame, no TLS (the wire devices speak; frames are
// sealed end to end).
//
// Receiving: one read at a time, started by `startReceiveLoopIfNeeded` (the
// server calls it at once, so frames that arrive before the hub reads wait in
// the stream) or by the first `incoming()`. Non-empty binary messages are
// delivered; empty ones, text and control messages are skipped (pings are
// answered by the WebSocket layer); a read error or a close message ends the
// stream and drops the connection. Messages larger than 32 MiB fail the read.
//
// Sending: writes go out one at a time in call order; a failed write drops the
// connection and throws `LanSocketError::closed` (the transport's error is
// not passed on), as does every later send.
//
// `close`: the first call ends the stream and drops the connection.
// Destroying the object does the same. Made by the LAN relay server only
// (its internal header). Thread-safety: every member from any thread; the
// connection lives on a strand of its own.

#include <memory>

#include "connector/lan/lan_socket.h"

namespace varn::connector {

class NWConnectionLanSocket final : public LanSocket, public std::enable_shared_from_this<NWConnectionLanSocket> {
 public:
  struct Connection;

  NWConnectionLanSocket(std::shared_ptr<Connection> connection, support::AsyncStream<support::Bytes> incoming);
  ~NWConnectionLanSocket() override;

  support::Task<void> send(support::Bytes message) override;
  support::AsyncStream<support::Bytes>& incoming() override;
  support::Task<void> close() override;

  void startReceiveLoopIfNeeded();

 private:
  static support::Task<void> sendKept(std::shared_ptr<NWConnectionLanSocket> self, support::Bytes message);

  std::shared_ptr<Connection> connection_;
  support::AsyncStream<support::Bytes> incoming_;
};

}  // namespace varn::connector
