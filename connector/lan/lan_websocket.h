#pragma once
// Internal to connector/lan: the LAN relay's connections, shared by the
// server (which accepts them) and the socket (which carries them). Included
// only by their .cpp files.

#include <memory>

#include "connector/lan/nw_connection_lan_socket.h"
#include "websocket-stream/websocket_stream.h"

namespace varn::connector::lan_detail {

using websocket_stream::WebSocketStream;

// Wraps an accepted, upgraded connection; receiving has not started.
std::shared_ptr<NWConnectionLanSocket> makeLanSocket(std::shared_ptr<WebSocketStream> stream);

}  // namespace varn::connector::lan_detail
