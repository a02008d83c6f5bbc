#pragma once
// The machinery behind QuicConnection and QuicStream; inside the library (it
// includes Asio). Everything here lives on the endpoint's strand.
//
// Ownership: the EndpointCore owns its ConnectionCores until they are torn
// down; a ConnectionCore owns the StreamCores that QUIC still knows. User
// handles (QuicConnection, QuicStream) own their cores too, so a core outlives
// its teardown while the application holds it; its operations then fail
// cleanly.
//
// ngtcp2 calls back into a ConnectionCore from inside read, write and expiry
// calls. Those callbacks only record state and queue user handlers; nothing is
// torn down and no user code runs inside them (but the endpoint's peer check,
// which GnuTLS calls in the handshake). The handlers a received datagram
// completes (stream data, a new stream, the handshake's end) run right after
// ngtcp2 returns from reading it, on the same turn; everywhere else they are
// posted, so a handler never runs inside the call that registered it.
//
// The connection-level work is in connection_core.cpp, the stream-level work
// in stream_core.cpp.

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/container/devector.hpp>

#include <array>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "peer-transport/deadline_queue.h"
#include "peer-transport/qlog_observer.h"
#include "peer-transport/quic_endpoint.h"
#include "peer-transport/quic_stream.h"
#include "peer-transport/tls_session.h"
#include "peer-transport/wakeup.h"
#include "support/clock.h"

struct ngtcp2_conn;
struct ngtcp2_path;
struct ngtcp2_addr;
struct ngtcp2_cid;
struct ngtcp2_connection_close_error;

namespace varn::peer_transport {

namespace asio = boost::asio;
// An endpoint's strand, on the io_context behind the executor it was given:
// a strand of the io_context's own executor is small enough to travel inside
// a support::Executor (every coroutine and handler of the endpoint holds one)
// without an allocation each time it is copied or given a property, and
// asking it for its properties goes through no type erasure.
using Strand = asio::strand<asio::io_context::executor_type>;

// Length of the connection ids this endpoint issues; packets are routed by it.
inline constexpr std::size_t kConnectionIdLength = 16;
// Largest QUIC datagram this endpoint writes (ngtcp2's path MTU ceiling).
inline constexpr std::size_t kMaxDatagramBytes = 1452;
// Largest QUIC datagram an accepting connection writes: QUIC's least, so that
// ngtcp2 never runs path MTU discovery on that side (see startServer).
inline constexpr std::size_t kServerMaxDatagramBytes = 1200;
// Datagrams one flush writes before it yields the strand.
inline constexpr std::size_t kMaxDatagramsPerFlush = 64;
// Connection ids each side offers the other, so that it can move to another
// path (each move takes a new one).
inline constexpr std::uint64_t kActiveConnectionIds = 8;
// Datagrams that, once arrived, are acknowledged at once (QUIC's own rule:
// every second one); fewer wait for the application's answer or the timer.
inline constexpr std::size_t kPromptAcknowledgement = 2;
// Receive credit given back that is sent at once; less waits for the next
// datagram out or the timer.
inline constexpr std::uint64_t kPromptCredit = 16 * 1024;
// Stream data ranges handed to one QUIC write call.
inline constexpr std::size_t kMaxWriteRanges = 16;

// Nanoseconds of `clock`'s monotonic time: the timestamps ngtcp2 works with.
std::uint64_t monotonicNanoseconds(const support::Clock& clock);
// The same of an instant of it.
std::uint64_t nanosecondsOf(support::Instant instant);
// The instant of such a timestamp.
inline support::Instant instantOfNanoseconds(std::uint64_t nanoseconds) {
  return support::Instant(std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds)));
}

struct CidKey {
  std::array<std::uint8_t, 20> bytes{};
  std::uint8_t length = 0;

  static CidKey of(const std::uint8_t* data, std::size_t length);
  // The bytes past the length are zero, so the whole arrays compare; every
  // datagram's routing compares a key, word by word rather than through a
  // call to memcmp.
  friend bool operator==(const CidKey& a, const CidKey& b) {
    std::uint64_t x[3] = {};
    std::uint64_t y[3] = {};
    std::memcpy(x, a.bytes.data(), a.bytes.size());
    std::memcpy(y, b.bytes.data(), b.bytes.size());
    return a.length == b.length && ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2])) == 0;
  }
};

struct CidKeyHash {
  std::size_t operator()(const CidKey& key) const noexcept;
};

// The queues of a stream: most streams carry one request and its reply, so
// a queue allocates nothing until its first element (a std::deque allocates
// on construction).
template <class T>
using ByteQueue = boost::container::devector<T>;

struct StreamCore {
  StreamCore(std::int64_t streamId, bool isLocal) : id(streamId), local(isLocal) {}

  const std::int64_t id;
  const bool local;

  // Sending. Bytes stay in `sendChunks` until the peer has acknowledged them,
  // because QUIC retransmits from the application's memory.
  ByteQueue<std::vector<std::uint8_t>> sendChunks;
  std::uint64_t sendBase = 0;     // stream offset of the first byte of sendChunks
  std::uint64_t queuedEnd = 0;    // stream offset after the last byte written
  std::uint64_t submitted = 0;    // bytes QUIC has taken
  std::uint64_t acked = 0;        // bytes the peer has acknowledged (a prefix)
  std::size_t cursorChunk = 0;    // chunk holding byte `submitted` (== size() when none)
  std::size_t cursorOffset = 0;   // its position in that chunk
  ByteQueue<std::pair<std::uint64_t, WriteHandler>> writers;  // each write's end offset
  bool finRequested = false;
  bool finSubmitted = false;
  std::optional<StreamError> sendError;
  bool sendEnded = false;
  std::optional<StreamError> sendEndResult;
  SendEndHandler sendEndHandler;
  bool queuedForSend = false;

  // Receiving. Holds at most the credit given to the peer.
  ByteQueue<std::vector<std::uint8_t>> recvChunks;
  std::size_t recvFrontOffset = 0;
  std::uint64_t recvBuffered = 0;
  bool recvBulk = false;  // datagrams have arrived before the last was read
  bool finReceived = false;
  bool endDelivered = false;
  std::optional<StreamError> recvError;
  ByteQueue<std::pair<std::size_t, ReadHandler>> readers;

  bool closedInQuic = false;  // QUIC has closed the stream in both directions

  bool hasUnsent() const { return !sendError && (submitted < queuedEnd || (finRequested && !finSubmitted)); }
};

class EndpointCore;

class ConnectionCore : public std::enable_shared_from_this<ConnectionCore> {
 public:
  ConnectionCore(EndpointCore& endpoint, std::uint64_t stableId, bool client);
  ~ConnectionCore();
  ConnectionCore(const ConnectionCore&) = delete;
  ConnectionCore& operator=(const ConnectionCore&) = delete;

  // Set-up; both throw support::Error (QuicError::connectFailed, tlsFailure).
  void startClient(const EndpointId& peer, PacketPath& path, const PacketAddress& remote);
  // False when the datagram does not open a connection (not a valid Initial).
  bool startServer(PacketPath& path, const PacketAddress& from, std::span<const std::uint8_t> datagram);
  std::shared_ptr<QuicConnection> makeHandle();

  void receive(PacketPath& path, const PacketAddress& from, std::span<const std::uint8_t> datagram);
  void scheduleFlush();
  std::uint64_t now() const { return monotonicNanoseconds(*clock_); }
  // The endpoint is closing: close and release everything now.
  void shutdown(std::uint64_t code, std::string_view reason);

  // For QuicConnection.
  std::uint64_t stableId() const { return stableId_; }
  bool isClient() const { return client_; }
  bool established() const { return everEstablished_; }
  std::optional<EndpointId> remoteId() const { return remoteId_; }
  std::optional<CloseInfo> closeInfo() const { return closeInfo_; }
  PathInfo path() const;
  ConnectionStats stats() const;
  void onEstablished(std::function<void()> handler);
  void onClosed(std::function<void(const CloseInfo&)> handler);
  void onIncomingStream(std::function<void(std::shared_ptr<QuicStream>)> handler);
  void openStream(std::function<void(OpenResult)> handler);
  std::shared_ptr<QuicStream> openStreamNow();
  const std::shared_ptr<DeadlineQueue>& deadlines() const { return timer_.queue(); }
  void close(std::uint64_t code, std::string_view reason);
  void handleReleased();
  bool migrate(PacketPath& path, const PacketAddress& remote);
  void setKeepAlive(std::chrono::milliseconds interval);
  support::Instant lastReceived() const { return lastReceived_; }
  void onPathEvent(std::function<void(const PathEvent&)> handler);

  // For QuicStream.
  using StreamRef = std::shared_ptr<StreamCore>;
  void write(const StreamRef& stream, std::vector<std::uint8_t> bytes, WriteHandler done);
  // write() and finish() handed to QUIC at once, without waiting for a turn.
  void writeFinal(const StreamRef& stream, std::vector<std::uint8_t> bytes, WriteHandler done);
  void finish(const StreamRef& stream);
  void reset(const StreamRef& stream, std::uint64_t code);
  void read(const StreamRef& stream, std::size_t maxBytes, ReadHandler handler);
  std::optional<StreamRead> readNow(const StreamRef& stream, std::size_t maxBytes);
  void flushNow();
  void stopSending(const StreamRef& stream, std::uint64_t code);
  void onSendEnded(const StreamRef& stream, SendEndHandler handler);
  void streamReleased(const StreamRef& stream);

  const Strand& strand() const { return strand_; }

  // ngtcp2 callbacks.
  int onHandshakeCompleted();
  int onStreamOpen(std::int64_t id);
  int onStreamData(std::uint32_t flags, std::int64_t id, const std::uint8_t* data, std::size_t length);
  int onStreamAcked(std::int64_t id, std::uint64_t offset, std::uint64_t length);
  int onStreamClose(std::uint32_t flags, std::int64_t id, std::uint64_t code);
  int onStreamReset(std::int64_t id, std::uint64_t code);
  int onNewConnectionId(ngtcp2_cid* cid, std::uint8_t* token, std::size_t length);
  int onRemoveConnectionId(const ngtcp2_cid* cid);
  void onStatelessReset() { statelessReset_ = true; }
  void onPathValidation(const ngtcp2_path& path, bool succeeded);
  void onQlog(const void* data, std::size_t length);
  ngtcp2_conn* native() const { return conn_; }

 private:
  enum class Phase { handshaking, established, closing, draining, gone };

  bool active() const { return conn_ != nullptr && (phase_ == Phase::handshaking || phase_ == Phase::established); }
  template <class F>
  void defer(F&& task) {
    if (collected_ != nullptr) {
      collected_->emplace_back(std::forward<F>(task));
    } else {
      asio::post(strand_, std::forward<F>(task));
    }
  }
  // Queues the bytes of a write; false when it failed or had nothing to send.
  bool queueWrite(const StreamRef& stream, std::vector<std::uint8_t>& bytes, WriteHandler& done);

  void afterIo();
  void flush();
  void armTimer();
  // Flushes in a later turn through the timer, for what may wait a little.
  void wakeSoon();
  void armAt(std::uint64_t expiry);
  void onTimer();
  void readFailed(int error);
  void failWithLibraryError(int error);
  bool writeClose(const ngtcp2_connection_close_error& closeError);
  void resendClose();
  void enterClosed(CloseInfo info, Phase next);
  void teardown();
  void batchDatagram(const ngtcp2_path& path, std::size_t length);
  void sendBatch();
  bool sameAsBatchNative(const ngtcp2_addr& remote) const;
  void keepBatchNative(const ngtcp2_addr& remote);
  void registerConnectionId(const std::uint8_t* data, std::size_t length);
  // The path of a received datagram as ngtcp2 reads it; the last one's is
  // kept, so datagrams that keep coming the same way convert no addresses.
  const ngtcp2_path& receivedPath(PacketPath& path, const PacketAddress& from);

  // Both are on the way of every datagram read and have nothing to do but
  // rarely: the checks are inline, the work is not.
  void tryOpenStreams() {
    if (!pendingOpens_.empty()) openPendingStreams();
  }
  void openPendingStreams();
  void deliverStream(const std::shared_ptr<StreamCore>& stream);
  std::shared_ptr<QuicStream> streamHandle(const std::shared_ptr<StreamCore>& stream);
  void enqueueSend(const std::shared_ptr<StreamCore>& stream);
  void consumed(StreamCore& stream, std::int64_t length, bool fin);
  void failWriters(StreamCore& stream, const StreamError& error);
  void endSend(StreamCore& stream, std::optional<StreamError> result);
  void serveReaders(StreamCore& stream);
  void keepReceived(StreamCore& stream, const std::uint8_t* data, std::size_t length);
  std::optional<StreamRead> takeRead(StreamCore& stream, std::size_t maxBytes);
  void credit(StreamCore& stream, std::uint64_t length);
  void discardReceived(StreamCore& stream);
  void endStreams();
  void sendRefused(StreamCore& stream, std::uint64_t code);
  void endSendIfDelivered(StreamCore& stream);
  void applyStopNotices() {
    if (qlog_.hasStopSending()) applyStopSending();
  }
  void applyStopSending();

  EndpointCore* endpoint_;  // null once torn down
  Strand strand_;
  const std::uint64_t stableId_;
  const bool client_;
  TransportSettings transport_;
  std::shared_ptr<support::Clock> clock_;

  ngtcp2_conn* conn_ = nullptr;
  std::unique_ptr<TlsSession> tls_;
  QlogObserver qlog_;
  QueueTimer timer_;
  // While ngtcp2 reads a datagram: the handlers it completed, run once it
  // has returned.
  std::vector<std::function<void()>>* collected_ = nullptr;
  std::vector<std::function<void()>> spareCollected_;  // the list of the last datagram, emptied
  std::size_t receivedSinceFlush_ = 0;  // datagrams that arrived since the last flush
  std::uint64_t creditSinceFlush_ = 0;  // receive credit given back since then
  std::uint64_t armedExpiry_ = 0;
  bool flushScheduled_ = false;
  bool statelessReset_ = false;
  bool protocolMismatch_ = false;

  Phase phase_ = Phase::handshaking;
  bool everEstablished_ = false;
  std::optional<CloseInfo> closeInfo_;
  std::optional<EndpointId> remoteId_;
  std::vector<CidKey> connectionIds_;
  struct ReceivedPath;
  std::unique_ptr<ReceivedPath> receivedPath_;
  std::vector<std::uint8_t> closePacket_;
  PacketPath* closePath_ = nullptr;
  PacketAddress closeRemote_;
  PathInfo lastPath_;
  ConnectionStats lastStats_;
  ConnectionStats counters_;

  std::weak_ptr<QuicConnection> handle_;
  std::function<void()> establishedHandler_;
  std::function<void(const CloseInfo&)> closedHandler_;
  // Shared with the hand-overs under way: handing a stream over copies no
  // function.
  std::shared_ptr<const std::function<void(std::shared_ptr<QuicStream>)>> incomingHandler_;
  std::function<void(const PathEvent&)> pathHandler_;
  support::Instant lastReceived_;
  std::deque<std::shared_ptr<StreamCore>> unclaimed_;
  std::deque<std::function<void(OpenResult)>> pendingOpens_;
  std::map<std::int64_t, std::shared_ptr<StreamCore>> streams_;
  std::deque<std::shared_ptr<StreamCore>> sendQueue_;
  // The streams a flush works through, and those it leaves for later: kept
  // between flushes so that a flush allocates nothing.
  std::deque<std::shared_ptr<StreamCore>> flushing_;
  std::vector<std::shared_ptr<StreamCore>> parked_;
  std::array<std::uint8_t, kMaxDatagramBytes> buffer_{};  // the close packet
  // The datagrams of one flush, end to end in the endpoint's send buffer,
  // until they are handed to their path.
  std::uint8_t* batch_ = nullptr;
  std::size_t batchUsed_ = 0;
  std::size_t batchCount_ = 0;
  std::size_t batchSegment_ = 0;
  bool batchEnded_ = false;  // a datagram shorter than the first joined: no more may
  PacketPath* batchPath_ = nullptr;
  PacketAddress batchTo_;
  // batchTo_ as ngtcp2 gave it, so that a datagram to the same destination
  // joins without its address being converted.
  std::array<std::uint8_t, 28> batchToNative_{};
  std::uint32_t batchToNativeLength_ = 0;
};

}  // namespace varn::peer_transport
