#pragma once
// The application's handles on traffic over one open peer connection:
// `PeerConnection` (single requests, subscriptions and two-way streams, each
// on a stream of its own), `PeerSubscription` (the receiving end of one
// subscription) and `PeerDuplex` (one two-way byte stream, at either end).
//
// Their state lives in the peer library; these objects hold one reference
// each (peer-bindings/library_object.h). Every operation may fail with a
// TransportError case (and the binding's internal errors):
//
//   PeerConnection.request    Deadline, Connection, Remote (the server's empty
//                             reply), Response (a reply over 2 MiB)
//   PeerConnection.subscribe  Deadline, Connection (only the opening is timed)
//   PeerConnection.duplex     Response (a body over 4,096 bytes), Deadline, Connection
//   PeerSubscription.next     Remote (the failure marker), Connection, Response
//   PeerDuplex.send           Response (over 65,536 bytes; the stream stays
//                             open), Connection, Deadline (the stream is closed)
//   PeerDuplex.next           Connection, Response (a cut or oversized frame),
//                             Deadline (the stream is closed)
//   every asynchronous call   Endpoint (the library's runtime could not run it)
//
// Cancelling the awaiting task does not end a waiting call: `waitClosed` and
// `PeerSubscription.next` last until the library completes them,
// `PeerDuplex.send` and `next` until their deadline. `PeerConnection.close`,
// `PeerSubscription.close` and `PeerDuplex.cancel` end them sooner.
// All operations may be called from any thread or task, concurrently.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "peer-bindings/library_object.h"
#include "peer-transport/peer_types.h"
#include "support/bytes.h"
#include "support/task.h"

namespace varn::peer_bindings {

using peer_transport::SubscriptionFrame;
using peer_transport::TransportReply;
using support::Bytes;
using support::Task;

class PeerSubscription;
class PeerDuplex;

class PeerConnectionProtocol {
 public:
  virtual ~PeerConnectionProtocol() = default;
  // Closes the connection with application code 0, "peer connection retired".
  virtual void close() = 0;
  virtual Task<std::shared_ptr<PeerDuplex>> duplex(Bytes request, std::uint64_t timeoutMs) = 0;
  // `connectionMs` of the reply is 0: this call sets up no connection.
  virtual Task<TransportReply> request(Bytes request, std::uint64_t timeoutMs) = 0;
  virtual Task<std::shared_ptr<PeerSubscription>> subscribe(Bytes request, std::uint64_t timeoutMs) = 0;
  // The close reason: "localClose", "peerClose", "transportIdle", ...
  virtual Task<std::string> waitClosed() = 0;
};

class PeerConnection : public PeerConnectionProtocol, public LibraryObject {
 public:
  PeerConnection(UnsafeFromHandle, std::uint64_t handle)
      : LibraryObject(kPeerConnectionKind, unsafeFromHandle, handle) {}
  explicit PeerConnection(NoHandle) : LibraryObject(kPeerConnectionKind, noHandle) {}

  void close() override;
  Task<std::shared_ptr<PeerDuplex>> duplex(Bytes request, std::uint64_t timeoutMs) override;
  Task<TransportReply> request(Bytes request, std::uint64_t timeoutMs) override;
  Task<std::shared_ptr<PeerSubscription>> subscribe(Bytes request, std::uint64_t timeoutMs) override;
  Task<std::string> waitClosed() override;
};

class PeerSubscriptionProtocol {
 public:
  virtual ~PeerSubscriptionProtocol() = default;
  // Sets the closed flag (a waiting `next` gives no frame) and releases the
  // receiving end, which tells the publisher to stop.
  virtual Task<void> close() = 0;
  // The next frame; no value at the end of the subscription.
  virtual Task<std::optional<SubscriptionFrame>> next() = 0;
};

class PeerSubscription : public PeerSubscriptionProtocol, public LibraryObject {
 public:
  PeerSubscription(UnsafeFromHandle, std::uint64_t handle)
      : LibraryObject(kPeerSubscriptionKind, unsafeFromHandle, handle) {}
  explicit PeerSubscription(NoHandle) : LibraryObject(kPeerSubscriptionKind, noHandle) {}

  Task<void> close() override;
  Task<std::optional<SubscriptionFrame>> next() override;
};

class PeerDuplexProtocol {
 public:
  virtual ~PeerDuplexProtocol() = default;
  // Sets the cancel flag at once; every waiting and later send or next fails
  // with Connection.
  virtual void cancel() = 0;
  // Resets the sending and stops the receiving direction (code 1).
  virtual Task<void> close() = 0;
  virtual Task<void> finishSending() = 0;
  // The next frame's payload (possibly empty); no value at the end.
  virtual Task<std::optional<Bytes>> next(std::uint64_t timeoutMs) = 0;
  virtual Task<void> send(Bytes bytes, std::uint64_t timeoutMs) = 0;
};

class PeerDuplex : public PeerDuplexProtocol, public LibraryObject {
 public:
  PeerDuplex(UnsafeFromHandle, std::uint64_t handle) : LibraryObject(kPeerDuplexKind, unsafeFromHandle, handle) {}
  explicit PeerDuplex(NoHandle) : LibraryObject(kPeerDuplexKind, noHandle) {}

  void cancel() override;
  Task<void> close() override;
  Task<void> finishSending() override;
  Task<std::optional<Bytes>> next(std::uint64_t timeoutMs) override;
  Task<void> send(Bytes bytes, std::uint64_t timeoutMs) override;
};

}  // namespace varn::peer_bindings
