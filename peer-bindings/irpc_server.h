#pragma once
// The server half of the peer RPC layer: one listening peer endpoint, started
// either for one known peer from a configuration or for any peer the library
// admits, with a watch on its relay link, its addresses, and disconnect and
// close. Bodies are opaque bytes; the message set applies its own rules.
//
// The general form admits any peer: its functions get the authenticated peer
// id with every call and decide per call (the peer message set's dispatch
// takes the grant check as a required argument; see peer-protocol/). The
// library's admission limits bound what unpaired peers can hold.
//
// A value: copies share the endpoint. No mutable state, no lock; every
// operation may run concurrently from any task.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "peer-bindings/iroh_client.h"
#include "peer-bindings/iroh_server.h"

namespace varn::peer_bindings {

using RelayObserver = std::function<void(const IrohRelayObservation& observation)>;

class IRPCServer {
 public:
  using Receive = std::function<Task<Bytes>(Bytes request)>;

  // A server for `configuration.peer.endpointID` only: every other endpoint
  // is refused by the library; no subscriptions or two-way streams; replies
  // without attempt ids. The mode and direct addresses play no part here.
  static Task<IRPCServer> start(IRPCConfiguration configuration, Receive receive);

  // A server for any peer: the functions are passed to IrohServer::listen
  // unchanged (an empty subscription or stream function: none).
  static Task<IRPCServer> start(Bytes secret, std::string relay, IrohServer::SubscriptionFunction subscribe,
                                IrohServer::StreamFunction bidi, IrohServer::WriteTimingFunction reportWrite,
                                IrohServer::RequestFunction authenticatedReceive);

  // Hands the observer every relay observation that differs from the one
  // before, in order; returns after the "closed" observation, or at once (or
  // after the current wait) when the task is cancelled. The observer runs on
  // the calling task.
  Task<void> observeRelay(RelayObserver observer) const;
  // The endpoint's direct addresses once it is online (15 s at most).
  Task<std::vector<std::string>> addresses() const;
  Task<void> disconnect(std::string peer) const;
  // Never fails.
  Task<void> close() const;

  std::shared_ptr<IrohServer> transport;
};

namespace detail {
// The relay watch that the RPC client and server share.
Task<void> watchRelay(std::function<Task<IrohRelayObservation>(std::optional<IrohRelayObservation>)> wait,
                      RelayObserver observer);
}  // namespace detail

}  // namespace varn::peer_bindings
