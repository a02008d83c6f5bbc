/*
 * Puts a public handle in front of a shared EndpointCore, made at construction, and passes calls
 * on to it. Work given to post() is queued on the core's strand; the other calls go straight
 * through on the caller's thread, so the caller must already be on that strand wherever the header
 * asks for it.
 */
#include "peer-transport/quic_endpoint.h"

#include "peer-transport/endpoint_core.h"

#include <boost/asio/io_context.hpp>

namespace varn::peer_transport {

// With 3 s between probes, those at 3, 6 and 9 s of silence all fall before the 10 s limit, so one
// or two lost probes do not end a live connection. Raising keepAlive towards idleTimeout removes
// that margin. Other settings keep their defaults.
TransportSettings relayOnlyTransport() {
  TransportSettings settings;
  settings.keepAlive = std::chrono::seconds(3);
  settings.idleTimeout = std::chrono::seconds(10);
  return settings;
}

QuicEndpoint::QuicEndpoint(asio::io_context& io, EndpointConfig config)
    : QuicEndpoint(support::Executor(io.get_executor()), std::move(config)) {}

QuicEndpoint::QuicEndpoint(const support::Executor& executor, EndpointConfig config)
    : core_(std::make_shared<EndpointCore>(executor, std::move(config))) {}

// Closes directly, not through post(), hence the rule about where an endpoint may be destroyed.
// After an explicit close() this second one changes nothing.
QuicEndpoint::~QuicEndpoint() { core_->close(0, {}); }

const EndpointId& QuicEndpoint::id() const { return core_->config().secret.endpointId(); }

// asio::post never runs the task inside this call, even when the caller is already on the strand.
void QuicEndpoint::post(std::function<void()> task) { asio::post(core_->strand(), std::move(task)); }

support::Executor QuicEndpoint::executor() const { return core_->strand(); }

std::shared_ptr<DeadlineQueue> QuicEndpoint::deadlines() const { return core_->deadlines(); }

void QuicEndpoint::onSideDatagram(SideHandler handler) { core_->setSideHandler(std::move(handler)); }

std::shared_ptr<PacketPath> QuicEndpoint::bindUdp(const PacketAddress& local) { return core_->bindUdp(local); }

void QuicEndpoint::addPath(std::shared_ptr<PacketPath> path) { core_->addPath(std::move(path)); }

void QuicEndpoint::onIncoming(std::function<void(std::shared_ptr<QuicConnection>)> handler) {
  core_->setIncomingHandler(std::move(handler));
}

std::shared_ptr<QuicConnection> QuicEndpoint::connect(const EndpointId& peer, const std::shared_ptr<PacketPath>& path,
                                                      const PacketAddress& remote) {
  return core_->connect(peer, path, remote);
}

void QuicEndpoint::close(std::uint64_t code, std::string_view reason) { core_->close(code, reason); }

bool QuicEndpoint::isClosed() const { return core_->isClosed(); }

std::size_t QuicEndpoint::connectionCount() const { return core_->connectionCount(); }

}  // namespace varn::peer_transport
