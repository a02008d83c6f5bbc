#pragma once
// The request/reply layer on one stream, inside the library: writing and
// reading the framed `Wire` request, reading reply items, and `call`, the
// exchange of one request for one reply.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "peer-transport/connection.h"
#include "peer-transport/peer_types.h"
#include "peer-transport/stream.h"
#include "peer-transport/wire.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::peer_transport {

// One reply item as read from a stream.
struct ReplyItem {
  enum class Kind {
    present,    // a reply, in `bytes`
    absent,     // the server had no reply
    oversized,  // a reply over kMaxReplyBytes (skipped when asked to)
    end,        // the stream ended cleanly before an item
    broken,     // the stream failed, or an item could not be read
  };
  Kind kind = Kind::broken;
  support::Bytes bytes;
};

// Reads one framed reply item from bytes as they arrive, whatever their
// pieces: feed() takes what the item needs from the front of its input.
class ReplyItemReader {
 public:
  // `skipOversized`: an item over kMaxReplyBytes is read past (its bytes
  // dropped, so the next item can be read) instead of ending the reading.
  explicit ReplyItemReader(bool skipOversized) : skipOversized_(skipOversized) {}

  // Takes bytes from the front of `input` until the item is complete (or
  // broken) and answers how many it took.
  std::size_t feed(ByteView input);
  // The item, once complete or broken.
  const std::optional<ReplyItem>& item() const { return item_; }
  // Moves the complete item out (item() keeps an emptied one).
  ReplyItem takeItem() { return std::move(*item_); }
  // How many bytes the item needs at least, and may take, next.
  std::size_t wanted() const {
    if (phase_ != Phase::body && phase_ != Phase::skip) return 1;
    return static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, 64 * 1024));
  }
  // The item when the stream ended now: `end` when none had begun, `broken`
  // when one was cut short.
  ReplyItem ended() const;

 private:
  enum class Phase { frameLength, tag, length, body, skip };
  void fail() { item_ = ReplyItem{ReplyItem::Kind::broken, {}}; }

  const bool skipOversized_;
  Phase phase_ = Phase::frameLength;
  bool begun_ = false;
  VarintReader varint_;
  std::uint64_t frameLength_ = 0;
  std::uint64_t remaining_ = 0;
  support::Bytes body_;
  std::optional<ReplyItem> item_;
};

// Reads one framed item; an oversized item's bytes are read and dropped when
// `skipOversized` (so the next item can be read), else left.
support::Task<ReplyItem> readReplyItem(Stream& stream, bool skipOversized);

// The exchange of one request for one reply on a new stream of `connection`:
// the request and the end of the client's side leave together, and the reply
// is read to the end of the server's side. It runs on the connection's strand
// on callbacks alone (no task, no timer of its own); the caller may await it
// from any executor. Throws support::Error(TransportError::Connection) when
// the stream cannot be opened, written or read; Remote for an absent reply;
// Response for a reply over kMaxReplyBytes; Deadline when `timeout` passes
// first (the stream is then abandoned, as it is when the caller is cancelled).
support::Task<TransportReply> call(std::shared_ptr<Connection> connection, support::Bytes request,
                                   std::uint64_t connectionMs, const support::Clock& clock,
                                   std::optional<support::Duration> timeout = std::nullopt);

// Whole milliseconds (truncated, 0 when negative) between two instants.
std::uint64_t millisecondsBetween(support::Instant from, support::Instant to);

// Bytes that requests being read may hold at once, for the server's limits
// on what waits for dispatch. Strand only.
class RequestBudget {
 public:
  explicit RequestBudget(std::uint64_t limit) : limit_(limit) {}
  bool reserve(std::uint64_t bytes);
  void release(std::uint64_t bytes);
  std::uint64_t used() const { return used_; }

 private:
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
};

// Bytes taken from two budgets until it goes. Movable.
class Reservation {
 public:
  Reservation() = default;
  Reservation(std::shared_ptr<RequestBudget> first, std::shared_ptr<RequestBudget> second, std::uint64_t bytes)
      : first_(std::move(first)), second_(std::move(second)), bytes_(bytes) {}
  Reservation(Reservation&& other) noexcept = default;
  Reservation& operator=(Reservation&& other) noexcept {
    if (this != &other) {
      release();
      first_ = std::move(other.first_);
      second_ = std::move(other.second_);
      bytes_ = other.bytes_;
    }
    return *this;
  }
  ~Reservation() { release(); }
  void release() {
    if (auto budget = std::exchange(first_, nullptr)) budget->release(bytes_);
    if (auto budget = std::exchange(second_, nullptr)) budget->release(bytes_);
  }

 private:
  std::shared_ptr<RequestBudget> first_;
  std::shared_ptr<RequestBudget> second_;
  std::uint64_t bytes_ = 0;
};

// A request read from a stream, with the budget it holds until it is handed on.
struct ReadRequest {
  Wire wire;
  Reservation reservation;
};

// Reads the framed request of a stream from bytes as they arrive, reserving
// its length in both budgets once it is known.
class RequestReader {
 public:
  enum class Status { needMore, done, refused };
  RequestReader(std::shared_ptr<RequestBudget> connectionBudget, std::shared_ptr<RequestBudget> serverBudget)
      : connectionBudget_(std::move(connectionBudget)), serverBudget_(std::move(serverBudget)) {}

  // Takes bytes from the front of `input` until the request is complete or
  // refused; `taken` says how many.
  Status feed(ByteView input, std::size_t& taken);
  // The request once `done` (moved out).
  ReadRequest take();
  // How many bytes the request needs next: one while its length is read,
  // then the rest of it.
  std::size_t wanted() const {
    return frameLength_ ? static_cast<std::size_t>(*frameLength_ - encoding_.size()) : 1;
  }

 private:
  std::shared_ptr<RequestBudget> connectionBudget_;
  std::shared_ptr<RequestBudget> serverBudget_;
  VarintReader length_;
  std::optional<std::uint64_t> frameLength_;
  support::Bytes encoding_;
  Reservation reservation_;
  std::optional<Wire> wire_;
};

// Reads the framed request of a stream. No value when the stream ends or fails
// first, the request is malformed, announces more than kMaxRequestFrameBytes,
// or does not fit the budgets. Bytes after the request stay in the stream.
support::Task<std::optional<ReadRequest>> readRequest(Stream& stream, std::shared_ptr<RequestBudget> connectionBudget,
                                                      std::shared_ptr<RequestBudget> serverBudget);

}  // namespace varn::peer_transport
