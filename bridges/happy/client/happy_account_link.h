#pragma once
// The two QR-code handshakes by which a Happy account's 32-byte secret
// reaches a machine, and the path rule of active Happy sessions.
//
// Account link (`HappyAccountLinkClient`, the requester): make a one-time box
// key pair, register its public key with the service, show it as the payload
// "happy:///account?" followed by the key in base64url (43 characters, no
// "="), and poll until a device signed in to the account has sealed the
// secret to it (`HappyAccountLinkApprover`). Terminal authentication
// (`HappyTerminalAuthClient`) is the same with the payload "happy://terminal?",
// the path "/v1/auth/request" and a secret whose first byte must not be 0.
//
//   HappyAccountLinkClient link(server, executor, configuration);
//   HappyAccountLinkRequest request = co_await link.start();
//   show(request.qrPayload);
//   HappyAccountLinkState state = co_await link.poll(request);   // until authorized
//
// Only "https" servers without user, password, query or fragment are used
// (else `malformed` "invalid account-link origin"); their path is replaced.
// Requests carry "X-Happy-Client: varn-tolm/0.1.0" and never a token; answers
// are refused past 65,536 bytes, redirects are never followed (a 3xx is an
// `http` failure with an empty body). The objects hold no state after
// construction; any number of calls may run at once. The private key and the
// secret are secrets: never logged.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bridges/happy/client/happy_error.h"
#include "support/bytes.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"
#include "support/task.h"

namespace varn::net {
class HTTPSession;
struct HTTPSessionConfiguration;
}  // namespace varn::net

namespace varn::happy {

// One link attempt, held in memory by its caller.
struct HappyAccountLinkRequest {
  support::Bytes publicKey;   // 32 bytes
  support::Bytes privateKey;  // 32 bytes
  std::string qrPayload;

  friend bool operator==(const HappyAccountLinkRequest&, const HappyAccountLinkRequest&) = default;
  template <class S = HappyAccountLinkRequest>
  static auto jsonFields() {
    return support::FieldTable{support::field("publicKey", &S::publicKey), support::field("privateKey", &S::privateKey),
                               support::field("qrPayload", &S::qrPayload)};
  }
};
VARN_DECLARE_JSON(HappyAccountLinkRequest)
using HappyTerminalAuthRequest = HappyAccountLinkRequest;

namespace link_state {
struct Requested {
  friend bool operator==(const Requested&, const Requested&) = default;
};
struct Authorized {
  support::Bytes secret;  // the account's 32-byte secret
  std::string token;
  friend bool operator==(const Authorized&, const Authorized&) = default;
};
}  // namespace link_state
using HappyAccountLinkState = std::variant<link_state::Requested, link_state::Authorized>;
using HappyTerminalAuthState = HappyAccountLinkState;

// The requester of either handshake.
class HappyLinkRequester {
 public:
  enum class Kind { accountLink, terminalAuth };
  static constexpr std::size_t kMaxAnswerBytes = 65'536;

  HappyLinkRequester(Kind kind, std::string server, const support::Executor& executor,
                     const net::HTTPSessionConfiguration& configuration);
  ~HappyLinkRequester();

  // A fresh key pair, registered with the service.
  support::Task<HappyAccountLinkRequest> start();
  // The request's state at the service; the secret once authorized.
  support::Task<HappyAccountLinkState> poll(HappyAccountLinkRequest request);

  // "happy:///account?" or "happy://terminal?" and the key in base64url.
  std::string qrPayload(support::ByteView publicKey) const;

  // The service's answer about a request.
  struct Answer {
    std::string state;
    std::optional<std::string> token;
    std::optional<std::string> response;
  };
  // An answer body read: HappyError::malformed for a body that is not an
  // answer or names a state other than "requested", "pending" and
  // "authorized".
  static Answer readAnswer(std::string_view body);

 private:
  support::Task<Answer> requestState(support::ByteView publicKey);
  std::string endpointURL() const;

  const Kind kind_;
  const std::string server_;
  const std::shared_ptr<net::HTTPSession> session_;
};

class HappyAccountLinkClient : public HappyLinkRequester {
 public:
  HappyAccountLinkClient(std::string server, const support::Executor& executor,
                         const net::HTTPSessionConfiguration& configuration)
      : HappyLinkRequester(Kind::accountLink, std::move(server), executor, configuration) {}
};

class HappyTerminalAuthClient : public HappyLinkRequester {
 public:
  HappyTerminalAuthClient(std::string server, const support::Executor& executor,
                          const net::HTTPSessionConfiguration& configuration)
      : HappyLinkRequester(Kind::terminalAuth, std::move(server), executor, configuration) {}
};

VARN_ENUM(HappyAccountLinkApproverErrorCode, http, badResponse, noSecret)

// The approver's failures: `http` carries the refused status.
class HappyAccountLinkApproverError : public support::Error {
 public:
  explicit HappyAccountLinkApproverError(HappyAccountLinkApproverErrorCode kind, int status = 0);
  HappyAccountLinkApproverErrorCode kind() const noexcept { return kind_; }
  int status() const noexcept { return status_; }
  friend bool operator==(const HappyAccountLinkApproverError& a, const HappyAccountLinkApproverError& b) noexcept {
    return a.kind_ == b.kind_ && a.status_ == b.status_;
  }

 private:
  HappyAccountLinkApproverErrorCode kind_;
  int status_;
};

// The approving side: seals the account's secret to a requester's key.
class HappyAccountLinkApprover {
 public:
  HappyAccountLinkApprover(std::string server, const support::Executor& executor,
                           const net::HTTPSessionConfiguration& configuration);
  ~HappyAccountLinkApprover();
  support::Task<void> approve(support::Bytes masterSecret, std::string token, support::Bytes requestPublicKey);

 private:
  const std::string server_;
  const std::shared_ptr<net::HTTPSession> session_;
};

namespace HappyActiveSessionCheck {
// "~" as `home`, a leading "~/" as `home` and the rest, then trailing "/"
// dropped while more than one character is left.
std::string normalized(std::string_view path, std::string_view home);
}  // namespace HappyActiveSessionCheck

}  // namespace varn::happy
