/*
 * Plays herdr on a Unix socket in a temporary folder, speaking JSON one message per line. An
 * accept loop starts a reader and a writer for each connection: the reader records requests and
 * queues answers, and the writer alone puts bytes on the socket. Pushed events take the same
 * queue. All tasks share one State and run on the caller's io_context, so nothing moves until that
 * context is run, and the destructor runs it itself until the tasks have ended.
 */
#include "bridges/herdr/testing/scripted_herdr.h"
#include "support/json_library.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <list>
#include <map>

#include "support/async_stream.h"
#include "support/task_handle.h"

namespace varn::herdr::testing {

namespace asio = boost::asio;
using local = asio::local::stream_protocol;
using support::Json;
using support::Task;

struct Connection {
  explicit Connection(local::socket s) : socket(std::move(s)) {}
  local::socket socket;
  // The way to the writer task; empty until acceptLoop has made the stream.
  std::optional<support::StreamContinuation<std::string>> outbox;
};

// Held by shared_ptr in every task, so it outlives the ScriptedHerdr if a task is still pending.
// The io_context is only referenced and must live longer.
struct ScriptedHerdr::State {
  explicit State(asio::io_context& ioc_) : ioc(ioc_), acceptor(ioc_) {}
  asio::io_context& ioc;
  std::filesystem::path folder;
  std::string path;
  local::acceptor acceptor;
  std::vector<std::string> agents;
  std::map<std::string, std::string> paneTexts;
  Handler handler;
  // While set, requests are recorded but not answered, which lets a test reach a time-out.
  bool hold = false;
  std::vector<HerdrRequest> requests;
  std::vector<std::pair<std::string, std::string>> typed;
  std::list<std::shared_ptr<Connection>> connections;
  // Tasks still alive: one for the accept loop and two per connection. The destructor waits for
  // zero.
  int running = 0;

  // Only queues. With a single writer per connection, answers and pushed events cannot mix within
  // a line.
  void send(const std::shared_ptr<Connection>& connection, std::string bytes) {
    if (connection->outbox) connection->outbox->yield(std::move(bytes));
  }

  // Builds the answer without an id, which the reader adds. The test's handler is asked first; its
  // nullopt means the scripted answer applies, so nullopt from a handler does not suppress a
  // reply.
  std::optional<std::string> answer(const HerdrRequest& request, const Json& params) {
    if (handler) {
      if (auto custom = handler(request)) return custom;
    }
    Json response = Json::object();
    if (request.method == "agent.list") {
      Json list = Json::array();
      // Agents are kept as JSON text and parsed only here, so text that does not parse fails at
      // the request, not in setAgents.
      for (const auto& agent : agents) list.push_back(support::parseJson(agent));
      response["result"] = Json{{"agents", list}};
    } else if (request.method == "pane.read") {
      const auto pane = params.value("pane_id", std::string());
      // A pane without a set text reads as empty.
      response["result"] = Json{{"read", Json{{"text", paneTexts[pane]}}}};
    } else if (request.method == "pane.send_text") {
      typed.emplace_back(params.value("pane_id", std::string()), params.value("text", std::string()));
      response["result"] = Json::object();
    } else if (request.method == "events.subscribe" || request.method == "session.snapshot") {
      // Subscriptions are acknowledged but not remembered: pushed events go to every connection,
      // whatever it asked for.
      response["result"] = Json::object();
    } else {
      response["error"] = Json{{"message", "unknown method " + request.method}};
    }
    return support::writeJson(response);
  }
};

namespace {

// Ends when the outbox is finished or a write fails. It is also the place where the socket is
// closed and the connection leaves the list.
Task<void> writer(std::shared_ptr<ScriptedHerdr::State> state, std::shared_ptr<Connection> connection,
                  support::AsyncStream<std::string> outbox) {
  for (;;) {
    std::optional<std::string> bytes = co_await outbox.next();
    if (!bytes) break;
    auto [error, written] = co_await asio::async_write(connection->socket, asio::buffer(*bytes),
                                                       asio::as_tuple(asio::use_awaitable));
    (void)written;
    if (error) break;
  }
  boost::system::error_code ignored;
  connection->socket.close(ignored);
  state->connections.remove(connection);
}

Task<void> reader(std::shared_ptr<ScriptedHerdr::State> state, std::shared_ptr<Connection> connection) {
  std::string buffer;
  std::vector<char> chunk(65536);
  for (;;) {
    auto [error, got] = co_await connection->socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (error || got == 0) break;
    buffer.append(chunk.data(), got);
    // One read may hold several lines or part of one. After `{"id":"1"}`, a newline and `{"id"`,
    // the first is handled and the rest stays in the buffer for the next read.
    for (std::size_t end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
      const std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      Json message;
      try {
        message = support::parseJson(line);
      } catch (const support::DecodeError&) {
        // A line that is not JSON is skipped and the connection goes on.
        continue;
      }
      HerdrRequest request{message.value("id", std::string()), message.value("method", std::string()),
                           support::writeJson(message.value("params", Json::object()))};
      // Recorded before the hold check, so a test can see requests that get no answer.
      state->requests.push_back(request);
      if (state->hold) continue;
      const auto response = state->answer(request, message.value("params", Json::object()));
      if (!response) continue;
      Json object = support::parseJson(*response);
      // Set last, so a handler's answer needs no id of its own and any it has is replaced.
      object["id"] = request.id;
      state->send(connection, support::writeJson(object) + "\n");
    }
  }
  // The client has gone: finishing the outbox lets the writer end and close the socket.
  if (connection->outbox) connection->outbox->finish();
}

Task<void> acceptLoop(std::shared_ptr<ScriptedHerdr::State> state) {
  for (;;) {
    auto [error, socket] = co_await state->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    // Closing the acceptor makes the pending accept fail, which is how the loop ends.
    if (error) co_return;
    auto connection = std::make_shared<Connection>(std::move(socket));
    auto [outbox, continuation] = support::makeAsyncStream<std::string>(support::StreamBuffering::unbounded());
    connection->outbox = continuation;
    state->connections.push_back(connection);
    // Counted before either task starts, so the destructor cannot see zero while one is still to
    // run.
    state->running += 2;
    support::spawn(state->ioc.get_executor(), [state, connection, outbox = std::move(outbox)]() mutable -> Task<void> {
      co_await writer(state, connection, std::move(outbox));
      --state->running;
    });
    support::spawn(state->ioc.get_executor(), [state, connection]() -> Task<void> {
      co_await reader(state, connection);
      --state->running;
    });
  }
}

}  // namespace

ScriptedHerdr::ScriptedHerdr(asio::io_context& ioc) : state_(std::make_shared<State>(ioc)) {
  // A writable array, since mkdtemp puts the chosen name in place of the X's. Each instance gets
  // its own folder, so parallel tests do not share a socket.
  char pattern[] = "/tmp/varn-herdr-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  state_->folder = pattern;
  state_->path = (state_->folder / "herdr.sock").string();
  state_->acceptor.open(local());
  state_->acceptor.bind(local::endpoint(state_->path));
  // Listening from the constructor on, so a client can connect before the context has run the
  // accept loop.
  state_->acceptor.listen();
  ++state_->running;
  // Captures the state and not `this`, so the task never depends on the ScriptedHerdr object.
  support::spawn(ioc.get_executor(), [state = state_]() -> Task<void> {
    co_await acceptLoop(state);
    --state->running;
  });
}

ScriptedHerdr::~ScriptedHerdr() {
  boost::system::error_code ignored;
  // First no new connections, then the end of the open ones; the loop below runs the tasks until
  // they have noticed.
  state_->acceptor.close(ignored);
  closeConnections();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (state_->running > 0 && std::chrono::steady_clock::now() < deadline) {
    // A context that ran out of work stays stopped, and running it again would return at once
    // without this.
    state_->ioc.restart();
    state_->ioc.run_one_for(std::chrono::milliseconds(20));
  }
  std::error_code removed;
  std::filesystem::remove_all(state_->folder, removed);
}

const std::string& ScriptedHerdr::socketPath() const { return state_->path; }
void ScriptedHerdr::setAgents(std::vector<std::string> agents) { state_->agents = std::move(agents); }
void ScriptedHerdr::setPaneText(std::string paneID, std::string text) { state_->paneTexts[paneID] = std::move(text); }
void ScriptedHerdr::setHandler(Handler handler) { state_->handler = std::move(handler); }
void ScriptedHerdr::holdAnswers(bool hold) { state_->hold = hold; }

void ScriptedHerdr::pushEvent(const std::string& json) { pushRaw(json + "\n"); }

// Adds no newline, so a test can send a line in pieces or one that is malformed.
void ScriptedHerdr::pushRaw(const std::string& bytes) {
  for (const auto& connection : state_->connections) state_->send(connection, bytes);
}

// Ends the open connections but keeps accepting, so clients may reconnect. The list shrinks only
// when the writers run, so openConnections() drops later.
void ScriptedHerdr::closeConnections() {
  for (const auto& connection : state_->connections) {
    boost::system::error_code ignored;
    connection->socket.shutdown(local::socket::shutdown_both, ignored);
    if (connection->outbox) connection->outbox->finish();
  }
}

std::size_t ScriptedHerdr::openConnections() const { return state_->connections.size(); }
const std::vector<HerdrRequest>& ScriptedHerdr::requests() const { return state_->requests; }

std::vector<HerdrRequest> ScriptedHerdr::requestsOf(const std::string& method) const {
  std::vector<HerdrRequest> matching;
  for (const auto& request : state_->requests) {
    if (request.method == method) matching.push_back(request);
  }
  return matching;
}

std::vector<std::pair<std::string, std::string>> ScriptedHerdr::typed() const { return state_->typed; }

}  // namespace varn::herdr::testing
