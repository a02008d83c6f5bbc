#include "connector/discovery/tests/scripted_http_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <list>

#include "support/task_handle.h"

namespace varn::connector::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct ScriptedHttpServer::State {
  State(asio::io_context& ioc_, std::map<std::string, HttpRoute> routes_)
      : ioc(ioc_), acceptor(ioc_, {asio::ip::address_v4::loopback(), 0}), routes(std::move(routes_)) {}
  asio::io_context& ioc;
  tcp::acceptor acceptor;
  std::map<std::string, HttpRoute> routes;
  std::vector<std::string> requests;
  std::list<tcp::socket> sockets;  // every accepted connection, closed at the end
  int running = 0;                 // serving tasks not yet ended
};

namespace {

support::Task<void> serveConnection(std::shared_ptr<ScriptedHttpServer::State> state, tcp::socket& socket) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    const auto [readError, read] = co_await http::async_read(socket, buffer, request, asio::as_tuple(asio::use_awaitable));
    if (readError) co_return;
    const std::string target(request.target());
    state->requests.push_back(target);
    const auto route = state->routes.find(target);
    if (route != state->routes.end() && route->second.silent) co_return;  // the socket stays open
    http::response<http::string_body> response;
    response.version(11);
    if (route == state->routes.end()) {
      response.result(404);
      response.body() = "not found";
    } else {
      if (route->second.before) route->second.before();
      response.result(static_cast<unsigned>(route->second.status));
      response.set(http::field::content_type, route->second.contentType);
      response.body() = route->second.body;
    }
    response.prepare_payload();
    const auto [writeError, written] = co_await http::async_write(socket, response, asio::as_tuple(asio::use_awaitable));
    if (writeError) co_return;
  }
}

support::Task<void> acceptLoop(std::shared_ptr<ScriptedHttpServer::State> state) {
  for (;;) {
    auto [acceptError, socket] = co_await state->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (acceptError) co_return;
    tcp::socket& held = state->sockets.emplace_back(std::move(socket));
    ++state->running;
    support::spawn(state->ioc.get_executor(), [state, &held]() -> support::Task<void> {
      co_await serveConnection(state, held);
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
  for (auto& socket : state_->sockets) socket.close(ignored);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (state_->running > 0 && std::chrono::steady_clock::now() < deadline) {
    state_->ioc.restart();
    state_->ioc.run_one_for(std::chrono::milliseconds(20));
  }
}

std::uint16_t ScriptedHttpServer::port() const { return state_->acceptor.local_endpoint().port(); }

const std::vector<std::string>& ScriptedHttpServer::requests() const { return state_->requests; }

}  // namespace varn::connector::testing
