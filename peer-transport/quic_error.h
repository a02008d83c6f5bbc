#pragma once
// Failures and endings of the QUIC connection layer.
//
// `QuicError` names what a call of the layer could not do; synchronous calls
// throw it as support::Error, asynchronous ones pass it to their handler.
// `CloseInfo` says why a connection ended and `StreamError` why one side of a
// stream ended other than cleanly; both are values the caller branches on.

#include <cstdint>
#include <string>

#include "support/enum_names.h"

namespace varn::peer_transport {

VARN_ENUM(QuicError,
          invalidConfiguration,  // a setting, key, protocol id or address is unusable
          tlsFailure,            // GnuTLS could not set up the key or a session
          bindFailed,            // the UDP socket could not be opened or bound
          endpointClosed,        // the endpoint has been closed
          connectionLimit,       // the endpoint already carries its maximum of connections
          connectFailed,         // the QUIC stack refused to start the connection
          connectionClosed)      // the connection has ended; its CloseInfo says why

VARN_ENUM(CloseCause,
          localClose,            // this side closed it (connection, endpoint, or a dropped handle)
          peerApplicationClose,  // the peer's application closed it with a code and a reason
          peerTransportClose,    // the peer's QUIC stack closed it with a transport error code
          localTransportError,   // this side's QUIC stack found a protocol or TLS error
          peerRejected,          // the peer's key failed this side's check in the handshake
          idleTimeout,           // nothing was heard within the idle timeout
          handshakeTimeout,      // the handshake did not complete in time
          statelessReset,        // the peer answered with a stateless reset
          versionMismatch)       // the peer speaks no QUIC version of ours

struct CloseInfo {
  CloseCause cause = CloseCause::localClose;
  // The application error code for localClose and peerApplicationClose, the
  // QUIC transport error code for peerTransportClose, localTransportError and
  // peerRejected (0x100 + TLS alert for handshake failures), else 0.
  std::uint64_t code = 0;
  // The reason phrase sent with the close, byte for byte (the peer's for peer
  // closes, ours for local ones). At most kMaxCloseReasonBytes.
  std::string reason;

  friend bool operator==(const CloseInfo&, const CloseInfo&) = default;
};

// Longest close reason sent or kept; longer ones are cut.
inline constexpr std::size_t kMaxCloseReasonBytes = 1024;

VARN_ENUM(StreamFailure,
          peerReset,         // the peer abandoned its sending side (RESET_STREAM, with its code)
          peerStopped,       // the peer asked this side to stop sending (STOP_SENDING, with its code)
          locallyReset,      // this side reset its sending side
          locallyStopped,    // this side stopped reading
          finished,          // this side already finished its sending side
          connectionClosed)  // the connection ended first

struct StreamError {
  StreamFailure failure = StreamFailure::connectionClosed;
  std::uint64_t code = 0;  // the application error code where the failure carries one

  friend bool operator==(const StreamError&, const StreamError&) = default;
};

}  // namespace varn::peer_transport
