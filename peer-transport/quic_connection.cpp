/*
 * Forwards the calls on a connection handle to a shared ConnectionCore, which answers the queries
 * and keeps the handlers. The handle has no state but that pointer, so its lifetime is the one
 * thing it manages itself. QuicStream reaches the same core through its connection handle.
 */
#include "peer-transport/quic_connection.h"

#include "peer-transport/connection_core.h"

namespace varn::peer_transport {

QuicConnection::QuicConnection(std::shared_ptr<ConnectionCore> core) : core_(std::move(core)) {}

// Posted rather than called, because the last handle may go on any thread while the core must run
// on its strand. The task captures its own copy of the pointer: core_ is gone once this destructor
// returns, and the copy keeps the core alive until handleReleased() has run.
QuicConnection::~QuicConnection() {
  asio::post(core_->strand(), [core = core_] { core->handleReleased(); });
}

std::uint64_t QuicConnection::stableId() const { return core_->stableId(); }
bool QuicConnection::isClient() const { return core_->isClient(); }
bool QuicConnection::established() const { return core_->established(); }
std::optional<EndpointId> QuicConnection::remoteId() const { return core_->remoteId(); }
std::optional<CloseInfo> QuicConnection::closeInfo() const { return core_->closeInfo(); }
PathInfo QuicConnection::path() const { return core_->path(); }
ConnectionStats QuicConnection::stats() const { return core_->stats(); }

void QuicConnection::onEstablished(std::function<void()> handler) { core_->onEstablished(std::move(handler)); }

void QuicConnection::onClosed(std::function<void(const CloseInfo&)> handler) { core_->onClosed(std::move(handler)); }

void QuicConnection::onIncomingStream(std::function<void(std::shared_ptr<QuicStream>)> handler) {
  core_->onIncomingStream(std::move(handler));
}

void QuicConnection::openStream(std::function<void(OpenResult)> handler) { core_->openStream(std::move(handler)); }

std::shared_ptr<QuicStream> QuicConnection::openStreamNow() { return core_->openStreamNow(); }

const std::shared_ptr<DeadlineQueue>& QuicConnection::deadlines() const { return core_->deadlines(); }

// A null path gives false before it is dereferenced. The core receives a plain reference, so this
// call passes it no share in the path's ownership.
bool QuicConnection::migrate(const std::shared_ptr<PacketPath>& path, const PacketAddress& remote) {
  return path && core_->migrate(*path, remote);
}

void QuicConnection::onPathEvent(std::function<void(const PathEvent&)> handler) {
  core_->onPathEvent(std::move(handler));
}

support::Instant QuicConnection::lastReceived() const { return core_->lastReceived(); }

void QuicConnection::setKeepAlive(std::chrono::milliseconds interval) { core_->setKeepAlive(interval); }

void QuicConnection::close(std::uint64_t code, std::string_view reason) { core_->close(code, reason); }

}  // namespace varn::peer_transport
