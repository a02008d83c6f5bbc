#pragma once
// What the daemon bridge's tests share: a short temporary directory (Unix
// socket paths are short), a hand-driven io_context with a manual clock, the
// scripted daemon on a real Unix socket, and a raw scripted server for the
// exact bytes of answers the scripted daemon never gives.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridges/happy/agent-socket/agent_socket_bridge.h"
#include "bridges/happy/scripted-daemon/happy_mock_daemon.h"
#include "support/clock.h"
#include "support/tests/async_test_support.h"

namespace varn::happy {

// Bridge errors in test failures.
inline void PrintTo(const AgentBridgeError& error, std::ostream* out) { *out << error.what(); }

}  // namespace varn::happy

namespace varn::happy::agent_socket_test_support {

// A fresh directory under /tmp, removed with everything in it.
struct TempDir {
  TempDir();
  ~TempDir();
  std::string path;
};

// One scripted answer of the raw server: chunks written one by one after the
// request has been read (its head, and the body its Content-Length says),
// then the connection is closed unless `keepOpen`.
struct RawReply {
  std::vector<std::string> chunks;
  bool keepOpen = false;
};

// A Unix-socket server on the test's io_context that answers each connection
// with the reply its function gives for the request it read.
class RawUnixServer {
 public:
  using Script = std::function<RawReply(const std::string& request)>;
  RawUnixServer(boost::asio::io_context& ioc, std::string path, Script script);
  ~RawUnixServer();
  std::vector<std::string> requests() const;
  // Closes every connection still open.
  void closeConnections();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// True once `task` has run to its end.
support::Task<bool> completed(support::Task<void> task);

struct DaemonFixture {
  // With an io_context and a manual clock of its own, or those of another fixture.
  DaemonFixture();
  DaemonFixture(boost::asio::io_context& ioc, std::shared_ptr<support::ManualClock> clock);
  ~DaemonFixture();

  std::unique_ptr<boost::asio::io_context> ownIoc;
  boost::asio::io_context& ioc;
  std::shared_ptr<support::ManualClock> clock;
  TempDir dir;
  std::string socketPath;
  std::string controlDir;
  std::shared_ptr<testing::HappyMockDaemon> daemon;

  void startDaemon(std::int64_t seedAgents = 0, std::int64_t seedDays = 0, double heartbeatSeconds = 15);
  std::shared_ptr<AgentSocketBridge> bridge(std::string token = "secret-token");

  // Runs a task to its end (real socket I/O included) and answers its value.
  template <class T>
  T run(support::Task<T> task) {
    if constexpr (std::is_void_v<T>) {
      support::testing::runToEnd(ioc, completed(std::move(task)));
    } else {
      return support::testing::runToEnd(ioc, std::move(task));
    }
  }
  // Drives the io_context until `condition` holds; fails the test after 10 s
  // of wall time (only a hang gets that far).
  bool until(const std::function<bool()>& condition);
  // Runs what is ready, including the reads the kernel has data for.
  void settle();
  // Moves the manual clock in steps, settling after each.
  void advance(support::Duration by, support::Duration step = std::chrono::milliseconds(250));
  // Creates a marker file in the control directory and lets the sweep see it.
  void signal(const std::string& name);
};

}  // namespace varn::happy::agent_socket_test_support
