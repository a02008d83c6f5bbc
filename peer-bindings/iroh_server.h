#pragma once
// The application's handle on a listening peer endpoint. Four plain
// functions stand in for the library's callback interfaces: single requests,
// subscriptions, two-way streams, and a sink for the write timing of each
// answered request that carried an attempt id.
//
// Any failure of the application's request, subscription or stream function
// reaches the library as TransportError Remote, whatever it was: the peer sees
// an empty reply, the failure marker, or a closed stream, and nothing of the
// application's error crosses the link. The functions run on the executor of
// the task that called `listen`, concurrently, each call in a task of its own;
// they must be safe to call concurrently. The write-timing function is called
// on that executor too: the library's thread only copies the timing and posts
// it, so a slow function never holds up the library.
//
// Also here: small wrappers given to the application by the server and
// reused on the client side (`IrohSubscriptionOutput`, `IrohDuplex`) and the
// value records of replies, write timings and relay observations.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peer-bindings/peer_connection.h"
#include "peer-bindings/peer_server.h"
#include "support/bytes.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::peer_bindings {

// A relay observation, as the library makes it ("closed" once the endpoint
// has closed). Equal when all six fields are.
using IrohRelayObservation = peer_transport::RelayObservation;

// The application's answer to one request.
struct IrohServerReply {
  Bytes bytes;
  // Handed to the library as the reply's attempt id (upper-case UUID text);
  // with one, the write of the reply is reported.
  std::optional<support::Uuid> attemptID;
  // The request was served under the phone's grant: the library keeps the
  // connection's slot beyond the share of peers that never paired.
  bool granted = false;
  friend bool operator==(const IrohServerReply&, const IrohServerReply&) = default;
};

// How the write of one reply went.
struct IrohResponseWrite {
  std::string attemptID;
  std::uint64_t startedAtUnixMilliseconds = 0;
  std::uint64_t elapsedMilliseconds = 0;
  std::string outcome;  // "submitted", "writeFailed" or "timedOut"
  std::uint64_t incomingAtUnixMilliseconds = 0;
  std::uint64_t handshakeAtUnixMilliseconds = 0;
  friend bool operator==(const IrohResponseWrite&, const IrohResponseWrite&) = default;
};

// The sending end of one subscription.
class IrohSubscriptionOutput {
 public:
  explicit IrohSubscriptionOutput(std::shared_ptr<SubscriptionOutput> output) : output_(std::move(output)) {}
  Task<void> send(Bytes bytes);
  const std::shared_ptr<SubscriptionOutput>& output() const { return output_; }

 private:
  std::shared_ptr<SubscriptionOutput> output_;
};

// One two-way byte stream (frames of at most 65,536 bytes).
class IrohDuplex {
 public:
  explicit IrohDuplex(std::shared_ptr<PeerDuplex> peer) : peer_(std::move(peer)) {}
  Task<void> send(Bytes bytes, std::uint64_t timeoutMilliseconds);
  // The next frame; no value once the other side has finished.
  Task<std::optional<Bytes>> next(std::uint64_t timeoutMilliseconds);
  Task<void> finishSending();
  // Closes both directions; never fails. Once started, the close runs to its
  // end whatever happens to the awaiting task (a cancelled task awaits it
  // with the cancellation check switched off, as `withDuplex` does).
  Task<void> close();
  // Sets the stream's cancel flag, synchronously.
  void cancel();
  const std::shared_ptr<PeerDuplex>& peer() const { return peer_; }

 private:
  std::shared_ptr<PeerDuplex> peer_;
};

class IrohServer {
 public:
  using RequestFunction = std::function<Task<IrohServerReply>(std::string authenticatedPeer, Bytes request)>;
  using SubscriptionFunction =
      std::function<Task<void>(std::string peer, Bytes request, std::shared_ptr<IrohSubscriptionOutput> output)>;
  using StreamFunction = std::function<Task<void>(std::string peer, Bytes request, std::shared_ptr<IrohDuplex> stream)>;
  using WriteTimingFunction = std::function<void(const IrohResponseWrite& write)>;

  // Binds and starts the endpoint. An empty `subscribe` or `duplex` leaves the
  // library without that handler (subscriptions get the failure marker at
  // once, streams are closed); an empty `reportWrite` drops the timings. With
  // `allowedPeer` the library refuses every other endpoint. Fails with the
  // library's TransportError.
  static Task<std::shared_ptr<IrohServer>> listen(Bytes secret, std::string relay,
                                                  std::optional<std::string> allowedPeer,
                                                  SubscriptionFunction subscribe, StreamFunction duplex,
                                                  WriteTimingFunction reportWrite, RequestFunction receive);

  explicit IrohServer(std::shared_ptr<PeerServer> peer) : peer_(std::move(peer)) {}

  // Never fails.
  Task<void> close();
  Task<void> disconnect(std::string peer);
  // The direct socket addresses once the endpoint is online, waiting at most
  // the given time (Deadline otherwise).
  Task<std::vector<std::string>> localAddresses(std::uint64_t timeoutMilliseconds);
  Task<IrohRelayObservation> waitForRelayChange(std::optional<IrohRelayObservation> from);

  const std::shared_ptr<PeerServer>& peer() const { return peer_; }

 private:
  std::shared_ptr<PeerServer> peer_;
};

// The library's record of a write, as the application's.
IrohResponseWrite responseWriteOf(const peer_transport::ResponseWriteTiming& timing);

// The adapters the server gives the library: each turns every failure of the
// application's function into Remote.
class IrohRequestAdapter final : public RequestHandler {
 public:
  IrohRequestAdapter(IrohServer::RequestFunction receive, IrohServer::WriteTimingFunction reportWrite,
                     support::Executor executor);
  Task<HandlerReply> handle(std::string authenticatedPeer, Bytes request) override;
  void responseWrite(const ResponseWriteTiming& timing) override;

 private:
  const IrohServer::RequestFunction receive_;
  const IrohServer::WriteTimingFunction reportWrite_;
  const support::Executor executor_;
};

class IrohSubscriptionAdapter final : public SubscriptionHandler {
 public:
  explicit IrohSubscriptionAdapter(IrohServer::SubscriptionFunction receive) : receive_(std::move(receive)) {}
  Task<void> subscribe(std::string authenticatedPeer, Bytes request,
                       std::shared_ptr<SubscriptionOutput> output) override;

 private:
  const IrohServer::SubscriptionFunction receive_;
};

class IrohDuplexAdapter final : public DuplexHandler {
 public:
  explicit IrohDuplexAdapter(IrohServer::StreamFunction receive) : receive_(std::move(receive)) {}
  Task<void> exchange(std::string authenticatedPeer, Bytes request, std::shared_ptr<PeerDuplex> stream) override;

 private:
  const IrohServer::StreamFunction receive_;
};

}  // namespace varn::peer_bindings
