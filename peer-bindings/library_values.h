#pragma once
// Internal: the encoding of the values that cross the C interface, seen from
// the host (peer-transport/INTERFACE.md gives the byte forms). Values for the
// library are written with peer-transport's ffi::Writer; values from the
// library are read with its ffi::Reader, and every malformed value is a
// BindingInternalError: cut short (bufferOverflow), with data left over
// (incompleteData), an optional marker other than 0 or 1
// (unexpectedOptionalTag), an enumeration position outside its cases
// (unexpectedEnumCase).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "peer-transport/ffi_values.h"
#include "peer-transport/peer_types.h"

namespace varn::peer_bindings::detail {

using peer_transport::HandlerReply;
using peer_transport::PathMode;
using peer_transport::PeerAddress;
using peer_transport::RelayObservation;
using peer_transport::ResponseWriteTiming;
using peer_transport::SubscriptionFrame;
using peer_transport::TransportError;
using peer_transport::TransportReply;
using support::Bytes;
using support::ByteView;

// Reads one value from the library, with the binding's own failures.
class ValueReader {
 public:
  explicit ValueReader(ByteView bytes) : reader_(bytes) {}
  std::uint16_t u16();
  std::int32_t i32();
  std::uint64_t u64();
  Bytes bytes();
  std::string string();
  // An optional's marker.
  bool present();
  // An enumeration's position, 1 to `cases`, as a 0-based index.
  std::size_t position(std::int32_t cases, std::string_view type);
  std::optional<std::uint64_t> optionalU64();
  // The end of the value: nothing may be left.
  void finish();

 private:
  peer_transport::ffi::Reader reader_;
};

// For the library.
Bytes encodePeerAddress(const PeerAddress& address);
Bytes encodePathMode(PathMode mode);
Bytes encodeOptionalRelayObservation(const std::optional<RelayObservation>& observation);
Bytes encodeOptionalString(const std::optional<std::string>& text);
Bytes encodeOptionalHandle(std::optional<std::uint64_t> handle);

// From the library.
TransportError readTransportError(ByteView value);
std::uint64_t readHandle(ByteView value);
std::string readString(ByteView value);
Bytes readBytes(ByteView value);
std::vector<std::string> readStrings(ByteView value);
TransportReply readTransportReply(ByteView value);
RelayObservation readRelayObservation(ByteView value);
std::optional<SubscriptionFrame> readOptionalFrame(ByteView value);
std::optional<Bytes> readOptionalBytes(ByteView value);
ResponseWriteTiming readResponseWriteTiming(ByteView value);
HandlerReply readHandlerReply(ByteView value);
void readNothing(ByteView value);

}  // namespace varn::peer_bindings::detail
