/*
 * Maps each transport error to a fixed English sentence; the views refer to string literals, so
 * they never dangle.
 */
#include "peer-transport/peer_types.h"

namespace varn::peer_transport {

std::string_view displayText(TransportError error) {
  switch (error) {
    case TransportError::Configuration:
      return "Invalid transport configuration";
    case TransportError::Endpoint:
      return "The peer endpoint failed to start";
    case TransportError::Connection:
      return "Peer connection or request failed";
    case TransportError::Deadline:
      return "Operation exceeded its deadline";
    case TransportError::Remote:
      return "Kiv could not read the requested data";
    case TransportError::Response:
      return "Malformed or oversized response";
  }
  // Reached only by a value outside the named cases, such as a cast integer; it then reads like
  // `Response`.
  return "Malformed or oversized response";
}

}  // namespace varn::peer_transport
