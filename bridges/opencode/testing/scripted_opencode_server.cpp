/*
 * Plays an HTTP server inside the test's io_context. acceptLoop spawns a serveConnection task per
 * accepted socket, which records each request and then answers it from the password check, an
 * event stream, the handler or the routes, in that order. Event requests stay in serveEvents, fed
 * by pushRaw and ended by dropEvents through the entry they put in eventStreams. The tasks share
 * State by shared_ptr and count themselves in `running`, which the destructor waits on. Nothing
 * locks State, so the methods must be called on the thread that runs the context.
 */
#include "bridges/opencode/testing/scripted_opencode_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <fstream>
#include <list>
#include <sstream>

#include "support/async_stream.h"
#include "support/base64.h"
#include "support/task_handle.h"
#include "support/url.h"
#include "websocket-stream/websocket_stream.h"

namespace varn::opencode::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using websocket_stream::WebSocketStream;

// One open event answer: pushRaw yields into `chunks`, and the serveEvents that made the entry
// writes them out.
struct EventStream {
  std::string path;
  support::StreamContinuation<std::string> chunks;
};

struct ScriptedOpenCodeServer::State {
  // Port 0 lets the system choose. The acceptor listens from construction on, so clients can
  // connect before acceptLoop first runs.
  State(asio::io_context& ioc_) : ioc(ioc_), acceptor(ioc_, {asio::ip::address_v4::loopback(), 0}) {}
  asio::io_context& ioc;
  tcp::acceptor acceptor;
  // Keyed without the leading slash, as in `GET global/health`; a route registered as `/event`
  // would not match a request for `/event`.
  std::map<std::string, ScriptedResponse> routes;  // "METHOD path"
  Handler handler;
  std::optional<std::string> expectedAuthorization;
  std::vector<ScriptedRequest> requests;
  std::list<std::shared_ptr<WebSocketStream>> sockets;
  std::list<std::shared_ptr<EventStream>> eventStreams;
  // Unfinished tasks: the accept loop and one per connection. Raised before the spawn, so that a
  // task not yet started counts too.
  int running = 0;
};

std::optional<std::string> ScriptedRequest::query(const std::string& name) const {
  const auto mark = target.find('?');
  if (mark == std::string::npos) return std::nullopt;
  const auto items = support::parseQuery(std::string_view(target).substr(mark + 1));
  if (!items) return std::nullopt;
  for (const auto& item : *items) {
    // The first item of that name wins. A name with no value gives an empty string, while an
    // absent name gives nullopt.
    if (item.name == name) return item.value.value_or("");
  }
  return std::nullopt;
}

namespace {

bool isEventPath(const std::string& path) { return path == "event" || path == "api/event"; }

ScriptedResponse unauthorized() { return {401, "{\"error\":\"unauthorized\"}", "application/json"}; }
ScriptedResponse notFound() { return {404, "{\"error\":\"not found\"}", "application/json"}; }

websocket_stream::HeaderFields contentType(const std::string& type) {
  websocket_stream::HeaderFields fields;
  fields.emplace_back("Content-Type", type);
  return fields;
}

support::Task<void> serveEvents(std::shared_ptr<ScriptedOpenCodeServer::State> state,
                                std::shared_ptr<WebSocketStream> stream, std::string path) {
  auto [chunks, continuation] = support::makeAsyncStream<std::string>(support::StreamBuffering::unbounded());
  auto entry = std::make_shared<EventStream>(EventStream{path, continuation});
  // Listed before the head is written, so a push made meanwhile is buffered and follows the head.
  // openEventStreams may therefore count a stream whose client has seen nothing yet.
  state->eventStreams.push_back(entry);
  const websocket_stream::ErrorCode headError =
      co_await stream->writeChunkedHead(200, contentType("text/event-stream"), false);
  if (!headError) {
    for (;;) {
      std::optional<std::string> chunk = co_await chunks.next();
      if (!chunk) break;
      const websocket_stream::ErrorCode writeError = co_await stream->writeChunk(support::asBytes(*chunk));
      if (writeError) break;
    }
    co_await stream->writeLastChunk();
  }
  state->eventStreams.remove(entry);
  stream->closeSocket();
}

support::Task<void> serveConnection(std::shared_ptr<ScriptedOpenCodeServer::State> state,
                                    std::shared_ptr<WebSocketStream> stream) {
  for (;;) {
    const websocket_stream::HttpRequest request = co_await stream->readRequest(64 * 1024, 16 * 1024 * 1024);
    if (request.error) co_return;
    ScriptedRequest recorded;
    recorded.method = request.method;
    recorded.target = request.target;
    // `/event?directory=/w` is cut at 6 to `/event` and then loses its slash: `event`. Without a
    // `?`, find gives npos and substr keeps the whole target.
    std::string path = request.target.substr(0, request.target.find('?'));
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    recorded.path = path;
    for (const auto& [name, value] : request.fields) {
      std::string lower = name;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // A header sent twice keeps its last value.
      recorded.headers[lower] = value;
    }
    recorded.body.assign(request.body.begin(), request.body.end());
    // Recorded before the password check, so refused requests are listed too.
    state->requests.push_back(recorded);

    std::optional<ScriptedResponse> response;
    if (state->expectedAuthorization) {
      const auto given = recorded.headers.find("authorization");
      if (given == recorded.headers.end() || given->second != *state->expectedAuthorization) {
        response = unauthorized();
      }
    }
    // The route only switches the event path on; its response is not used. This test comes before
    // the handler, so a handler cannot answer a GET of a routed event path.
    if (!response && request.method == "GET" && isEventPath(path) &&
        state->routes.contains("GET " + path)) {
      co_await serveEvents(state, stream, path);
      co_return;
    }
    if (!response && state->handler) response = state->handler(recorded);
    if (!response) {
      const auto route = state->routes.find(request.method + " " + path);
      response = route == state->routes.end() ? notFound() : route->second;
    }
    const websocket_stream::ErrorCode writeError =
        co_await stream->writeResponse(static_cast<unsigned>(response->status), 11,
                                       contentType(response->contentType), support::asBytes(response->body),
                                       request.keepAlive);
    if (writeError || !request.keepAlive) {
      stream->closeSocket();
      co_return;
    }
  }
}

support::Task<void> acceptLoop(std::shared_ptr<ScriptedOpenCodeServer::State> state) {
  for (;;) {
    auto [acceptError, socket] = co_await state->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (acceptError) co_return;
    // Kept in the list so that the destructor can close it, which ends a serveConnection waiting
    // in readRequest.
    auto stream = state->sockets.emplace_back(std::make_shared<WebSocketStream>(std::move(socket), nullptr));
    ++state->running;
    support::spawn(state->ioc.get_executor(), [state, stream]() -> support::Task<void> {
      co_await serveConnection(state, stream);
      --state->running;
    });
  }
}

}  // namespace

ScriptedOpenCodeServer::ScriptedOpenCodeServer(asio::io_context& ioc) : state_(std::make_shared<State>(ioc)) {
  ++state_->running;
  support::spawn(ioc.get_executor(), [state = state_]() -> support::Task<void> {
    co_await acceptLoop(state);
    --state->running;
  });
}

ScriptedOpenCodeServer::~ScriptedOpenCodeServer() {
  boost::system::error_code ignored;
  // Each step ends one kind of wait: the accept, the event tasks' chunks.next and the connections'
  // reads. The tasks finish only when the context runs, so it is run here until the count is zero
  // or time is up; the context must outlive the server.
  state_->acceptor.close(ignored);
  for (auto& events : state_->eventStreams) events->chunks.finish();
  for (auto& stream : state_->sockets) stream->closeSocket();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (state_->running > 0 && std::chrono::steady_clock::now() < deadline) {
    state_->ioc.restart();
    state_->ioc.run_one_for(std::chrono::milliseconds(20));
  }
}

std::uint16_t ScriptedOpenCodeServer::port() const { return state_->acceptor.local_endpoint().port(); }
std::string ScriptedOpenCodeServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(port()); }

void ScriptedOpenCodeServer::route(const std::string& method, const std::string& path, ScriptedResponse response) {
  state_->routes[method + " " + path] = std::move(response);
}
void ScriptedOpenCodeServer::removeRoute(const std::string& method, const std::string& path) {
  state_->routes.erase(method + " " + path);
}
void ScriptedOpenCodeServer::setHandler(Handler handler) { state_->handler = std::move(handler); }

void ScriptedOpenCodeServer::requirePassword(std::string username, std::string password) {
  // serveConnection compares the whole header value, so a scheme written `basic` would be refused.
  state_->expectedAuthorization = "Basic " + support::base64Encode(username + ":" + password);
}

void ScriptedOpenCodeServer::actAsV1(const std::string& version) {
  route("GET", "global/health", {200, "{\"healthy\":true,\"version\":\"" + version + "\"}"});
  route("GET", "event", {});
}

void ScriptedOpenCodeServer::actAsV2() {
  removeRoute("GET", "global/health");
  route("GET", "api/session", {200, "{\"data\":[]}"});
  route("GET", "api/event", {});
}

void ScriptedOpenCodeServer::pushData(const std::string& path, const std::string& json) {
  // The blank line ends the event, so `json` must be a single line.
  pushRaw(path, "data: " + json + "\n\n");
}

void ScriptedOpenCodeServer::pushRaw(const std::string& path, const std::string& bytes) {
  for (auto& events : state_->eventStreams) {
    if (events->path == path) events->chunks.yield(bytes);
  }
}

void ScriptedOpenCodeServer::dropEvents() {
  // An entry stays listed until its serveEvents removes it, so run the context before expecting
  // openEventStreams to fall.
  for (auto& events : state_->eventStreams) events->chunks.finish();
}

std::size_t ScriptedOpenCodeServer::openEventStreams(const std::string& path) const {
  std::size_t count = 0;
  for (const auto& events : state_->eventStreams) count += events->path == path ? 1 : 0;
  return count;
}

// A reference to the live list: it grows as the context runs, which can invalidate iterators into
// it. requestsTo returns copies.
const std::vector<ScriptedRequest>& ScriptedOpenCodeServer::requests() const { return state_->requests; }

std::vector<ScriptedRequest> ScriptedOpenCodeServer::requestsTo(const std::string& method,
                                                                const std::string& path) const {
  std::vector<ScriptedRequest> matching;
  for (const auto& request : state_->requests) {
    if (request.method == method && request.path == path) matching.push_back(request);
  }
  return matching;
}

void ScriptedOpenCodeServer::clearRequests() { state_->requests.clear(); }

std::vector<std::string> ScriptedOpenCodeServer::fixtureLines(const std::string& name, const std::string& sessionID) {
  std::ifstream file(std::string(VARN_OPENCODE_FIXTURES) + "/" + name);
  if (!file) throw std::runtime_error("missing fixture " + name);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line.front() == '#') continue;
    for (std::size_t at = line.find("{SESSION}"); at != std::string::npos; at = line.find("{SESSION}", at)) {
      // `{SESSION}` is 9 characters. With the id `s1`, a match at 14 is replaced and the search
      // goes on at 16, past the inserted id, so an id that itself held the marker would not loop
      // for ever.
      line.replace(at, 9, sessionID);
      at += sessionID.size();
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace varn::opencode::testing
