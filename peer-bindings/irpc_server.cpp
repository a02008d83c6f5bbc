#include "peer-bindings/irpc_server.h"

#include "support/error.h"

namespace varn::peer_bindings {

namespace {
constexpr std::uint64_t kAddressesTimeoutMs = 15'000;
}

Task<void> detail::watchRelay(std::function<Task<IrohRelayObservation>(std::optional<IrohRelayObservation>)> wait,
                              RelayObserver observer) {
  const bool cancelledAtStart = support::isCancelled(co_await support::cancellationState);
  if (cancelledAtStart) co_return;
  std::optional<IrohRelayObservation> previous;
  for (;;) {
    IrohRelayObservation observation = co_await wait(previous);
    const bool cancelledInWait = support::isCancelled(co_await support::cancellationState);
    if (cancelledInWait) support::throwCancellation();
    observer(observation);
    if (observation.state == "closed") co_return;
    previous = std::move(observation);
    const bool cancelledAfter = support::isCancelled(co_await support::cancellationState);
    if (cancelledAfter) co_return;
  }
}

Task<IRPCServer> IRPCServer::start(IRPCConfiguration configuration, Receive receive) {
  IrohServer::RequestFunction plain = [receive = std::move(receive)](std::string peer,
                                                                     Bytes request) -> Task<IrohServerReply> {
    (void)peer;  // the library admitted only the configured peer, which is granted
    Bytes reply = co_await receive(std::move(request));
    co_return IrohServerReply{std::move(reply), std::nullopt, true};
  };
  IrohServer::SubscriptionFunction noSubscriptions;
  IrohServer::StreamFunction noStreams;
  IrohServer::WriteTimingFunction noTimings;
  std::optional<std::string> allowedPeer = std::move(configuration.peer.endpointID);
  auto server = co_await IrohServer::listen(std::move(configuration.secret), std::move(configuration.peer.relay),
                                            std::move(allowedPeer), std::move(noSubscriptions), std::move(noStreams),
                                            std::move(noTimings), std::move(plain));
  co_return IRPCServer{std::move(server)};
}

Task<IRPCServer> IRPCServer::start(Bytes secret, std::string relay, IrohServer::SubscriptionFunction subscribe,
                                   IrohServer::StreamFunction bidi, IrohServer::WriteTimingFunction reportWrite,
                                   IrohServer::RequestFunction authenticatedReceive) {
  std::optional<std::string> anyPeer;
  auto server =
      co_await IrohServer::listen(std::move(secret), std::move(relay), std::move(anyPeer), std::move(subscribe),
                                  std::move(bidi), std::move(reportWrite), std::move(authenticatedReceive));
  co_return IRPCServer{std::move(server)};
}

Task<void> IRPCServer::observeRelay(RelayObserver observer) const {
  auto server = transport;
  std::function<Task<IrohRelayObservation>(std::optional<IrohRelayObservation>)> wait =
      [server](std::optional<IrohRelayObservation> from) { return server->waitForRelayChange(std::move(from)); };
  co_await detail::watchRelay(wait, std::move(observer));
}

Task<std::vector<std::string>> IRPCServer::addresses() const {
  co_return co_await transport->localAddresses(kAddressesTimeoutMs);
}

Task<void> IRPCServer::disconnect(std::string peer) const { co_await transport->disconnect(std::move(peer)); }

Task<void> IRPCServer::close() const { co_await transport->close(); }

}  // namespace varn::peer_bindings
