/*
 * Turns peer transport values into flat byte buffers and back. An encoder passes a lambda to
 * `encoded`, which runs it on a fresh Writer; a decoder passes one to `decoded`, which runs it on
 * a Reader and then refuses leftover bytes. Nothing in a buffer names its fields, so the order of
 * the writes is the format and the reading side must repeat it step by step. Integers go
 * big-endian, byte strings and strings behind a signed 32-bit length, optionals behind a marker
 * byte, and enum cases as positions counted from 1.
 */
#include "peer-transport/ffi_values.h"

#include <limits>

namespace varn::peer_transport::ffi {

namespace {

// Pushes the highest byte first by shifting down from the type's width less 8. For the 16-bit
// value 0x1234 the shifts are 8 and 0, giving 0x12 and then 0x34.
template <class T>
void writeBigEndian(Bytes& out, T value) {
  // The shift has to be signed: the loop ends when it drops to -8, which an unsigned counter would
  // never show.
  for (int shift = static_cast<int>(sizeof(T) * 8) - 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> shift));
  }
}

// Folds the bytes in from the left, so 0x12, 0x34 becomes 0x1234. The width comes from the view,
// so callers take exactly as many bytes as T holds.
template <class T>
T readBigEndian(ByteView bytes) {
  std::uint64_t value = 0;
  for (std::uint8_t byte : bytes) value = (value << 8) | byte;
  return static_cast<T>(value);
}

// Checks sizes and element counts before they become the signed 32-bit prefix: 2147483647 passes
// and 2147483648 throws. This is std::length_error, not DecodeFailure, because it concerns a value
// being written.
std::int32_t lengthOf(std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::length_error("a value over 2 GiB cannot cross the interface");
  }
  return static_cast<std::int32_t>(size);
}

// The writer lives only for this call, and its buffer is moved out at the end, so `write` must not
// keep the reference it is given.
template <class F>
Bytes encoded(F write) {
  Writer writer;
  write(writer);
  return writer.take();
}

// `finish` runs after the read, so a buffer that starts with a good value but carries one extra
// byte still throws and the value is dropped.
template <class F>
auto decoded(ByteView buffer, F read) {
  Reader reader(buffer);
  auto value = read(reader);
  reader.finish();
  return value;
}

void writeCounters(Writer& w, const RelayCounters& c) {
  w.u64(c.opened);
  w.u64(c.failed);
  w.u64(c.closed);
  w.u64(c.bytesSubmitted);
  w.u64(c.bytesReceived);
}

// Field order here must stay in step with readObservation.
void writeObservation(Writer& w, const RelayObservation& o) {
  w.string(o.state);
  w.optional(o.failureCode, [&](const std::string& code) { w.string(code); });
  w.u64(o.openedConnections);
  w.u64(o.failedConnections);
  w.u64(o.closedConnections);
  w.optional(o.httpStatus, [&](std::uint16_t status) { w.u16(status); });
}

// Mirrors writeObservation. Swapping two of the counters on one side only would still decode
// without an error, with the numbers in the wrong fields.
RelayObservation readObservation(Reader& r) {
  RelayObservation o;
  o.state = r.string();
  // An absent optional has nothing after its marker, so the field keeps its empty default and the
  // next read starts right behind the marker.
  if (r.present()) o.failureCode = r.string();
  o.openedConnections = r.u64();
  o.failedConnections = r.u64();
  o.closedConnections = r.u64();
  if (r.present()) o.httpStatus = r.u16();
  return o;
}

}  // namespace

void Writer::u16(std::uint16_t value) { writeBigEndian(bytes_, value); }
// A negative number goes out as its two's complement pattern, so -1 is FF FF FF FF; Reader::i32
// casts the same way back.
void Writer::i32(std::int32_t value) { writeBigEndian(bytes_, static_cast<std::uint32_t>(value)); }
void Writer::u64(std::uint64_t value) { writeBigEndian(bytes_, value); }

// The length is checked before anything is appended, so a value that is too long leaves the writer
// unchanged. An empty value is just four zero bytes.
void Writer::bytes(ByteView value) {
  i32(lengthOf(value.size()));
  bytes_.insert(bytes_.end(), value.begin(), value.end());
}

void Writer::string(std::string_view value) { bytes(support::asBytes(value)); }

// Every read goes through here. `offset_` never passes the end, so the subtraction cannot wrap,
// while `offset_ + count` could. A refused read leaves the offset where it was. The view returned
// points into the caller's buffer.
ByteView Reader::take(std::size_t count) {
  if (count > bytes_.size() - offset_) throw DecodeFailure("the value ends before all its parts");
  const ByteView out = bytes_.subspan(offset_, count);
  offset_ += count;
  return out;
}

std::uint8_t Reader::u8() { return take(1)[0]; }
std::uint16_t Reader::u16() { return readBigEndian<std::uint16_t>(take(2)); }
std::int32_t Reader::i32() { return static_cast<std::int32_t>(readBigEndian<std::uint32_t>(take(4))); }
std::uint64_t Reader::u64() { return readBigEndian<std::uint64_t>(take(8)); }

// The sign is tested before the cast, which would turn -1 into a huge size. `take` then compares
// the length with what is left before the copy is made, so a ten-byte buffer announcing 2147483647
// bytes throws without allocating them.
Bytes Reader::bytes() {
  const std::int32_t length = i32();
  if (length < 0) throw DecodeFailure("a negative length");
  const ByteView data = take(static_cast<std::size_t>(length));
  return Bytes(data.begin(), data.end());
}

std::string Reader::string() {
  const Bytes data = bytes();
  return std::string(data.begin(), data.end());
}

// Markers other than 0 and 1 are refused rather than read as true, so presence has a single
// encoding.
bool Reader::present() {
  const std::uint8_t marker = u8();
  if (marker > 1) throw DecodeFailure("an optional marker that is neither 0 nor 1");
  return marker == 1;
}

void Reader::finish() const {
  if (offset_ != bytes_.size()) throw DecodeFailure("data left over after the value");
}

Bytes encodeBytes(ByteView value) {
  return encoded([&](Writer& w) { w.bytes(value); });
}

Bytes encodeString(std::string_view value) {
  return encoded([&](Writer& w) { w.string(value); });
}

// The enumerator with value 0 is written as 1; decodeTransportError subtracts the 1 again.
Bytes encodeTransportError(TransportError error) {
  return encoded([&](Writer& w) { w.i32(static_cast<std::int32_t>(error) + 1); });
}

Bytes encodeTransportReply(const TransportReply& reply) {
  return encoded([&](Writer& w) {
    w.bytes(reply.bytes);
    w.string(reply.path);
    w.u64(reply.connectionMs);
    w.u64(reply.requestMs);
    w.string(reply.firstPath);
    w.u64(reply.completedAtUnixMs);
  });
}

Bytes encodeRelayObservation(const RelayObservation& observation) {
  return encoded([&](Writer& w) { writeObservation(w, observation); });
}

// No frame at all is the single byte 0; a frame is the byte 1 and then its three fields.
Bytes encodeOptionalFrame(const std::optional<SubscriptionFrame>& frame) {
  return encoded([&](Writer& w) {
    w.optional(frame, [&](const SubscriptionFrame& f) {
      w.bytes(f.bytes);
      w.u64(f.readWaitUs);
      w.u64(f.completedAtUnixMs);
    });
  });
}

Bytes encodeOptionalBytes(const std::optional<Bytes>& bytes) {
  return encoded([&](Writer& w) { w.optional(bytes, [&](const Bytes& b) { w.bytes(b); }); });
}

// The prefix counts strings, not bytes. "a" and "bc" take 4 + (4 + 1) + (4 + 2) = 15 bytes.
Bytes encodeStrings(const std::vector<std::string>& strings) {
  return encoded([&](Writer& w) {
    w.i32(lengthOf(strings.size()));
    for (const auto& s : strings) w.string(s);
  });
}

Bytes encodeResponseWriteTiming(const ResponseWriteTiming& timing) {
  return encoded([&](Writer& w) {
    w.string(timing.attemptId);
    w.u64(timing.startedAtUnixMs);
    w.u64(timing.elapsedMs);
    w.string(timing.outcome);
    w.u64(timing.incomingAtUnixMs);
    w.u64(timing.handshakeAtUnixMs);
  });
}

Bytes encodeHandle(std::uint64_t handle) {
  return encoded([&](Writer& w) { w.u64(handle); });
}

// The outcome is sent as the variant's index plus 1, so reordering the variant's alternatives
// changes the format.
Bytes encodeDialResult(const DialResult& result, std::uint64_t connection) {
  return encoded([&](Writer& w) {
    w.i32(static_cast<std::int32_t>(result.outcome.index()) + 1);
    // The handle is present only for the connected outcome, so a reader must look at the case
    // number before it knows whether eight more bytes precede the phase.
    if (std::holds_alternative<DialConnected>(result.outcome)) w.u64(connection);
    w.i32(static_cast<std::int32_t>(result.phase) + 1);
    w.u64(result.runtimeQueueMs);
    w.u64(result.nativeElapsedMs);
    w.optional(result.quicStartMs, [&](std::uint64_t v) { w.u64(v); });
    w.u64(result.nativeCompletedAtUnixMs);
    writeCounters(w, result.relayAtStart);
    writeCounters(w, result.relayAtFinish);
    // Each mark has its own marker, so four absent ones still take four bytes. The order of this
    // list is part of the format.
    for (const auto* mark : {&result.relayOpenObservedMs, &result.relayFirstSendObservedMs,
                             &result.relayFirstReceiveObservedMs, &result.relayRedialMs}) {
      w.optional(*mark, [&](std::uint64_t v) { w.u64(v); });
    }
    // One marker covers all six numbers: the block is 1 byte when absent and 1 + 6 * 8 = 49 when
    // present.
    w.optional(result.relayAccessStages, [&](const RelayAccessStages& s) {
      for (std::uint64_t v : {s.dialStartMs, s.beforeFirstTcpMs, s.tcpConnectMs, s.tlsMs, s.upgradeMs, s.relayAuthMs}) {
        w.u64(v);
      }
    });
    w.optional(result.quicLostPackets, [&](std::uint64_t v) { w.u64(v); });
  });
}

Bytes encodeHandlerReply(const HandlerReply& reply) {
  return encoded([&](Writer& w) {
    w.bytes(reply.bytes);
    w.optional(reply.attemptId, [&](const std::string& id) { w.string(id); });
    w.u8(reply.peerGranted ? 1 : 0);
  });
}

Bytes decodeBytes(ByteView buffer) {
  return decoded(buffer, [](Reader& r) { return r.bytes(); });
}

std::string decodeString(ByteView buffer) {
  return decoded(buffer, [](Reader& r) { return r.string(); });
}

// A marker of 0 must be the whole buffer, since `decoded` refuses anything behind it. An empty
// string that is present stays distinct from an absent one.
std::optional<std::string> decodeOptionalString(ByteView buffer) {
  return decoded(buffer, [](Reader& r) -> std::optional<std::string> {
    if (!r.present()) return std::nullopt;
    return r.string();
  });
}

std::optional<std::uint64_t> decodeOptionalHandle(ByteView buffer) {
  return decoded(buffer, [](Reader& r) -> std::optional<std::uint64_t> {
    if (!r.present()) return std::nullopt;
    return r.u64();
  });
}

PeerAddress decodePeerAddress(ByteView buffer) {
  return decoded(buffer, [](Reader& r) {
    PeerAddress address;
    address.endpointId = r.string();
    address.relay = r.string();
    const std::int32_t count = r.i32();
    if (count < 0) throw DecodeFailure("a negative count");
    // No space is reserved from the count. Each string needs at least its four length bytes, so an
    // inflated count runs into the end of the buffer and throws.
    for (std::int32_t i = 0; i < count; ++i) address.direct.push_back(r.string());
    return address;
  });
}

PathMode decodePathMode(ByteView buffer) {
  return decoded(buffer, [](Reader& r) {
    const std::int32_t position = r.i32();
    // The range check comes before the cast, so no value outside the accepted cases gets into the
    // enum. Position 1 becomes 0 and position 3 becomes 2; a new case needs a higher bound.
    if (position < 1 || position > 3) throw DecodeFailure("no PathMode case " + std::to_string(position));
    return static_cast<PathMode>(position - 1);
  });
}

std::optional<RelayObservation> decodeOptionalRelayObservation(ByteView buffer) {
  return decoded(buffer, [](Reader& r) -> std::optional<RelayObservation> {
    if (!r.present()) return std::nullopt;
    return readObservation(r);
  });
}

// Reads what encodeHandlerReply writes, in the same order.
HandlerReply decodeHandlerReply(ByteView buffer) {
  return decoded(buffer, [](Reader& r) {
    HandlerReply reply;
    reply.bytes = r.bytes();
    if (r.present()) reply.attemptId = r.string();
    const std::uint8_t granted = r.u8();
    if (granted > 1) throw DecodeFailure("a flag that is neither 0 nor 1");
    reply.peerGranted = granted == 1;
    return reply;
  });
}

ResponseWriteTiming decodeResponseWriteTiming(ByteView buffer) {
  return decoded(buffer, [](Reader& r) {
    ResponseWriteTiming t;
    t.attemptId = r.string();
    t.startedAtUnixMs = r.u64();
    t.elapsedMs = r.u64();
    t.outcome = r.string();
    t.incomingAtUnixMs = r.u64();
    t.handshakeAtUnixMs = r.u64();
    return t;
  });
}

// Accepts positions 1 to 6 and gives back 0 to 5, the reverse of encodeTransportError; the bound
// must follow the enum.
TransportError decodeTransportError(ByteView buffer) {
  return decoded(buffer, [](Reader& r) {
    const std::int32_t position = r.i32();
    if (position < 1 || position > 6) throw DecodeFailure("no TransportError case " + std::to_string(position));
    return static_cast<TransportError>(position - 1);
  });
}

}  // namespace varn::peer_transport::ffi
