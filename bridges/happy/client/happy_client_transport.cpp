// The client's core: construction and credentials, the login, and the one
// request path every endpoint goes through, with its capture of frames.
#include "bridges/happy/client/happy_client.h"
#include "crypto/random_bytes.h"
#include "crypto/signatures.h"
#include "net/https_session.h"
#include "support/base64.h"
#include "support/json_codec.h"
#include "support/json_library.h"
#include "support/text.h"
#include "support/url.h"

namespace varn::happy {

using support::Bytes;
using support::Task;

namespace {

std::string withoutTrailingSlash(std::string server) {
  if (!server.empty() && server.back() == '/') server.pop_back();
  return server;
}

struct AuthResponse {
  std::optional<bool> success;
  std::string token;
  template <class S = AuthResponse>
  static auto jsonFields() {
    return support::FieldTable{support::field("success", &S::success), support::field("token", &S::token)};
  }
};

bool endsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

// The (decoded) path of a request below the server's own path: with the
// server "https://h/api", "/api/v1/auth" is "/v1/auth".
std::string belowServer(const std::string& server, const std::string& path) {
  const std::optional<support::Url> base = support::Url::parse(server);
  if (!base) return path;
  std::string_view prefix = base->path;
  if (prefix.ends_with('/')) prefix.remove_suffix(1);
  if (prefix.empty() || !path.starts_with(prefix)) return path;
  if (path.size() > prefix.size() && path[prefix.size()] != '/') return path;
  return path.substr(prefix.size());
}

}  // namespace

// --- construction ----------------------------------------------------------------------------

HappyClient::HappyClient(std::string server, Bytes secret, std::optional<std::string> token,
                         std::shared_ptr<net::HTTPSession> session, std::shared_ptr<support::Clock> clock)
    : server_(withoutTrailingSlash(std::move(server))),
      secret_(std::move(secret)),
      session_(std::move(session)),
      clock_(clock ? std::move(clock) : support::systemClock()),
      token_(std::move(token)) {}

std::shared_ptr<HappyClient> HappyClient::make(std::string server, Bytes secret, std::optional<std::string> token,
                                               std::shared_ptr<net::HTTPSession> session,
                                               std::shared_ptr<support::Clock> clock) {
  return std::make_shared<HappyClient>(std::move(server), std::move(secret), std::move(token), std::move(session),
                                       std::move(clock));
}

std::shared_ptr<HappyClient> HappyClient::fromCredentials(const HappyCredentials& credentials,
                                                          const support::Executor& executor,
                                                          const net::HTTPSessionConfiguration& configuration) {
  const std::optional<Bytes> secret = support::base64Decode(credentials.secretBase64);
  if (!secret || secret->size() != 32) throw HappyError::malformed("invalid credential secret");
  std::optional<std::string> token;
  if (!credentials.token.empty()) token = credentials.token;
  return make(credentials.server, *secret, std::move(token), net::HTTPSession::make(executor, configuration),
              configuration.clock);
}

std::optional<std::string> HappyClient::token() const {
  std::lock_guard lock(mutex_);
  return token_;
}

HappyClient::TransportFrameHook HappyClient::onTransportFrame() const {
  std::lock_guard lock(mutex_);
  return onTransportFrame_;
}

void HappyClient::setOnTransportFrame(TransportFrameHook hook) {
  std::lock_guard lock(mutex_);
  onTransportFrame_ = std::move(hook);
}

std::optional<std::string> HappyClient::captureLineageSessionID() const {
  std::lock_guard lock(mutex_);
  return captureLineageSessionID_;
}

void HappyClient::setCaptureLineageSessionID(std::optional<std::string> sessionID) {
  std::lock_guard lock(mutex_);
  captureLineageSessionID_ = std::move(sessionID);
}

HappyCredentials HappyClient::credentials() const {
  return HappyCredentials{server_, support::base64Encode(secret_), token().value_or("")};
}

std::uint64_t HappyClient::monotonicNs() const {
  return static_cast<std::uint64_t>(clock_->monotonicNow().time_since_epoch().count());
}

std::string HappyClient::pathSegment(std::string_view id) {
  return support::percentEncode(id, support::PercentEncodeSet::unreserved);
}

// --- the login -------------------------------------------------------------------------------

Task<void> HappyClient::authenticate() {
  const crypto::Ed25519KeyPair keys = crypto::ed25519KeypairFromSeed(secret_);
  const Bytes challenge = crypto::randomBytes(32);
  const Bytes signature = crypto::detachedSign(challenge, keys.secretKey);
  support::Json body = {{"publicKey", support::base64Encode(keys.publicKey)},
                        {"challenge", support::base64Encode(challenge)},
                        {"signature", support::base64Encode(signature)}};
  auto posting = request(Method::post, "/v1/auth", std::move(body), false);
  const Exchange answer = co_await std::move(posting);
  std::string token = authToken(support::toString(answer.body));
  std::lock_guard lock(mutex_);
  token_ = std::move(token);
}

std::string HappyClient::authToken(std::string_view body) {
  AuthResponse response = support::decodeJson<AuthResponse>(support::parseJson(body));
  if (response.token.empty()) throw HappyError::malformed("empty token");
  return std::move(response.token);
}

// --- capture rules ---------------------------------------------------------------------------

std::string HappyClient::outboundRoute(std::string_view path, std::string_view method) {
  if (path == "/v1/auth") return "auth";
  if (endsWith(path, "/attachments/request-upload") || endsWith(path, "/attachments/request-download")) return "auth";
  if (method != "GET") return "unexpected_write";
  if (path == "/v1/sessions" || path == "/v1/machines") return "catalog";
  if (path.find("/messages") != std::string_view::npos) return "history";
  return "unexpected_write";
}

bool HappyClient::isCredentialResponse(std::string_view path) {
  return path == "/v1/auth" || path == "/v1/sessions" || path == "/v1/machines" ||
         endsWith(path, "/attachments/request-upload") || endsWith(path, "/attachments/request-download");
}

std::optional<std::string> HappyClient::messagesSessionID(std::string_view path) {
  std::vector<std::string_view> segments;
  for (const std::string_view segment : support::splitOn(path, '/')) {
    if (!segment.empty()) segments.push_back(segment);
  }
  if (segments.size() == 4 && segments[0] == "v3" && segments[1] == "sessions" && segments[3] == "messages") {
    return std::string(segments[2]);
  }
  return std::nullopt;
}

std::vector<std::string> HappyClient::messageCorrelations(std::string_view body) {
  std::vector<std::string> ids;
  support::Json json;
  try {
    json = support::parseJson(body);
  } catch (const support::Error&) {
    return ids;
  }
  if (!json.is_object()) return ids;
  const auto messages = json.find("messages");
  if (messages == json.end() || !messages->is_array()) return ids;
  for (const support::Json& message : *messages) {
    if (!message.is_object()) return {};  // an array of objects, or nothing
  }
  for (const support::Json& message : *messages) {
    const auto id = message.find("id");
    const auto seq = message.find("seq");
    if (id == message.end() || seq == message.end() || !id->is_string() || !seq->is_number_integer()) continue;
    ids.push_back(id->get<std::string>() + ":" + support::writeJson(*seq));
  }
  return ids;
}

// --- the request path ------------------------------------------------------------------------

void HappyClient::recordRequest(std::string_view path, std::string_view method, bool credentialBearing) {
  const TransportFrameHook hook = onTransportFrame();
  if (!hook) return;
  HappyTransportFrame frame;
  frame.direction = HappyTransportDirection::tolmToUpstream;
  frame.transport = HappyTransportKind::rest;
  frame.epoch = 0;
  frame.kind = credentialBearing ? "redacted-auth" : "http_request";
  frame.isCredential = credentialBearing;
  frame.route = outboundRoute(path, method);
  frame.capturedMonoNs = monotonicNs();
  (void)hook(frame);
}

Task<HappyClient::Exchange> HappyClient::request(Method method, std::string path, std::optional<support::Json> body,
                                                 bool authorized) {
  const std::string url = server_ + path;
  const std::optional<support::Url> parsed = support::Url::parse(url);
  if (!parsed) throw HappyError::malformed(method == Method::getWithWire ? "invalid request URL" : "invalid server URL");
  net::HTTPRequest http;
  http.url = url;
  http.timeout = kRequestTimeout;
  switch (method) {
    case Method::get:
    case Method::getWithWire: http.method = "GET"; break;
    case Method::post: http.method = "POST"; break;
    case Method::remove: http.method = "DELETE"; break;
  }
  if (method == Method::post) http.headers.add("Content-Type", "application/json");
  const std::optional<std::string> bearer = token();
  const bool withToken = bearer && (method != Method::post || authorized);
  if (withToken) http.headers.add("Authorization", "Bearer " + *bearer);
  if (method != Method::post) http.headers.add("X-Happy-Client", std::string(kClientHeader));
  if (method == Method::post) http.body = support::toBytes(support::writeJson(body.value_or(support::Json::object())));

  // The capture rules judge the endpoint's path: the whole URL path of a
  // server with a path of its own would not name the login, and its answer,
  // the token, would reach the capture hook with its bytes.
  const std::string endpoint = belowServer(server_, parsed->path);
  recordRequest(endpoint, http.method, endpoint == "/v1/auth" || withToken);
  auto loading = session_->load(std::move(http), kMaxResponseBytes);
  net::HTTPResponse response = co_await std::move(loading);

  Exchange exchange;
  exchange.status = response.head.status;
  if (const TransportFrameHook hook = onTransportFrame()) {
    HappyTransportFrame frame;
    frame.direction = HappyTransportDirection::upstreamToTolm;
    frame.transport = HappyTransportKind::rest;
    frame.capturedMonoNs = monotonicNs();
    if (isCredentialResponse(endpoint)) {
      frame.kind = "redacted-auth";
      frame.isCredential = true;
    } else {
      frame.kind = "http_response";
      const std::string_view text(reinterpret_cast<const char*>(response.body.data()), response.body.size());
      const std::optional<std::string> lineage = captureLineageSessionID();
      if (!lineage || messagesSessionID(endpoint) == lineage) frame.correlationIDs = messageCorrelations(text);
      frame.bytes = response.body;
    }
    exchange.wire = hook(frame);
  }
  if (response.head.status < 200 || response.head.status > 299) {
    throw HappyError::http(response.head.status, HappyError::bodyPrefix(support::toString(response.body)));
  }
  exchange.body = std::move(response.body);
  co_return exchange;
}

Task<Bytes> HappyClient::rawGet(std::string url) {
  net::HTTPRequest http;
  http.url = std::move(url);
  auto loading = session_->load(std::move(http), kMaxBlobBytes);
  net::HTTPResponse response = co_await std::move(loading);
  if (response.head.status < 200 || response.head.status > 299) {
    throw HappyError::http(response.head.status, HappyError::bodyPrefix(support::toString(response.body)));
  }
  co_return std::move(response.body);
}

}  // namespace varn::happy
