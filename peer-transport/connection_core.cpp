#include "peer-transport/connection_core.h"

#include <netinet/in.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <sodium.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "peer-transport/endpoint_core.h"
#include "peer-transport/socket_address.h"
#include "support/error.h"

namespace varn::peer_transport {

std::uint64_t nanosecondsOf(support::Instant instant) {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch()).count();
  return since > 0 ? static_cast<std::uint64_t>(since) : 0;
}

std::uint64_t monotonicNanoseconds(const support::Clock& clock) { return nanosecondsOf(clock.monotonicNow()); }

CidKey CidKey::of(const std::uint8_t* data, std::size_t length) {
  CidKey key;
  key.length = static_cast<std::uint8_t>(std::min(length, key.bytes.size()));
  std::memcpy(key.bytes.data(), data, key.length);
  return key;
}

std::size_t CidKeyHash::operator()(const CidKey& key) const noexcept {
  // Ids are random bytes (ours) or a client's first choice (at most one per
  // connection, and connections are capped), so a plain hash does. The bytes
  // past the length are zero: the id is mixed a word at a time, which every
  // datagram's routing pays for.
  std::uint64_t words[3] = {};
  std::memcpy(words, key.bytes.data(), key.bytes.size());
  std::uint64_t hash = key.length;
  for (const std::uint64_t word : words) hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(hash ^ (hash >> 32));
}

namespace {

using support::raise;

ConnectionCore& core(void* userData) { return *static_cast<ConnectionCore*>(userData); }

// The TLS alert no_application_protocol, for a handshake that ends without
// agreeing on ours.
constexpr std::uint8_t kNoApplicationProtocolAlert = 120;

ngtcp2_duration toDuration(std::chrono::milliseconds value) {
  return static_cast<ngtcp2_duration>(value.count()) * NGTCP2_MILLISECONDS;
}

std::chrono::microseconds toMicroseconds(ngtcp2_duration value) {
  if (value == UINT64_MAX) return std::chrono::microseconds(0);
  return std::chrono::microseconds(value / NGTCP2_MICROSECONDS);
}

ngtcp2_callbacks callbacks(bool client) {
  ngtcp2_callbacks c{};
  setCryptoCallbacks(c, client ? TlsRole::client : TlsRole::server);
  c.handshake_completed = [](ngtcp2_conn*, void* u) { return core(u).onHandshakeCompleted(); };
  c.stream_open = [](ngtcp2_conn*, std::int64_t id, void* u) { return core(u).onStreamOpen(id); };
  c.recv_stream_data = [](ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t, const std::uint8_t* data,
                          std::size_t length, void* u, void*) { return core(u).onStreamData(flags, id, data, length); };
  c.acked_stream_data_offset = [](ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t length, void* u,
                                  void*) { return core(u).onStreamAcked(id, offset, length); };
  c.stream_close = [](ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t code, void* u, void*) {
    return core(u).onStreamClose(flags, id, code);
  };
  c.stream_reset = [](ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t code, void* u, void*) {
    return core(u).onStreamReset(id, code);
  };
  c.get_new_connection_id = [](ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t length, void* u) {
    return core(u).onNewConnectionId(cid, token, length);
  };
  c.remove_connection_id = [](ngtcp2_conn*, const ngtcp2_cid* cid, void* u) {
    return core(u).onRemoveConnectionId(cid);
  };
  c.recv_stateless_reset = [](ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* u) {
    core(u).onStatelessReset();
    return 0;
  };
  c.path_validation = [](ngtcp2_conn*, std::uint32_t, const ngtcp2_path* path, ngtcp2_path_validation_result result,
                         void* u) {
    core(u).onPathValidation(*path, result == NGTCP2_PATH_VALIDATION_RESULT_SUCCESS);
    return 0;
  };
  return c;
}

void fillSettings(ngtcp2_settings& settings, const TransportSettings& transport, std::uint64_t now) {
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now;
  settings.handshake_timeout = toDuration(transport.handshakeTimeout);
  settings.max_window = transport.maxConnectionWindow;
  settings.max_stream_window = transport.maxStreamWindow;
  settings.max_tx_udp_payload_size = kMaxDatagramBytes;
  if (transport.countLosses) {
    settings.qlog.write = [](void* u, std::uint32_t, const void* data, std::size_t length) {
      core(u).onQlog(data, length);
    };
  }
}

void fillParameters(ngtcp2_transport_params& params, const TransportSettings& transport) {
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = transport.streamWindow;
  params.initial_max_stream_data_bidi_remote = transport.streamWindow;
  params.initial_max_stream_data_uni = 0;
  params.initial_max_data = transport.connectionWindow;
  params.initial_max_streams_bidi = transport.maxIncomingStreams;
  params.initial_max_streams_uni = 0;
  params.max_idle_timeout = toDuration(transport.idleTimeout);
  // Spare connection ids for the peer: each move to another path takes one.
  params.active_connection_id_limit = kActiveConnectionIds;
}

ngtcp2_cid randomConnectionId() {
  ngtcp2_cid cid{};
  cid.datalen = kConnectionIdLength;
  randombytes_buf(cid.data, cid.datalen);
  return cid;
}

// The socket addresses an ngtcp2_path points at, kept alive beside it.
struct NativePath {
  SocketAddress local;
  SocketAddress remote;
  ngtcp2_path path{};

  NativePath(PacketPath& packetPath, const PacketAddress& remoteAddress)
      : local(toSocketAddress(packetPath.localAddress())), remote(toSocketAddress(remoteAddress)) {
    path.local.addr = local.get();
    path.local.addrlen = local.length;
    path.remote.addr = remote.get();
    path.remote.addrlen = remote.length;
    path.user_data = &packetPath;
  }
  NativePath(const NativePath&) = delete;
  NativePath& operator=(const NativePath&) = delete;
};

}  // namespace

struct ConnectionCore::ReceivedPath {
  ReceivedPath(PacketPath& packetPath, const PacketAddress& localAddress, const PacketAddress& remoteAddress)
      : path(&packetPath), local(localAddress), remote(remoteAddress), native(packetPath, remoteAddress) {}

  PacketPath* path;
  PacketAddress local;
  PacketAddress remote;
  NativePath native;
};

const ngtcp2_path& ConnectionCore::receivedPath(PacketPath& path, const PacketAddress& from) {
  const PacketAddress local = path.localAddress();
  if (!receivedPath_ || receivedPath_->path != &path || receivedPath_->remote != from ||
      receivedPath_->local != local) {
    receivedPath_ = std::make_unique<ReceivedPath>(path, local, from);
  }
  return receivedPath_->native.path;
}

ConnectionCore::ConnectionCore(EndpointCore& endpoint, std::uint64_t stableId, bool client)
    : endpoint_(&endpoint),
      strand_(endpoint.strand()),
      stableId_(stableId),
      client_(client),
      transport_(endpoint.config().transport),
      clock_(endpoint.clock()),
      // QUIC's timer while the connection is open, and the end of its
      // lingering once closed.
      timer_(endpoint.deadlines(), [this] {
        auto keep = shared_from_this();
        if (closeInfo_) {
          teardown();
        } else {
          onTimer();
        }
      }) {}

ConnectionCore::~ConnectionCore() {
  if (conn_ != nullptr) ngtcp2_conn_del(conn_);
}

void ConnectionCore::startClient(const EndpointId& peer, PacketPath& path, const PacketAddress& remote) {
  ngtcp2_settings settings;
  fillSettings(settings, transport_, now());
  ngtcp2_transport_params params;
  fillParameters(params, transport_);
  const ngtcp2_callbacks cb = callbacks(true);
  const ngtcp2_cid dcid = randomConnectionId();
  const ngtcp2_cid scid = randomConnectionId();
  NativePath native(path, remote);
  const int rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &native.path, NGTCP2_PROTO_VER_V1, &cb, &settings,
                                        &params, nullptr, this);
  if (rv != 0) {
    conn_ = nullptr;
    raise(QuicError::connectFailed, ngtcp2_strerror(rv));
  }
  // The client admits exactly the key it dialled.
  tls_ = std::make_unique<TlsSession>(
      TlsRole::client, endpoint_->credentials(), endpoint_->config().applicationProtocol,
      [peer](const EndpointId& id) { return id == peer; }, [this] { return conn_; });
  ngtcp2_conn_set_tls_native_handle(conn_, tls_->native());
  if (transport_.keepAlive.count() > 0) ngtcp2_conn_set_keep_alive_timeout(conn_, toDuration(transport_.keepAlive));
  registerConnectionId(scid.data, scid.datalen);
  lastPath_ = {path.kind(), path.localAddress(), remote};
}

bool ConnectionCore::startServer(PacketPath& path, const PacketAddress& from, std::span<const std::uint8_t> datagram) {
  ngtcp2_pkt_hd header{};
  if (ngtcp2_accept(&header, datagram.data(), datagram.size()) != 0) return false;
  ngtcp2_settings settings;
  fillSettings(settings, transport_, now());
  // No path MTU discovery on the accepting side: ngtcp2 0.12 aborts the
  // process when a client comes back to its old address while the server
  // still proves a new one and runs discovery at the same time (which its
  // check of the proof's datagram size lets happen). Below the smallest
  // probe size discovery ends as soon as it starts.
  settings.max_tx_udp_payload_size = kServerMaxDatagramBytes;
  settings.qlog.odcid = header.dcid;
  ngtcp2_transport_params params;
  fillParameters(params, transport_);
  params.original_dcid = header.dcid;
  const ngtcp2_callbacks cb = callbacks(false);
  const ngtcp2_cid scid = randomConnectionId();
  NativePath native(path, from);
  const int rv = ngtcp2_conn_server_new(&conn_, &header.scid, &scid, &native.path, header.version, &cb, &settings,
                                        &params, nullptr, this);
  if (rv != 0) {
    conn_ = nullptr;
    return false;
  }
  tls_ = std::make_unique<TlsSession>(TlsRole::server, endpoint_->credentials(),
                                      endpoint_->config().applicationProtocol, endpoint_->config().admitPeer,
                                      [this] { return conn_; });
  ngtcp2_conn_set_tls_native_handle(conn_, tls_->native());
  if (transport_.keepAlive.count() > 0) ngtcp2_conn_set_keep_alive_timeout(conn_, toDuration(transport_.keepAlive));
  registerConnectionId(scid.data, scid.datalen);
  // The client keeps addressing its own first choice until it learns ours.
  registerConnectionId(header.dcid.data, header.dcid.datalen);
  lastPath_ = {path.kind(), path.localAddress(), from};
  return true;
}

std::shared_ptr<QuicConnection> ConnectionCore::makeHandle() {
  std::shared_ptr<QuicConnection> handle(new QuicConnection(shared_from_this()));
  handle_ = handle;
  return handle;
}

void ConnectionCore::registerConnectionId(const std::uint8_t* data, std::size_t length) {
  const CidKey key = CidKey::of(data, length);
  connectionIds_.push_back(key);
  if (endpoint_ != nullptr) endpoint_->registerConnectionId(key, shared_from_this());
}

// ---- packets and time ----

void ConnectionCore::receive(PacketPath& path, const PacketAddress& from, std::span<const std::uint8_t> datagram) {
  if (conn_ == nullptr) return;
  ++counters_.datagramsReceived;
  counters_.bytesReceived += datagram.size();
  if (phase_ == Phase::closing) {
    resendClose();
    return;
  }
  if (phase_ == Phase::draining || phase_ == Phase::gone) return;
  ++receivedSinceFlush_;
  lastReceived_ = clock_->monotonicNow();
  const ngtcp2_path& native = receivedPath(path, from);
  ngtcp2_pkt_info info{};
  // The list of one datagram's handlers is kept for the next datagram (the
  // caller keeps this connection alive through the call).
  std::vector<std::function<void()>> completed = std::move(spareCollected_);
  collected_ = &completed;
  const int rv =
      ngtcp2_conn_read_pkt(conn_, &native, &info, datagram.data(), datagram.size(), nanosecondsOf(lastReceived_));
  collected_ = nullptr;
  if (rv != 0) {
    readFailed(rv);
  } else {
    afterIo();
  }
  // The reader of the bytes that just arrived goes on now, not a turn later:
  // a request's reply is written, or its caller resumed, on this turn.
  for (auto& handler : completed) handler();
  completed.clear();
  spareCollected_ = std::move(completed);
}

void ConnectionCore::afterIo() {
  applyStopNotices();
  tryOpenStreams();
  if (!everEstablished_ || !sendQueue_.empty() || receivedSinceFlush_ >= kPromptAcknowledgement) {
    scheduleFlush();
  }
  // Otherwise what the packet asks for in return (an acknowledgement,
  // mostly) waits for the application's answer, or at most for the timer:
  // a lone acknowledgement would make the peer's next packet look like it
  // followed a gap, and the peer acknowledge that at once in turn, two more
  // datagrams for every exchange.
  // A flush on its way sets the timer once it has written (the datagrams of
  // one read from the socket ask QUIC for its next deadline once, not each).
  if (!flushScheduled_) armTimer();
}

void ConnectionCore::flushNow() {
  flush();
  armTimer();
}

void ConnectionCore::scheduleFlush() {
  if (flushScheduled_ || !active()) return;
  flushScheduled_ = true;
  defer([self = shared_from_this()] {
    self->flushScheduled_ = false;
    self->flush();
    self->armTimer();
  });
}

void ConnectionCore::flush() {
  receivedSinceFlush_ = 0;
  creditSinceFlush_ = 0;
  if (!active() || endpoint_ == nullptr) return;
  batch_ = endpoint_->sendBuffer();
  // Each write gets room for the largest datagram this side may send, not
  // just for what the path has been proved to carry: ngtcp2 keeps ordinary
  // packets to the proved size itself, and a path MTU probe is larger than
  // that (with less room it is never written, and the path stays at QUIC's
  // least).
  const std::size_t room = std::min<std::size_t>(kMaxDatagramBytes, ngtcp2_conn_get_max_tx_udp_payload_size(conn_));
  const std::size_t pathPayload = std::min(room, ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_));
  const std::size_t maxDatagrams =
      std::clamp<std::size_t>(ngtcp2_conn_get_send_quantum(conn_) / pathPayload, 1, kMaxDatagramsPerFlush);
  const ngtcp2_tstamp timestamp = now();

  std::deque<StreamRef>& pending = flushing_;
  pending.clear();
  pending.swap(sendQueue_);
  std::vector<StreamRef>& parked = parked_;  // blocked by flow control this time
  parked.clear();
  std::size_t sent = 0;
  bool more = false;
  for (;;) {
    while (!pending.empty() && !pending.front()->hasUnsent()) {
      pending.front()->queuedForSend = false;
      pending.pop_front();
    }
    StreamCore* stream = pending.empty() ? nullptr : pending.front().get();
    ngtcp2_vec ranges[kMaxWriteRanges];
    std::size_t rangeCount = 0;
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    bool fin = false;
    if (stream != nullptr) {
      std::uint64_t bytes = 0;
      std::size_t chunk = stream->cursorChunk;
      std::size_t offset = stream->cursorOffset;
      for (; rangeCount < kMaxWriteRanges && chunk < stream->sendChunks.size(); ++chunk, offset = 0) {
        auto& data = stream->sendChunks[chunk];
        ranges[rangeCount].base = data.data() + offset;
        ranges[rangeCount].len = data.size() - offset;
        bytes += ranges[rangeCount].len;
        ++rangeCount;
      }
      fin = stream->finRequested && stream->submitted + bytes == stream->queuedEnd;
      if (fin) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    ngtcp2_path_storage storage;
    ngtcp2_path_storage_zero(&storage);
    ngtcp2_pkt_info info{};
    ngtcp2_ssize accepted = -1;
    const ngtcp2_ssize written =
        ngtcp2_conn_writev_stream(conn_, &storage.path, &info, batch_ + batchUsed_, room, &accepted, flags,
                                  stream != nullptr ? stream->id : -1, ranges, rangeCount, timestamp);
    if (written < 0) {
      if (stream != nullptr && written == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
        parked.push_back(std::move(pending.front()));
        pending.pop_front();
        continue;
      }
      if (stream != nullptr && (written == NGTCP2_ERR_STREAM_SHUT_WR || written == NGTCP2_ERR_STREAM_NOT_FOUND)) {
        // The peer stopped the stream (QUIC has answered with a reset).
        sendRefused(*stream, 0);
        continue;
      }
      if (stream != nullptr && written == NGTCP2_ERR_WRITE_MORE) {
        consumed(*stream, accepted, fin);
        continue;
      }
      sendBatch();
      pending.clear();
      parked.clear();
      failWithLibraryError(static_cast<int>(written));
      return;
    }
    if (stream != nullptr) consumed(*stream, accepted, fin);
    if (written == 0) {
      // Pacing spaces the datagrams of data still waiting. When all is sent
      // the next send needs no spacing, and a pacing deadline would only
      // set the timer for nothing.
      if (stream != nullptr) ngtcp2_conn_update_pkt_tx_time(conn_, timestamp);
      break;
    }
    batchDatagram(storage.path, static_cast<std::size_t>(written));
    if (stream != nullptr && accepted >= 0 && pending.size() > 1) {
      // Take turns: the next datagram carries the next stream's bytes.
      pending.push_back(std::move(pending.front()));
      pending.pop_front();
    }
    if (++sent >= maxDatagrams) {
      ngtcp2_conn_update_pkt_tx_time(conn_, timestamp);
      more = true;
      break;
    }
  }
  sendBatch();
  for (auto& stream : pending) parked.push_back(std::move(stream));
  pending.clear();
  for (auto& stream : parked) {
    if (stream->hasUnsent()) {
      sendQueue_.push_back(std::move(stream));
    } else {
      stream->queuedForSend = false;
    }
  }
  parked.clear();
  if (more) scheduleFlush();
}

// The datagram ngtcp2 just wrote at the end of the batch joins it when it
// can leave with the others (same path and destination, no longer than the
// first, none shorter before it); otherwise the batch goes first and the
// datagram starts the next.
void ConnectionCore::batchDatagram(const ngtcp2_path& path, std::size_t length) {
  auto* target = static_cast<PacketPath*>(path.user_data);
  if (target == nullptr) return;
  // A datagram to the batch's destination, as ngtcp2 gives it, is not
  // converted again: a flush's datagrams all go one way.
  const bool sameDestination = batchCount_ > 0 && sameAsBatchNative(path.remote);
  std::optional<PacketAddress> remote;
  if (!sameDestination) {
    remote = fromSocketAddress(path.remote.addr, path.remote.addrlen);
    if (!remote) return;
  }
  ++counters_.datagramsSent;
  counters_.bytesSent += length;
  const bool joins = batchCount_ > 0 && target == batchPath_ && (sameDestination || *remote == batchTo_) &&
                     length <= batchSegment_ && !batchEnded_;
  if (batchCount_ > 0 && !joins) {
    const std::size_t start = batchUsed_;
    sendBatch();
    std::memmove(batch_, batch_ + start, length);
  }
  if (batchCount_ == 0) {
    batchPath_ = target;
    if (remote) batchTo_ = *remote;
    keepBatchNative(path.remote);
    batchSegment_ = length;
  }
  batchEnded_ = length < batchSegment_;
  batchUsed_ += length;
  ++batchCount_;
}

// The two address forms a path's destination takes, compared whole, word by
// word: this is on the way of every datagram written.
bool ConnectionCore::sameAsBatchNative(const ngtcp2_addr& remote) const {
  const std::size_t length = remote.addrlen;
  if (length != batchToNativeLength_ || remote.addr == nullptr) return false;
  std::uint64_t a[4] = {};
  std::uint64_t b[4] = {};
  if (length == sizeof(sockaddr_in)) {
    std::memcpy(a, remote.addr, sizeof(sockaddr_in));
    std::memcpy(b, batchToNative_.data(), sizeof(sockaddr_in));
  } else if (length == sizeof(sockaddr_in6)) {
    std::memcpy(a, remote.addr, sizeof(sockaddr_in6));
    std::memcpy(b, batchToNative_.data(), sizeof(sockaddr_in6));
  } else {
    return false;
  }
  return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2]) | (a[3] ^ b[3])) == 0;
}

void ConnectionCore::keepBatchNative(const ngtcp2_addr& remote) {
  const bool fits = remote.addr != nullptr &&
                    (remote.addrlen == sizeof(sockaddr_in) || remote.addrlen == sizeof(sockaddr_in6));
  batchToNativeLength_ = fits ? static_cast<std::uint32_t>(remote.addrlen) : 0;
  if (fits) std::memcpy(batchToNative_.data(), remote.addr, remote.addrlen);
}

void ConnectionCore::sendBatch() {
  if (batchCount_ > 0 && batchPath_ != nullptr) {
    batchPath_->sendBatch(batchTo_, std::span<const std::uint8_t>(batch_, batchUsed_), batchSegment_);
  }
  batchUsed_ = 0;
  batchCount_ = 0;
  batchEnded_ = false;
  batchPath_ = nullptr;
}

void ConnectionCore::armTimer() {
  if (!active()) return;
  armAt(ngtcp2_conn_get_expiry(conn_));
}

void ConnectionCore::wakeSoon() {
  if (active()) armAt(now());
}

void ConnectionCore::armAt(std::uint64_t expiry) {
  // A timer already set for an earlier instant stays: when it fires, QUIC
  // finds nothing due and the timer is set again. Moving it at every write
  // would cost a system call per datagram.
  if (armedExpiry_ != 0 && armedExpiry_ <= expiry) return;
  if (expiry == UINT64_MAX) return;
  armedExpiry_ = expiry;
  timer_.arm(instantOfNanoseconds(expiry));
}

void ConnectionCore::onTimer() {
  armedExpiry_ = 0;
  if (!active()) return;
  const int rv = ngtcp2_conn_handle_expiry(conn_, now());
  if (rv == NGTCP2_ERR_IDLE_CLOSE) {
    enterClosed({CloseCause::idleTimeout, 0, {}}, Phase::gone);
    return;
  }
  if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
    enterClosed({CloseCause::handshakeTimeout, 0, {}}, Phase::gone);
    return;
  }
  if (rv != 0) {
    failWithLibraryError(rv);
    return;
  }
  flush();
  armTimer();
}

// ---- ending ----

void ConnectionCore::readFailed(int error) {
  switch (error) {
    case NGTCP2_ERR_DRAINING: {
      CloseInfo info;
      if (statelessReset_) {
        info.cause = CloseCause::statelessReset;
      } else {
        ngtcp2_connection_close_error received;
        ngtcp2_connection_close_error_default(&received);
        ngtcp2_conn_get_connection_close_error(conn_, &received);
        info.code = received.error_code;
        if (received.reason != nullptr) {
          info.reason.assign(reinterpret_cast<const char*>(received.reason),
                             std::min(received.reasonlen, kMaxCloseReasonBytes));
        }
        switch (received.type) {
          case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION:
            info.cause = CloseCause::peerApplicationClose;
            break;
          case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_VERSION_NEGOTIATION:
            info.cause = CloseCause::versionMismatch;
            break;
          case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_IDLE_CLOSE:
            info.cause = CloseCause::idleTimeout;
            break;
          default:
            info.cause = CloseCause::peerTransportClose;
        }
      }
      enterClosed(std::move(info), Phase::draining);
      return;
    }
    case NGTCP2_ERR_CLOSING:
      return;
    case NGTCP2_ERR_RECV_VERSION_NEGOTIATION:
      enterClosed({CloseCause::versionMismatch, 0, {}}, Phase::gone);
      return;
    case NGTCP2_ERR_DROP_CONN:
    case NGTCP2_ERR_RETRY:
      enterClosed({CloseCause::localTransportError, NGTCP2_INTERNAL_ERROR, {}}, Phase::gone);
      return;
    case NGTCP2_ERR_CRYPTO: {
      ngtcp2_connection_close_error close;
      ngtcp2_connection_close_error_default(&close);
      ngtcp2_connection_close_error_set_transport_error_tls_alert(&close, ngtcp2_conn_get_tls_alert(conn_), nullptr, 0);
      writeClose(close);
      const bool refused = tls_ != nullptr && tls_->peerRefused();
      enterClosed({refused ? CloseCause::peerRejected : CloseCause::localTransportError, close.error_code, {}},
                  Phase::closing);
      return;
    }
    default:
      failWithLibraryError(error);
  }
}

void ConnectionCore::failWithLibraryError(int error) {
  ngtcp2_connection_close_error close;
  ngtcp2_connection_close_error_default(&close);
  if (protocolMismatch_) {
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&close, kNoApplicationProtocolAlert, nullptr, 0);
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&close, error, nullptr, 0);
  }
  writeClose(close);
  enterClosed({CloseCause::localTransportError, close.error_code, {}}, Phase::closing);
}

bool ConnectionCore::writeClose(const ngtcp2_connection_close_error& closeError) {
  if (conn_ == nullptr) return false;
  const std::size_t maxPayload =
      std::min<std::size_t>(buffer_.size(), ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_));
  ngtcp2_path_storage storage;
  ngtcp2_path_storage_zero(&storage);
  ngtcp2_pkt_info info{};
  const ngtcp2_ssize written = ngtcp2_conn_write_connection_close(conn_, &storage.path, &info, buffer_.data(),
                                                                  maxPayload, &closeError, now());
  if (written <= 0) return false;
  closePacket_.assign(buffer_.data(), buffer_.data() + written);
  closePath_ = static_cast<PacketPath*>(storage.path.user_data);
  if (auto remote = fromSocketAddress(storage.path.remote.addr, storage.path.remote.addrlen)) closeRemote_ = *remote;
  resendClose();
  return true;
}

void ConnectionCore::resendClose() {
  if (closePacket_.empty() || closePath_ == nullptr || endpoint_ == nullptr) return;
  closePath_->send(closeRemote_, closePacket_);
  ++counters_.datagramsSent;
  counters_.bytesSent += closePacket_.size();
}

void ConnectionCore::close(std::uint64_t code, std::string_view reason) {
  if (closeInfo_ || conn_ == nullptr) return;
  const std::string_view cut = reason.substr(0, kMaxCloseReasonBytes);
  ngtcp2_connection_close_error close;
  ngtcp2_connection_close_error_default(&close);
  ngtcp2_connection_close_error_set_application_error(&close, code, reinterpret_cast<const std::uint8_t*>(cut.data()),
                                                      cut.size());
  if (!writeClose(close) && !cut.empty()) {
    // A reason too long for the packets still being protected with handshake
    // keys: the code alone still tells the peer.
    ngtcp2_connection_close_error_set_application_error(&close, code, nullptr, 0);
    writeClose(close);
  }
  enterClosed({CloseCause::localClose, code, std::string(cut)}, Phase::closing);
}

void ConnectionCore::shutdown(std::uint64_t code, std::string_view reason) {
  close(code, reason);
  teardown();
}

void ConnectionCore::handleReleased() {
  if (!closeInfo_) close(0, {});
}

void ConnectionCore::enterClosed(CloseInfo info, Phase next) {
  if (closeInfo_) return;
  lastPath_ = path();
  lastStats_ = stats();
  closeInfo_ = std::move(info);
  phase_ = next;
  timer_.cancel();
  armedExpiry_ = 0;
  endStreams();
  auto opens = std::move(pendingOpens_);
  pendingOpens_.clear();
  for (auto& open : opens) {
    defer([open = std::move(open)] { open(QuicError::connectionClosed); });
  }
  if (closedHandler_) defer([handler = std::move(closedHandler_), info = *closeInfo_] { handler(info); });
  closedHandler_ = {};
  establishedHandler_ = {};
  incomingHandler_ = {};
  pathHandler_ = {};
  unclaimed_.clear();
  if (next == Phase::gone || conn_ == nullptr) {
    defer([self = shared_from_this()] { self->teardown(); });
    return;
  }
  // Closing or draining: linger three probe timeouts, so that the peer's late
  // packets meet this connection (and its close) rather than nothing.
  timer_.arm(instantOfNanoseconds(now() + 3 * ngtcp2_conn_get_pto(conn_)));
}

void ConnectionCore::teardown() {
  auto keep = shared_from_this();
  if (!closeInfo_) closeInfo_ = CloseInfo{};
  phase_ = Phase::gone;
  timer_.cancel();
  if (endpoint_ != nullptr) {
    for (const auto& key : connectionIds_) endpoint_->unregisterConnectionId(key);
    endpoint_->forget(stableId_);
    endpoint_ = nullptr;
  }
  connectionIds_.clear();
  streams_.clear();
  sendQueue_.clear();
  unclaimed_.clear();
  if (conn_ != nullptr) {
    ngtcp2_conn_del(conn_);
    conn_ = nullptr;
  }
  tls_.reset();
}

// ---- state for QuicConnection ----

PathInfo ConnectionCore::path() const {
  if (conn_ == nullptr || closeInfo_) return lastPath_;
  const ngtcp2_path* native = ngtcp2_conn_get_path(conn_);
  auto* packetPath = static_cast<PacketPath*>(native->user_data);
  const auto local = fromSocketAddress(native->local.addr, native->local.addrlen);
  const auto remote = fromSocketAddress(native->remote.addr, native->remote.addrlen);
  if (packetPath == nullptr || !local || !remote) return lastPath_;
  return {packetPath->kind(), *local, *remote};
}

ConnectionStats ConnectionCore::stats() const {
  ConnectionStats out = counters_;
  out.lostPackets = qlog_.lostPackets();
  if (conn_ != nullptr && !closeInfo_) {
    ngtcp2_conn_stat stat;
    ngtcp2_conn_get_conn_stat(conn_, &stat);
    out.smoothedRtt = toMicroseconds(stat.smoothed_rtt);
    out.minRtt = toMicroseconds(stat.min_rtt);
    out.latestRtt = toMicroseconds(stat.latest_rtt);
    out.congestionWindow = stat.cwnd;
    out.bytesInFlight = stat.bytes_in_flight;
  } else {
    out.smoothedRtt = lastStats_.smoothedRtt;
    out.minRtt = lastStats_.minRtt;
    out.latestRtt = lastStats_.latestRtt;
    out.congestionWindow = lastStats_.congestionWindow;
    out.bytesInFlight = lastStats_.bytesInFlight;
  }
  return out;
}

void ConnectionCore::onEstablished(std::function<void()> handler) {
  if (!handler) return;
  if (everEstablished_) {
    defer(std::move(handler));
  } else if (!closeInfo_) {
    establishedHandler_ = std::move(handler);
  }
}

void ConnectionCore::onClosed(std::function<void(const CloseInfo&)> handler) {
  if (!handler) return;
  if (closeInfo_) {
    defer([handler = std::move(handler), info = *closeInfo_] { handler(info); });
  } else {
    closedHandler_ = std::move(handler);
  }
}

void ConnectionCore::onIncomingStream(std::function<void(std::shared_ptr<QuicStream>)> handler) {
  if (closeInfo_) return;
  incomingHandler_.reset();
  if (!handler) return;
  incomingHandler_ = std::make_shared<const std::function<void(std::shared_ptr<QuicStream>)>>(std::move(handler));
  auto waiting = std::move(unclaimed_);
  unclaimed_.clear();
  for (auto& stream : waiting) deliverStream(stream);
}

void ConnectionCore::openStream(std::function<void(OpenResult)> handler) {
  if (!handler) return;
  if (closeInfo_ || conn_ == nullptr) {
    defer([handler = std::move(handler)] { handler(QuicError::connectionClosed); });
    return;
  }
  pendingOpens_.push_back(std::move(handler));
  tryOpenStreams();
  scheduleFlush();
}

// ---- paths ----

bool ConnectionCore::migrate(PacketPath& path, const PacketAddress& remote) {
  if (!client_ || !active() || phase_ != Phase::established) return false;
  NativePath native(path, remote);
  const int rv = ngtcp2_conn_initiate_migration(conn_, &native.path, now());
  if (rv != 0) return false;
  scheduleFlush();
  return true;
}

void ConnectionCore::setKeepAlive(std::chrono::milliseconds interval) {
  if (!active()) return;
  // ngtcp2 takes zero for no keep-alive; UINT64_MAX it takes as a timeout,
  // under which a connection probed its peer without pause.
  ngtcp2_conn_set_keep_alive_timeout(conn_, interval.count() > 0 ? toDuration(interval) : 0);
  armTimer();
}

void ConnectionCore::onPathEvent(std::function<void(const PathEvent&)> handler) { pathHandler_ = std::move(handler); }

void ConnectionCore::onPathValidation(const ngtcp2_path& path, bool succeeded) {
  auto* packetPath = static_cast<PacketPath*>(path.user_data);
  const auto local = fromSocketAddress(path.local.addr, path.local.addrlen);
  const auto remote = fromSocketAddress(path.remote.addr, path.remote.addrlen);
  if (packetPath == nullptr || !local || !remote) return;
  PathEvent event{PathInfo{packetPath->kind(), *local, *remote}, succeeded};
  if (pathHandler_) defer([handler = pathHandler_, event] { handler(event); });
}

// ---- ngtcp2 callbacks on the connection ----

int ConnectionCore::onHandshakeCompleted() {
  if (tls_ == nullptr || !tls_->protocolAgreed() || !tls_->peer()) {
    protocolMismatch_ = true;
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  remoteId_ = tls_->peer();
  phase_ = Phase::established;
  everEstablished_ = true;
  if (establishedHandler_) {
    defer(std::move(establishedHandler_));
    establishedHandler_ = {};
  }
  return 0;
}

int ConnectionCore::onNewConnectionId(ngtcp2_cid* cid, std::uint8_t* token, std::size_t length) {
  if (endpoint_ == nullptr) return NGTCP2_ERR_CALLBACK_FAILURE;
  randombytes_buf(cid->data, length);
  cid->datalen = length;
  const auto& secret = endpoint_->resetSecret();
  if (ngtcp2_crypto_generate_stateless_reset_token(token, secret.data(), secret.size(), cid) != 0) {
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  registerConnectionId(cid->data, cid->datalen);
  return 0;
}

int ConnectionCore::onRemoveConnectionId(const ngtcp2_cid* cid) {
  const CidKey key = CidKey::of(cid->data, cid->datalen);
  if (endpoint_ != nullptr) endpoint_->unregisterConnectionId(key);
  std::erase(connectionIds_, key);
  return 0;
}

void ConnectionCore::onQlog(const void* data, std::size_t length) {
  qlog_.feed(std::string_view(static_cast<const char*>(data), length));
}

}  // namespace varn::peer_transport
