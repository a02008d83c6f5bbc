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

// Reads one framed item; an oversized item's bytes are read and dropped when
// `skipOversized` (so the next item can be read), else left.
support::Task<ReplyItem> readReplyItem(Stream& stream, bool skipOversized);

// The exchange of one request for one reply on a new stream of `connection`.
// Throws support::Error(TransportError::Connection) when the stream cannot be
// opened, written or read; Remote for an absent reply; Response for a reply
// over kMaxReplyBytes. No deadline of its own.
support::Task<TransportReply> call(std::shared_ptr<Connection> connection, support::Bytes request,
                                   std::uint64_t connectionMs, const support::Clock& clock);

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

// Reads the framed request of a stream. No value when the stream ends or fails
// first, the request is malformed, announces more than kMaxRequestFrameBytes,
// or does not fit the budgets.
support::Task<std::optional<ReadRequest>> readRequest(Stream& stream, std::shared_ptr<RequestBudget> connectionBudget,
                                                      std::shared_ptr<RequestBudget> serverBudget);

}  // namespace varn::peer_transport
