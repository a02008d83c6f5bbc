#pragma once
// The application's handle on the dialling side of the peer library.
//
// A `PeerClient` stands for one remote peer plus a path policy. Under it is a
// local endpoint the library binds with the application's secret key (one
// per key, relay and mode, shared by their clients). It holds one open
// connection to the peer at most, opened lazily by `connect` or `request`
// and then reused. Beside it stand the two identity functions.
//
// Failures (TransportError):
//   make     Configuration (a relay that is not an https URL, an endpoint id
//            that does not parse, a direct address that is refused, nothing
//            to dial, a secret that is not 32 bytes), Endpoint (no endpoint)
//   connect  Connection (the client is closed); a failed or late dial is a
//            DialResult outcome
//   request  Connection (closed, the dial or the exchange failed), Deadline,
//            Remote (the peer's empty reply), Response (a reply over 2 MiB)
//   waitForRelayChange  Endpoint (the relay status can no longer be observed)
//   endpointIdentity    Configuration (a secret that is not 32 bytes)
//
// A call to `connect`, `request` or `waitForRelayChange` ends on its time
// limit or on `close`; cancelling the awaiting task does not end it.
// Releasing the last reference closes the client in the background.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "peer-bindings/dial_result.h"
#include "peer-bindings/library_object.h"
#include "peer-transport/peer_types.h"
#include "support/bytes.h"
#include "support/task.h"

namespace varn::peer_bindings {

using peer_transport::PathMode;
using peer_transport::PeerAddress;
using peer_transport::RelayObservation;
using peer_transport::TransportReply;
using support::Bytes;
using support::Task;

class PeerClientProtocol {
 public:
  virtual ~PeerClientProtocol() = default;
  // Sets the closed flag, closes the connection ("peer client closed") and
  // gives back the endpoint lease; a second close does nothing.
  virtual Task<void> close() = 0;
  virtual Task<DialResult> connect(std::uint64_t timeoutMs) = 0;
  // "closed" after close; else the endpoint's relay state.
  virtual std::string relayReadiness() = 0;
  virtual Task<TransportReply> request(Bytes request, std::uint64_t timeoutMs) = 0;
  virtual Task<RelayObservation> waitForRelayChange(std::optional<RelayObservation> previous) = 0;
};

class PeerClient : public PeerClientProtocol, public LibraryObject {
 public:
  PeerClient(UnsafeFromHandle, std::uint64_t handle) : LibraryObject(kPeerClientKind, unsafeFromHandle, handle) {}
  explicit PeerClient(NoHandle) : LibraryObject(kPeerClientKind, noHandle) {}

  // Does not contact the peer.
  static Task<std::shared_ptr<PeerClient>> make(Bytes secret, PeerAddress peer, PathMode mode);

  Task<void> close() override;
  Task<DialResult> connect(std::uint64_t timeoutMs) override;
  std::string relayReadiness() override;
  Task<TransportReply> request(Bytes request, std::uint64_t timeoutMs) override;
  Task<RelayObservation> waitForRelayChange(std::optional<RelayObservation> previous) override;
};

// A new random secret key of 32 bytes. Secret material: never log it.
Bytes generateIdentity();
// The endpoint identity of a secret: its Ed25519 public key as 64 lower-case
// hex digits.
std::string endpointIdentity(support::ByteView secret);

}  // namespace varn::peer_bindings
