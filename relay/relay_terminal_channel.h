#pragma once
// The terminal channel: terminal requests from paired devices and the Mac's
// replies, through the relay over WebSocket, every frame sealed with the
// terminal cipher (relay/relay_ciphers.h).
//
// The Mac holds one socket, wss://<relay>/terminal/v1/<connector>/kiv; the
// relay multiplexes every device's terminal over it: it announces terminals
// with JSON text notices ({"event":"open","id":...,"device":...,"fingerprint":...}
// and {"event":"close","id":...}), and every binary message carries the
// terminal id (36 characters of UUID text, lower case when the Mac sends) in
// front of one sealed frame. The Mac refuses or ends a terminal with the text
// "close:<id>". A device opens one socket per terminal,
// wss://<relay>/terminal/v1/<connector>/device/<device>/<terminal>, with
// "X-Varn-Device-Key" carrying its fingerprint; its messages are bare sealed
// frames. Sealed frames hold 29 to 262,144 bytes; sockets accept messages of
// at most 262,180 bytes; every opening request carries
// "Authorization: Bearer <token>" and may take 60 seconds.
//
// Frame ordinals: requests are sealed (`request`) and opened with the number
// of request frames of the terminal before them; reply parts (`response`)
// with the number of reply parts sealed before them across all replies. A
// reply of up to 1,048,576 bytes travels as `replyParts` (one frame each;
// relay/relay_terminal_replies.h), reassembled by a `ReplyAssembler`.
//
// Opening returns at once; a refused handshake shows up as the error of the
// socket's first receive, send or ping. The operations never close a socket
// when they fail, except `keepAlive` (a missing pong, or cancellation during a
// ping) and `withDeadline`; `close()` (and dropping the last reference) closes
// with 1001. Failures: RelayError (invalidConfiguration, invalidResponse),
// the JSON decoder's error for a text notice that is no notice, the
// WebSocket's errors (net::URLTransportError) unchanged.
//
// Thread-safety: `send`, `reject`, `close` and pings may come from any task
// while one task reads.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "relay/relay_ciphers.h"
#include "relay/relay_sessions.h"
#include "relay/relay_terminal_replies.h"
#include "support/bytes.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::net {
class WebSocketConnection;
}

namespace varn::relay {

class RelayTerminalChannel {
 public:
  using Cipher = RelayTerminalCipher;
  using ReplyAssembler = RelayTerminalReplyAssembler;

  static constexpr std::int64_t maximumFrameBytes = 262'144;
  static constexpr std::int64_t maximumRequestBytes = 16'384;
  static constexpr std::int64_t maximumReplyBytes = 1'048'576;
  static constexpr std::int64_t partBytes = 65'536;
  static constexpr std::size_t routeBytes = 36;
  static constexpr std::size_t maxIncomingMessageBytes = 262'180;
  static constexpr support::Duration pongDeadline = std::chrono::seconds(7);
  static constexpr support::Duration pingPause = std::chrono::seconds(15);

  struct EventOpen {
    support::Uuid id;
    std::string device;
    std::string fingerprint;
    friend bool operator==(const EventOpen&, const EventOpen&) = default;
  };
  struct EventClose {
    support::Uuid id;
    friend bool operator==(const EventClose&, const EventClose&) = default;
  };
  struct EventFrame {
    support::Uuid id;
    support::Bytes ciphertext;  // still sealed
    friend bool operator==(const EventFrame&, const EventFrame&) = default;
  };
  using Event = std::variant<EventOpen, EventClose, EventFrame>;

  class Socket;

  // `invalidConfiguration` for an origin the HTTPS origin rule refuses or a
  // connector id that is no segment.
  RelayTerminalChannel(std::shared_ptr<RelaySessions> sessions, std::string_view origin, std::string connector);

  // The Mac's socket, started.
  std::shared_ptr<Socket> openKiv(std::string token) const;
  // A device's socket for terminal `id`, started; `invalidConfiguration` for
  // a device id that is no segment.
  std::shared_ptr<Socket> openDevice(std::string device, std::string fingerprint, const support::Uuid& id,
                                     std::string token) const;

  static std::vector<support::Bytes> replyParts(support::ByteView reply) { return terminalReplyParts(reply); }

  // One message the relay sends on the Mac's socket: a binary one is the
  // route (36 characters of UUID text, either case) and the sealed frame
  // after it, a text one a notice. `invalidResponse` for a binary message of
  // 36 bytes or fewer, a route that is no UUID, or a notice that is neither a
  // close nor an open with device and fingerprint; the JSON decoder's error
  // for a text that is no notice.
  static Event decodeKivMessage(support::ByteView data, bool text);

  const std::string& endpoint() const { return endpoint_; }

 private:
  std::shared_ptr<Socket> open(std::string url, std::vector<std::pair<std::string, std::string>> headers) const;

  std::shared_ptr<RelaySessions> sessions_;
  std::string endpoint_;
};

// One WebSocket of the terminal channel; shared, never copied.
class RelayTerminalChannel::Socket {
 public:
  // Starts a ping; the callback gets no error for the pong, else the error.
  using StartPing = std::function<void(std::function<void(std::exception_ptr)>)>;
  using Work = std::function<support::Task<void>()>;

  Socket(std::shared_ptr<net::WebSocketConnection> connection, std::shared_ptr<support::Clock> clock);
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Sends one sealed frame (29 to 262,144 bytes, else `invalidResponse`),
  // routed (the Mac) or bare (a device).
  support::Task<void> send(support::Bytes frame, std::optional<support::Uuid> route);
  // Refuses or ends a terminal: "close:<id>".
  support::Task<void> reject(support::Uuid id);
  // The Mac side's next event.
  support::Task<Event> nextKivEvent();
  // A device's next sealed frame.
  support::Task<support::Bytes> receive();
  // Closes with 1001; idempotent.
  void close();

  // Pings, waits at most 7 seconds for the pong, pauses 15 seconds, again.
  // Returns when it finds its task cancelled before a ping; a missing pong
  // closes the socket and ends it with `deadlineExceeded`; cancelling during
  // a ping closes the socket; a ping's error passes through.
  support::Task<void> keepAlive();
  // Races `work` against `duration`: past it the socket is closed and the
  // call ends with `deadlineExceeded`; cancelling the caller closes the
  // socket. Returns once the work has ended.
  support::Task<void> withDeadline(support::Duration duration, Work work);
  // Turns a ping's completion callback into a suspension; the first outcome
  // wins (a pong after the deadline or a cancellation changes nothing).
  static support::Task<void> awaitPing(StartPing start);

 private:
  std::shared_ptr<net::WebSocketConnection> connection_;
  std::shared_ptr<support::Clock> clock_;
};

}  // namespace varn::relay
