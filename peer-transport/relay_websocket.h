#pragma once
// The relay link's WebSocket on TLS over TCP, and the operations that the
// relay client and the relay server both run on it; inside the library (it
// includes Beast).
//
// Beast instantiates a whole chain of composed operations (WebSocket, TLS,
// TCP) for each operation and completion type. Reading, writing and closing
// are instantiated once, in relay_websocket.cpp, for the client and the
// server alike; each side keeps only its own handshake.
//
// Every operation runs on the stream's executor, one read and one write at a
// time, like the stream's own. Cancelling the awaiting task cancels the
// operation.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "support/bytes.h"
#include "support/task.h"

namespace varn::peer_transport::relay {

using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
using WebSocket = boost::beast::websocket::stream<TlsStream>;

// One whole message, read into `buffer` (cleared first); the error when the
// read failed.
support::Task<boost::system::error_code> readMessage(WebSocket& ws, boost::beast::flat_buffer& buffer);
// The bytes of the message that `buffer` holds.
support::Bytes messageBytes(const boost::beast::flat_buffer& buffer);
// One binary message; the error when it was not written.
support::Task<boost::system::error_code> writeMessage(WebSocket& ws, support::ByteView message);
// The closing handshake with `code`; the error when it did not complete.
support::Task<boost::system::error_code> closeWebSocket(WebSocket& ws, boost::beast::websocket::close_code code);

}  // namespace varn::peer_transport::relay
