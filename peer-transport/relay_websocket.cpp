/*
 * Runs the WebSocket read, write and close operations as coroutines that hand back an error code.
 * The completion helper redirects each operation's error into a local variable, so a failed
 * operation is returned to the caller and not thrown. A reader awaits readMessage and, if it
 * reports no error, copies the content out with messageBytes before reading into the same buffer
 * again.
 */
#include "peer-transport/relay_websocket.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

namespace varn::peer_transport::relay {

namespace asio = boost::asio;

namespace {

// One completion type for every operation here.
auto completion(boost::system::error_code& error) { return asio::redirect_error(asio::use_awaitable, error); }

}  // namespace

support::Task<boost::system::error_code> readMessage(WebSocket& ws, boost::beast::flat_buffer& buffer) {
  // Beast appends to what the buffer already holds, so without this the previous message would
  // stay in front of the new one.
  buffer.clear();
  boost::system::error_code error;
  co_await ws.async_read(buffer, completion(error));
  co_return error;
}

support::Bytes messageBytes(const boost::beast::flat_buffer& buffer) {
  // A flat buffer keeps its content in one contiguous piece, so a single pointer range covers the
  // message.
  const auto data = buffer.cdata();
  const auto* begin = static_cast<const std::uint8_t*>(data.data());
  return support::Bytes(begin, begin + data.size());
}

support::Task<boost::system::error_code> writeMessage(WebSocket& ws, support::ByteView message) {
  boost::system::error_code error;
  // The bytes are not copied here, so the caller must keep them alive and unchanged until the
  // write has completed.
  co_await ws.async_write(asio::buffer(message.data(), message.size()), completion(error));
  co_return error;
}

support::Task<boost::system::error_code> closeWebSocket(WebSocket& ws, boost::beast::websocket::close_code code) {
  boost::system::error_code error;
  co_await ws.async_close(code, completion(error));
  co_return error;
}

}  // namespace varn::peer_transport::relay
