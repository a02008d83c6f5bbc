#pragma once
// What the host implements for a peer server: the handlers of requests,
// subscriptions and duplex exchanges, and the sending end of a subscription
// that the server gives it.
//
// A handler reports a failure by throwing support::Error with a
// TransportError case; the server then answers without data (an absent reply
// or item) or closes the duplex. Any other exception breaks the handler's
// contract: the stream it served gets nothing more (its task ends), and the
// connection and the server go on. The server calls handlers from its
// endpoint's strand, any number at once; a call it stops waiting for is
// cancelled.

#include <memory>
#include <string>

#include "peer-transport/peer_duplex.h"
#include "peer-transport/peer_types.h"
#include "peer-transport/async_mutex.h"
#include "peer-transport/stream.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::peer_transport {

// The time a reply, a subscription item or the absent item of a failed
// subscription has to be written.
inline constexpr std::chrono::seconds kServerWriteLimit{15};

// The sending end of one subscription. The stream's sending side stays open
// while some holder of the output exists, and ends cleanly with the last one.
// Thread-safe; sends are written one at a time, in the order they get their
// turn.
class SubscriptionOutput : public std::enable_shared_from_this<SubscriptionOutput> {
 public:
  SubscriptionOutput(std::shared_ptr<Stream> stream, support::Executor executor,
                     std::shared_ptr<support::Clock> clock);

  // Sends one reply. Throws support::Error(TransportError::Response) for more
  // than kMaxReplyBytes (nothing is sent; the subscription goes on),
  // Deadline when the stream does not take it within 15 s, Connection when the
  // stream is gone. A failed send does not end the subscription.
  support::Task<void> send(support::Bytes bytes);
  // Sends the absent item (the server's "no data"); true when written.
  support::Task<bool> sendAbsent();

 private:
  support::Task<void> write(std::optional<support::Bytes> item);

  const support::Executor executor_;
  const std::shared_ptr<support::Clock> clock_;
  std::shared_ptr<Stream> stream_;
  AsyncMutex turn_;
};

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // The reply to `request` from `authenticatedPeer` (64 lower-case hex).
  virtual support::Task<HandlerReply> handle(std::string authenticatedPeer, support::Bytes request) = 0;
  // How the write of a reply with an attempt id went. Called on the
  // endpoint's strand; must return at once and never throw.
  virtual void responseWrite(const ResponseWriteTiming& timing) = 0;
};

class SubscriptionHandler {
 public:
  virtual ~SubscriptionHandler() = default;
  // Serves a subscription; sends on `output` while it runs (or later, while it
  // keeps the output).
  virtual support::Task<void> subscribe(std::string authenticatedPeer, support::Bytes request,
                                        std::shared_ptr<SubscriptionOutput> output) = 0;
};

class DuplexHandler {
 public:
  virtual ~DuplexHandler() = default;
  // Runs a duplex exchange; `request` is at most kMaxDuplexRequestBytes. On
  // return the server finishes its direction; on a failure it closes the duplex.
  virtual support::Task<void> exchange(std::string authenticatedPeer, support::Bytes request,
                                       std::shared_ptr<PeerDuplex> stream) = 0;
};

}  // namespace varn::peer_transport
