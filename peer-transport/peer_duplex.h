#pragma once
// A duplex exchange: framed byte messages in both directions over one stream
// (WIRE_FORMAT.md: a 4-byte big-endian length, at most 65,536, then the
// payload). Both ends hold one: the client from PeerConnection::duplex, the
// server as the stream of its DuplexHandler.
//
// Every send and next runs under a guard: a cancel() (or close()) wins over
// it, a deadline bounds it, and any failure closes the whole duplex (the
// sending side is reset and the receiving side stopped, both with code 1),
// except a send refused for its size. finishSending() ends this side's
// direction cleanly after the last frame.
//
// A send that its caller abandons before QUIC has taken the whole frame resets
// the sending side (code 1) instead of leaving a cut frame on the stream;
// later sends fail with Connection. Incoming frames are read one ahead, so an
// abandoned next loses nothing.
//
// Threading: every member may be called from any thread, also concurrently;
// the asynchronous ones run on the endpoint's strand (the caller resumes on
// its own executor). One send and one next run at once; further ones wait
// their turn, so frames never interleave.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "peer-transport/async_mutex.h"
#include "peer-transport/stream.h"
#include "peer-transport/wakeup.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::peer_transport {

class DeadlineQueue;

template <class Item>
class Prefetcher;

// The application error code of a duplex torn down (reset and stop-sending).
inline constexpr std::uint64_t kDuplexCloseCode = 1;

// A time limit in milliseconds as a duration, held at about 285 years.
support::Duration durationOfMilliseconds(std::uint64_t milliseconds);

class PeerDuplex : public std::enable_shared_from_this<PeerDuplex> {
 public:
  // Wraps the rest of `stream` (after the duplex request). `executor` is the
  // stream's endpoint strand.
  static std::shared_ptr<PeerDuplex> make(std::shared_ptr<Stream> stream, support::Executor executor,
                                          std::shared_ptr<support::Clock> clock);
  ~PeerDuplex();
  PeerDuplex(const PeerDuplex&) = delete;
  PeerDuplex& operator=(const PeerDuplex&) = delete;

  // Sends one frame. Throws support::Error(TransportError::Response) for more
  // than kMaxDuplexPayloadBytes (the duplex stays open), Deadline,
  // Connection (cancelled, closed, sending side finished, write failed).
  support::Task<void> send(support::Bytes bytes, std::uint64_t timeoutMs);
  // The next frame; no value once the peer finished its side after whole
  // frames (and on every call after). Throws Deadline, Connection (cancelled,
  // closed, the stream failed before a frame), Response (the stream ended or
  // failed inside a frame, or a length above the limit).
  support::Task<std::optional<support::Bytes>> next(std::uint64_t timeoutMs);
  // Ends this side's direction cleanly; no effect once it has ended. Throws
  // Connection when the stream refuses (the peer stopped it).
  support::Task<void> finishSending();
  // Cancels, then resets the sending side and stops the receiving side (code
  // 1) when they are still held. Never fails.
  support::Task<void> close();
  // Makes every waiting and later send and next fail with Connection (which
  // then closes the duplex). Returns at once; never fails.
  void cancel();

  const support::Executor& executor() const { return executor_; }
  bool isCancelled() const { return closed_.isSet(); }

 public:
  struct Item;  // an incoming frame or how the receiving side ended
  struct Guard;  // a send or next under way

 private:
  PeerDuplex(std::shared_ptr<Stream> stream, support::Executor executor, std::shared_ptr<support::Clock> clock);
  support::Task<void> closeOnStrand();
  support::Task<void> sendOnStrand(support::Bytes payload, std::uint64_t timeoutMs);
  support::Task<std::optional<support::Bytes>> nextOnStrand(std::uint64_t timeoutMs);
  // A send or next starting and ending; strand only.
  std::shared_ptr<Guard> startStep();
  void endStep(const std::shared_ptr<Guard>& guard);
  struct StepScope {
    PeerDuplex& duplex;
    std::shared_ptr<Guard> guard;
    ~StepScope();
  };

  const support::Executor executor_;
  const std::shared_ptr<support::Clock> clock_;
  const std::shared_ptr<DeadlineQueue> deadlines_;  // the connection's
  Flag closed_;
  // Strand only.
  AsyncMutex senderLock_;
  AsyncMutex receiverLock_;
  std::shared_ptr<Stream> sender_;  // while the sending side is held
  std::shared_ptr<Stream> receiving_;  // while the receiving side is held
  std::unique_ptr<Prefetcher<std::shared_ptr<Item>>> receiver_;
  std::vector<std::shared_ptr<Guard>> guards_;  // the sends and nexts under way, which cancel() stops
};

}  // namespace varn::peer_transport
