#pragma once
// The scripted Happy agent daemon: a server for tests and development tools
// that speaks the daemon's protocol (HTTP/1.1 and a server-sent-event stream
// on a Unix socket), answering from its core's scripted state
// (happy_mock_core.h) rather than from real agents.
//
//   HappyMockOptions options{.socketPath = dir + "/h.sock", .token = "t", .heartbeatSeconds = 15,
//                            .controlDir = dir + "/control", .clock = clock};
//   auto daemon = co_await HappyMockDaemon::start(executor, options);
//   co_await daemon->emitTestEvent("daemon.draining", "{}");
//
// Each connection carries one request: the head (and the body its
// Content-Length announces) is read, handed to the core, and answered with a
// whole JSON answer, or with an event stream in chunked coding (a hello, the
// replay of the journal after the client's cursor, every live event, and a
// heartbeat comment every `heartbeatSeconds`). A request larger than
// `kMaxRequestBytes` is dropped unanswered.
//
// Faults come through marker files in the control directory, swept every
// 250 ms on the clock and removed once acted on: "sock-drop.ok" closes every
// accepted connection at once; "cursor-gap.ok" makes the next stream's hello
// report a gap; "auth-401.ok" refuses the next request of any kind with 401;
// "slow-stream.ok" makes the next turn pause 1 s between its streamed pieces.
//
// It refuses to listen on the real daemon's socket (`HappyMockRefusedPathError`,
// before anything is removed or bound), and removes a file an earlier run left
// at its own path. Everything runs on one strand of the given executor; the
// clock drives the heartbeats, the sweep and the turns' pauses, so a test on a
// manual clock moves them by hand. `stop` (or the destructor) closes the
// listener and every connection and removes the socket file.
//
// Test code only: never linked by the product.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bridges/happy/scripted-daemon/happy_mock_core.h"
#include "support/clock.h"
#include "support/enum_names.h"
#include "support/task.h"

namespace varn::happy::testing {

struct HappyMockOptions {
  std::string socketPath;
  std::string token;
  double heartbeatSeconds = 15;            // positive and finite
  std::optional<std::string> controlDir{};  // created at start when given
  std::int64_t seedAgents = 0;
  std::int64_t seedDays = 0;
  std::shared_ptr<support::Clock> clock{};  // none: the system clock
};

class HappyMockRefusedPathError : public std::runtime_error {
 public:
  HappyMockRefusedPathError() : std::runtime_error("refusing the real Happy agent socket or token path") {}
};

VARN_ENUM(HappyMockDaemonError, coreUnavailable)

namespace HappyMockPathGuard {
// True when `socketPath` (or `tokenFilePath`, when given) names the real
// daemon's socket (or token file) after a leading "~" is expanded, the path is
// made absolute, symbolic links are resolved and "." and ".." removed.
bool refusesRealAgentPath(std::string_view socketPath, std::optional<std::string_view> tokenFilePath = std::nullopt);
}  // namespace HappyMockPathGuard

class HappyMockDaemon {
 public:
  static constexpr std::size_t kMaxRequestBytes = 8 * 1024 * 1024;
  static constexpr const char* kControlSignalFileNames[] = {"sock-drop.ok", "cursor-gap.ok", "auth-401.ok",
                                                            "slow-stream.ok"};

  // Builds and seeds the core, opens the listener, prepares the control
  // directory and starts its sweep.
  static support::Task<std::shared_ptr<HappyMockDaemon>> start(support::Executor executor, HappyMockOptions options);

  ~HappyMockDaemon();
  HappyMockDaemon(const HappyMockDaemon&) = delete;
  HappyMockDaemon& operator=(const HappyMockDaemon&) = delete;

  // Appends one event to the journal, delivered to every open stream.
  support::Task<void> emitTestEvent(std::string type, std::string payloadJSON);
  support::Task<void> seedWorkspace(std::string id, std::string name);
  support::Task<std::size_t> subscriberCount();
  std::shared_ptr<HappyMockCore> core() const;

  // Every complete request in order: its head and its body.
  std::vector<std::string> heads() const;
  std::vector<std::string> bodies() const;
  // Connections accepted so far.
  std::size_t connectionCount() const;
  // Closes every accepted connection, as "sock-drop.ok" does.
  void dropConnections();
  void stop();

  // The Content-Length of a head: the first such line, trimmed; 0 when there
  // is none or it does not read as a decimal integer (a negative one too).
  static std::int64_t contentLength(std::string_view head);

  // A request head as the core takes it: the method, the path, the query
  // (values percent-decoded, a later key winning, parts without "=" dropped)
  // and the headers (lower-case names, trimmed values, a later line winning).
  struct Request {
    std::string method;
    std::string path;
    std::map<std::string, std::string> query;
    std::map<std::string, std::string> headers;
  };
  // None for a head without lines or a request line of fewer than two words.
  static std::optional<Request> parseRequest(std::string_view head);

  struct State;
  explicit HappyMockDaemon(std::shared_ptr<State> state);

 private:
  std::shared_ptr<State> state_;
};

}  // namespace varn::happy::testing
