#pragma once
// One bidirectional QUIC stream.
//
// A stream carries bytes both ways, each direction ending on its own: cleanly
// with finish() (the peer reads the end after the last byte), or abruptly with
// reset(code) on the sending side and stopSending(code) on the receiving side
// (the peer's pending work on that direction fails with the code).
//
// Flow control is real: received bytes are credited back to the peer only as
// read() hands them out, so a reader that stops reading stops the writer, and
// write() completes only once QUIC has taken the bytes within the credit the
// peer gave. A stream buffers at most the credit it gave, never more.
//
// Threading and lifetime: every member must be called on the endpoint's
// executor (QuicEndpoint::post), and every handler runs there, never inside
// the call that registered it. A handle keeps its connection open. When the
// last handle goes (from any thread), a sending side still open is finished
// and a receiving side not yet at its end is stopped with code 0.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "peer-transport/quic_error.h"

namespace varn::peer_transport {

class QuicConnection;
struct StreamCore;

struct StreamData {
  std::vector<std::uint8_t> bytes;  // never empty
  friend bool operator==(const StreamData&, const StreamData&) = default;
};
// The peer finished its side and every byte has been read.
struct StreamEnd {
  friend bool operator==(const StreamEnd&, const StreamEnd&) = default;
};
using StreamRead = std::variant<StreamData, StreamEnd, StreamError>;

using ReadHandler = std::function<void(StreamRead)>;
// No value once QUIC has taken every byte of the write; else why it never will.
using WriteHandler = std::function<void(std::optional<StreamError>)>;
// No value when the sending side ended cleanly (finished, and the peer has
// acknowledged every byte); else what ended it.
using SendEndHandler = std::function<void(std::optional<StreamError>)>;

class QuicStream {
 public:
  ~QuicStream();
  QuicStream(const QuicStream&) = delete;
  QuicStream& operator=(const QuicStream&) = delete;

  std::int64_t id() const;
  bool locallyInitiated() const;
  const std::shared_ptr<QuicConnection>& connection() const { return connection_; }

  // Queues `bytes` after everything written before. Fails (through `done`)
  // with `finished` after finish(), with the reset or stop that ended the
  // sending side, or with `connectionClosed`.
  void write(std::vector<std::uint8_t> bytes, WriteHandler done = {});
  // write(bytes, done), finish() and flush() in one: the bytes and the end
  // of the sending side leave in this call, together where they fit.
  void writeFinal(std::vector<std::uint8_t> bytes, WriteHandler done = {});
  // Ends the sending side cleanly after the bytes already written; repeated
  // calls and calls after a reset do nothing.
  void finish();
  // Abandons the sending side: RESET_STREAM with `code`. Bytes not yet taken
  // by QUIC are dropped and their writes fail with `locallyReset`.
  void reset(std::uint64_t code);
  // Hands what is queued to QUIC now rather than in a later turn (writes and
  // finish otherwise wait for one, so that several leave together).
  void flush();

  // Hands out at most `maxBytes` (at least 1) bytes once some are there, the
  // end, or why the receiving side failed. Reads are served in call order.
  // Bytes that arrived before the connection ended can still be read.
  void read(std::size_t maxBytes, ReadHandler handler);
  // The same at once: what read() would hand out now, or no value when it
  // would wait (nothing there yet, or reads already waiting).
  std::optional<StreamRead> readNow(std::size_t maxBytes);
  // Asks the peer to stop sending: STOP_SENDING with `code`. Unread bytes are
  // dropped and reads fail with `locallyStopped`. No effect after the end.
  void stopSending(std::uint64_t code);

  // Called once when the sending side has ended, however it ended (at once if
  // it already has). Notably the only notice of a peer's STOP_SENDING when
  // nothing is being written. Replaces an earlier handler.
  void onSendEnded(SendEndHandler handler);

 private:
  friend class ConnectionCore;
  QuicStream(std::shared_ptr<StreamCore> core, std::shared_ptr<QuicConnection> connection);

  std::shared_ptr<StreamCore> core_;
  std::shared_ptr<QuicConnection> connection_;
};

}  // namespace varn::peer_transport
