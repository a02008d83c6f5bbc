#pragma once
// The client half of the peer RPC layer: an actor tied to one peer link. It
// opens the client endpoint lazily, lets concurrent callers share that
// single open, reuses the opened client afterwards, and closes it when told.
// Offered on top: one-off requests, subscriptions, duplex streams, a plain
// connection, and watching the endpoint's relay link. Bodies are opaque
// bytes; the message set has its own rules.
//
// Open and close have tasks of their own, so cancelling a caller leaves the
// shared open and any close running. A caller cancelled during the open gets
// the cancellation error when the open is done, and the next operation uses
// the opened client; if the open fails, all its waiters fail with it and the
// next operation tries a new open. Library failures
// reach the caller unchanged: nothing is retried. Releasing the last
// reference closes nothing: call `close`.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "peer-bindings/iroh_client.h"
#include "peer-bindings/irpc_server.h"
#include "support/actor.h"
#include "support/uuid.h"

namespace varn::peer_bindings {

namespace detail {
template <class T>
class OneShot;
}

class IRPCClient : public support::Actor {
 public:
  using ReadinessReport = std::function<void(const std::string& readiness)>;
  // How the client endpoint is opened: IrohClient::open by default.
  using Opener = std::function<Task<std::shared_ptr<IrohClient>>(const IRPCConfiguration& configuration)>;

  IRPCClient(const support::Executor& executor, IRPCConfiguration configuration);
  IRPCClient(const support::Executor& executor, IRPCConfiguration configuration, Opener opener);
  ~IRPCClient();

  Task<IrohReceipt> call(Bytes body, std::uint64_t timeoutMilliseconds);
  // Dials with the timeout, then opens the subscription with the same timeout;
  // the subscription stays usable on its own.
  Task<std::shared_ptr<IrohSubscription>> subscribe(Bytes body, std::uint64_t timeoutMilliseconds);
  // Dials, then runs `operation` on a two-way stream (see IrohConnection::withDuplex).
  Task<void> withBidi(Bytes body, std::uint64_t timeoutMilliseconds, DuplexOperation operation);
  template <class T>
  requires(!std::is_void_v<T>) Task<T> withBidi(Bytes body, std::uint64_t timeoutMilliseconds,
                                                std::function<Task<T>(std::shared_ptr<IrohDuplex>)> operation) {
    return detail::withDuplexValue<T>(std::move(operation),
                                      [this, body = std::move(body), timeoutMilliseconds](DuplexOperation run) {
                                        return withBidi(body, timeoutMilliseconds, std::move(run));
                                      });
  }
  // Reports the relay readiness before the dial (`endpointReady`) and after
  // it, also when it failed (`connectFinished`); neither when the open fails.
  Task<std::shared_ptr<IrohConnection>> connect(std::uint64_t timeoutMilliseconds, ReadinessReport endpointReady,
                                                ReadinessReport connectFinished, DialReport reportDial);
  Task<void> observeRelay(RelayObserver observer);
  // Never fails.
  Task<void> close();

  const IRPCConfiguration& configuration() const { return configuration_; }

 private:
  struct Attempt {
    support::Uuid id;
    std::shared_ptr<detail::OneShot<std::shared_ptr<IrohClient>>> client;
  };

  // The opened client, opening it (once for all concurrent callers) first.
  Task<std::shared_ptr<IrohClient>> endpoint();

  const IRPCConfiguration configuration_;                     // fixed at construction
  const Opener opener_;                                       // fixed at construction
  std::optional<Attempt> opening_;                            // strand only
  std::shared_ptr<detail::OneShot<std::monostate>> closing_;  // strand only
};

}  // namespace varn::peer_bindings
