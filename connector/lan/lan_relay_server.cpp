#include "connector/lan/lan_relay_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>

#include <variant>

#include "connector/lan/lan_websocket.h"
#include "support/accept_backoff.h"
#include "support/error.h"
#include "support/url.h"

namespace varn::connector {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using websocket_stream::ErrorCode;
using websocket_stream::WebSocketStream;

struct LanRelayServer::Listener {
  explicit Listener(const support::Executor& executor) : acceptor(asio::make_strand(executor)) {}
  tcp::acceptor acceptor;
  support::TaskHandle<void> loop;
};

LanAdmissions::LanAdmissions(const support::Executor& executor, std::shared_ptr<LanHub> hub)
    : Actor(executor), hub_(std::move(hub)) {}

support::Task<void> LanAdmissions::displaceAndAttach(std::string deviceID, std::shared_ptr<LanSocket> socket) {
  return onStrand([this, deviceID = std::move(deviceID), socket = std::move(socket)]() -> support::Task<void> {
    auto previous = std::exchange(attached_[deviceID], socket);
    if (previous && previous != socket) co_await hub_->detach(previous);
    // A later admission for the device may have replaced this one meanwhile;
    // it detaches this socket itself.
    const auto it = attached_.find(deviceID);
    if (it != attached_.end() && it->second == socket) hub_->attach(socket, deviceID);
  });
}

support::Task<void> LanAdmissions::detachAll() {
  return onStrand([this]() -> support::Task<void> {
    auto taken = std::move(attached_);
    attached_.clear();
    for (auto& [deviceID, socket] : taken) co_await hub_->detach(socket);
  });
}

LanRelayServer::LanRelayServer(const support::Executor& executor, std::shared_ptr<LanHub> hub,
                               DeviceTokenVerifier tokenVerifier, std::string connectorID, std::uint16_t port,
                               std::shared_ptr<support::Clock> clock, std::shared_ptr<LanServiceAdvertising> advertiser,
                               Limits limits)
    : executor_(executor),
      hub_(std::move(hub)),
      tokenVerifier_(std::move(tokenVerifier)),
      connectorID_(std::move(connectorID)),
      port_(port),
      clock_(clock ? std::move(clock) : support::systemClock()),
      advertiser_(std::move(advertiser)),
      limits_(limits),
      admissions_(std::make_shared<LanAdmissions>(executor, hub_)) {}

LanRelayServer::~LanRelayServer() {
  if (listener_) {
    listener_->loop.cancel();
    asio::post(listener_->acceptor.get_executor(), [listener = listener_] {
      boost::system::error_code ignored;
      listener->acceptor.close(ignored);
    });
  }
}

LanServiceAdvertisement LanRelayServer::advertisement(std::uint16_t port, bool ipv4Only) const {
  return LanServiceAdvertisement{"Varn Tolm " + connectorID_.substr(0, 8), std::string(serviceType), port,
                                 {{"v", "1"}, {"cid", connectorID_}}, ipv4Only};
}

namespace {

// Listens on `port` of every address: an IPv6 socket that takes IPv4 too, or
// IPv4 alone where the host has no IPv6 (then true).
bool listenOnBothFamilies(tcp::acceptor& acceptor, std::uint16_t port) {
  boost::system::error_code error;
  acceptor.open(tcp::v6(), error);
  if (!error) acceptor.set_option(asio::ip::v6_only(false), error);
  if (!error) {
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(tcp::endpoint(tcp::v6(), port));
    acceptor.listen();
    return false;
  }
  if (acceptor.is_open()) acceptor.close(error);
  acceptor.open(tcp::v4());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(tcp::endpoint(tcp::v4(), port));
  acceptor.listen();
  return true;
}

}  // namespace

support::Task<void> LanRelayServer::start() {
  std::shared_ptr<Listener> listener;
  {
    std::lock_guard lock(mutex_);
    if (listener_) support::raise(LanRelayServerError::alreadyStarted);
    listener = std::make_shared<Listener>(executor_);
    // Claimed before the listener is set up, so a second start fails too.
    listener_ = listener;
  }
  std::uint16_t bound = 0;
  bool ipv4Only = false;
  try {
    ipv4Only = listenOnBothFamilies(listener->acceptor, port_);
    bound = listener->acceptor.local_endpoint().port();
  } catch (...) {
    std::lock_guard lock(mutex_);
    if (listener_ == listener) listener_.reset();
    throw;
  }
  {
    std::lock_guard lock(mutex_);
    boundPort_ = bound;
  }
  listener->loop = support::spawn(listener->acceptor.get_executor(), acceptLoop(listener));
  if (advertiser_) advertiser_->publish(advertisement(bound, ipv4Only));
  co_return;
}

std::optional<std::uint16_t> LanRelayServer::boundPort() const {
  std::lock_guard lock(mutex_);
  return boundPort_;
}

std::size_t LanRelayServer::pendingHandshakes() const {
  std::lock_guard lock(mutex_);
  return *pending_;
}

namespace {

// Runs one connection's upgrade on its strand: the head (bounded), a GET,
// the WebSocket accept, all within the time limit (past it the connection is
// closed, which fails what is pending). The request target is handed on and
// forgotten with this frame. The connection speaks through the shared
// stream, which compiles Beast once for the tree.
support::Task<void> upgrade(std::weak_ptr<LanRelayServer> weak, tcp::socket socket,
                            std::chrono::milliseconds timeLimit) {
  const auto deadline = std::chrono::steady_clock::now() + timeLimit;
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  asio::steady_timer expiry(socket.get_executor(), deadline);
  auto ws = std::make_shared<WebSocketStream>(std::move(socket), nullptr);
  expiry.async_wait([stream = std::weak_ptr<WebSocketStream>(ws)](const boost::system::error_code& error) {
    if (error) return;  // cancelled: the upgrade ended first
    if (auto open = stream.lock()) open->closeSocket();
  });
  const websocket_stream::HttpRequest request = co_await ws->readRequest(LanRelayServer::requestHeadLimit, 0);
  if (request.error || request.method != "GET" || !request.isUpgrade) co_return;
  std::string target = request.target;

  const auto remaining = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(1)));
  ws->setCloseTimeout(remaining);
  ws->setMessageLimit(LanRelayServer::maxMessageBytes);
  ws->sendWholeFrames();
  const websocket_stream::HeaderFields none;
  const ErrorCode acceptError = co_await ws->accept(none);
  expiry.cancel();
  if (acceptError) co_return;

  auto lanSocket = lan_detail::makeLanSocket(std::move(ws));
  lanSocket->startReceiveLoopIfNeeded();
  auto server = weak.lock();
  if (!server) {
    co_await lanSocket->close();
    co_return;
  }
  co_await server->accept(lanSocket, std::move(target));
}

}  // namespace

support::Task<void> LanRelayServer::acceptLoop(std::shared_ptr<Listener> listener) {
  std::weak_ptr<LanRelayServer> weak = weak_from_this();
  const auto pending = pending_;
  const auto limits = limits_;
  const auto clock = clock_;
  auto executor = executor_;
  support::AcceptBackoff backoff;
  for (;;) {
    tcp::socket socket(asio::make_strand(executor));
    boost::system::error_code error;
    co_await listener->acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, error));
    if (error) {
      if (!listener->acceptor.is_open() || error == asio::error::operation_aborted) co_return;
      // Out of descriptors (or memory), or the peer went away first: the
      // listener stays as it was, and pauses rather than spin on an accept
      // that fails at once.
      co_await clock->sleep(backoff.afterFailure());
      continue;
    }
    backoff.afterSuccess();
    auto self = weak.lock();
    if (!self) co_return;
    {
      std::lock_guard lock(self->mutex_);
      if (*pending >= limits.maxPendingHandshakes) {
        socket.close(error);
        continue;
      }
      ++*pending;
    }
    const auto connectionExecutor = socket.get_executor();
    support::spawn(connectionExecutor, [weak, socket = std::move(socket), limits]() mutable -> support::Task<void> {
      std::shared_ptr<std::size_t> counter;
      if (auto server = weak.lock()) counter = server->pending_;
      try {
        support::Task<void> call = upgrade(weak, std::move(socket), limits.upgradeTimeLimit);
        co_await std::move(call);
      } catch (const std::exception&) {
        // Timed out, refused or gone: the connection closes with this frame.
      }
      if (auto server = weak.lock()) {
        std::lock_guard lock(server->mutex_);
        if (*counter > 0) --*counter;
      }
    });
  }
}

support::Task<void> LanRelayServer::accept(std::shared_ptr<LanSocket> socket, std::string requestTarget) {
  const auto path = parseDevicePath(requestTarget);
  requestTarget.clear();
  bool admitted = false;
  if (path && path->connectorID == connectorID_) {
    const auto verdict = tokenVerifier_.verify(path->token, clock_->now());
    if (const auto* valid = std::get_if<DeviceTokenValid>(&verdict)) {
      admitted = valid->connectorID == path->connectorID && valid->deviceID == path->deviceID;
    }
  }
  if (!admitted) {
    co_await socket->close();
    co_return;
  }
  co_await admissions_->displaceAndAttach(path->deviceID, socket);
}

support::Task<void> LanRelayServer::stop() {
  std::shared_ptr<Listener> listener;
  {
    std::lock_guard lock(mutex_);
    listener = std::exchange(listener_, nullptr);
  }
  if (listener) {
    listener->loop.cancel();
    asio::post(listener->acceptor.get_executor(), [listener] {
      boost::system::error_code ignored;
      listener->acceptor.close(ignored);
    });
    if (advertiser_) advertiser_->withdraw();
  }
  co_await admissions_->detachAll();
  co_await hub_->tearDown();
}

std::optional<LanDevicePath> LanRelayServer::parseDevicePath(std::string_view requestTarget) {
  // A request target never holds a fragment. Refusing one before any parsing
  // also keeps an empty query followed by a fragment ("?#x") away from
  // Boost.URL, whose parameter iterator (1.81) reads past the buffer there;
  // the query is split by support's own reader below for the same reason.
  if (requestTarget.find('#') != std::string_view::npos) return std::nullopt;
  const auto parsed = boost::urls::parse_uri_reference(requestTarget);
  if (!parsed) return std::nullopt;
  const auto& url = *parsed;
  const auto path = support::percentDecode(std::string_view(url.encoded_path()));
  if (!path) return std::nullopt;
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= path->size()) {
    const auto slash = path->find('/', start);
    const auto end = slash == std::string::npos ? path->size() : slash;
    if (end > start) segments.push_back(path->substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (segments.size() != 4 || segments[0] != "connect" || segments[1] != "device") return std::nullopt;
  if (!url.has_query()) return std::nullopt;
  auto items = support::parseQuery(std::string_view(url.encoded_query()));
  if (!items) return std::nullopt;
  for (auto& item : *items) {
    if (item.name != "token") continue;
    if (!item.value || item.value->empty()) return std::nullopt;
    return LanDevicePath{segments[2], segments[3], std::move(*item.value)};
  }
  return std::nullopt;
}

}  // namespace varn::connector
