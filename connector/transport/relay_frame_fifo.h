#pragma once
// The queue of received relay frames inside one WebSocket relay leg: the
// receive path pushes decoded frames, the leg's consumers take them out in
// arrival order, and the leg's tear-down retires it, which ends every
// consumer. A producer never waits.
//
// Bound: the queue itself refuses nothing, but it counts the bytes it holds
// (payload plus the 22 header bytes of each frame). A `push` that leaves more
// than `pauseBytes` queued answers false: the receive path must not issue its
// next receive then, and does so when the callback set by `setOnBelowBound`
// runs (once, from the `next` that brings the queue back within the bound, or
// from `retire`). So a device that floods the leg faster than the engine
// drains it fills the socket's buffers, not the connector's memory.
//
// Consumers: any number of tasks may wait in `next`; a pushed frame goes to
// the one that waited longest. A consumer cancelled while it waits leaves the
// queue (its `next` throws the cancellation error); no frame is lost to it.
//
// Thread-safety: every member may be called from any thread. One mutex guards
// the lists, held only for list operations; waiters are resumed (by posting to
// their executors) and the callback is called after it is released.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "connector/transport/relay_transport.h"

namespace varn::connector {

class RelayFrameFIFO {
 public:
  // The largest message the receive path reads: a frame of 32 MiB of payload
  // and its header.
  static constexpr std::size_t maxMessageBytes = 33'554'432 + 22;
  // Above this many queued bytes the receive path stops re-arming.
  static constexpr std::size_t pauseBytes = 2 * maxMessageBytes;

  RelayFrameFIFO();
  // Resumes any remaining waiter with the end of the stream.
  ~RelayFrameFIFO();
  RelayFrameFIFO(const RelayFrameFIFO&) = delete;
  RelayFrameFIFO& operator=(const RelayFrameFIFO&) = delete;

  // Hands the frame to the longest-waiting consumer or queues it; dropped
  // after `retire`. False when more than `pauseBytes` are now queued.
  bool push(pairing::RelayFrameHeader header, support::Bytes payload);

  // The oldest frame, or no value once the queue is retired and empty.
  support::Task<std::optional<RelayLegFrame>> next();

  // Ends the queue: queued frames are discarded, waiting consumers get the end.
  void retire();

  // Called once each time the queue drains back to `pauseBytes` or less after
  // a `push` answered false, and at `retire` while paused; never under the lock.
  void setOnBelowBound(std::function<void()> resume);

  std::size_t queuedBytes() const;
  std::size_t queuedCount() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace varn::connector
