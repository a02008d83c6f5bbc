#pragma once
// Internal to connector/lan: the Beast types of the LAN relay's connections,
// shared by the server (which accepts them) and the socket (which carries
// them). Included only by their .cpp files.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <memory>

#include "connector/lan/nw_connection_lan_socket.h"

namespace varn::connector::lan_detail {

using WebSocketStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// Wraps an accepted, upgraded connection; receiving has not started.
std::shared_ptr<NWConnectionLanSocket> makeLanSocket(WebSocketStream stream);

}  // namespace varn::connector::lan_detail
