#pragma once
// One bidirectional QUIC stream for coroutines.
//
// `Stream` wraps a QuicStream for tasks that run on the endpoint's executor
// (QuicEndpoint::executor()). Its waits are cancellation-safe: bytes that the
// QUIC layer handed over stay buffered here when the task that asked for them
// was cancelled, so the next read gets them, and a cancelled write still
// completes in QUIC (the caller decides whether to reset the stream).
//
// Reads take bytes from one buffer in order, whichever task asks; reads that
// must not interleave (one frame after another) are serialised by their
// caller.
//
// Threading: every member must be called on the endpoint's executor. Dropping
// the last reference drops the QuicStream (see quic_stream.h: an open sending
// side is finished, an unfinished receiving side stopped with code 0).

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <variant>

#include "peer-transport/quic_stream.h"
#include "peer-transport/wakeup.h"
#include "support/bytes.h"
#include "support/task.h"

namespace varn::peer_transport {

// How a read of an exact number of bytes ended.
struct ExactRead {
  support::Bytes bytes;  // the bytes read (all of them when `complete`)
  bool complete = false;
  // When not complete: the clean end of the peer's side, or the error.
  std::optional<StreamError> error;  // no value: the stream ended cleanly
};

// A write queued on a stream when made, awaited later: done() returns once
// QUIC has taken the bytes (or says why it never will).
class PendingWrite {
 public:
  // `final`: the bytes end the sending side, and leave at once.
  PendingWrite(QuicStream& stream, support::Bytes bytes, bool final = false);
  support::Task<std::optional<StreamError>> done();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

class Stream : public std::enable_shared_from_this<Stream> {
 public:
  // `buffered`: bytes already read from `quic`, handed out first.
  static std::shared_ptr<Stream> make(std::shared_ptr<QuicStream> quic, support::Bytes buffered = {});
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  QuicStream& quic() { return *quic_; }
  std::int64_t id() const { return quic_->id(); }

  // Queues `bytes` and returns once QUIC has taken them (or why it never will).
  support::Task<std::optional<StreamError>> write(support::Bytes bytes);
  void finish() { quic_->finish(); }
  void reset(std::uint64_t code) { quic_->reset(code); }
  void stopSending(std::uint64_t code);

  // At most `maxBytes` (at least 1) bytes once some are there, the end, or the
  // receiving side's error.
  support::Task<StreamRead> readSome(std::size_t maxBytes);
  // Exactly `length` bytes, or what came before the end or the error.
  support::Task<ExactRead> readExact(std::size_t length);
  // Reads and drops `length` bytes; false when the stream ended or failed first.
  support::Task<bool> skip(std::uint64_t length);

  // How the sending side ended: no value cleanly (finished, every byte
  // acknowledged), else what ended it. Waits until it has ended.
  support::Task<std::optional<StreamError>> sendEnded();
  // Starts watching the sending side's end (sendEnded() does so too).
  void watchSendEnd();
  // How the sending side ended, once it has (and is watched).
  std::optional<std::optional<StreamError>> sendOutcome() const { return sendEnd_; }
  // True once the peer has asked this side to stop sending.
  bool stoppedByPeer() const;

 private:
  Stream(std::shared_ptr<QuicStream> quic, support::Bytes buffered);
  // Asks QUIC for the next bytes (or the end); they arrive on a later turn.
  void fill();
  // Takes what QUIC already holds now, as fill() would on a later turn: a
  // reader whose bytes are there goes on without waiting for a turn (a bulk
  // transfer's next bytes usually are). False when QUIC holds nothing yet or
  // a read is already outstanding.
  bool fillNow();
  void keep(StreamRead result);
  std::size_t take(std::size_t maxBytes, support::Bytes& out);

  std::shared_ptr<QuicStream> quic_;
  Wakeup wakeup_;  // moved on by every arrival, end and send end
  std::deque<support::Bytes> chunks_;
  std::size_t frontOffset_ = 0;
  std::size_t buffered_ = 0;
  bool reading_ = false;                 // a QUIC read is outstanding
  std::optional<StreamRead> terminal_;   // StreamEnd or StreamError, after the buffered bytes
  bool watchingSend_ = false;
  std::optional<std::optional<StreamError>> sendEnd_;
};

}  // namespace varn::peer_transport
