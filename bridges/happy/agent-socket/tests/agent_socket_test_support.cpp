/*
 * Supplies the servers and the clockwork that the socket tests run on, all in one thread on an
 * io_context that moves only when a test drives it. RawUnixServer keeps its acceptor, sockets and
 * recorded requests in a shared State, which its coroutines hold too, so they can finish after the
 * server object is gone. DaemonFixture starts the scripted daemon with the bridge's manual clock;
 * advance() moves that time, while until() waits in wall time for real socket I/O. Both lean on
 * settle() to run handlers until the context is quiet.
 */
#include "bridges/happy/agent-socket/tests/agent_socket_test_support.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/task_handle.h"

namespace varn::happy::agent_socket_test_support {

namespace asio = boost::asio;
using asio::local::stream_protocol;
using support::Task;

// mkdtemp rewrites the X's in place, so the pattern must be a writable array, and the result
// points into it until path copies it.
TempDir::TempDir() {
  char pattern[] = "/tmp/hb-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (!made) throw std::runtime_error("mkdtemp failed");
  path = made;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

struct RawUnixServer::State : std::enable_shared_from_this<RawUnixServer::State> {
  State(asio::io_context& ioc, std::string path, Script script)
      : ioc(ioc), path(std::move(path)), script(std::move(script)), acceptor(ioc) {}

  asio::io_context& ioc;
  std::string path;
  Script script;
  stream_protocol::acceptor acceptor;
  std::vector<std::string> requests;
  // Weak, so a connection dies with its serve() coroutine and closeConnections() skips the
  // finished ones.
  std::vector<std::weak_ptr<stream_protocol::socket>> open;

  Task<void> acceptLoop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      auto shared = std::make_shared<stream_protocol::socket>(std::move(socket));
      open.push_back(shared);
      support::spawn(ioc.get_executor(), [self = shared_from_this(), shared]() -> Task<void> {
        co_await self->serve(shared);
      });
    }
  }

  Task<void> serve(std::shared_ptr<stream_protocol::socket> socket) {
    std::string received;
    std::array<char, 4096> buffer{};
    for (;;) {
      auto [ec, n] = co_await socket->async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      received.append(buffer.data(), n);
      const std::size_t end = received.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      const std::int64_t length = testing::HappyMockDaemon::contentLength(received.substr(0, end));
      // The blank line takes 4 bytes: with end at 20 and a length of 5, reading goes on until 29
      // bytes are there.
      if (received.size() >= end + 4 + static_cast<std::size_t>(length)) break;
    }
    // Recorded before the script runs, so a test sees the request even if writing the reply fails.
    requests.push_back(received);
    const RawReply reply = script(received);
    for (const std::string& chunk : reply.chunks) {
      auto [ec, n] = co_await asio::async_write(*socket, asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
    }
    if (!reply.keepOpen) {
      boost::system::error_code ignored;
      socket->close(ignored);
      co_return;
    }
    for (;;) {  // until the client goes
      auto [ec, n] = co_await socket->async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
    }
  }
};

RawUnixServer::RawUnixServer(asio::io_context& ioc, std::string path, Script script)
    : state_(std::make_shared<State>(ioc, std::move(path), std::move(script))) {
  ::unlink(state_->path.c_str());
  // A socket file left at the path would make bind fail, hence the unlink first. Listening starts
  // before the constructor returns, so a client can connect before the accept loop has run.
  const stream_protocol::endpoint endpoint(state_->path);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  support::spawn(ioc.get_executor(), [state = state_]() -> Task<void> { co_await state->acceptLoop(); });
}

// The pending accept and reads end with an error the next time the io_context runs, and that ends
// their coroutines.
RawUnixServer::~RawUnixServer() {
  boost::system::error_code ignored;
  state_->acceptor.close(ignored);
  closeConnections();
  ::unlink(state_->path.c_str());
}

std::vector<std::string> RawUnixServer::requests() const { return state_->requests; }

void RawUnixServer::closeConnections() {
  for (const auto& weak : state_->open) {
    if (auto socket = weak.lock()) {
      boost::system::error_code ignored;
      socket->close(ignored);
    }
  }
}

Task<bool> completed(Task<void> task) {
  co_await std::move(task);
  co_return true;
}

// The members initialize in declaration order: ownIoc before the reference to it, and dir before
// the paths built from it.
DaemonFixture::DaemonFixture()
    : ownIoc(std::make_unique<boost::asio::io_context>()),
      ioc(*ownIoc),
      clock(std::make_shared<support::ManualClock>(support::Date::fromUnixSeconds(1'800'000'000), support::Instant{})),
      socketPath(dir.path + "/h.sock"),
      controlDir(dir.path + "/control") {}

DaemonFixture::DaemonFixture(boost::asio::io_context& external, std::shared_ptr<support::ManualClock> sharedClock)
    : ioc(external), clock(std::move(sharedClock)), socketPath(dir.path + "/h.sock"), controlDir(dir.path + "/control") {}

// Handlers left by the stopped daemon run here, while the io_context and the directory still
// exist.
DaemonFixture::~DaemonFixture() {
  if (daemon) daemon->stop();
  daemon.reset();
  settle();
}

void DaemonFixture::startDaemon(std::int64_t seedAgents, std::int64_t seedDays, double heartbeatSeconds) {
  testing::HappyMockOptions options;
  options.socketPath = socketPath;
  options.token = "secret-token";
  options.heartbeatSeconds = heartbeatSeconds;
  options.controlDir = controlDir;
  options.seedAgents = seedAgents;
  options.seedDays = seedDays;
  options.clock = clock;
  daemon = run(testing::HappyMockDaemon::start(ioc.get_executor(), options));
  settle();
}

std::shared_ptr<AgentSocketBridge> DaemonFixture::bridge(std::string token) {
  return AgentSocketBridge::withToken(ioc.get_executor(), socketPath, std::move(token),
                                      AgentSocketBridge::ReconnectPolicy::standard(), clock);
}

bool DaemonFixture::until(const std::function<bool()>& condition) {
  // Only a hang reaches the bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "condition not reached in 120 s";
      return false;
    }
    // A context that ran out of work stays stopped, and run_one_for would return at once without
    // this restart.
    ioc.restart();
    ioc.run_one_for(std::chrono::milliseconds(5));
  }
  settle();
  return true;
}

void DaemonFixture::settle() {
  // One empty pass is not enough: the count starts again after any work, so passes of 2, 0, 1, 0,
  // 0, 0 end at the sixth.
  for (int quiet = 0; quiet < 3;) {
    quiet = support::testing::pump(ioc) == 0 ? quiet + 1 : 0;
  }
}

// Moving 600 ms in steps of 250 gives 250, 250 and 100. The step must be positive, or the loop
// never ends.
void DaemonFixture::advance(support::Duration by, support::Duration step) {
  settle();
  while (by > support::Duration::zero()) {
    const support::Duration now = std::min(by, step);
    clock->advance(now);
    by -= now;
    settle();
  }
}

void DaemonFixture::signal(const std::string& name) {
  // The temporary stream closes the file at the end of the statement, before time moves. It
  // creates no directories, so controlDir must exist.
  std::ofstream(std::filesystem::path(controlDir) / name) << "1";
  advance(std::chrono::milliseconds(250));
}

}  // namespace varn::happy::agent_socket_test_support
