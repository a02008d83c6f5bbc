/*
 * Opens WebSockets to the relay's terminal endpoints and moves sealed frames and text notices over
 * them. The channel validates origin and connector once, then builds each URL and its headers from
 * the stored endpoint; open turns them into a started connection wrapped in a Socket. From then on
 * the Socket needs only that connection and the clock. One task reads while others may send, and
 * keepAlive runs as a loop of its own, with awaitPing nested inside withDeadline.
 */
#include "relay/relay_terminal_channel.h"

#include "net/callback_completion.h"
#include "net/url_transport_error.h"
#include "net/websocket_connection.h"
#include "relay/detail/relay_http.h"
#include "relay/detail/relay_text.h"
#include "relay/relay_transport_error.h"
#include "support/json_codec.h"
#include "support/utf8.h"

namespace varn::relay {

using support::Task;
using namespace std::chrono_literals;

namespace {

constexpr support::Duration terminalOpeningTimeout = 60s;

// A text message of the relay on the Mac's socket.
struct Notice {
  std::string event;
  support::Uuid id;
  // Optional because a close notice needs only event and id; decodeKivMessage insists on both
  // fields for an open.
  std::optional<std::string> device;
  std::optional<std::string> fingerprint;
  static auto jsonFields() {
    return support::FieldTable{support::field("event", &Notice::event), support::field("id", &Notice::id),
                      support::field("device", &Notice::device), support::field("fingerprint", &Notice::fingerprint)};
  }
};

// The one-shot hand-over of a ping's outcome to the task that waits for it.
using PingCompletion = net::CallbackCompletion<std::monostate>;

}  // namespace

RelayTerminalChannel::RelayTerminalChannel(std::shared_ptr<RelaySessions> sessions, std::string_view origin,
                                           std::string connector)
    : sessions_(std::move(sessions)) {
  const auto normalized = detail::httpsOrigin(origin);
  // The connector becomes one element of the URL path, so it has to be a valid segment before the
  // endpoint is built.
  if (!normalized || !detail::isSegment(connector)) raise(RelayTransportError::invalidConfiguration);
  endpoint_ = detail::appendPath(*normalized, {"terminal/v1", connector});
}

std::shared_ptr<RelayTerminalChannel::Socket> RelayTerminalChannel::open(
    std::string url, std::vector<std::pair<std::string, std::string>> headers) const {
  net::WebSocketOptions options;
  options.headers = std::move(headers);
  options.maxMessageBytes = maxIncomingMessageBytes;
  options.openTimeout = terminalOpeningTimeout;
  options.clock = sessions_->clock();
  options.trust = sessions_->trust();
  std::shared_ptr<net::WebSocketConnection> connection;
  try {
    connection = net::WebSocketConnection::start(sessions_->executor(), "wss" + url.substr(5), std::move(options));
  } catch (const net::URLTransportError&) {
    raise(RelayTransportError::invalidConfiguration);
  }
  return std::make_shared<Socket>(std::move(connection), sessions_->clock());
}

std::shared_ptr<RelayTerminalChannel::Socket> RelayTerminalChannel::openKiv(std::string token) const {
  return open(detail::appendPath(endpoint_, {"kiv"}), {{"Authorization", "Bearer " + token}});
}

std::shared_ptr<RelayTerminalChannel::Socket> RelayTerminalChannel::openDevice(std::string device,
                                                                               std::string fingerprint,
                                                                               const support::Uuid& id,
                                                                               std::string token) const {
  if (!detail::isSegment(device)) raise(RelayTransportError::invalidConfiguration);
  return open(detail::appendPath(endpoint_, {"device", device, detail::lowerUuid(id)}),
              {{"Authorization", "Bearer " + token}, {"X-Varn-Device-Key", fingerprint}});
}

// --- the socket ---

RelayTerminalChannel::Socket::Socket(std::shared_ptr<net::WebSocketConnection> connection,
                                     std::shared_ptr<support::Clock> clock)
    : connection_(std::move(connection)), clock_(std::move(clock)) {}

RelayTerminalChannel::Socket::~Socket() { close(); }

void RelayTerminalChannel::Socket::close() { connection_->close(net::webSocketCloseGoingAway); }

Task<void> RelayTerminalChannel::Socket::send(support::Bytes frame, std::optional<support::Uuid> route) {
  // A frame no longer than the seal's overhead would hold no content. At the upper end, 262,144
  // bytes plus the 36 of a route make 262,180, exactly maxIncomingMessageBytes, so both limits
  // have to change together.
  if (frame.size() <= sealOverheadBytes || frame.size() > static_cast<std::size_t>(maximumFrameBytes)) {
    raise(RelayTransportError::invalidResponse);
  }
  support::Bytes message;
  if (route) {
    const std::string id = detail::lowerUuid(*route);
    message.reserve(routeBytes + frame.size());
    message.assign(id.begin(), id.end());
    message.insert(message.end(), frame.begin(), frame.end());
  } else {
    message = std::move(frame);
  }
  co_await connection_->send(std::move(message), /*text=*/false);
}

Task<void> RelayTerminalChannel::Socket::reject(support::Uuid id) {
  support::Bytes message = support::toBytes("close:" + detail::lowerUuid(id));
  co_await connection_->send(std::move(message), /*text=*/true);
}

RelayTerminalChannel::Event RelayTerminalChannel::decodeKivMessage(support::ByteView data, bool text) {
  if (!text) {
    // The route alone is 36 bytes, so 37 is the least that leaves something for the frame. What
    // follows the route is passed on still sealed.
    if (data.size() <= routeBytes) raise(RelayTransportError::invalidResponse);
    // The route bytes come off the wire and may not be valid UTF-8; cleaning them first gives the
    // parser well-formed text, and a damaged route then fails as no UUID.
    const std::string prefix = support::sanitizeUtf8(support::toString(data.first(routeBytes)));
    const auto id = support::Uuid::parse(prefix);
    if (!id) raise(RelayTransportError::invalidResponse);
    return EventFrame{*id, support::Bytes(data.begin() + routeBytes, data.end())};
  }
  const auto notice = support::decodeJsonText<Notice>(support::toString(data));
  if (notice.event == "close") return EventClose{notice.id};
  if (notice.event == "open" && notice.device && notice.fingerprint) {
    return EventOpen{notice.id, *notice.device, *notice.fingerprint};
  }
  raise(RelayTransportError::invalidResponse);
}

Task<RelayTerminalChannel::Event> RelayTerminalChannel::Socket::nextKivEvent() {
  net::WebSocketMessage message = co_await connection_->receive();
  co_return decodeKivMessage(message.data, message.text);
}

Task<support::Bytes> RelayTerminalChannel::Socket::receive() {
  net::WebSocketMessage message = co_await connection_->receive();
  if (message.text) raise(RelayTransportError::invalidResponse);
  co_return std::move(message.data);
}

Task<void> RelayTerminalChannel::Socket::awaitPing(StartPing start) {
  auto completion = std::make_shared<PingCompletion>();
  // The callback shares ownership of the completion, so a pong that arrives after the waiting task
  // has gone still finds a live object to claim.
  start([completion](std::exception_ptr error) {
    if (error) {
      completion->claim(error);
    } else {
      completion->claim(std::monostate{});
    }
    completion->deliver();
  });
  co_await completion->wait();
}

Task<void> RelayTerminalChannel::Socket::withDeadline(support::Duration duration, Work work) {
  std::exception_ptr failure;
  try {
    // A lambda coroutine reads its captures through the lambda object, so work is taken by value
    // and stays in this coroutine's frame while the attempt runs.
    support::Task<void> attempt = work();
    const bool completed = co_await support::withTimeout(*clock_, duration, std::move(attempt));
    if (!completed) {
      close();
      // Lands in the catch below like an error of the work itself, so both leave by the same path.
      raise(RelayTransportError::deadlineExceeded);
    }
  } catch (...) {
    // Kept for later because C++ does not allow co_await inside a catch handler, and reading the
    // cancellation state needs one.
    failure = std::current_exception();
  }
  if (failure) {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    // Separates a cancelled caller from work that merely failed: the first closes the socket, the
    // second leaves it open for the caller to decide.
    if (cancelled) close();
    std::rethrow_exception(failure);
  }
}

Task<void> RelayTerminalChannel::Socket::keepAlive() {
  // The ping captures this copy rather than the socket, so a ping under way keeps the connection
  // object alive.
  const auto connection = connection_;
  for (;;) {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    // Cancellation found here ends the loop normally and leaves the socket open, while during a
    // ping withDeadline closes it and rethrows.
    if (cancelled) co_return;
    Work ping = [connection]() -> Task<void> {
      StartPing start = [connection](std::function<void(std::exception_ptr)> onPong) {
        connection->ping(std::move(onPong));
      };
      co_await awaitPing(std::move(start));
    };
    co_await withDeadline(pongDeadline, std::move(ping));
    // The pause starts after the pong, not after the ping: a pong that takes 2 seconds puts the
    // next ping about 17 seconds after the last.
    co_await clock_->sleep(pingPause);
  }
}

}  // namespace varn::relay
