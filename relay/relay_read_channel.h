#pragma once
// The read channel: reads from a device to the Mac and the Mac's answers,
// carried over HTTPS by the relay's read mailbox, on one of eleven lanes.
//
// A read is one request and one reply, each sealed end to end with the
// lane's read cipher (`Cipher`, bound to the read's operation id: direction
// `request` from the device, `reply` from the connector). The channel moves
// ciphertext and nothing else.
//
//   device:    POST <origin>/<lane>/v1/<connector>[/handshake]/device/<device>/<operation>   (`read`)
//   connector: GET  <origin>/<lane>/v1/<connector>[/handshake]/claim                         (`claim`)
//              PUT  <origin>/<lane>/v1/<connector>[/handshake]/result/<operation>            (`publish`)
//
// ("handshake" on the pairing lane only.) Every request carries
// "Authorization: Bearer <token>" and "Content-Type: application/octet-stream";
// a device read also "X-Varn-Device-Key" (the fingerprint text as is) and
// "X-Varn-Read-Error-Version: 2"; a claim "X-Varn-Consumer" and, pipelined,
// "X-Varn-Claim-Receipt" (the receipt, or "-"); a publish "X-Varn-Lease".
// Device reads and claims on recovery lanes ask "Prefer: respond-async";
// device reads there also "X-Varn-Read-Buffer: 1". UUIDs travel in lower case.
//
// Sessions (relay/relay_sessions.h): device reads on recovery lanes resume on
// the lane's idle-read session within min(time-out, 36 s), polling while the
// relay answers 202; claims take one attempt on the lane's pipeline or
// recovery session (or a plain one); publishes on recovery lanes resume on
// the lane's recovery session until their deadline (11 s without one); the
// pairing, provider and options lanes use one plain attempt (its time-out is
// `deadlineExceeded`).
//
// Failures: RelayError (invalidConfiguration before anything is sent;
// invalidResponse for a malformed or oversized answer; responseStatus for an
// unexpected status, a refused redirect's included; deadlineExceeded), a 503
// "consumerNotPolling" thrown as that RelayReadHTTPProblem, and the HTTP
// client's and recovery sessions' errors unchanged. The problem callback is
// called for every answer that carries a recognised problem, retried ones
// included.
//
// A value: immutable, shared freely between tasks; it must outlive the calls
// made on it. Bearer tokens are the caller's and are never logged.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "relay/relay_ciphers.h"
#include "relay/relay_read_failure.h"
#include "relay/relay_read_lane.h"
#include "relay/relay_sessions.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::relay {

class RelayReadChannel {
 public:
  using Lane = RelayReadLane;
  using Cipher = RelayReadCipher;
  using ProblemCallback = std::function<void(const RelayReadHTTPProblem&)>;

  // One read request handed to the connector.
  struct Claim {
    support::Uuid operation;
    std::string device;       // a segment
    std::string fingerprint;  // any text, as the relay passed it on
    support::Uuid lease;
    support::Bytes ciphertext;  // 1 to maxRequestBytes
    // Pipelined claims: the time the relay grants for publishing the reply.
    std::optional<std::chrono::milliseconds> remaining;
    friend bool operator==(const Claim&, const Claim&) = default;
  };

  static constexpr std::uint64_t readBudgetMilliseconds = 8'000;
  static constexpr int providerRenewalLeadMilliseconds = 20'000;
  static constexpr double recoveryReadBudget = 36;

  // `invalidConfiguration` unless the base URL passes the HTTPS origin rule
  // (scheme https or wss in any case, a host, no user, password, query or
  // fragment, path empty or "/") and the connector id is a segment.
  RelayReadChannel(std::shared_ptr<RelaySessions> sessions, std::string_view baseURL, std::string connector, Lane lane);

  // 16 lower-case hexadecimal digits: the first 8 bytes of SHA-256(bytes).
  static std::string fingerprint(support::ByteView bytes);

  // Device side: posts a sealed read request and waits for the sealed reply.
  // `timeoutSeconds`: none for the lane's default; finite and above zero.
  support::Task<support::Bytes> read(std::string device, std::string fingerprint, std::string token,
                                     support::Uuid operation, support::Bytes ciphertext,
                                     std::optional<double> timeoutSeconds, ProblemCallback onProblem = {}) const;

  // Connector side: the next read request, or none for an empty mailbox.
  // `receipt` is the lease of the newest claim the connector's pipeline
  // scheduled.
  support::Task<std::optional<Claim>> claim(support::Uuid consumer, std::string token, bool pipeline,
                                            std::optional<support::Uuid> receipt, ProblemCallback onProblem = {}) const;

  // Connector side: uploads the sealed reply under the claim's lease, by
  // `deadline` (an instant of the sessions' clock) on recovery lanes.
  support::Task<void> publish(support::Bytes reply, Claim claim, std::string token,
                              std::optional<support::Instant> deadline, ProblemCallback onProblem = {}) const;

  const std::string& origin() const { return origin_; }
  const std::string& connector() const { return connector_; }
  Lane lane() const { return lane_; }

 private:
  std::string path(std::initializer_list<std::string_view> tail) const;
  support::Task<net::HTTPResponse> plainExchange(net::HTTPRequest request, std::size_t maxBody) const;
  support::Task<net::HTTPResponse> readExchange(net::HTTPRequest request, double timeout,
                                                ProblemCallback onProblem) const;
  support::Task<net::HTTPResponse> claimExchange(net::HTTPRequest request, bool pipeline) const;
  support::Task<net::HTTPResponse> publishExchange(net::HTTPRequest request, std::optional<support::Instant> deadline,
                                                   ProblemCallback onProblem) const;

  std::shared_ptr<RelaySessions> sessions_;
  std::string origin_;
  std::string connector_;
  Lane lane_;
};

}  // namespace varn::relay
