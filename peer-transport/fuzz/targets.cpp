/*
 * Checks properties of the peer transport's decoders on arbitrary bytes, reporting a broken one
 * through `require`. Input that a decoder refuses is a normal result and mostly just ends the
 * check. The message checks decode, encode again and compare, while the stream check runs the
 * incremental readers over the same bytes twice, whole and in pieces, and expects equal results.
 * No state is kept from one input to the next, so a failing input can be replayed alone.
 */
#include "peer-transport/fuzz/targets.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "peer-transport/disco.h"
#include "peer-transport/qlog_observer.h"
#include "peer-transport/quic_endpoint.h"
#include "peer-transport/relay_protocol.h"
#include "peer-transport/rpc.h"
#include "peer-transport/wire.h"
#include "support/tests/fuzz_property.h"

namespace varn::peer_transport::fuzz {
namespace {

using support::testing::require;

// With both end iterators given, a difference in length counts as a difference.
bool sameBytes(const support::Bytes& a, support::ByteView b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The bytes a frame announces at `at`, its length's varint included (at most
// 2^64 - 1); none while that varint is cut short or malformed.
std::optional<std::uint64_t> announcedFrame(support::ByteView bytes, std::size_t at) {
  const auto length = readVarint(bytes.subspan(at));
  if (!length) return std::nullopt;
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  // The sum is capped instead of wrapping: a length near 2^64 would otherwise become a tiny frame,
  // and a correct reader would seem to take too much. A value of 300 in a two-byte varint gives
  // 302.
  return length->value > most - length->length ? most : length->length + length->value;
}

// The outcome of one pass. Two passes are equal when they hold the same number of items, alike in
// kind and bytes.
struct ReadItems {
  std::vector<ReplyItem> items;  // the last one ends the reading unless it is `present` or `absent`
  bool operator==(const ReadItems& other) const {
    return std::equal(items.begin(), items.end(), other.items.begin(), other.items.end(),
                      [](const ReplyItem& a, const ReplyItem& b) { return a.kind == b.kind && a.bytes == b.bytes; });
  }
};

// The reply items of `bytes` read in pieces of `piece` bytes (the whole at
// once for 0), a new reader after each item, as readers of a subscription
// read them.
ReadItems readItems(support::ByteView bytes, std::size_t piece, bool skipOversized) {
  ReadItems read;
  // Held in an optional so that `emplace` can put a fresh reader in its place after each item.
  std::optional<ReplyItemReader> reader(std::in_place, skipOversized);
  std::size_t at = 0;
  std::size_t itemStart = 0;
  while (at < bytes.size()) {
    // The last piece may be shorter: 10 bytes in pieces of 4 are offered as 4, 4 and 2 while no
    // item ends in between.
    const std::size_t offered = piece == 0 ? bytes.size() - at : std::min(piece, bytes.size() - at);
    const std::size_t taken = reader->feed(bytes.subspan(at, offered));
    require(taken <= offered, "an item reader takes no more than it is offered");
    // This also keeps the loop moving, since a reader that takes nothing and has no item fails
    // here instead of spinning.
    require(taken == offered || reader->item(), "an item reader takes all it is offered until its item is read");
    at += taken;
    // The announced size is worked out from the full input, not only from what was fed so far, so
    // the bound already holds while the reader is still inside the varint.
    const auto announced = announcedFrame(bytes, itemStart);
    require(!announced || at - itemStart <= *announced, "an item takes no more than the frame it announces");
    if (!reader->item()) continue;
    ReplyItem item = reader->takeItem();
    // An oversized item lets reading go on only when the reader was told to skip it, because then
    // its body has been consumed and the next frame follows. Otherwise it ends the pass.
    const bool readPast = item.kind == ReplyItem::Kind::oversized && skipOversized;
    if (item.kind == ReplyItem::Kind::present || item.kind == ReplyItem::Kind::absent || readPast) {
      require(announced && at - itemStart == *announced, "a whole item takes exactly the frame it announces");
    }
    require(item.kind != ReplyItem::Kind::present || item.bytes.size() <= kMaxReplyBytes, "a reply within its limit");
    // Settled before the item is moved into the list on the next line.
    const bool goesOn = item.kind == ReplyItem::Kind::present || item.kind == ReplyItem::Kind::absent || readPast;
    read.items.push_back(std::move(item));
    if (!goesOn) return read;
    itemStart = at;
    reader.emplace(skipOversized);
  }
  // Reached when the bytes run out, whether between items or inside one. The reader's closing item
  // is recorded too, so even empty input gives a list of one.
  read.items.push_back(reader->ended());
  return read;
}

// Empty input leaves the defaults: more is needed, and there is no wire.
struct ReadFrame {
  RequestReader::Status status = RequestReader::Status::needMore;
  std::optional<Wire> wire;
  bool operator==(const ReadFrame&) const = default;
};

// The framed request at the front of `bytes`, read in pieces of `piece`
// bytes (the whole at once for 0), within budgets of `limit` bytes.
ReadFrame readFrame(support::ByteView bytes, std::size_t piece, std::uint64_t limit) {
  // Two separate budgets with the same limit, kept outside the block below so that they can still
  // be inspected once the reader and the request are gone.
  auto connection = std::make_shared<RequestBudget>(limit);
  auto server = std::make_shared<RequestBudget>(limit);
  ReadFrame frame;
  {
    // The inner block sets the lifetime: the reader and any request taken from it are destroyed at
    // its end, before the final budget check.
    RequestReader reader(connection, server);
    std::size_t at = 0;
    while (at < bytes.size() && frame.status == RequestReader::Status::needMore) {
      const std::size_t offered = piece == 0 ? bytes.size() - at : std::min(piece, bytes.size() - at);
      std::size_t taken = 0;
      frame.status = reader.feed(bytes.subspan(at, offered), taken);
      require(taken <= offered, "a request reader takes no more than it is offered");
      require(frame.status != RequestReader::Status::needMore || taken == offered,
              "a request reader takes all it is offered until it is done");
      at += taken;
    }
    if (frame.status == RequestReader::Status::done) {
      // The length is read again straight from the input, independently of the reader being
      // tested.
      const auto announced = readVarint(bytes);
      // A done request announced at most kMaxRequestFrameBytes, so the sum cannot wrap.
      require(announced && announced->value <= kMaxRequestFrameBytes && at == announced->length + announced->value,
              "a request takes exactly its frame");
      require(announced->value <= kMaxRequestFrameBytes && announced->value <= limit, "a request within its limits");
      // The request must stay a named local here, since the budgets are expected to show its
      // length for as long as it lives.
      ReadRequest request = reader.take();
      require(connection->used() == announced->value && server->used() == announced->value,
              "a request holds its length in both budgets");
      // Only the wire leaves the block; the rest of the request goes with it.
      frame.wire = std::move(request.wire);
    }
  }
  // Applies to every outcome, so a refused or unfinished request has to give back what it reserved
  // as well.
  require(connection->used() == 0 && server->used() == 0, "a request's budgets come back once it is gone");
  return frame;
}

}  // namespace

// The control byte holds the skip flag in bit 0, the piece size less 1 in bits 1 to 3 and the
// choice of budget in bit 7. For 0x85 that means oversized items are skipped, pieces are (0x42 &
// 7) + 1 = 3 bytes, and the limit is the full kMaxRequestFrameBytes rather than 64.
void streamItems(support::ByteView input) {
  if (input.empty()) return;
  const std::uint8_t control = input[0];
  const support::ByteView bytes = input.subspan(1);
  const bool skipOversized = (control & 1) != 0;
  const std::size_t piece = 1 + ((control >> 1) & 7);
  const std::uint64_t limit = (control & 0x80) != 0 ? kMaxRequestFrameBytes : 64;

  const ReadItems whole = readItems(bytes, 0, skipOversized);
  require(whole == readItems(bytes, piece, skipOversized), "reply items read alike in pieces");

  // The same bytes are now taken as a framed request, unrelated to their reading as reply items.
  const ReadFrame frame = readFrame(bytes, 0, limit);
  require(frame == readFrame(bytes, piece, limit), "a request reads alike in pieces");
  require(!frame.wire || decodeWire(encodeWire(*frame.wire)) == frame.wire, "a read request encodes back");
}

void relayMessage(support::ByteView input) {
  const auto decoded = relay::decode(input);
  if (const auto* failure = std::get_if<relay::DecodeFailure>(&decoded)) {
    // Known types are 1 to 0x0A. An empty input has no type byte, so it must be refused as
    // malformed.
    require(*failure == relay::DecodeFailure::malformed || (!input.empty() && (input[0] == 0 || input[0] > 0x0A)),
            "only unknown type bytes are unknown");
    return;
  }
  const relay::Message& message = std::get<relay::Message>(decoded);
  // The comparison is with the input itself, so a second spelling of the same message must be
  // refused by the decoder.
  require(sameBytes(relay::encode(message), input), "relay message round trip");
  if (const auto* auth = std::get_if<relay::ClientAuth>(&message)) {
    // The result is dropped: either answer is fine, and the point is that the check returns for
    // any decoded proof.
    relay::Challenge challenge{};
    challenge.fill(0x5A);
    (void)relay::verifyAuth(*auth, challenge);
  }
}

void wire(support::ByteView input) {
  // A varint read at once and one fed a byte at a time agree.
  const auto whole = readVarint(input);
  // A malformed varint and one cut short both leave `fed` empty, which must match an empty result
  // from readVarint.
  VarintReader reader;
  std::optional<VarintAt> fed;
  for (const std::uint8_t byte : input) {
    const VarintReader::Status status = reader.feed(byte);
    if (status == VarintReader::Status::malformed) break;
    if (status == VarintReader::Status::done) {
      fed = VarintAt{reader.value(), reader.length()};
      break;
    }
  }
  require(whole.has_value() == fed.has_value() &&
              (!whole || (whole->value == fed->value && whole->length == fed->length)),
          "varint readers agree");
  // The second bound also keeps `input.size() - whole->length` below from wrapping.
  require(!whole || (whole->length <= kMaxVarintBytes && whole->length <= input.size()), "varint length bounded");

  // The whole input as a Wire encoding; what decodes reads back alike once
  // encoded (varints need not be minimal on the way in).
  if (const auto request = decodeWire(input)) require(decodeWire(encodeWire(*request)) == request, "wire round trip");

  // As a framed request: the length, then that many bytes of encoding.
  if (whole && whole->value <= kMaxRequestFrameBytes && whole->value <= input.size() - whole->length) {
    const support::ByteView encoding = input.subspan(whole->length, static_cast<std::size_t>(whole->value));
    if (const auto request = decodeWire(encoding)) {
      const support::Bytes framed = frameWire(*request);
      const auto length = readVarint(framed);
      // Lengths are compared within the new frame, not with the input, because encoding again may
      // shorten varints.
      require(length && length->value == framed.size() - length->length &&
                  decodeWire(support::ByteView(framed).subspan(length->length)) == request,
              "framed request round trip");
    }
  }

  if (input.size() >= kDuplexHeaderBytes) {
    std::uint8_t header[kDuplexHeaderBytes];
    std::copy_n(input.begin(), kDuplexHeaderBytes, header);
    const std::uint32_t length = duplexLength(header);
    // Each byte is widened before its shift, as 0x80 << 24 would not fit a signed int. The header
    // 00 00 01 02 gives 258.
    require(length == (std::uint32_t{header[0]} << 24 | std::uint32_t{header[1]} << 16 |
                       std::uint32_t{header[2]} << 8 | header[3]),
            "duplex length is big-endian");
  }
}

void sideDatagram(support::ByteView input) {
  const auto decoded = disco::decode(input);
  if (!decoded) return;
  require(isSideDatagram(input), "only datagrams with the side magic decode");
  require(sameBytes(disco::encode(*decoded), input), "side datagram round trip");
  // A reply never outgrows what it answers: an endpoint or a relay cannot be
  // made to send more than it received.
  if (std::holds_alternative<disco::DiscoveryRequest>(*decoded) || std::holds_alternative<disco::Probe>(*decoded)) {
    // The literal is bracketed and its port is in range, so `parse` gives a value to dereference.
    const PacketAddress widest = *PacketAddress::parse("[2001:db8::1]:65535");
    const auto transaction = std::visit([](const auto& m) { return m.transaction; }, *decoded);
    // The reply reuses the request's transaction and carries the IPv6 address, so its size is
    // compared at the widest.
    const support::Bytes reply = std::holds_alternative<disco::Probe>(*decoded)
                                     ? disco::encode(disco::ProbeAck{transaction, widest})
                                     : disco::encode(disco::DiscoveryReply{transaction, widest});
    require(reply.size() <= input.size(), "reply no longer than its request");
  }
}

void qlogWrite(support::ByteView input) {
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  std::size_t records = 1;
  // Counting starts at index 1 because a leading 0x1E opens the first record instead of adding
  // one. Two records that each begin with 0x1E count as 1 + 1 = 2, and empty text as 1.
  for (std::size_t i = 1; i < text.size(); ++i) records += text[i] == '\x1e' ? 1 : 0;
  std::size_t named = 0;
  // Counts each place the name occurs, wherever it stands in the text, which makes it an upper
  // bound for the notices and not an exact number.
  for (auto at = text.find("stop_sending"); at != std::string_view::npos; at = text.find("stop_sending", at + 1)) ++named;
  QlogObserver observer;
  observer.feed(text);
  const std::uint64_t lost = observer.lostPackets();
  const std::size_t notices = observer.takeStopSending().size();
  require(lost <= records, "at most one lost packet a record");
  require(notices <= named, "no notice the text does not name");
  // The same observer is fed again: lost packets add up over its life, so they double, while
  // notices were taken out above and must come to the same number.
  observer.feed(text);
  require(observer.lostPackets() == 2 * lost, "the same write counts the same again");
  require(observer.takeStopSending().size() == notices, "the same write gives the same notices again");
}

}  // namespace varn::peer_transport::fuzz
