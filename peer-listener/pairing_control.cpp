/*
 * Carries out each pairing operation as one or two JSON POSTs to the control service. An operation
 * gathers its fields and bearer token and passes them to submitFor, which has submit send them and
 * then decodes the reply body. Enrolment and claiming take two exchanges: the first fetches a
 * challenge, the second returns it with an Ed25519 signature. The constructor vets the origin
 * before any request can be made. After that the operations only read the origin, sender and
 * clock, and keep nothing between calls.
 */
#include "peer-listener/pairing_control.h"

#include "crypto/key_agreement.h"
#include "crypto/signatures.h"
#include "net/https_session.h"
#include "net/url_transport_error.h"
#include "peer-protocol/message_json_impl.h"
#include "support/error.h"
#include "support/json_codec.h"
#include "support/json_hooks_impl.h"
#include "support/url.h"

namespace varn::peer_listener {

using peer_protocol::IrohPairingChallenge;
using peer_protocol::IrohPairingFailure;
using peer_protocol::IrohPairingInvite;
using support::Bytes;
using support::Task;

VARN_DEFINE_FIELDS_JSON(KivEnrollment)
VARN_DEFINE_FIELDS_JSON(InviteStatus)
VARN_DEFINE_FIELDS_JSON(Claimed)
VARN_DEFINE_FIELDS_JSON(ControlStatus)

namespace {

// This bounds one request, not one operation: an enrolment may send six requests, two in each of
// three attempts.
constexpr auto kRequestTimeout = std::chrono::seconds(10);

// The service's enrolment challenge. All three values go back to it unchanged in the enrol
// request, beside the signature.
struct KivChallenge {
  std::string nonce;
  std::int64_t expires = 0;
  std::string proof;
  template <class S = KivChallenge>
  static auto jsonFields() {
    return support::FieldTable{support::field("nonce", &S::nonce), support::field("expires", &S::expires),
                               support::field("proof", &S::proof)};
  }
};

struct RevocationReceipt {
  bool ok = false;
  template <class S = RevocationReceipt>
  static auto jsonFields() { return support::FieldTable{support::field("ok", &S::ok)}; }
};

// Read only from answers whose status is not 200; its text becomes the code of the rejection.
struct ControlError {
  std::string error;
  template <class S = ControlError>
  static auto jsonFields() { return support::FieldTable{support::field("error", &S::error)}; }
};

// Decides whether enrollKiv may try again. A transport error with a code outside this list ends
// the enrolment at once.
bool isTransient(const net::URLTransportError& error) {
  using E = net::URLTransportError;
  for (long code : {E::networkConnectionLost, E::timedOut, E::notConnectedToInternet, E::cannotConnectToHost,
                    E::cannotFindHost, E::dnsLookupFailed}) {
    if (error.isURL(code)) return true;
  }
  return false;
}

std::string bodyText(const IrohPairingControl::Fields& fields) {
  support::Json body = support::Json::object();
  // clang 14 cannot capture a structured binding, so the pair is named whole.
  for (const auto& field : fields) {
    const std::string& name = field.first;
    // The visit keeps each value's JSON type: a string is written as text, an integer such as
    // "expires" as a number.
    std::visit([&body, &name](const auto& v) { body[name] = v; }, field.second);
  }
  // Set after the fields, so a field that happened to be named "version" could not replace it.
  body["version"] = 1;
  return support::writeJson(body);
}

}  // namespace

IrohPairingControl::IrohPairingControl(std::string origin, std::string_view controlHost, Send send,
                                       std::shared_ptr<support::Clock> clock)
    : origin_(std::move(origin)), send_(std::move(send)), clock_(std::move(clock)) {
  const auto url = support::Url::parse(origin_);
  // The raw text is tested as well as the parsed scheme, so an origin written "HTTPS:" is refused
  // even if parsing lowers its case. The test of `url` comes first because the later ones
  // dereference it.
  const bool trusted = url && url->scheme == "https" && origin_.starts_with("https:") && url->host &&
                       *url->host == controlHost && !url->user && !url->password && !url->percentEncodedQuery &&
                       !url->fragment && (url->percentEncodedPath.empty() || url->percentEncodedPath == "/");
  if (!trusted) peer_protocol::refusePairing(IrohPairingFailure::untrustedControl, "the control origin is not trusted");
  // The endpoint paths begin with a slash, so a kept one would give "//pairing/v1/status". The
  // check above admits no path longer than "/", so removing one character is enough.
  if (origin_.ends_with('/')) origin_.pop_back();
}

IrohPairingControl IrohPairingControl::make(std::string origin, const PairingControlSettings& settings,
                                            const support::Executor& executor, std::shared_ptr<support::Clock> clock) {
  auto session = net::HTTPSession::make(
      executor, net::HTTPSessionConfiguration{.requestTimeout = kRequestTimeout, .trust = settings.trust, .clock = clock});
  // The sender holds the session by shared pointer, which keeps the connection state alive for as
  // long as any copy of the control exists.
  Send send = [session](net::HTTPRequest request) -> Task<Reply> {
    // The session never follows a redirect: a 3xx comes back as the answer.
    // An error page past the bound (a proxy's HTML) is still a rejection of
    // its status: its body is dropped, which reads as "controlUnavailable".
    auto status = std::make_shared<std::optional<int>>();
    // The status is noted as soon as the head arrives, because a load that fails on an overlong
    // body returns no response to read it from.
    net::HTTPHeadCallback onHead = [status](const net::HTTPResponseHead& head) { *status = head.status; };
    try {
      const net::HTTPResponse response = co_await session->load(std::move(request), maximumReplyBytes, std::move(onHead));
      co_return Reply{response.head.status, response.body};
    } catch (const support::Error& e) {
      // Only an overlong body with a known status other than 200 goes on: a 502 with a 70,000-byte
      // page becomes a reply of 502 with an empty body. An overlong 200 is thrown on, since its
      // record cannot be decoded.
      if (!e.is(net::HTTPClientError::bodyTooLarge) || !*status || **status == 200) throw;
    }
    co_return Reply{*status, {}};
  };
  return IrohPairingControl(std::move(origin), settings.host, std::move(send), std::move(clock));
}

// `path` is a view that the coroutine keeps, so its text must outlive the task; the string
// literals passed in this file do.
Task<Bytes> IrohPairingControl::submit(std::string_view path, Fields fields, std::optional<std::string> token) const {
  net::HTTPRequest request;
  request.method = "POST";
  request.url = origin_ + std::string(path);
  request.timeout = kRequestTimeout;
  request.headers.add("Content-Type", "application/json");
  if (token) request.headers.add("Authorization", "Bearer " + *token);
  request.body = support::toBytes(bodyText(fields));
  const Reply reply = co_await send_(std::move(request));
  if (!reply.status) peer_protocol::refusePairing(IrohPairingFailure::untrustedControl, "not an HTTP reply");
  if (*reply.status == 200) co_return reply.body;
  std::string code = "controlUnavailable";
  try {
    // The code is replaced only once parsing and decoding have both succeeded, so an empty body,
    // broken JSON or a missing "error" leaves the general one.
    code = support::decodeJson<ControlError>(support::parseJson(support::toString(reply.body))).error;
  } catch (const std::exception&) {
    // An unreadable error body keeps the general code.
  }
  throw peer_protocol::IrohPairingRejection(*reply.status, std::move(code));
}

template <class R>
Task<R> IrohPairingControl::submitFor(std::string_view path, Fields fields, std::optional<std::string> token) const {
  const Bytes body = co_await submit(path, std::move(fields), std::move(token));
  co_return support::decodeJson<R>(support::parseJson(support::toString(body)));
}

// The template's body is visible only in this file. A record that is requested from elsewhere
// therefore needs an explicit instantiation like this one, or linking fails.
template Task<peer_protocol::HistoryImageSignedObject> IrohPairingControl::submitFor(std::string_view, Fields,
                                                                                      std::optional<std::string>) const;

// Builds the exact bytes that are signed. The order of the elements, and `expires` being a number
// and not text, are part of the signed form, so changing either changes the signature. The token
// enters only as the hex of its SHA-256.
std::string IrohPairingControl::enrollmentMessage(std::string_view kiv, std::string_view nonce, std::int64_t expires,
                                                  std::string_view kivToken) {
  support::Json message = support::Json::array();
  message.push_back(std::string(kKivEnrollmentLabel));
  message.push_back(std::string(kiv));
  message.push_back(std::string(nonce));
  message.push_back(expires);
  message.push_back(peer_protocol::pairingHex(crypto::sha256(support::asBytes(kivToken))));
  return support::writeJson(message);
}

// One complete attempt. Each retry runs it from the start and so signs a newly fetched challenge.
Task<KivEnrollment> IrohPairingControl::enrollOnce(support::ByteView seed, const std::string& kivToken) const {
  const crypto::Ed25519KeyPair key = crypto::ed25519KeypairFromSeed(seed);
  const std::string kiv = peer_protocol::pairingHex(key.publicKey);
  Fields asking{{"kiv", kiv}};
  std::optional<std::string> noToken;
  const auto challenge = co_await submitFor<KivChallenge>("/pairing/v1/kiv/challenge", std::move(asking), std::move(noToken));
  co_await support::checkCancellation();
  // Checked before the key signs anything. This failure is no transport error, so enrollKiv passes
  // it on without a retry.
  if (!peer_protocol::isPairingHex(challenge.nonce, 32) || !peer_protocol::isPairingHex(challenge.proof, 64)) {
    peer_protocol::refusePairing(IrohPairingFailure::invalidProof, "the enrolment challenge is malformed");
  }
  const std::string message = enrollmentMessage(kiv, challenge.nonce, challenge.expires, kivToken);
  const std::string signature = peer_protocol::pairingHex(crypto::detachedSign(support::asBytes(message), key.secretKey));
  Fields fields{{"kiv", kiv},
                {"nonce", challenge.nonce},
                {"expires", challenge.expires},
                {"proof", challenge.proof},
                {"signature", signature}};
  // `kivToken` is a const reference, so this makes a copy and the caller's token stays intact for
  // a further attempt.
  std::optional<std::string> bearer = std::move(kivToken);
  co_return co_await submitFor<KivEnrollment>("/pairing/v1/kiv/enroll", std::move(fields), std::move(bearer));
}

Task<KivEnrollment> IrohPairingControl::enrollKiv(Bytes secret, std::string kivToken) const {
  // A secret that is no key fails here, before any request.
  crypto::ed25519KeypairFromSeed(secret);
  int attempt = 0;
  for (;;) {
    co_await support::checkCancellation();
    std::exception_ptr failure;
    try {
      co_return co_await enrollOnce(secret, kivToken);
    } catch (const net::URLTransportError&) {
      failure = std::current_exception();
    }
    // Looked at before the failure is judged, so a cancelled enrolment ends as cancelled and not
    // with the network error.
    co_await support::checkCancellation();
    bool transient = false;
    try {
      std::rethrow_exception(failure);
    } catch (const net::URLTransportError& e) {
      transient = isTransient(e);
    }
    // `attempt` counts from 0: a transient failure at 0 waits 500 ms, at 1 waits 1,000 ms, and at
    // 2, the third try, it is rethrown.
    if (!transient || attempt == 2) std::rethrow_exception(failure);
    co_await clock_->sleep(std::chrono::milliseconds(500) * (attempt + 1));
    co_await support::checkCancellation();
    ++attempt;
  }
}

Task<IrohPairingInvite> IrohPairingControl::issue(std::string kiv, std::string kivToken) const {
  Fields fields{{"kiv", std::move(kiv)}};
  std::optional<std::string> bearer = std::move(kivToken);
  co_return co_await submitFor<IrohPairingInvite>("/pairing/v1/invites", std::move(fields), std::move(bearer));
}

Task<InviteStatus> IrohPairingControl::inviteStatus(std::string kiv, std::string invite, std::string kivToken) const {
  Fields fields{{"kiv", std::move(kiv)}, {"invite", std::move(invite)}};
  std::optional<std::string> bearer = std::move(kivToken);
  co_return co_await submitFor<InviteStatus>("/pairing/v1/invites/status", std::move(fields), std::move(bearer));
}

// Both requests carry the invite's own secret as the bearer, not a Mac's token. `secret` is the
// claimant's key seed, which yields `tolm` and signs the challenge.
Task<Claimed> IrohPairingControl::claim(IrohPairingInvite invite, Bytes secret, std::string claimID) const {
  const crypto::Ed25519KeyPair key = crypto::ed25519KeypairFromSeed(secret);
  const std::string tolm = peer_protocol::pairingHex(key.publicKey);
  Fields fields{{"invite", invite.invite}, {"tolm", tolm}, {"claim", claimID}};
  // Copied because the same three fields are sent again, extended with the challenge's id and the
  // signature.
  Fields asking = fields;
  std::optional<std::string> bearer = invite.secret;
  const auto challenge = co_await submitFor<IrohPairingChallenge>("/pairing/v1/challenges", std::move(asking), std::move(bearer));
  const std::string signature = challenge.signature(invite, tolm, claimID, secret);
  fields.emplace_back("challenge", challenge.id);
  fields.emplace_back("signature", signature);
  std::optional<std::string> claimBearer = invite.secret;
  co_return co_await submitFor<Claimed>("/pairing/v1/claims", std::move(fields), std::move(claimBearer));
}

// Only these four identifiers are taken from the credential; the credential itself is not sent.
Task<ControlStatus> IrohPairingControl::approve(peer_protocol::IrohPairingCredential credential,
                                                std::string kivToken) const {
  Fields fields{{"kiv", credential.kiv}, {"tolm", credential.tolm}, {"claim", credential.claim}, {"invite", credential.invite}};
  std::optional<std::string> bearer = std::move(kivToken);
  co_return co_await submitFor<ControlStatus>("/pairing/v1/approve", std::move(fields), std::move(bearer));
}

Task<ControlStatus> IrohPairingControl::status(std::string kiv, std::string tolm, std::string claim,
                                               std::string kivToken) const {
  Fields fields{{"kiv", std::move(kiv)}, {"tolm", std::move(tolm)}, {"claim", std::move(claim)}};
  std::optional<std::string> bearer = std::move(kivToken);
  co_return co_await submitFor<ControlStatus>("/pairing/v1/status", std::move(fields), std::move(bearer));
}

Task<void> IrohPairingControl::revoke(std::string kiv, std::string tolm, std::string kivToken) const {
  Fields fields{{"kiv", std::move(kiv)}, {"tolm", std::move(tolm)}};
  std::optional<std::string> bearer = std::move(kivToken);
  const auto receipt = co_await submitFor<RevocationReceipt>("/pairing/v1/revoke", std::move(fields), std::move(bearer));
  // The task returns no value, so without this test a 200 answer with "ok" false would look like a
  // completed revocation.
  if (!receipt.ok) peer_protocol::refusePairing(IrohPairingFailure::invalidProof, "the service did not revoke");
}

}  // namespace varn::peer_listener
