#pragma once
// The encoding of values that cross the exported interface (INTERFACE.md),
// inside the library: a writer that builds the bytes of one value and a
// reader that takes one value apart, failing on anything malformed, cut
// short or left over.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "peer-transport/peer_types.h"
#include "support/bytes.h"

namespace varn::peer_transport::ffi {

using support::Bytes;
using support::ByteView;

// A value that cannot be read: its message names what was wrong.
class DecodeFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Writer {
 public:
  void u8(std::uint8_t value) { bytes_.push_back(value); }
  void u16(std::uint16_t value);
  void i32(std::int32_t value);
  void u64(std::uint64_t value);
  void bytes(ByteView value);
  void string(std::string_view value);
  template <class T, class F>
  void optional(const std::optional<T>& value, F write) {
    u8(value ? 1 : 0);
    if (value) write(*value);
  }
  Bytes take() { return std::move(bytes_); }

 private:
  Bytes bytes_;
};

class Reader {
 public:
  explicit Reader(ByteView bytes) : bytes_(bytes) {}
  std::uint8_t u8();
  std::uint16_t u16();
  std::int32_t i32();
  std::uint64_t u64();
  Bytes bytes();
  std::string string();
  bool present();  // an optional's marker
  // Throws when bytes are left over.
  void finish() const;

 private:
  ByteView take(std::size_t count);
  ByteView bytes_;
  std::size_t offset_ = 0;
};

// Whole values (one per buffer).
Bytes encodeBytes(ByteView value);
Bytes encodeString(std::string_view value);
Bytes encodeTransportError(TransportError error);
Bytes encodeTransportReply(const TransportReply& reply);
Bytes encodeRelayObservation(const RelayObservation& observation);
Bytes encodeOptionalFrame(const std::optional<SubscriptionFrame>& frame);
Bytes encodeOptionalBytes(const std::optional<Bytes>& bytes);
Bytes encodeStrings(const std::vector<std::string>& strings);
Bytes encodeResponseWriteTiming(const ResponseWriteTiming& timing);
Bytes encodeHandle(std::uint64_t handle);
// `connection` is the handle of the connected outcome's PeerConnection (0 for
// the other outcomes).
Bytes encodeDialResult(const DialResult& result, std::uint64_t connection);
Bytes encodeHandlerReply(const HandlerReply& reply);

Bytes decodeBytes(ByteView buffer);
std::string decodeString(ByteView buffer);
std::optional<std::string> decodeOptionalString(ByteView buffer);
std::optional<std::uint64_t> decodeOptionalHandle(ByteView buffer);
PeerAddress decodePeerAddress(ByteView buffer);
PathMode decodePathMode(ByteView buffer);
std::optional<RelayObservation> decodeOptionalRelayObservation(ByteView buffer);
HandlerReply decodeHandlerReply(ByteView buffer);
ResponseWriteTiming decodeResponseWriteTiming(ByteView buffer);
TransportError decodeTransportError(ByteView buffer);

}  // namespace varn::peer_transport::ffi
