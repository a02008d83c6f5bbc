#pragma once
// The host's handle on one open, authenticated connection to a peer, and the
// receiving end of a subscription made over it.
//
// Every exchange uses a new stream of the connection: a request with one
// reply, a subscription (a request, then replies until the server finishes),
// or a duplex exchange (peer_duplex.h). Deadlines bound only the opening of an
// exchange; a subscription's next() waits as long as the stream stays open.
//
// Threading: every member may be called from any thread, also concurrently;
// the asynchronous ones run on the endpoint's strand. Copies of the
// underlying connection are shared: closing one closes it for every holder.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "peer-transport/connection.h"
#include "peer-transport/peer_duplex.h"
#include "peer-transport/peer_types.h"
#include "peer-transport/async_mutex.h"
#include "support/task.h"

namespace varn::support {
class Clock;
}

namespace varn::peer_transport {

// The close of a connection the host retired.
inline constexpr std::string_view kConnectionRetiredReason = "peer connection retired";

class PeerSubscription;
struct ReplyItem;

class PeerConnection {
 public:
  PeerConnection(std::shared_ptr<Connection> connection, std::shared_ptr<support::Clock> clock);

  // One request, one reply (connectionMs 0). Throws support::Error with
  // TransportError::Deadline, or what `call` throws (rpc.h).
  support::Task<TransportReply> request(support::Bytes request, std::uint64_t timeoutMs);
  // Opens a subscription: writes the request, does not wait for a reply.
  // Throws Deadline, Connection.
  support::Task<std::shared_ptr<PeerSubscription>> subscribe(support::Bytes request, std::uint64_t timeoutMs);
  // Opens a duplex exchange. Throws Response (a request over
  // kMaxDuplexRequestBytes, before anything is sent), Deadline, Connection.
  support::Task<std::shared_ptr<PeerDuplex>> duplex(support::Bytes request, std::uint64_t timeoutMs);
  // Why the connection closed ("localClose", "peerClose", ...), once it has.
  support::Task<std::string> waitClosed();
  // Closes the connection (code 0, "peer connection retired") without waiting.
  void close();

  const std::shared_ptr<Connection>& connection() const { return connection_; }

 private:
  std::shared_ptr<Connection> connection_;
  std::shared_ptr<support::Clock> clock_;
};

class PeerSubscription : public std::enable_shared_from_this<PeerSubscription> {
 public:
  PeerSubscription(std::shared_ptr<Stream> stream, support::Executor executor, std::shared_ptr<support::Clock> clock);
  ~PeerSubscription();
  PeerSubscription(const PeerSubscription&) = delete;
  PeerSubscription& operator=(const PeerSubscription&) = delete;

  // The next reply; no value at the end (the server finished its side) and
  // after close(). Throws Connection (the stream failed or an item could not
  // be read), Remote (the server's absent item), Response (an item over
  // kMaxReplyBytes, which is dropped; the subscription goes on). One call is
  // served at a time, each with its own item.
  support::Task<std::optional<SubscriptionFrame>> next();
  // Ends the subscription: every waiting and later next() returns the end,
  // and the rest of the stream is abandoned. Never fails.
  support::Task<void> close();

 private:
  const support::Executor executor_;
  const std::shared_ptr<support::Clock> clock_;
  Flag closed_;
  AsyncMutex receiverLock_;                                   // strand
  std::shared_ptr<Stream> stream_;                            // strand; the receiver while held
  std::unique_ptr<Prefetcher<std::shared_ptr<ReplyItem>>> receiver_;  // strand
};

}  // namespace varn::peer_transport
