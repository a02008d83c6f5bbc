#pragma once
// The application's side of the peer library's client objects: application
// values in place of the library's records, the application's own
// wall-clock stamp on every completed call, the dial result flattened into
// text fields for diagnostic events, and a stable diagnostic code for every
// transport failure. Also the peer link description that the RPC client and
// server are configured with.
//
// Every failure is the library's TransportError, passed through unchanged,
// except where noted: a dial that ends late or failed, a cancelled task, and
// the operation's own failure inside `withDuplex`.
//
// The wrappers hold no mutable state; use them from any task.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "peer-bindings/dial_result.h"
#include "peer-bindings/iroh_server.h"
#include "peer-bindings/peer_client.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::peer_bindings {

// How a client may reach its peer; written as its name.
VARN_ENUM(IrohPathMode, automatic, relayOnly, directOnly)
// Exactly the three names (letter case counts); no value otherwise.
std::optional<IrohPathMode> irohPathModeFromText(std::string_view text);
PathMode libraryPathMode(IrohPathMode mode);

// The peer to dial. Every key is required in JSON.
struct IrohDestination {
  std::string endpointID;
  std::string relay;
  std::vector<std::string> direct;
  friend bool operator==(const IrohDestination&, const IrohDestination&) = default;
  template <class Self = IrohDestination>
  static auto jsonFields() {
    return support::FieldTable{support::field("endpointID", &Self::endpointID),
                               support::field("relay", &Self::relay),
                               support::field("direct", &Self::direct)};
  }
};
VARN_DECLARE_JSON(IrohDestination)

// One peer link, for the RPC client and the RPC server. Every key is required
// in JSON; "secret" is Base64.
//
// `secret` is this side's endpoint key: never log it and never write it to a
// file of its own making; where it must persist it belongs in a credential
// store of identity/ (the keychain), and a configuration that is written out
// holds it only for the moment it is handed over.
struct IRPCConfiguration {
  Bytes secret;
  IrohDestination peer;
  IrohPathMode mode = IrohPathMode::automatic;

  IRPCConfiguration() = default;
  IRPCConfiguration(Bytes secret, IrohDestination peer, IrohPathMode mode)
      : secret(std::move(secret)), peer(std::move(peer)), mode(mode) {}

  friend bool operator==(const IRPCConfiguration&, const IRPCConfiguration&) = default;
  template <class Self = IRPCConfiguration>
  static auto jsonFields() {
    return support::FieldTable{support::field("secret", &Self::secret),
                               support::field("peer", &Self::peer),
                               support::field("mode", &Self::mode)};
  }
};
VARN_DECLARE_JSON(IRPCConfiguration)

// The answer of one request.
struct IrohReceipt {
  Bytes bytes;
  std::string firstPath;  // "udp", "relay" or "unknown" when the request started
  std::string lastPath;   // the same when the reply had arrived
  std::uint64_t connectionMilliseconds = 0;
  std::uint64_t requestMilliseconds = 0;
  std::uint64_t nativeCompletedAtUnixMilliseconds = 0;
  std::int64_t appResumedAtUnixMilliseconds = 0;
  friend bool operator==(const IrohReceipt&, const IrohReceipt&) = default;
};

// The timing of one subscription frame.
struct IrohSubscriptionTiming {
  std::int64_t byteCount = 0;
  std::uint64_t nativeReadWaitMicroseconds = 0;
  std::uint64_t nativeCompletedAtUnixMilliseconds = 0;
  std::int64_t appResumedAtUnixMilliseconds = 0;
  friend bool operator==(const IrohSubscriptionTiming&, const IrohSubscriptionTiming&) = default;
};

// One dial, flattened for diagnostic events: 16 keys always, 28 with every
// optional measurement.
struct IrohDialEvidence {
  std::map<std::string, std::string> fields;
  static IrohDialEvidence of(const DialResult& result, std::int64_t appResumedAtUnixMilliseconds);
  friend bool operator==(const IrohDialEvidence&, const IrohDialEvidence&) = default;
};

VARN_ENUM(IrohTransportFailure, nativeBuildUnavailable, requestFailed)

// The diagnostic code of a failure: the IrohTransportFailure case name, or for
// a TransportError "invalidConfiguration", "endpointUnavailable",
// "connectionFailed", "deadlineExceeded", "remoteRejected" or
// "invalidResponse"; no value for any other error (a cancellation included).
std::optional<std::string> diagnosticCode(const std::exception& error);
std::optional<std::string> diagnosticCode(const std::exception_ptr& error);

// The application's wall-clock stamp: Unix milliseconds, truncated.
std::int64_t appStampUnixMilliseconds();

class IrohSubscription;
class IrohConnection;

using DuplexOperation = std::function<Task<void>(std::shared_ptr<IrohDuplex> duplex)>;

namespace detail {
// Runs a duplex operation that gives a value through `run`, which takes the
// operation's form without a value.
template <class T, class Run>
Task<T> withDuplexValue(std::function<Task<T>(std::shared_ptr<IrohDuplex>)> operation, Run run) {
  std::optional<T> value;
  DuplexOperation wrapped = [&value, &operation](std::shared_ptr<IrohDuplex> duplex) -> Task<void> {
    value.emplace(co_await operation(std::move(duplex)));
  };
  co_await run(wrapped);
  co_return std::move(*value);
}
}  // namespace detail

using DialReport = std::function<void(const IrohDialEvidence& evidence)>;
using FrameReport = std::function<void(const IrohSubscriptionTiming& timing)>;
class IrohClient {
 public:
  static Task<std::shared_ptr<IrohClient>> open(Bytes secret, IrohDestination destination, IrohPathMode mode);
  explicit IrohClient(std::shared_ptr<PeerClient> peer) : peer_(std::move(peer)) {}

  std::string relayReadiness();
  Task<IrohRelayObservation> waitForRelayChange(std::optional<IrohRelayObservation> from);
  // `report` (when given) sees every dial's evidence, whatever its outcome;
  // a late dial then fails with Deadline, a failed one with Connection.
  Task<std::shared_ptr<IrohConnection>> connect(std::uint64_t timeoutMilliseconds, DialReport report = {});
  Task<IrohReceipt> request(Bytes request, std::uint64_t timeoutMilliseconds);
  // Never fails.
  Task<void> close();

  const std::shared_ptr<PeerClient>& peer() const { return peer_; }

 private:
  std::shared_ptr<PeerClient> peer_;
};

class IrohConnection {
 public:
  explicit IrohConnection(std::shared_ptr<PeerConnection> peer) : peer_(std::move(peer)) {}

  Task<Bytes> request(Bytes request, std::uint64_t timeoutMilliseconds);
  Task<IrohReceipt> requestReceipt(Bytes request, std::uint64_t timeoutMilliseconds);
  Task<std::shared_ptr<IrohSubscription>> subscribe(Bytes request, std::uint64_t timeoutMilliseconds);

  // Opens a two-way stream and runs `operation` on it; the stream is closed
  // (and the close awaited) before the value or the operation's failure comes
  // back. When the calling task is cancelled while the operation runs, the
  // stream's cancel flag is set at once, so its waiting sends and reads end; a
  // task cancelled before the operation starts never runs it.
  Task<void> withDuplex(Bytes request, std::uint64_t timeoutMilliseconds, DuplexOperation operation);
  template <class T>
  requires(!std::is_void_v<T>) Task<T> withDuplex(Bytes request, std::uint64_t timeoutMilliseconds,
                                                  std::function<Task<T>(std::shared_ptr<IrohDuplex>)> operation) {
    return detail::withDuplexValue<T>(std::move(operation),
                                      [this, request = std::move(request), timeoutMilliseconds](DuplexOperation run) {
                                        return withDuplex(request, timeoutMilliseconds, std::move(run));
                                      });
  }

  // The close reason once the connection has closed.
  Task<std::string> waitForClose();
  void close();

  const std::shared_ptr<PeerConnection>& peer() const { return peer_; }

 private:
  std::shared_ptr<PeerConnection> peer_;
};

class IrohSubscription {
 public:
  explicit IrohSubscription(std::shared_ptr<PeerSubscription> peer) : peer_(std::move(peer)) {}

  // The next frame's bytes; no value at the end (then `report` is not called).
  Task<std::optional<Bytes>> next(FrameReport report = {});
  // Never fails.
  Task<void> close();

  const std::shared_ptr<PeerSubscription>& peer() const { return peer_; }

 private:
  std::shared_ptr<PeerSubscription> peer_;
};

}  // namespace varn::peer_bindings
