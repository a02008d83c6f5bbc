/*
 * Owns an endpoint's paths and connections and routes each incoming datagram to the connection its
 * destination ID names. receive() hands side datagrams to their handler, looks QUIC packets up by
 * connection ID, and passes unknown long-header packets to accept(). connections_ holds
 * connections by stable id, while byConnectionId_ maps the QUIC IDs, of which one connection may
 * have several. A one-entry cache in front of that map holds a raw pointer, so whatever changes
 * the map must also reset lastKey_.
 */
#include "peer-transport/endpoint_core.h"

#include <ngtcp2/ngtcp2.h>
#include <sodium.h>

#include <algorithm>

#include "peer-transport/udp_path.h"
#include "support/error.h"

namespace varn::peer_transport {

using support::raise;

// QUIC version 1 sets 0x80 in the first byte of a long header and 0x40 in that of a short one, so
// a first byte of 00 is neither.
bool isSideDatagram(std::span<const std::uint8_t> datagram) {
  static constexpr std::array<std::uint8_t, 4> kMagic = {0x00, 'V', 'R', 'N'};
  return datagram.size() >= kMagic.size() && std::equal(kMagic.begin(), kMagic.end(), datagram.begin());
}

namespace {

// QUIC caps stream counts at 2^60.
constexpr std::uint64_t kMaxStreamCount = 1ull << 60;

// Returns its argument so that the constructor can check it in the initializer list: a bad
// configuration throws before it is copied into config_.
const EndpointConfig& validated(const EndpointConfig& config) {
  const auto& t = config.transport;
  if (config.applicationProtocol.empty() || config.applicationProtocol.size() > 255) {
    raise(QuicError::invalidConfiguration, "application protocol id must be 1 to 255 bytes");
  }
  // Zero passes for the idle timeout and the keep-alive, but not for the handshake timeout.
  if (t.idleTimeout.count() < 0 || t.keepAlive.count() < 0 || t.handshakeTimeout.count() <= 0) {
    raise(QuicError::invalidConfiguration, "timeouts must not be negative");
  }
  if (t.streamWindow == 0 || t.connectionWindow == 0 || t.maxStreamWindow < t.streamWindow ||
      t.maxConnectionWindow < t.connectionWindow) {
    raise(QuicError::invalidConfiguration, "receive windows must be positive and below their maxima");
  }
  if (t.maxIncomingStreams > kMaxStreamCount) raise(QuicError::invalidConfiguration, "too many streams");
  if (config.maxConnections == 0) raise(QuicError::invalidConfiguration, "maxConnections must be positive");
  return config;
}

// The strand on the io_context that runs `executor` (an endpoint runs on an
// io_context, as everything of this library does), given directly, with its
// work counted, or inside a strand.
Strand strandOn(const support::Executor& executor) {
  using Plain = asio::io_context::executor_type;
  using Counted = decltype(asio::require(std::declval<Plain>(), asio::execution::outstanding_work.tracked));
  if (const auto* plain = executor.target<Plain>()) return asio::make_strand(*plain);
  if (const auto* counted = executor.target<Counted>()) {
    // Untracked, because a strand that counted as work would keep the io_context's run() from
    // returning for as long as the endpoint holds it.
    return asio::make_strand(asio::require(*counted, asio::execution::outstanding_work.untracked));
  }
  // Another endpoint's strand, or a strand of the caller's: the endpoint
  // keeps a strand of its own on the same io_context.
  if (const auto* strand = executor.target<Strand>()) return asio::make_strand(strand->get_inner_executor());
  if (const auto* strand = executor.target<asio::strand<support::Executor>>()) {
    // Unwraps one layer per call until a known executor type turns up or the raise below ends it.
    return strandOn(strand->get_inner_executor());
  }
  raise(QuicError::invalidConfiguration, "an endpoint runs on an io_context");
}

}  // namespace

EndpointCore::EndpointCore(const support::Executor& executor, EndpointConfig config)
    : strand_(strandOn(executor)), config_(validated(config)), credentials_(config_.secret) {
  if (!config_.clock) config_.clock = support::systemClock();
  randombytes_buf(resetSecret_.data(), resetSecret_.size());
  // The queue needs an executor that runs one handler at a time, which the strand provides.
  deadlines_ = DeadlineQueue::make(strand_, config_.clock);
}

std::shared_ptr<PacketPath> EndpointCore::bindUdp(const PacketAddress& local) {
  if (closed_) raise(QuicError::endpointClosed);
  auto path = UdpPath::open(strand_, local);
  addPath(path);
  return path;
}

void EndpointCore::addPath(std::shared_ptr<PacketPath> path) {
  if (closed_) raise(QuicError::endpointClosed);
  if (!path) raise(QuicError::invalidConfiguration, "no path");
  PacketPath* raw = path.get();
  paths_.push_back(std::move(path));
  // The callback holds the endpoint weakly, since paths_ owns the path and a strong pointer could
  // form a cycle. The endpoint must already be owned by a shared_ptr: otherwise the weak pointer
  // is empty and the datagrams are dropped.
  raw->start([weak = weak_from_this(), raw](const PacketAddress& from, std::span<const std::uint8_t> datagram) {
    if (auto self = weak.lock()) self->receive(*raw, from, datagram);
  });
}

// While no handler is set, accept() turns new connections away.
void EndpointCore::setIncomingHandler(std::function<void(std::shared_ptr<QuicConnection>)> handler) {
  incoming_ = std::move(handler);
}

std::shared_ptr<QuicConnection> EndpointCore::connect(const EndpointId& peer, const std::shared_ptr<PacketPath>& path,
                                                      const PacketAddress& remote) {
  if (closed_) raise(QuicError::endpointClosed);
  if (std::find(paths_.begin(), paths_.end(), path) == paths_.end()) {
    raise(QuicError::invalidConfiguration, "the path is not one of this endpoint's");
  }
  // Outgoing and incoming connections count against the same limit.
  if (connections_.size() >= config_.maxConnections) raise(QuicError::connectionLimit);
  auto connection = std::make_shared<ConnectionCore>(*this, nextStableId_++, true);
  // Started before it is stored: if this throws, connections_ is unchanged and only a stable id is
  // skipped.
  connection->startClient(peer, *path, remote);
  connections_.emplace(connection->stableId(), connection);
  auto handle = connection->makeHandle();
  connection->scheduleFlush();
  return handle;
}

void EndpointCore::receive(PacketPath& path, const PacketAddress& from, std::span<const std::uint8_t> datagram) {
  if (closed_ || datagram.empty()) return;
  // Without a side handler such a datagram goes on to the QUIC parser.
  if (side_ && isSideDatagram(datagram)) {
    side_(path, from, datagram);
    return;
  }
  ngtcp2_version_cid header{};
  // A short header does not carry the length of its connection ID, so the parser is told it: the
  // IDs this endpoint issues must all be kConnectionIdLength long.
  if (ngtcp2_pkt_decode_version_cid(&header, datagram.data(), datagram.size(), kConnectionIdLength) != 0) {
    return;  // not QUIC, or a version we do not speak
  }
  const CidKey key = CidKey::of(header.dcid, header.dcidlen);
  // Consecutive datagrams for one connection skip the map lookup.
  if (lastKey_ && *lastKey_ == key) {
    auto connection = lastConnection_->shared_from_this();  // keeps it alive through the call
    connection->receive(path, from, datagram);
    return;
  }
  const auto found = byConnectionId_.find(key);
  if (found != byConnectionId_.end()) {
    // The cache is filled before the call, because receive() may unregister this key; filling it
    // afterwards could bring back a pointer to a connection that is gone.
    lastKey_ = key;
    lastConnection_ = found->second.get();
    auto connection = found->second;  // keeps it alive through the call
    connection->receive(path, from, datagram);
    return;
  }
  // A short-header packet for no connection of ours: dropped (no stateless
  // reset, so a stray packet cannot end a connection elsewhere).
  if (header.version == 0) return;
  accept(path, from, datagram);
}

void EndpointCore::accept(PacketPath& path, const PacketAddress& from, std::span<const std::uint8_t> datagram) {
  if (!incoming_ || connections_.size() >= config_.maxConnections) return;
  // The id is only borrowed here and advanced once startServer accepts, so refused datagrams use
  // up none.
  auto connection = std::make_shared<ConnectionCore>(*this, nextStableId_, false);
  try {
    if (!connection->startServer(path, from, datagram)) return;
  } catch (const support::Error&) {
    return;  // TLS could not be set up for it; the client retries or gives up
  }
  ++nextStableId_;
  // Stored before the first datagram is processed, so that a forget() during that call finds the
  // entry.
  connections_.emplace(connection->stableId(), connection);
  auto handle = connection->makeHandle();
  connection->receive(path, from, datagram);
  // Posted, so the handler never runs inside receive(). It is looked up again then: after close()
  // it is empty and the connection is not announced.
  asio::post(strand_, [weak = weak_from_this(), handle] {
    auto self = weak.lock();
    if (self && self->incoming_) self->incoming_(handle);
  });
}

void EndpointCore::close(std::uint64_t code, std::string_view reason) {
  if (closed_) return;
  closed_ = true;
  incoming_ = {};
  // Iterates over a copy, as a forget() during shutdown would erase from connections_ in the
  // middle of the loop. The paths are closed only after every shutdown, so they are still open
  // while it runs.
  std::vector<std::shared_ptr<ConnectionCore>> open;
  for (auto& [id, connection] : connections_) open.push_back(connection);
  for (auto& connection : open) connection->shutdown(code, reason);
  connections_.clear();
  byConnectionId_.clear();
  lastKey_.reset();
  for (auto& path : paths_) path->close();
  paths_.clear();
}

void EndpointCore::registerConnectionId(const CidKey& key, const std::shared_ptr<ConnectionCore>& connection) {
  // Replaces any connection registered under this key, which the cache might still point to.
  byConnectionId_[key] = connection;
  if (lastKey_ && *lastKey_ == key) lastKey_.reset();
}

void EndpointCore::unregisterConnectionId(const CidKey& key) {
  byConnectionId_.erase(key);
  if (lastKey_ && *lastKey_ == key) lastKey_.reset();
}

// Drops only the entry by stable id; connection IDs still registered keep their own entries until
// unregistered.
void EndpointCore::forget(std::uint64_t stableId) { connections_.erase(stableId); }

}  // namespace varn::peer_transport
