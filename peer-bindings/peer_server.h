#pragma once
// The application's side of the peer library's listening endpoint.
//
// `PeerServer::make` binds an endpoint with the secret key, the relay as its
// only relay, and starts accepting at once; every admitted connection's
// requests, subscriptions and two-way streams go to the handlers (see
// peer-bindings/handlers.h), whose calls run on the executor of the task
// that made the server. Without an allowed peer any endpoint the library
// admits may call: the handlers decide per call from the authenticated peer.
//
// Failures (TransportError):
//   make              Configuration (a relay that is not an https URL, an
//                     allowed peer that is no endpoint id, a secret that is
//                     not 32 bytes), Endpoint (the endpoint cannot be bound)
//   disconnectPeer    Configuration (no endpoint id)
//   relayReady        Deadline (not online within the time)
//   waitForRelayChange Endpoint (relay status no longer observable)
//   SubscriptionOutput.send  Response (over 2 MiB, nothing sent), Deadline
//                     (not accepted within 15 s), Connection (the stream is gone)
//
// Releasing the last reference stops the server without closing its endpoint
// gracefully; orderly shutdown is `close`.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peer-bindings/handlers.h"
#include "peer-bindings/library_object.h"
#include "peer-transport/peer_types.h"
#include "support/bytes.h"
#include "support/task.h"

namespace varn::peer_bindings {

using peer_transport::RelayObservation;
using support::Bytes;
using support::Task;

class PeerServerProtocol {
 public:
  virtual ~PeerServerProtocol() = default;
  virtual Task<void> close() = 0;
  // Closes every live connection of the peer (code 1, "pairing revoked");
  // later connections of the same peer are admitted again.
  virtual Task<void> disconnectPeer(std::string endpointId) = 0;
  // The endpoint's direct socket addresses once it is online.
  virtual Task<std::vector<std::string>> relayReady(std::uint64_t timeoutMs) = 0;
  // The first observation that differs from `previous` (at once without one);
  // the "closed" observation once the endpoint has closed.
  virtual Task<RelayObservation> waitForRelayChange(std::optional<RelayObservation> previous) = 0;
};

class PeerServer : public PeerServerProtocol, public LibraryObject {
 public:
  PeerServer(UnsafeFromHandle, std::uint64_t handle) : LibraryObject(kPeerServerKind, unsafeFromHandle, handle) {}
  explicit PeerServer(NoHandle) : LibraryObject(kPeerServerKind, noHandle) {}

  static Task<std::shared_ptr<PeerServer>> make(Bytes secret, std::string relay, std::optional<std::string> allowedPeer,
                                                std::shared_ptr<RequestHandler> handler,
                                                std::shared_ptr<SubscriptionHandler> subscriptions,
                                                std::shared_ptr<DuplexHandler> duplexes);

  Task<void> close() override;
  Task<void> disconnectPeer(std::string endpointId) override;
  Task<std::vector<std::string>> relayReady(std::uint64_t timeoutMs) override;
  Task<RelayObservation> waitForRelayChange(std::optional<RelayObservation> previous) override;
};

class SubscriptionOutputProtocol {
 public:
  virtual ~SubscriptionOutputProtocol() = default;
  virtual Task<void> send(Bytes bytes) = 0;
};

// The sending end of one subscription, handed to a subscription handler. The
// subscriber sees the end of the stream once every reference is gone.
class SubscriptionOutput : public SubscriptionOutputProtocol, public LibraryObject {
 public:
  SubscriptionOutput(UnsafeFromHandle, std::uint64_t handle)
      : LibraryObject(kSubscriptionOutputKind, unsafeFromHandle, handle) {}
  explicit SubscriptionOutput(NoHandle) : LibraryObject(kSubscriptionOutputKind, noHandle) {}

  Task<void> send(Bytes bytes) override;
};

}  // namespace varn::peer_bindings
