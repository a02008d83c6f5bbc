#include "peer-transport/rpc.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstring>

#include "peer-transport/deadline_queue.h"
#include "peer-transport/quic_stream.h"
#include "peer-transport/relay_status.h"
#include "support/clock.h"
#include "support/detail/pending_handler.h"
#include "support/error.h"

namespace varn::peer_transport {

using support::Bytes;
using support::Task;

// Bytes asked of QUIC per read of a reply.
constexpr std::size_t kCallReadBytes = 64 * 1024;

std::uint64_t millisecondsBetween(support::Instant from, support::Instant to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// --- reply items ---

std::size_t ReplyItemReader::feed(ByteView input) {
  std::size_t taken = 0;
  while (!item_ && taken < input.size()) {
    switch (phase_) {
      case Phase::frameLength: {
        begun_ = true;
        const auto status = varint_.feed(input[taken++]);
        if (status == VarintReader::Status::malformed) return fail(), taken;
        if (status == VarintReader::Status::done) {
          frameLength_ = varint_.value();
          if (frameLength_ == 0) return fail(), taken;
          phase_ = Phase::tag;
        }
        break;
      }
      case Phase::tag: {
        const std::uint8_t tag = input[taken++];
        if (tag == 0x00) {
          if (frameLength_ == 1) {
            item_ = ReplyItem{ReplyItem::Kind::absent, {}};
          } else {
            fail();
          }
        } else if (tag == 0x01) {
          varint_ = VarintReader();
          phase_ = Phase::length;
        } else {
          fail();
        }
        break;
      }
      case Phase::length: {
        // The length lies inside the frame, with room for its tag before it.
        if (2 + varint_.length() > frameLength_) return fail(), taken;
        const auto status = varint_.feed(input[taken++]);
        if (status == VarintReader::Status::malformed) return fail(), taken;
        if (status != VarintReader::Status::done) break;
        const std::uint64_t length = varint_.value();
        // The frame holds the tag, the length as it was written (a longer
        // varint than needed included) and the body. Compared without a sum,
        // which a length near 2^64 would wrap into a small frame.
        if (frameLength_ - 1 - varint_.length() != length) return fail(), taken;
        remaining_ = length;
        if (length > kMaxReplyBytes) {
          if (!skipOversized_) {
            item_ = ReplyItem{ReplyItem::Kind::oversized, {}};
            break;
          }
          phase_ = Phase::skip;
          break;
        }
        body_.reserve(static_cast<std::size_t>(length));
        phase_ = Phase::body;
        if (length == 0) item_ = ReplyItem{ReplyItem::Kind::present, {}};
        break;
      }
      case Phase::body: {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, input.size() - taken));
        body_.insert(body_.end(), input.begin() + static_cast<std::ptrdiff_t>(taken),
                     input.begin() + static_cast<std::ptrdiff_t>(taken + n));
        taken += n;
        remaining_ -= n;
        if (remaining_ == 0) item_ = ReplyItem{ReplyItem::Kind::present, std::move(body_)};
        break;
      }
      case Phase::skip: {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, input.size() - taken));
        taken += n;
        remaining_ -= n;
        if (remaining_ == 0) item_ = ReplyItem{ReplyItem::Kind::oversized, {}};
        break;
      }
    }
  }
  return taken;
}

ReplyItem ReplyItemReader::ended() const {
  if (item_) return *item_;
  return ReplyItem{begun_ ? ReplyItem::Kind::broken : ReplyItem::Kind::end, {}};
}

Task<ReplyItem> readReplyItem(Stream& stream, bool skipOversized) {
  ReplyItemReader reader(skipOversized);
  // Exactly what the reader still needs, so nothing of the next item is
  // taken.
  while (!reader.item()) {
    const StreamRead read = co_await stream.readSome(reader.wanted());
    if (const auto* data = std::get_if<StreamData>(&read)) {
      reader.feed(data->bytes);
      continue;
    }
    if (std::holds_alternative<StreamError>(read)) co_return ReplyItem{ReplyItem::Kind::broken, {}};
    co_return reader.ended();
  }
  co_return *reader.item();
}

// --- the call ---

namespace {

enum class CallOutcome { item, broken, deadline, abandoned };

struct CallResult {
  CallOutcome outcome = CallOutcome::broken;
  ReplyItem item;
  std::string firstPath;
  std::string path;
};

// One exchange on the connection's strand. It opens its stream, writes the
// request and the end of its side in one go, and reads the reply item and
// then the end of the server's side, completing its handler once.
class CallOperation : public std::enable_shared_from_this<CallOperation> {
 public:
  using Handler = support::detail::PendingHandler<void(CallResult)>;

  CallOperation(std::shared_ptr<Connection> connection, Bytes frame)
      : connection_(std::move(connection)), frame_(std::move(frame)), reader_(false) {}

  Handler handler;

  void start(std::optional<support::Instant> deadline) {
    if (done_) return;
    result_.firstPath = pathWord(connection_->path());
    if (deadline) {
      deadline_.emplace(connection_->quic().deadlines(), [this] {
        auto self = shared_from_this();
        end(CallOutcome::deadline);
      });
      deadline_->arm(*deadline);
    }
    if (auto stream = connection_->quic().openStreamNow()) {
      opened(std::move(stream));
      return;
    }
    connection_->quic().openStream([self = shared_from_this()](OpenResult result) {
      if (auto* stream = std::get_if<std::shared_ptr<QuicStream>>(&result)) {
        self->opened(std::move(*stream));
      } else {
        self->end(CallOutcome::broken);
      }
    });
  }

  // Ends the call now: the stream is abandoned.
  void end(CallOutcome outcome) {
    if (!done_) {
      result_.outcome = outcome;
      complete();
    }
    stream_.reset();
  }

 private:
  void opened(std::shared_ptr<QuicStream> stream) {
    if (done_) return;  // ended while the stream was waiting to open
    stream_ = std::move(stream);
    stream_->writeFinal(std::move(frame_));
    readNext();
  }

  void readNext() {
    stream_->read(kCallReadBytes, [self = shared_from_this()](StreamRead read) { self->received(std::move(read)); });
  }

  // Runs on the turn the reply arrived (never inside start()), so the caller
  // is resumed from here directly.
  void received(StreamRead read) {
    if (!stream_) return;  // abandoned
    bool answered = false;
    for (;;) {
      if (const auto* data = std::get_if<StreamData>(&read)) {
        // Bytes after the item (a server that says more than it should) are
        // read and dropped, so the end of its side can still be read.
        if (!done_ && !answered) {
          reader_.feed(data->bytes);
          if (const auto& item = reader_.item()) {
            result_.outcome = item->kind == ReplyItem::Kind::broken ? CallOutcome::broken : CallOutcome::item;
            result_.item = reader_.takeItem();
            answered = true;
          }
        }
        // The end usually came with the reply: taken now rather than in a
        // later turn.
        if (auto next = stream_->readNow(kCallReadBytes)) {
          read = std::move(*next);
          continue;
        }
        readNext();
        break;
      }
      if (!done_ && !answered) {
        result_.outcome = CallOutcome::item;
        result_.item =
            std::holds_alternative<StreamError>(read) ? ReplyItem{ReplyItem::Kind::broken, {}} : reader_.ended();
        answered = true;
      }
      // The server's side has ended: the stream goes without a STOP_SENDING.
      stream_.reset();
      break;
    }
    if (answered && !done_) complete(/*resumeHere=*/true);
  }

  void complete(bool resumeHere = false) {
    done_ = true;
    if (deadline_) deadline_->cancel();
    result_.path = pathWord(connection_->path());
    if (!handler) return;
    if (resumeHere) {
      handler.completeHere(std::move(result_));
    } else {
      handler.complete(std::move(result_));
    }
  }

  std::shared_ptr<Connection> connection_;
  Bytes frame_;
  std::shared_ptr<QuicStream> stream_;
  ReplyItemReader reader_;
  std::optional<QueueTimer> deadline_;
  CallResult result_;
  bool done_ = false;
};

}  // namespace

Task<TransportReply> call(std::shared_ptr<Connection> connection, support::Bytes request, std::uint64_t connectionMs,
                          const support::Clock& clock, std::optional<support::Duration> timeout) {
  TransportReply reply;
  reply.connectionMs = connectionMs;
  const support::Instant start = clock.monotonicNow();
  std::optional<support::Instant> deadline;
  if (timeout) deadline = support::addSaturating(start, *timeout);
  auto operation = std::make_shared<CallOperation>(connection, frameWire(Request{std::move(request)}));
  const support::Executor caller = co_await boost::asio::this_coro::executor;
  CallResult result = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(CallResult)>(
      [&](auto handler) {
        operation->handler = CallOperation::Handler(std::move(handler), caller);
        operation->handler.onCancel([operation, strand = connection->executor()] {
          boost::asio::post(strand, [operation] { operation->end(CallOutcome::abandoned); });
        });
        // Started at once when this thread may run the connection's strand
        // now: the request leaves before the caller's turn ends.
        boost::asio::dispatch(connection->executor(), [operation, deadline] { operation->start(deadline); });
      },
      boost::asio::use_awaitable);
  switch (result.outcome) {
    case CallOutcome::deadline:
      support::raise(TransportError::Deadline);
    case CallOutcome::abandoned:
      support::throwCancellation();
    case CallOutcome::broken:
      support::raise(TransportError::Connection, "no reply");
    case CallOutcome::item:
      break;
  }
  switch (result.item.kind) {
    case ReplyItem::Kind::present:
      break;
    case ReplyItem::Kind::absent:
      support::raise(TransportError::Remote);
    case ReplyItem::Kind::oversized:
      support::raise(TransportError::Response, "the reply is over its limit");
    case ReplyItem::Kind::end:
    case ReplyItem::Kind::broken:
      support::raise(TransportError::Connection, "no reply");
  }
  reply.bytes = std::move(result.item.bytes);
  reply.firstPath = std::move(result.firstPath);
  reply.path = std::move(result.path);
  reply.requestMs = millisecondsBetween(start, clock.monotonicNow());
  reply.completedAtUnixMs = unixMilliseconds(clock);
  co_return reply;
}

// --- the request ---

bool RequestBudget::reserve(std::uint64_t bytes) {
  if (bytes > limit_ - used_) return false;
  used_ += bytes;
  return true;
}

void RequestBudget::release(std::uint64_t bytes) { used_ -= std::min(bytes, used_); }

RequestReader::Status RequestReader::feed(ByteView input, std::size_t& taken) {
  taken = 0;
  while (!frameLength_) {
    if (taken == input.size()) return Status::needMore;
    const auto status = length_.feed(input[taken++]);
    if (status == VarintReader::Status::malformed) return Status::refused;
    if (status != VarintReader::Status::done) continue;
    const std::uint64_t length = length_.value();
    if (length > kMaxRequestFrameBytes || !connectionBudget_->reserve(length)) return Status::refused;
    if (!serverBudget_->reserve(length)) {
      connectionBudget_->release(length);
      return Status::refused;
    }
    reservation_ = Reservation(connectionBudget_, serverBudget_, length);
    frameLength_ = length;
    encoding_.reserve(static_cast<std::size_t>(length));
  }
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(*frameLength_ - encoding_.size(), input.size() - taken));
  encoding_.insert(encoding_.end(), input.begin() + static_cast<std::ptrdiff_t>(taken),
                   input.begin() + static_cast<std::ptrdiff_t>(taken + n));
  taken += n;
  if (encoding_.size() < *frameLength_) return Status::needMore;
  wire_ = decodeWire(encoding_);
  return wire_ ? Status::done : Status::refused;
}

ReadRequest RequestReader::take() { return ReadRequest{std::move(*wire_), std::move(reservation_)}; }

Task<std::optional<ReadRequest>> readRequest(Stream& stream, std::shared_ptr<RequestBudget> connectionBudget,
                                             std::shared_ptr<RequestBudget> serverBudget) {
  RequestReader reader(std::move(connectionBudget), std::move(serverBudget));
  // Exactly what the reader still needs: nothing after the request is taken
  // from the stream.
  for (;;) {
    const ExactRead read = co_await stream.readExact(reader.wanted());
    if (!read.complete) co_return std::nullopt;
    std::size_t taken = 0;
    const auto status = reader.feed(read.bytes, taken);
    if (status == RequestReader::Status::done) co_return reader.take();
    if (status == RequestReader::Status::refused) co_return std::nullopt;
  }
}

}  // namespace varn::peer_transport
