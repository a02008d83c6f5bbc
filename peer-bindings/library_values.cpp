#include "peer-bindings/library_values.h"

#include "peer-bindings/binding_error.h"

namespace varn::peer_bindings::detail {

namespace ffi = peer_transport::ffi;

namespace {

template <class F>
auto guarded(F read) {
  try {
    return read();
  } catch (const ffi::DecodeFailure& failure) {
    failBinding(BindingInternalError::bufferOverflow, failure.what());
  }
}

// The library's own decoders, for the values it reads itself too. Its
// failures name what was wrong; each becomes the binding's case for it.
BindingInternalError kindOf(const ffi::DecodeFailure& failure) {
  const std::string_view what = failure.what();
  if (what.find("left over") != std::string_view::npos) return BindingInternalError::incompleteData;
  if (what.find("optional marker") != std::string_view::npos) return BindingInternalError::unexpectedOptionalTag;
  if (what.find(" case ") != std::string_view::npos) return BindingInternalError::unexpectedEnumCase;
  return BindingInternalError::bufferOverflow;
}

template <class F>
auto libraryDecoded(F decode) {
  try {
    return decode();
  } catch (const ffi::DecodeFailure& failure) {
    failBinding(kindOf(failure), failure.what());
  }
}

template <class F>
auto readWhole(ByteView value, F read) {
  ValueReader reader(value);
  auto result = read(reader);
  reader.finish();
  return result;
}

}  // namespace

std::uint16_t ValueReader::u16() {
  return guarded([&] { return reader_.u16(); });
}
std::int32_t ValueReader::i32() {
  return guarded([&] { return reader_.i32(); });
}
std::uint64_t ValueReader::u64() {
  return guarded([&] { return reader_.u64(); });
}
Bytes ValueReader::bytes() {
  return guarded([&] { return reader_.bytes(); });
}
std::string ValueReader::string() {
  return guarded([&] { return reader_.string(); });
}

bool ValueReader::present() {
  const std::uint8_t marker = guarded([&] { return reader_.u8(); });
  if (marker > 1) failBinding(BindingInternalError::unexpectedOptionalTag, "the marker " + std::to_string(marker));
  return marker == 1;
}

std::size_t ValueReader::position(std::int32_t cases, std::string_view type) {
  const std::int32_t position = i32();
  if (position < 1 || position > cases) {
    failBinding(BindingInternalError::unexpectedEnumCase,
                std::string(type) + " has no case " + std::to_string(position));
  }
  return static_cast<std::size_t>(position - 1);
}

std::optional<std::uint64_t> ValueReader::optionalU64() {
  if (!present()) return std::nullopt;
  return u64();
}

void ValueReader::finish() {
  try {
    reader_.finish();
  } catch (const ffi::DecodeFailure& failure) {
    failBinding(BindingInternalError::incompleteData, failure.what());
  }
}

Bytes encodePeerAddress(const PeerAddress& address) {
  ffi::Writer w;
  w.string(address.endpointId);
  w.string(address.relay);
  w.i32(static_cast<std::int32_t>(address.direct.size()));
  for (const auto& direct : address.direct) w.string(direct);
  return w.take();
}

Bytes encodePathMode(PathMode mode) {
  ffi::Writer w;
  w.i32(static_cast<std::int32_t>(mode) + 1);
  return w.take();
}

Bytes encodeOptionalRelayObservation(const std::optional<RelayObservation>& observation) {
  if (!observation) return Bytes{0};
  Bytes out{1};
  const Bytes value = ffi::encodeRelayObservation(*observation);
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

Bytes encodeOptionalString(const std::optional<std::string>& text) {
  ffi::Writer w;
  w.optional(text, [&](const std::string& t) { w.string(t); });
  return w.take();
}

Bytes encodeOptionalHandle(std::optional<std::uint64_t> handle) {
  ffi::Writer w;
  w.optional(handle, [&](std::uint64_t h) { w.u64(h); });
  return w.take();
}

TransportError readTransportError(ByteView value) {
  return libraryDecoded([&] { return ffi::decodeTransportError(value); });
}

std::uint64_t readHandle(ByteView value) {
  return readWhole(value, [](ValueReader& r) { return r.u64(); });
}

std::string readString(ByteView value) {
  return libraryDecoded([&] { return ffi::decodeString(value); });
}

Bytes readBytes(ByteView value) {
  return libraryDecoded([&] { return ffi::decodeBytes(value); });
}

std::vector<std::string> readStrings(ByteView value) {
  return readWhole(value, [](ValueReader& r) {
    const std::int32_t count = r.i32();
    if (count < 0) failBinding(BindingInternalError::bufferOverflow, "a negative count");
    std::vector<std::string> texts;
    for (std::int32_t i = 0; i < count; ++i) texts.push_back(r.string());
    return texts;
  });
}

TransportReply readTransportReply(ByteView value) {
  return readWhole(value, [](ValueReader& r) {
    TransportReply reply;
    reply.bytes = r.bytes();
    reply.path = r.string();
    reply.connectionMs = r.u64();
    reply.requestMs = r.u64();
    reply.firstPath = r.string();
    reply.completedAtUnixMs = r.u64();
    return reply;
  });
}

RelayObservation readRelayObservation(ByteView value) {
  // The library reads observations only as optionals: this one is present.
  Bytes present{1};
  present.insert(present.end(), value.begin(), value.end());
  return *libraryDecoded([&] { return ffi::decodeOptionalRelayObservation(present); });
}

std::optional<SubscriptionFrame> readOptionalFrame(ByteView value) {
  return readWhole(value, [](ValueReader& r) -> std::optional<SubscriptionFrame> {
    if (!r.present()) return std::nullopt;
    SubscriptionFrame frame;
    frame.bytes = r.bytes();
    frame.readWaitUs = r.u64();
    frame.completedAtUnixMs = r.u64();
    return frame;
  });
}

std::optional<Bytes> readOptionalBytes(ByteView value) {
  return readWhole(value, [](ValueReader& r) -> std::optional<Bytes> {
    if (!r.present()) return std::nullopt;
    return r.bytes();
  });
}

ResponseWriteTiming readResponseWriteTiming(ByteView value) {
  return libraryDecoded([&] { return ffi::decodeResponseWriteTiming(value); });
}

HandlerReply readHandlerReply(ByteView value) {
  return libraryDecoded([&] { return ffi::decodeHandlerReply(value); });
}

void readNothing(ByteView value) {
  if (!value.empty()) failBinding(BindingInternalError::incompleteData, "a call that returns nothing returned data");
}

}  // namespace varn::peer_bindings::detail
