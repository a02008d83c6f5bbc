#pragma once
// What the opencode bridge's tests share: an io_context run by hand, the
// scripted server on loopback, a connection to it, and JSON builders for the
// server's records.

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridges/opencode/bridge/opencode_connection.h"
#include "bridges/opencode/testing/scripted_opencode_server.h"
#include "domain/sync_event.h"
#include "support/task_handle.h"
#include "support/tests/async_test_support.h"

namespace varn::opencode::opencode_test_support {

using namespace std::chrono_literals;

struct Harness {
  boost::asio::io_context ioc;

  // Runs the context until `done` holds; fails after 120 s of wall time (a
  // hang).
  void runUntil(const std::function<bool()>& done);
  // Runs the ready handlers a few times over (for work that is no task).
  void settle();
  template <class T>
  T await(support::Task<T> task) {
    return support::testing::runToEnd(ioc, std::move(task));
  }
  template <class T>
  T valueOf(const support::TaskHandle<T>& handle) {
    return support::testing::runToEnd(ioc, handle.value());
  }
};

// A connection to a scripted server, with a subscriber that collects events.
struct ServerFixture : Harness {
  std::unique_ptr<testing::ScriptedOpenCodeServer> server = std::make_unique<testing::ScriptedOpenCodeServer>(ioc);
  std::shared_ptr<OpenCodeConnection> connection;
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> diagnostics;
  std::vector<domain::ConnectionState> states;

  void makeConnection(BasicAuth auth = {"opencode", ""}, std::optional<OCWireDialect> forced = std::nullopt);
  void connect() { await(connection->connect()); }
};

// Collects a feed's events on a task of its own.
struct Collector {
  std::vector<domain::SyncEvent> events;
  bool ended = false;
  support::TaskHandle<void> task;
  static std::shared_ptr<Collector> start(Harness& harness, support::AsyncStream<domain::SyncEvent> stream);
};

std::string sessionJSON(const std::string& id, const std::string& title = "t", const std::string& directory = "/work",
                        std::int64_t updated = 2000);
std::string messageJSON(const std::string& id, const std::string& sessionID, const std::string& role,
                        const std::string& extra = "");
std::string partJSON(const std::string& id, const std::string& messageID, const std::string& sessionID,
                     const std::string& type, const std::string& extra = "");
std::string eventJSON(const std::string& type, const std::string& properties);

}  // namespace varn::opencode::opencode_test_support
