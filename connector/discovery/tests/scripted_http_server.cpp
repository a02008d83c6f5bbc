/*
 * Answers requests on a loopback port from a fixed table of routes, with 404 for a target that has
 * no entry. The constructor starts an accept loop on the caller's io_context, the loop spawns one
 * serving task per connection, and all of them share State, so they move only while that context
 * is driven. The destructor closes the sockets and drives the context itself until the tasks have
 * ended, so the io_context must outlive the server.
 */
#include "connector/discovery/tests/scripted_http_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <list>

#include "support/task_handle.h"
#include "websocket-stream/websocket_stream.h"

namespace varn::connector::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using websocket_stream::WebSocketStream;

struct ScriptedHttpServer::State {
  // Port 0 lets the system choose a free port, which port() then reads back.
  State(asio::io_context& ioc_, std::map<std::string, HttpRoute> routes_)
      : ioc(ioc_), acceptor(ioc_, {asio::ip::address_v4::loopback(), 0}), routes(std::move(routes_)) {}
  asio::io_context& ioc;
  tcp::acceptor acceptor;
  std::map<std::string, HttpRoute> routes;
  std::vector<std::string> requests;
  // Every accepted connection, closed at the end; HTTP runs on the shared
  // stream, which compiles Beast once for the tree.
  std::list<std::shared_ptr<WebSocketStream>> sockets;
  int running = 0;                 // serving tasks not yet ended
};

namespace {

support::Task<void> serveConnection(std::shared_ptr<ScriptedHttpServer::State> state,
                                    std::shared_ptr<WebSocketStream> stream) {
  for (;;) {
    const websocket_stream::HttpRequest request = co_await stream->readRequest(64 * 1024, 1024 * 1024);
    if (request.error) co_return;
    const std::string target = request.target;
    state->requests.push_back(target);
    const auto route = state->routes.find(target);
    // Ends only the serving task: the stream is also held in sockets, so the client stays
    // connected without a reply until the server is destroyed.
    if (route != state->routes.end() && route->second.silent) co_return;  // the socket stays open
    unsigned status = 404;
    websocket_stream::HeaderFields headers;
    std::string body = "not found";
    if (route != state->routes.end()) {
      if (route->second.before) route->second.before();
      status = static_cast<unsigned>(route->second.status);
      headers.emplace_back("Content-Type", route->second.contentType);
      body = route->second.body;
    }
    const websocket_stream::ErrorCode writeError =
        co_await stream->writeResponse(status, 11, headers, support::asBytes(body), true);
    if (writeError) co_return;
  }
}

support::Task<void> acceptLoop(std::shared_ptr<ScriptedHttpServer::State> state) {
  for (;;) {
    auto [acceptError, socket] = co_await state->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    // Closing the acceptor arrives here as an error value, thanks to as_tuple, and ends the loop
    // without an exception.
    if (acceptError) co_return;
    auto stream = state->sockets.emplace_back(std::make_shared<WebSocketStream>(std::move(socket), nullptr));
    // Counted before the spawn, so the destructor cannot read zero while a new connection's task
    // has yet to run.
    ++state->running;
    support::spawn(state->ioc.get_executor(), [state, stream]() -> support::Task<void> {
      co_await serveConnection(state, stream);
      --state->running;
    });
  }
}

}  // namespace

ScriptedHttpServer::ScriptedHttpServer(asio::io_context& ioc, std::map<std::string, HttpRoute> routes)
    : state_(std::make_shared<State>(ioc, std::move(routes))) {
  ++state_->running;
  support::spawn(ioc.get_executor(), [state = state_]() -> support::Task<void> {
    co_await acceptLoop(state);
    --state->running;
  });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  boost::system::error_code ignored;
  state_->acceptor.close(ignored);
  for (auto& stream : state_->sockets) stream->closeSocket();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (state_->running > 0 && std::chrono::steady_clock::now() < deadline) {
    // A context that has run out of work stays stopped and run_one_for would return at once, so it
    // is restarted each round. The deadline bounds the wait for a task that does not end.
    state_->ioc.restart();
    state_->ioc.run_one_for(std::chrono::milliseconds(20));
  }
}

std::uint16_t ScriptedHttpServer::port() const { return state_->acceptor.local_endpoint().port(); }

const std::vector<std::string>& ScriptedHttpServer::requests() const { return state_->requests; }

}  // namespace varn::connector::testing
