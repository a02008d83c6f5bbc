#include "net/url_session_tolm_net_leg.h"
#include "support/json_library.h"

#include <boost/system/system_error.hpp>
#include <boost/url/parse.hpp>
#include <vector>

#include "net/relay_net_connect_log.h"
#include "net/relay_net_connect_tracker.h"
#include "net/url_transport_error.h"
#include "net/websocket_connection.h"
#include "observability/logger.h"
#include "support/task_handle.h"

namespace varn::net {

using support::Task;

namespace {

[[noreturn]] void badEndpoint(std::string_view endpoint) {
  support::raise(TolmNetError::badDeviceEndpoint, RelayNetConnectLog::redactedEndpoint(endpoint));
}

// The non-empty, percent-decoded components of the endpoint's path.
std::vector<std::string> pathComponents(std::string_view endpoint) {
  std::vector<std::string> components;
  auto parsed = boost::urls::parse_uri_reference(endpoint);
  if (!parsed) return components;
  for (const auto segment : parsed->segments()) {
    if (!segment.empty()) components.emplace_back(segment);
  }
  return components;
}

// {"connectorID":"<id>","role":"device"}; no value when the id is no valid text.
std::optional<std::string> helloText(const std::string& connectorID) {
  try {
    return nlohmann::json{{"connectorID", connectorID}, {"role", "device"}}.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// Warns about dropped frames, at most `maxDropWarnings` times per window, and
// counts the drops it kept quiet about. Used by one reader task only.
class DropWarnings {
 public:
  explicit DropWarnings(std::shared_ptr<support::Clock> clock) : clock_(std::move(clock)) {}

  void dropped(std::string_view reason, std::size_t bytes) {
    const support::Instant now = clock_->monotonicNow();
    if (!windowStart_ || now - *windowStart_ >= URLSessionTolmNetLeg::dropWarningWindow) {
      windowStart_ = now;
      warned_ = 0;
    }
    if (warned_ >= URLSessionTolmNetLeg::maxDropWarnings) {
      ++suppressed_;
      return;
    }
    ++warned_;
    observability::LogFields fields{{"reason", observability::public_(std::string(reason))},
                                    {"bytes", observability::public_(std::to_string(bytes))}};
    if (suppressed_ > 0) {
      fields.emplace("suppressed", observability::public_(std::to_string(std::exchange(suppressed_, 0))));
    }
    RelayNetConnectLog::logger().warning("relay.connect.frameDropped", std::nullopt, std::move(fields));
  }

 private:
  const std::shared_ptr<support::Clock> clock_;
  std::optional<support::Instant> windowStart_;
  int warned_ = 0;
  std::uint64_t suppressed_ = 0;
};

Task<void> readLoop(std::shared_ptr<WebSocketConnection> connection,
                    support::StreamContinuation<TolmNetLegEvent> events, std::shared_ptr<support::Clock> clock) {
  DropWarnings warnings(std::move(clock));
  for (;;) {
    std::optional<WebSocketMessage> received;
    try {
      WebSocketMessage next = co_await connection->receive();
      received.emplace(std::move(next));
    } catch (const URLTransportError& error) {
      if (!RelayNetConnectLog::isBenignClose(error)) {
        RelayNetConnectLog::logger().warning(
            "relay.connect.receiveEnded", std::nullopt,
            {{"err", observability::public_(RelayNetConnectLog::transportCode(error))}});
      }
      events.finish();
      co_return;
    }
    WebSocketMessage& message = *received;
    if (message.text) {
      warnings.dropped("text", message.data.size());
      continue;
    }
    auto decoded = TolmNetWire::decode(message.data);
    if (auto* frame = std::get_if<TolmNetFrame>(&decoded)) {
      events.yield(TolmNetLegEventFrame{frame->header, std::move(frame->payload)});
    } else {
      warnings.dropped("undecodable", message.data.size());
    }
  }
}

}  // namespace

Task<std::shared_ptr<URLSessionTolmNetLeg>> URLSessionTolmNetLeg::open(std::string endpoint) {
  return open(std::move(endpoint), support::systemClock());
}

Task<std::shared_ptr<URLSessionTolmNetLeg>> URLSessionTolmNetLeg::open(std::string endpoint,
                                                                       std::shared_ptr<support::Clock> clock) {
  const auto components = pathComponents(endpoint);
  if (components.size() < 2) badEndpoint(endpoint);
  const std::string& connectorID = components[components.size() - 2];
  if (!WebSocketConnection::isWebSocketURL(endpoint)) badEndpoint(endpoint);

  const support::Executor executor = co_await boost::asio::this_coro::executor;
  auto tracker = std::make_shared<RelayNetConnectTracker>(endpoint);
  tracker->probeDNS(executor);

  const auto hello = helloText(connectorID);
  if (!hello) badEndpoint(endpoint);

  WebSocketOptions options;
  options.maxMessageBytes = maxMessageBytes;
  options.openTimeout = requestTimeout;
  options.clock = clock;
  options.onTlsHandshake = [tracker] { tracker->challengeReceived(true); };
  options.onOpened = [tracker](const std::optional<std::string>& protocol) { tracker->opened(protocol); };
  auto connection = WebSocketConnection::start(executor, endpoint, std::move(options));

  std::optional<URLTransportError> failure;
  try {
    co_await connection->opened();
    support::Bytes helloBytes = support::toBytes(*hello);
    co_await connection->send(std::move(helloBytes), /*text=*/true);
  } catch (const URLTransportError& e) {
    failure = e;
  } catch (const boost::system::system_error&) {
    // The caller's own cancellation passes through.
    connection->abort();
    throw;
  }
  if (failure) {
    tracker->completed(&*failure);
    connection->abort();
    support::raise(TolmNetError::legLost);
  }
  tracker->completed(nullptr);

  // Named variables, not a structured binding: the lambda below captures one.
  auto made = support::makeAsyncStream<TolmNetLegEvent>(support::StreamBuffering::unbounded());
  auto stream = std::move(made.first);
  auto continuation = std::move(made.second);
  auto reader =
      support::spawn(executor, [connection, continuation, clock] { return readLoop(connection, continuation, clock); });
  continuation.setOnTermination([reader](support::StreamTermination) { reader.cancel(); });
  co_return std::make_shared<URLSessionTolmNetLeg>(connection, std::move(stream), continuation);
}

URLSessionTolmNetLeg::URLSessionTolmNetLeg(std::shared_ptr<WebSocketConnection> connection,
                                           support::AsyncStream<TolmNetLegEvent> events,
                                           support::StreamContinuation<TolmNetLegEvent> continuation)
    : connection_(std::move(connection)), events_(std::move(events)), continuation_(std::move(continuation)) {}

URLSessionTolmNetLeg::~URLSessionTolmNetLeg() {
  // The socket must not outlive its leg: nobody could read or close it.
  connection_->close(webSocketCloseGoingAway);
}

Task<void> URLSessionTolmNetLeg::send(TolmNetFrameHeader header, support::Bytes payload) {
  auto connection = connection_;
  try {
    support::Bytes message = TolmNetWire::encode(header, payload);
    co_await connection->send(std::move(message), /*text=*/false);
  } catch (const URLTransportError& e) {
    support::raise(TolmNetError::legLost, RelayNetConnectLog::transportCode(e));
  }
}

Task<std::shared_ptr<TolmNetLeg>> URLSessionEngine::makeLeg(std::string url) const {
  co_return co_await URLSessionTolmNetLeg::open(std::move(url));
}

}  // namespace varn::net
