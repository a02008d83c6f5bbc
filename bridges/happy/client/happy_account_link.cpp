/*
 * Carries out both sides of the handshakes as HTTPS POST requests. The requester makes a key pair,
 * posts the public key in `start` and posts it again in each `poll`, which opens the sealed secret
 * with the private key once the answer is authorized. The approver seals the secret to that public
 * key and posts the result. Both sides build their address with `endpointOf` and read through
 * `post`, then turn failures into their own error types. The key pair is kept only in the request
 * handed to the caller, so `poll` needs the very request that `start` returned.
 */
#include "bridges/happy/client/happy_account_link.h"
#include "support/json_library.h"

#include "crypto/box.h"
#include "net/https_session.h"
#include "support/base64.h"
#include "support/json_codec.h"
#include "support/json_hooks_impl.h"
#include "support/url.h"

namespace varn::happy {

using support::Bytes;
using support::Task;

// The JSON form includes the private key, so that text is as secret as the request itself.
VARN_DEFINE_FIELDS_JSON(HappyAccountLinkRequest)

namespace {

// The requester sends this as `X-Happy-Client`, the approver as `User-Agent`.
constexpr std::string_view kLinkClient = "varn-tolm/0.1.0";

// The endpoint on the server's origin: https only, no user, password, query
// or fragment; the path replaced.
std::optional<std::string> endpointOf(std::string_view server, std::string_view path) {
  const std::optional<support::Url> url = support::Url::parse(server);
  // A path on the server address is no reason to refuse it; it is simply not copied into the
  // endpoint.
  if (!url || url->scheme != "https" || !url->host || url->host->empty() || url->user || url->password ||
      url->percentEncodedQuery || url->fragment) {
    return std::nullopt;
  }
  std::string endpoint = "https://";
  // A colon inside the host means an IPv6 literal, which needs brackets so that its colons are not
  // taken for the start of a port.
  endpoint += url->host->find(':') != std::string::npos ? "[" + *url->host + "]" : *url->host;
  if (url->port) endpoint += ":" + std::to_string(*url->port);
  endpoint += path;
  return endpoint;
}

// Token and response are optional because an answer that is not yet authorized can lack them;
// `poll` insists on both.
struct AnswerBody {
  std::string state;
  std::optional<std::string> token;
  std::optional<std::string> response;
  template <class S = AnswerBody>
  static auto jsonFields() {
    return support::FieldTable{support::field("state", &S::state), support::field("token", &S::token),
                               support::field("response", &S::response)};
  }
};

// The answer of a POST, its status checked before its body is read, the body
// read up to `limit` bytes. Throws `overflow` when it is longer.
struct Posted {
  int status = 0;
  Bytes body;
  // Set instead of throwing, so that each caller can raise its own error type; `body` then holds
  // only the pieces that came before the limit.
  bool overflow = false;
};

// `session` is held by reference across the awaits, so the requester or approver that owns it must
// outlive the call.
Task<Posted> post(net::HTTPSession& session, net::HTTPRequest request, std::size_t limit) {
  auto opening = session.stream(std::move(request));
  std::shared_ptr<net::HTTPStream> stream = co_await std::move(opening);
  Posted posted;
  posted.status = stream->head().status;
  // Any status outside 2xx, redirects included, ends the exchange with an empty body.
  if (posted.status < 200 || posted.status > 299) {
    stream->cancel();
    co_return posted;
  }
  while (std::optional<Bytes> piece = co_await stream->next()) {
    // Checked before the piece is added, so the body never grows past the limit. With a limit of
    // 65,536 and 65,530 bytes held, a piece of 6 still fits and one of 7 overflows.
    if (posted.body.size() + piece->size() > limit) {
      stream->cancel();
      posted.overflow = true;
      co_return posted;
    }
    posted.body.insert(posted.body.end(), piece->begin(), piece->end());
  }
  co_return posted;
}

}  // namespace

// --- the requester -------------------------------------------------------------------------------

HappyLinkRequester::HappyLinkRequester(Kind kind, std::string server, const support::Executor& executor,
                                       const net::HTTPSessionConfiguration& configuration)
    : kind_(kind), server_(std::move(server)), session_(net::HTTPSession::make(executor, configuration)) {}

HappyLinkRequester::~HappyLinkRequester() = default;

std::string HappyLinkRequester::qrPayload(support::ByteView publicKey) const {
  return std::string(kind_ == Kind::accountLink ? "happy:///account?" : "happy://terminal?") +
         support::base64UrlEncode(publicKey);
}

// The server address is checked on each call and not in the constructor, so a bad one first shows
// as an error from `start` or `poll`.
std::string HappyLinkRequester::endpointURL() const {
  const std::optional<std::string> endpoint =
      endpointOf(server_, kind_ == Kind::accountLink ? "/v1/auth/account/request" : "/v1/auth/request");
  if (!endpoint) throw HappyError::malformed("invalid account-link origin");
  return *endpoint;
}

// The same POST registers a key and asks for its state. `publicKey` is a view, so its bytes must
// live until the body is built; `start` and `poll` keep them in their own frames.
Task<HappyLinkRequester::Answer> HappyLinkRequester::requestState(support::ByteView publicKey) {
  net::HTTPRequest http;
  http.method = "POST";
  http.url = endpointURL();
  http.timeout = std::chrono::seconds(60);
  http.headers.add("Content-Type", "application/json");
  http.headers.add("X-Happy-Client", std::string(kLinkClient));
  http.body = support::toBytes(support::writeJson(support::Json{{"publicKey", support::base64Encode(publicKey)}}));
  auto posting = post(*session_, std::move(http), kMaxAnswerBytes);
  const Posted posted = co_await std::move(posting);
  // The refused body was not read, so the error has a status but no text.
  if (posted.status < 200 || posted.status > 299) throw HappyError::http(posted.status, "");
  if (posted.overflow) throw HappyError::malformed("invalid account-link response");
  co_return readAnswer(support::toString(posted.body));
}

// Parse and decode errors are folded into one `malformed`, so callers handle a single error type.
HappyLinkRequester::Answer HappyLinkRequester::readAnswer(std::string_view text) {
  AnswerBody body;
  try {
    body = support::decodeJson<AnswerBody>(support::parseJson(text));
  } catch (const support::Error&) {
    throw HappyError::malformed("invalid account-link response");
  }
  // Only the state is checked here: "authorized" without a token passes and is refused later in
  // `poll`.
  if (body.state != "requested" && body.state != "pending" && body.state != "authorized") {
    throw HappyError::malformed("invalid account-link response");
  }
  return Answer{std::move(body.state), std::move(body.token), std::move(body.response)};
}

Task<HappyAccountLinkRequest> HappyLinkRequester::start() {
  const crypto::BoxKeyPair keys = crypto::boxGenerateKeypair();
  HappyAccountLinkRequest request{keys.publicKey, keys.secretKey, qrPayload(keys.publicKey)};
  // The returned state is ignored; any valid answer counts as registered. On failure the error
  // leaves `start`, the key pair is lost with it, and another `start` makes a new one.
  auto registering = requestState(request.publicKey);
  (void)co_await std::move(registering);
  co_return request;
}

// Takes the request by value, so the keys stay alive in this coroutine while it waits for the
// answer.
Task<HappyAccountLinkState> HappyLinkRequester::poll(HappyAccountLinkRequest request) {
  auto asking = requestState(request.publicKey);
  const Answer answer = co_await std::move(asking);
  // "requested" and "pending" both become `Requested`; the caller just polls again.
  if (answer.state != "authorized") co_return link_state::Requested{};
  // A missing response and one that is not base64 both end as an empty optional, and so in the
  // same error.
  const std::optional<Bytes> sealed = answer.response ? support::base64Decode(*answer.response) : std::nullopt;
  if (!answer.token || answer.token->empty() || !sealed) throw HappyError::malformed("invalid account-link response");
  // Checked before the key is used for opening. A key of the wrong length is noticed only once the
  // answer is authorized.
  if (request.privateKey.size() != 32) throw HappyError::malformed("invalid account-link private key");
  const Bytes secret = crypto::boxSealOpen(*sealed, request.privateKey);
  // Comes before the length check so that a leading 0 gets its own message whatever the length.
  // The test for empty guards `front()`.
  if (kind_ == Kind::terminalAuth && !secret.empty() && secret.front() == 0) {
    throw HappyError::malformed("data-key credential generation not supported by varn bridge");
  }
  // Holds for both kinds; an empty secret is refused here too.
  if (secret.size() != 32) throw HappyError::malformed("invalid account secret");
  co_return link_state::Authorized{secret, *answer.token};
}

// --- the approver --------------------------------------------------------------------------------

HappyAccountLinkApproverError::HappyAccountLinkApproverError(HappyAccountLinkApproverErrorCode kind, int status)
    : support::Error(kind, kind == HappyAccountLinkApproverErrorCode::http ? std::to_string(status) : std::string()),
      kind_(kind),
      status_(status) {}

HappyAccountLinkApprover::HappyAccountLinkApprover(std::string server, const support::Executor& executor,
                                                   const net::HTTPSessionConfiguration& configuration)
    : server_(std::move(server)), session_(net::HTTPSession::make(executor, configuration)) {}

HappyAccountLinkApprover::~HappyAccountLinkApprover() = default;

Task<void> HappyAccountLinkApprover::approve(Bytes masterSecret, std::string token, Bytes requestPublicKey) {
  using Code = HappyAccountLinkApproverErrorCode;
  // Tested first, so a secret of the wrong length is neither sealed nor sent.
  if (masterSecret.size() != 32) throw HappyAccountLinkApproverError(Code::noSecret);
  // Only the holder of the matching private key can open this; `poll` does so with `boxSealOpen`.
  const Bytes sealed = crypto::boxSeal(masterSecret, requestPublicKey);
  const std::optional<std::string> endpoint = endpointOf(server_, "/v1/auth/account/response");
  // A bad server address is reported as `badResponse`, where the requester throws `malformed`.
  if (!endpoint) throw HappyAccountLinkApproverError(Code::badResponse);
  net::HTTPRequest http;
  http.method = "POST";
  http.url = *endpoint;
  http.timeout = std::chrono::seconds(60);
  http.headers.add("Content-Type", "application/json");
  http.headers.add("Authorization", "Bearer " + token);
  http.headers.add("User-Agent", std::string(kLinkClient));
  // The public key names the link request being answered, and `response` is the base64 text that
  // `poll` decodes.
  http.body = support::toBytes(support::writeJson(support::Json{{"publicKey", support::base64Encode(requestPublicKey)},
                                                                {"response", support::base64Encode(sealed)}}));
  auto posting = post(*session_, std::move(http), HappyLinkRequester::kMaxAnswerBytes);
  const Posted posted = co_await std::move(posting);
  if (posted.status < 200 || posted.status > 299) throw HappyAccountLinkApproverError(Code::http, posted.status);
  if (posted.overflow) throw HappyAccountLinkApproverError(Code::badResponse);
  // The answer must be a JSON object, but none of its members are read: "{}" is enough, "[]" is a
  // bad response even with status 200.
  bool object = false;
  try {
    object = support::parseJson(support::toString(posted.body)).is_object();
  } catch (const support::Error&) {
    // Unreadable JSON is a bad response, below.
  }
  if (!object) throw HappyAccountLinkApproverError(Code::badResponse);
}

// --- active sessions ---------------------------------------------------------------------------

namespace HappyActiveSessionCheck {

// With home "/h", "~/work/" becomes "/h/work/" and then "/h/work". A path such as "~bob" is not
// expanded, and "/" stays as it is.
std::string normalized(std::string_view path, std::string_view home) {
  std::string out;
  if (path == "~") {
    out = std::string(home);
  } else if (path.starts_with("~/")) {
    out = std::string(home) + std::string(path.substr(1));
  } else {
    out = std::string(path);
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace HappyActiveSessionCheck

}  // namespace varn::happy
