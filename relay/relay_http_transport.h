#pragma once
// The relay's probe mailbox over HTTPS: one party submits a probe body under
// an operation id, another claims pending probes and publishes a result under
// the claim's lease, and the first fetches the result and then deletes it.
//
//   POST   <origin>/probe/<operation>    submit              202
//   GET    <origin>/claim                claim               200 (X-Probe-Operation, X-Probe-Lease), 204
//   PUT    <origin>/result/<operation>   publish (X-Probe-Lease: the lease as received)   204
//   GET    <origin>/result/<operation>   result              200 (the body, maybe empty), 204
//   DELETE <origin>/result/<operation>   forgetProbeResult   204
//
// Every request carries "Authorization: Bearer <token>"; requests with a body
// (even an empty one) "Content-Type: application/octet-stream". Operation ids
// travel in lower case. Bodies are opaque (probe bodies are sealed with the
// payload cipher) and at most 2,048 bytes: the 2,049th byte is
// `invalidResponse`. Every exchange has 3 seconds; no redirect is followed and
// nothing is retried. Any other status is `responseStatus`; the HTTP client's
// errors pass through.
//
// The origin must be exactly "https" with a host, no user, password, query or
// fragment and an empty or "/" path, and the token must not be empty
// (`invalidConfiguration`). Copies share one session; `close()` cancels its
// exchanges, and the transport must not be used afterwards.

#include <memory>
#include <optional>
#include <string>

#include "net/https_session.h"
#include "relay/relay_sessions.h"
#include "support/bytes.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::relay {

class RelayHTTPTransport {
 public:
  static constexpr std::size_t maxBodyBytes = 2'048;

  struct Claim {
    support::Uuid operation;
    support::Bytes payload;
    std::string lease;  // exactly as received (UUID text)
    friend bool operator==(const Claim&, const Claim&) = default;
  };

  RelayHTTPTransport(std::shared_ptr<RelaySessions> sessions, std::string_view origin, std::string token);

  support::Task<void> submit(support::Bytes body, support::Uuid operation) const;
  support::Task<std::optional<Claim>> claim() const;
  support::Task<void> publish(support::Bytes body, Claim claim) const;
  support::Task<std::optional<support::Bytes>> result(support::Uuid operation) const;
  support::Task<void> forgetProbeResult(support::Uuid operation) const;
  void close() const;

  const std::string& origin() const { return origin_; }

 private:
  support::Task<net::HTTPResponse> exchange(std::string segment, std::optional<support::Uuid> operation,
                                            std::string method, std::optional<support::Bytes> body,
                                            std::optional<std::string> lease) const;

  std::string origin_;
  std::string token_;
  std::shared_ptr<net::HTTPSession> session_;
};

}  // namespace varn::relay
