#include "peer-transport/rpc.h"

#include "peer-transport/relay_status.h"
#include "support/clock.h"
#include "support/error.h"

namespace varn::peer_transport {

using support::Bytes;
using support::Task;

namespace {

// The rest of a varint whose first byte was read; no value when the stream
// ends or the number is malformed.
Task<std::optional<std::uint64_t>> finishVarint(Stream& stream, VarintReader& reader, VarintReader::Status status) {
  while (status == VarintReader::Status::needMore) {
    const ExactRead next = co_await stream.readExact(1);
    if (!next.complete) co_return std::nullopt;
    status = reader.feed(next.bytes[0]);
  }
  if (status == VarintReader::Status::malformed) co_return std::nullopt;
  co_return reader.value();
}

Task<std::optional<std::uint64_t>> readVarint(Stream& stream) {
  VarintReader reader;
  co_return co_await finishVarint(stream, reader, VarintReader::Status::needMore);
}

ReplyItem item(ReplyItem::Kind kind, support::Bytes bytes = {}) { return ReplyItem{kind, std::move(bytes)}; }

}  // namespace

std::uint64_t millisecondsBetween(support::Instant from, support::Instant to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

Task<ReplyItem> readReplyItem(Stream& stream, bool skipOversized) {
  // The frame length; a clean end before it is the end of the items.
  const StreamRead first = co_await stream.readSome(1);
  if (std::holds_alternative<StreamEnd>(first)) co_return item(ReplyItem::Kind::end);
  if (std::holds_alternative<StreamError>(first)) co_return item(ReplyItem::Kind::broken);
  VarintReader lengthReader;
  const auto frameLength =
      co_await finishVarint(stream, lengthReader, lengthReader.feed(std::get<StreamData>(first).bytes[0]));
  if (!frameLength || *frameLength == 0) co_return item(ReplyItem::Kind::broken);

  const ExactRead tag = co_await stream.readExact(1);
  if (!tag.complete) co_return item(ReplyItem::Kind::broken);
  if (tag.bytes[0] == 0x00) {
    co_return item(*frameLength == 1 ? ReplyItem::Kind::absent : ReplyItem::Kind::broken);
  }
  if (tag.bytes[0] != 0x01) co_return item(ReplyItem::Kind::broken);
  const auto length = co_await readVarint(stream);
  if (!length || *frameLength != 1 + varintLength(*length) + *length) co_return item(ReplyItem::Kind::broken);
  if (*length > kMaxReplyBytes) {
    if (skipOversized) {
      const bool skipped = co_await stream.skip(*length);
      if (!skipped) co_return item(ReplyItem::Kind::broken);
    }
    co_return item(ReplyItem::Kind::oversized);
  }
  ExactRead body = co_await stream.readExact(static_cast<std::size_t>(*length));
  if (!body.complete) co_return item(ReplyItem::Kind::broken);
  co_return item(ReplyItem::Kind::present, std::move(body.bytes));
}

Task<TransportReply> call(std::shared_ptr<Connection> connection, support::Bytes request, std::uint64_t connectionMs,
                          const support::Clock& clock) {
  TransportReply reply;
  reply.firstPath = pathWord(connection->path());
  reply.connectionMs = connectionMs;
  const support::Instant start = clock.monotonicNow();
  std::shared_ptr<Stream> stream;
  try {
    stream = co_await connection->open();
  } catch (const support::Error&) {
    support::raise(TransportError::Connection, "no stream");
  }
  Bytes frame = frameWire(Request{std::move(request)});
  const auto written = co_await stream->write(std::move(frame));
  if (written) support::raise(TransportError::Connection, "the request was not written");
  stream->finish();
  ReplyItem answer = co_await readReplyItem(*stream, false);
  switch (answer.kind) {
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
  reply.bytes = std::move(answer.bytes);
  reply.path = pathWord(connection->path());
  reply.requestMs = millisecondsBetween(start, clock.monotonicNow());
  reply.completedAtUnixMs = unixMilliseconds(clock);
  co_return reply;
}

bool RequestBudget::reserve(std::uint64_t bytes) {
  if (bytes > limit_ - used_) return false;
  used_ += bytes;
  return true;
}

void RequestBudget::release(std::uint64_t bytes) { used_ -= std::min(bytes, used_); }

Task<std::optional<ReadRequest>> readRequest(Stream& stream, std::shared_ptr<RequestBudget> connectionBudget,
                                             std::shared_ptr<RequestBudget> serverBudget) {
  const auto length = co_await readVarint(stream);
  if (!length || *length > kMaxRequestFrameBytes) co_return std::nullopt;
  if (!connectionBudget->reserve(*length)) co_return std::nullopt;
  if (!serverBudget->reserve(*length)) {
    connectionBudget->release(*length);
    co_return std::nullopt;
  }
  Reservation reservation(connectionBudget, serverBudget, *length);
  const ExactRead encoding = co_await stream.readExact(static_cast<std::size_t>(*length));
  if (!encoding.complete) co_return std::nullopt;
  auto wire = decodeWire(encoding.bytes);
  if (!wire) co_return std::nullopt;
  co_return ReadRequest{std::move(*wire), std::move(reservation)};
}

}  // namespace varn::peer_transport
