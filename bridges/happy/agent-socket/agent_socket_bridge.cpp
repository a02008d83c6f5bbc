// The one-shot requests of the daemon bridge and the bytes they put on the wire.
#include "bridges/happy/agent-socket/agent_socket_bridge.h"
#include "support/json_library.h"

#include "bridges/happy/agent-socket/agent_http_response.h"
#include "bridges/happy/agent-socket/agent_socket_connection.h"
#include "crypto/key_agreement.h"
#include "support/path.h"
#include "support/text.h"
#include "support/url.h"
#include "support/utf8.h"

namespace varn::happy {

using support::Bytes;
using support::Task;

namespace {

constexpr std::size_t kSnippetBytes = 300;
// Closes a connection however the exchange ends.
struct ClosingConnection {
  std::shared_ptr<AgentSocketConnection> connection;
  ~ClosingConnection() {
    if (connection) connection->close();
  }
};

}  // namespace

AgentSocketBridge::ReconnectPolicy AgentSocketBridge::ReconnectPolicy::standard() {
  return {std::chrono::milliseconds(250), std::chrono::seconds(8)};
}

AgentSocketBridge::AgentSocketBridge(support::Executor executor, std::string socketPath, TokenProvider tokenProvider,
                                     ReconnectPolicy reconnect, FatalHandler onFatal,
                                     std::shared_ptr<support::Clock> clock)
    : executor_(std::move(executor)),
      socketPath_(std::move(socketPath)),
      tokenProvider_(std::move(tokenProvider)),
      reconnect_(reconnect),
      onFatal_(std::move(onFatal)),
      clock_(clock ? std::move(clock) : support::systemClock()) {}

std::shared_ptr<AgentSocketBridge> AgentSocketBridge::make(support::Executor executor, std::string socketPath,
                                                           TokenProvider tokenProvider, ReconnectPolicy reconnect,
                                                           FatalHandler onFatal,
                                                           std::shared_ptr<support::Clock> clock) {
  return std::make_shared<AgentSocketBridge>(std::move(executor), std::move(socketPath), std::move(tokenProvider),
                                             reconnect, std::move(onFatal), std::move(clock));
}

std::shared_ptr<AgentSocketBridge> AgentSocketBridge::withToken(support::Executor executor, std::string socketPath,
                                                                std::string token, ReconnectPolicy reconnect,
                                                                std::shared_ptr<support::Clock> clock) {
  return make(std::move(executor), std::move(socketPath), [token = std::move(token)] { return token; }, reconnect,
              {}, std::move(clock));
}

std::string AgentSocketBridge::defaultSocketPath() { return support::homeDirectory() + "/.happy/agent/h.sock"; }

// --- wire helpers --------------------------------------------------------------------------

std::string AgentSocketBridge::requestHead(std::string_view method, std::string_view path, std::string_view token,
                                           std::optional<std::size_t> bodyLength) {
  std::string head;
  head.append(method).append(" ").append(path).append(" HTTP/1.1\r\n");
  head.append("Host: ").append(kHostHeader).append("\r\n");
  head.append("Authorization: Bearer ").append(token).append("\r\n");
  head.append("Accept: application/json\r\n");
  head.append("Cache-Control: no-store\r\n");
  if (bodyLength) {
    head.append("Content-Type: application/json; charset=utf-8\r\n");
    head.append("Content-Length: ").append(std::to_string(*bodyLength)).append("\r\n");
  }
  head.append("Connection: close\r\n\r\n");
  return head;
}

std::string AgentSocketBridge::streamHead(std::string_view path, std::string_view token) {
  std::string head;
  head.append("GET ").append(path).append(" HTTP/1.1\r\n");
  head.append("Host: ").append(kHostHeader).append("\r\n");
  head.append("Authorization: Bearer ").append(token).append("\r\n");
  head.append("Accept: text/event-stream\r\n");
  head.append("Cache-Control: no-store\r\n\r\n");
  return head;
}

std::string AgentSocketBridge::streamPath(const std::optional<std::string>& cursor) {
  std::string path = "/v0/events/stream";
  if (cursor) path += "?after=" + queryValue(*cursor);
  return path;
}

std::string AgentSocketBridge::pathSegment(std::string_view id) {
  return support::percentEncode(id, support::PercentEncodeSet::unreserved);
}

std::string AgentSocketBridge::queryValue(std::string_view value) {
  return support::percentEncode(value, support::PercentEncodeSet::queryValue);
}

std::string AgentSocketBridge::encodeBody(const AgentJSON::Object& body) {
  support::JsonWriteStyle style;
  style.escapeSlashes = true;
  return support::writeJson(AgentJSON::object(body).plainValue(), style);
}

AgentJSON::Object AgentSocketBridge::createBody(const std::string& workspaceID, const std::optional<std::string>& title) {
  AgentJSON::Object body{{"workspaceId", AgentJSON::string(workspaceID)}};
  if (title && !title->empty()) body.emplace("title", AgentJSON::string(*title));
  return body;
}

AgentJSON::Object AgentSocketBridge::sendBody(const std::string& messageID, const std::string& text,
                                              const AgentMode& mode) {
  return AgentJSON::Object{{"id", AgentJSON::string(wireMessageID(messageID))},
                           {"text", AgentJSON::string(text)},
                           {"mode", normalizedModePayload(mode.payload)}};
}

AgentJSON::Object AgentSocketBridge::answerBody(const std::map<std::string, std::vector<std::string>>& answers,
                                                const std::string& mutationID) {
  AgentJSON::Object answerObject;
  for (const auto& [subQuestion, texts] : answers) {
    AgentJSON::Array array;
    for (const std::string& text : texts) array.push_back(AgentJSON::string(text));
    answerObject.emplace(subQuestion, AgentJSON::array(std::move(array)));
  }
  return AgentJSON::Object{{"answers", AgentJSON::object(std::move(answerObject))},
                           {"mutationId", AgentJSON::string(mutationID)}};
}

AgentJSON AgentSocketBridge::normalizedModePayload(const AgentJSON& payload) {
  const AgentJSON::Object* object = payload.objectValue();
  if (!object) return payload;
  AgentJSON::Object completed = *object;
  for (const char* key : {"serviceTier", "effort", "permissionMode"}) completed.try_emplace(key, AgentJSON());
  return AgentJSON::object(std::move(completed));
}

bool AgentSocketBridge::isWireMessageIDShaped(std::string_view id) {
  if (id.empty()) return false;
  bool shaped = true;
  bool first = true;
  support::forEachScalar(id, [&](char32_t scalar, std::size_t, std::size_t) {
    const bool lowerLetter = support::isLetter(scalar) && support::isLowercase(scalar);
    const bool numeric = support::isAlphanumeric(scalar) && !support::isLetter(scalar);  // N*
    if (first ? !lowerLetter : !(lowerLetter || numeric)) shaped = false;
    first = false;
  });
  return shaped;
}

std::string AgentSocketBridge::wireMessageID(std::string_view id) {
  if (isWireMessageIDShaped(id)) return std::string(id);
  Bytes number = crypto::sha256(support::asBytes(id));  // one big-endian integer
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  static constexpr std::size_t kDigitCount = 23;
  std::string digits(kDigitCount, '0');
  for (std::size_t i = 0; i < kDigitCount; ++i) {  // the least significant digit first
    unsigned remainder = 0;
    for (std::uint8_t& byte : number) {
      const unsigned value = (remainder << 8) | byte;
      byte = static_cast<std::uint8_t>(value / 36);
      remainder = value % 36;
    }
    digits[kDigitCount - 1 - i] = kDigits[remainder];
  }
  return "c" + digits;
}

std::string AgentSocketBridge::snippet(std::string_view bytes) {
  return support::sanitizeUtf8(bytes.substr(0, std::min(bytes.size(), kSnippetBytes)));
}

// --- one exchange --------------------------------------------------------------------------

Task<Bytes> AgentSocketBridge::requestOnce(std::string method, std::string path, std::optional<Bytes> body) {
  auto exchanging = exchange(std::move(method), std::move(path), std::move(body));
  auto bounded = support::withTimeout(*clock_, kRequestDeadline, std::move(exchanging));
  std::optional<Bytes> result = co_await std::move(bounded);
  if (!result) throw AgentBridgeError::unreachable("request timed out");
  co_return std::move(*result);
}

Task<Bytes> AgentSocketBridge::exchange(std::string method, std::string path, std::optional<Bytes> body) {
  auto connecting = AgentSocketConnection::connect(executor_, socketPath_, clock_);
  std::shared_ptr<AgentSocketConnection> opened = co_await std::move(connecting);
  const ClosingConnection closing{opened};
  AgentSocketConnection& connection = *opened;
  const std::string token = tokenProvider_();
  const std::optional<std::size_t> bodyLength = body ? std::optional<std::size_t>(body->size()) : std::nullopt;
  Bytes headBytes = support::toBytes(requestHead(method, path, token, bodyLength));
  co_await connection.send(std::move(headBytes));
  if (body) co_await connection.send(std::move(*body));

  AgentHTTPHeadParser head;
  std::optional<AgentBodyDecoder> decoder;
  Bytes result;
  const auto take = [&](std::string_view run) {
    for (const std::string& segment : decoder->feed(run)) {
      if (result.size() + segment.size() > kMaxResponseBodyBytes) {
        throw AgentBridgeError::malformed("response body too large");
      }
      result.insert(result.end(), segment.begin(), segment.end());
    }
    if (decoder->malformed()) throw AgentBridgeError::malformed("malformed chunked body");
  };
  while (std::optional<Bytes> chunk = co_await connection.next()) {
    const std::string_view bytes(reinterpret_cast<const char*>(chunk->data()), chunk->size());
    if (!decoder) {
      std::optional<std::string> rest = head.feed(bytes);
      if (!rest) continue;
      const AgentHTTPHeadParser::Head& answer = *head.head();
      if (answer.status < 200 || answer.status > 299) throw AgentBridgeError::http(answer.status, snippet(*rest));
      decoder.emplace(answer.headers);
      take(*rest);
    } else {
      take(bytes);
    }
    if (decoder->done()) co_return result;
  }
  if (!decoder) throw AgentBridgeError::malformed("no response head");
  if (decoder->done() || decoder->mode() == AgentBodyDecoder::Mode::untilClose) co_return result;
  throw AgentBridgeError::malformed("truncated response body");
}

Task<AgentJSON> AgentSocketBridge::requestObject(std::string method, std::string path, std::optional<Bytes> body,
                                                 std::string notObjectText) {
  auto request = requestOnce(std::move(method), std::move(path), std::move(body));
  const Bytes answer = co_await std::move(request);
  std::optional<AgentJSON> json =
      AgentJSON::parse(std::string_view(reinterpret_cast<const char*>(answer.data()), answer.size()), kAgentDocument);
  if (!json || !json->objectValue()) throw AgentBridgeError::malformed(std::move(notObjectText));
  co_return std::move(*json);
}

// --- operations ----------------------------------------------------------------------------
// Every request is made in its own statement and then awaited: g++ 12
// destroys temporaries of an argument twice when they live across a co_await
// of the same expression.

Task<AgentSnapshot> AgentSocketBridge::bootstrap() {
  auto request = requestObject("GET", "/v0/bootstrap/desktop", std::nullopt, "bootstrap payload is not an object");
  const AgentJSON json = co_await std::move(request);
  co_return AgentSnapshot::from(json);
}

Task<AgentConfig> AgentSocketBridge::config() {
  auto request = requestObject("GET", "/v0/config", std::nullopt, "config payload is not an object");
  const AgentJSON json = co_await std::move(request);
  co_return AgentConfig::from(json);
}

Task<std::optional<AgentMode>> AgentSocketBridge::agentMode(std::string agentID) {
  std::string path = "/v0/agents/" + pathSegment(agentID) + "/mode";
  auto request = requestObject("GET", std::move(path), std::nullopt, "mode payload is not an object");
  const AgentJSON json = co_await std::move(request);
  const AgentJSON* mode = json["mode"];
  if (!mode || !mode->objectValue() || mode->objectValue()->empty()) co_return std::nullopt;
  co_return AgentMode{*mode};
}

Task<std::optional<AgentQuestion>> AgentSocketBridge::currentQuestion(std::string agentID) {
  std::string path = "/v0/agents/" + pathSegment(agentID) + "/question";
  auto request = requestObject("GET", std::move(path), std::nullopt, "question payload is not an object");
  const AgentJSON json = co_await std::move(request);
  const AgentJSON* question = json["question"];
  co_return question ? AgentQuestion::from(*question) : std::nullopt;
}

Task<AgentSnapshotAgent> AgentSocketBridge::createAgent(std::string workspaceID, std::optional<std::string> title) {
  Bytes body = support::toBytes(encodeBody(createBody(workspaceID, title)));
  auto request = requestObject("POST", "/v0/agents", std::move(body), "create response missing agent");
  const AgentJSON json = co_await std::move(request);
  const AgentJSON* agentValue = json["agent"];
  std::optional<AgentSnapshotAgent> agent = agentValue ? AgentSnapshotAgent::from(*agentValue) : std::nullopt;
  if (!agent) throw AgentBridgeError::malformed("create response missing agent");
  co_return std::move(*agent);
}

Task<void> AgentSocketBridge::send(std::string agentID, std::string text, std::string messageID, AgentMode mode) {
  std::string path = "/v0/agents/" + pathSegment(agentID) + "/send";
  Bytes body = support::toBytes(encodeBody(sendBody(messageID, text, mode)));
  auto request = requestOnce("POST", std::move(path), std::move(body));
  co_await std::move(request);
}

Task<void> AgentSocketBridge::answerQuestion(std::string agentID, std::string questionID,
                                             std::map<std::string, std::vector<std::string>> answers,
                                             std::string mutationID) {
  std::string path = "/v0/agents/" + pathSegment(agentID) + "/question/" + pathSegment(questionID) + "/answer";
  Bytes body = support::toBytes(encodeBody(answerBody(answers, mutationID)));
  auto request = requestOnce("POST", std::move(path), std::move(body));
  co_await std::move(request);
}

Task<void> AgentSocketBridge::abort(std::string agentID) {
  std::string path = "/v0/agents/" + pathSegment(agentID) + "/abort";
  auto request = requestOnce("POST", std::move(path), support::toBytes("{}"));
  co_await std::move(request);
}

}  // namespace varn::happy
