/*
 * Drives the io_context by hand: handlers run only while a test waits in runUntil, settle or
 * await. ServerFixture puts a connection on that same context, with callbacks that append to
 * vectors, and Collector drains a feed in a task there, so a test on one thread reads the results
 * without locks. The JSON builders paste their arguments in unescaped, so quotes and backslashes
 * must already be escaped.
 */
#include "bridges/opencode/bridge/tests/opencode_test_support.h"

#include <stdexcept>

namespace varn::opencode::opencode_test_support {

void Harness::runUntil(const std::function<bool()>& done) {
  // Only a hang reaches the bound.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the condition did not hold in 120 s");
    // An io_context that ran out of work stays stopped, and run_one_for would then return without
    // running what was posted since. The 5 ms cap lets `done` be checked again even when no
    // handler is ready.
    ioc.restart();
    ioc.run_one_for(5ms);
  }
}

void Harness::settle() {
  // About 100 ms of waiting at most (50 rounds of 2 ms), less when the context runs dry; no
  // condition is checked.
  for (int i = 0; i < 50; ++i) {
    ioc.restart();
    ioc.run_for(2ms);
  }
}

void ServerFixture::makeConnection(BasicAuth auth, std::optional<OCWireDialect> forced) {
  OpenCodeConnection::Options options;
  options.baseURL = server->baseURL();
  options.auth = std::move(auth);
  options.forcedDialect = forced;
  connection = OpenCodeConnection::make(ioc.get_executor(), std::move(options));
  connection->setSyncDiagnostic([this](std::string event, std::map<std::string, std::string> fields) {
    diagnostics.emplace_back(std::move(event), std::move(fields));
  });
  connection->setOnStateChange([this](domain::ConnectionState state) { states.push_back(state); });
}

std::shared_ptr<Collector> Collector::start(Harness& harness, support::AsyncStream<domain::SyncEvent> stream) {
  auto collector = std::make_shared<Collector>();
  // The task shares ownership of the collector, so it can go on appending after the caller drops
  // its pointer.
  collector->task = support::spawn(harness.ioc.get_executor(),
                                   [collector, stream = std::move(stream)]() mutable -> support::Task<void> {
                                     for (;;) {
                                       std::optional<domain::SyncEvent> event = co_await stream.next();
                                       if (!event) break;
                                       collector->events.push_back(std::move(*event));
                                     }
                                     // Reached only when the stream ends without throwing.
                                     collector->ended = true;
                                   });
  return collector;
}

std::string sessionJSON(const std::string& id, const std::string& title, const std::string& directory,
                        std::int64_t updated) {
  return R"({"id":")" + id + R"(","slug":"slug-)" + id + R"(","projectID":"p","directory":")" + directory +
         R"(","title":")" + title + R"(","time":{"created":1000,"updated":)" + std::to_string(updated) + "}}";
}

std::string messageJSON(const std::string& id, const std::string& sessionID, const std::string& role,
                        const std::string& extra) {
  // `extra` lands just before the closing brace, so it has to bring its own leading comma.
  return R"({"id":")" + id + R"(","role":")" + role + R"(","sessionID":")" + sessionID +
         R"(","time":{"created":5000},"agent":"build")" + extra + "}";
}

std::string partJSON(const std::string& id, const std::string& messageID, const std::string& sessionID,
                     const std::string& type, const std::string& extra) {
  return R"({"id":")" + id + R"(","type":")" + type + R"(","messageID":")" + messageID + R"(","sessionID":")" +
         sessionID + "\"" + extra + "}";
}

std::string eventJSON(const std::string& type, const std::string& properties) {
  return R"({"type":")" + type + R"(","properties":)" + properties + "}";
}

}  // namespace varn::opencode::opencode_test_support
