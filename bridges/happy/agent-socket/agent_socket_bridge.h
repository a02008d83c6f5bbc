#pragma once
// The client of the local Happy agent daemon: HTTP/1.1 over the daemon's
// Unix socket, one request per connection ("Connection: close"), each sent
// with "Host: happy-agent" and a bearer token fetched anew from the token
// provider, plus one long-lived event stream (agent_socket_bridge_events.cpp).
//
//   auto bridge = AgentSocketBridge::make(executor, AgentSocketBridge::defaultSocketPath(), tokenProvider,
//                                         AgentSocketBridge::ReconnectPolicy::standard(), onFatal, clock);
//   AgentSnapshot snapshot = co_await bridge->bootstrap();
//   support::AsyncStream<AgentEvent> events = bridge->events(snapshot.cursor);
//
// One-shot operations never retry, close their connection in every outcome,
// and fail with `AgentBridgeError` (texts in agent-socket/README.md), the
// token provider's own error, or the cancellation error. Each must end
// within `kRequestDeadline` on the bridge's clock, else it fails with
// `unreachable` "request timed out": a daemon that accepts a connection and
// never answers cannot hold a device's command. Answers are bounded
// (`kMaxResponseBodyBytes`; heads and chunks as agent_http_response.h says).
//
// No mutable state, so calls may overlap freely, from any task. The token
// is never logged nor put into an error.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridges/happy/agent-socket/agent_bridge_error.h"
#include "bridges/happy/agent-socket/agent_records.h"
#include "support/async_stream.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::happy {

class AgentSocketBridge : public std::enable_shared_from_this<AgentSocketBridge> {
 public:
  using BridgeError = AgentBridgeError;
  // Answers the token or throws; called once per request and per stream
  // connection, from any thread.
  using TokenProvider = std::function<std::string()>;
  // Told once when the event stream gives up for good; any thread.
  using FatalHandler = std::function<void(const AgentBridgeError&)>;

  struct ReconnectPolicy {
    support::Duration base;
    support::Duration cap;
    // 0.25 s doubling to 8 s.
    static ReconnectPolicy standard();
    friend bool operator==(const ReconnectPolicy&, const ReconnectPolicy&) = default;
  };

  static constexpr std::string_view kHostHeader = "happy-agent";
  static constexpr support::Duration kRequestDeadline = std::chrono::seconds(30);
  static constexpr std::size_t kMaxResponseBodyBytes = 32 * 1024 * 1024;
  // The event stream's silence watchdog: it looks every `kWatchdogTick` and
  // closes a connection silent for more than `kSilenceLimit`.
  static constexpr support::Duration kWatchdogTick = std::chrono::seconds(15);
  static constexpr support::Duration kSilenceLimit = std::chrono::seconds(60);

  static std::shared_ptr<AgentSocketBridge> make(support::Executor executor, std::string socketPath,
                                                 TokenProvider tokenProvider, ReconnectPolicy reconnect,
                                                 FatalHandler onFatal, std::shared_ptr<support::Clock> clock);
  // A fixed token and no fatal handler.
  static std::shared_ptr<AgentSocketBridge> withToken(support::Executor executor, std::string socketPath,
                                                      std::string token, ReconnectPolicy reconnect,
                                                      std::shared_ptr<support::Clock> clock);
  // The home directory followed by "/.happy/agent/h.sock".
  static std::string defaultSocketPath();

  const std::string& socketPath() const noexcept { return socketPath_; }
  const ReconnectPolicy& reconnect() const noexcept { return reconnect_; }
  const support::Executor& executor() const noexcept { return executor_; }
  support::Clock& clock() const noexcept { return *clock_; }

  // --- one-shot operations ---
  // GET /v0/bootstrap/desktop.
  support::Task<AgentSnapshot> bootstrap();
  // GET /v0/config.
  support::Task<AgentConfig> config();
  // GET /v0/agents/<id>/mode: the "mode" object when it has a member.
  support::Task<std::optional<AgentMode>> agentMode(std::string agentID);
  // GET /v0/agents/<id>/question.
  support::Task<std::optional<AgentQuestion>> currentQuestion(std::string agentID);
  // POST /v0/agents.
  support::Task<AgentSnapshotAgent> createAgent(std::string workspaceID, std::optional<std::string> title);
  // POST /v0/agents/<id>/send.
  support::Task<void> send(std::string agentID, std::string text, std::string messageID, AgentMode mode);
  // POST /v0/agents/<id>/question/<question id>/answer.
  support::Task<void> answerQuestion(std::string agentID, std::string questionID,
                                     std::map<std::string, std::vector<std::string>> answers, std::string mutationID);
  // POST /v0/agents/<id>/abort.
  support::Task<void> abort(std::string agentID);

  // One exchange: the decoded response body.
  support::Task<support::Bytes> requestOnce(std::string method, std::string path, std::optional<support::Bytes> body);

  // --- the event stream ---
  // The daemon's events from `after` on, reconnecting with backoff; ends
  // after three authorization rejections in a row (then `onFatal`), or when
  // the consumer drops it (which stops the loop and closes its connection).
  support::AsyncStream<AgentEvent> events(std::optional<std::string> after);

  // --- wire helpers ---
  // The request head (CR LF line ends, the blank line included).
  static std::string requestHead(std::string_view method, std::string_view path, std::string_view token,
                                 std::optional<std::size_t> bodyLength);
  // The event stream's request head.
  static std::string streamHead(std::string_view path, std::string_view token);
  // "/v0/events/stream", with "?after=" and the encoded cursor when given.
  static std::string streamPath(const std::optional<std::string>& cursor);
  // An id as one path segment: every byte outside A-Z a-z 0-9 - . _ ~ as %XX.
  static std::string pathSegment(std::string_view id);
  // A cursor for the query: letters, digits and ! $ ' ( ) * , - . / : ? _ ~ @
  // stay; every other byte (the query's own "&", "=", "+" and ";" among them)
  // as %XX.
  static std::string queryValue(std::string_view value);
  // Compact JSON, keys ascending, "/" written "\/".
  static std::string encodeBody(const AgentJSON::Object& body);
  static AgentJSON::Object createBody(const std::string& workspaceID, const std::optional<std::string>& title);
  static AgentJSON::Object sendBody(const std::string& messageID, const std::string& text, const AgentMode& mode);
  static AgentJSON::Object answerBody(const std::map<std::string, std::vector<std::string>>& answers,
                                      const std::string& mutationID);
  // An object payload with "serviceTier", "effort" and "permissionMode" added
  // as null when missing.
  static AgentJSON normalizedModePayload(const AgentJSON& payload);
  // The message id sent to the daemon: unchanged when shaped, else "c" and 23
  // base-36 digits of its SHA-256 ("ABC" gives "cvuq64envr59nd1lcx36fm2g").
  static std::string wireMessageID(std::string_view id);
  static bool isWireMessageIDShaped(std::string_view id);
  // The text of an `http` error: the first 300 bytes, invalid UTF-8 replaced.
  static std::string snippet(std::string_view bytes);

  AgentSocketBridge(support::Executor executor, std::string socketPath, TokenProvider tokenProvider,
                    ReconnectPolicy reconnect, FatalHandler onFatal, std::shared_ptr<support::Clock> clock);

 private:
  struct StreamOutcome;
  support::Task<support::Bytes> exchange(std::string method, std::string path, std::optional<support::Bytes> body);
  support::Task<AgentJSON> requestObject(std::string method, std::string path, std::optional<support::Bytes> body,
                                         std::string notObjectText);
  support::Task<void> runEventLoop(std::optional<std::string> after, support::StreamContinuation<AgentEvent> out);
  support::Task<StreamOutcome> runStreamSession(std::optional<std::string> cursor,
                                                std::optional<std::string> previousDaemonID,
                                                support::StreamContinuation<AgentEvent> out);

  const support::Executor executor_;
  const std::string socketPath_;
  const TokenProvider tokenProvider_;
  const ReconnectPolicy reconnect_;
  const FatalHandler onFatal_;
  const std::shared_ptr<support::Clock> clock_;
};

}  // namespace varn::happy
