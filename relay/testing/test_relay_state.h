#pragma once
// The test relay's insides, shared by its server (test_relay.cpp: sockets,
// TLS, HTTP and WebSocket) and its routes (test_relay_routes.cpp: the
// mailboxes). Everything runs on the relay's one thread; the state is also
// read and changed by the test thread, under `mutex`, never across a wait.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <variant>

#include "crypto/tls_identity.h"
#include "net/websocket_connection.h"
#include "relay/testing/test_relay.h"
#include "support/task.h"

namespace varn::relay::testing::detail {

using Request = TestRelay::Request;

// The WebSocket of a route, as the server hands it over.
class ServerSocket {
 public:
  virtual ~ServerSocket() = default;
  // The next message; none when the socket ended (then `closeCode` may tell).
  virtual support::Task<std::optional<net::WebSocketMessage>> read() = 0;
  virtual support::Task<bool> write(support::Bytes data, bool text) = 0;
  virtual void close(std::uint16_t code) = 0;
  // Closes the connection under the socket without a closing handshake.
  virtual void drop() = 0;
  virtual std::optional<std::uint16_t> closeCode() const = 0;
};

// The body of a server-sent-event answer, written piece by piece.
class EventWriter {
 public:
  virtual ~EventWriter() = default;
  // False once the client went away.
  virtual support::Task<bool> write(std::string text) = 0;
};

struct PlainReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  support::Bytes body{};
  std::shared_ptr<TestRelay::Gate> holdHead{};
  bool drop = false;
};
struct StreamReply {
  std::vector<std::pair<std::string, std::string>> headers{};
  std::function<support::Task<void>(EventWriter&)> produce{};
};
struct UpgradeReply {
  std::function<support::Task<void>(std::shared_ptr<ServerSocket>)> serve{};
};
using Reply = std::variant<PlainReply, StreamReply, UpgradeReply>;

// Wakes every task waiting on it (on the relay's thread).
class Signal {
 public:
  // `waiting`, when given, counts the waits in progress.
  explicit Signal(boost::asio::io_context& ioc, std::atomic<int>* waiting = nullptr) : ioc_(ioc), waiting_(waiting) {}
  // Waits until `notify` or `timeout`, whichever comes first.
  support::Task<void> wait(std::chrono::milliseconds timeout);
  // From any thread.
  void notify();

 private:
  using Timers = std::list<std::shared_ptr<boost::asio::steady_timer>>;
  boost::asio::io_context& ioc_;
  std::atomic<int>* const waiting_;
  // Relay thread only. Shared with the notifications posted, which can run
  // after the signal's owner (a socket) is gone.
  std::shared_ptr<Timers> timers_ = std::make_shared<Timers>();
};

struct ReadSlot {
  std::string device;
  std::string fingerprint;
  support::Bytes request;
  bool claimed = false;
  support::Uuid lease{};
  std::optional<support::Bytes> reply;
};

struct LaneMailbox {
  std::map<support::Uuid, ReadSlot> reads;
  std::deque<support::Uuid> unclaimed;
  bool polled = false;
};

struct OperationSlot {
  std::string device;
  std::string fingerprint;
  support::Bytes ciphertext;
  std::optional<std::int64_t> uploadCount;
  std::map<std::int64_t, support::Bytes> parts;
  bool interactive = false;
  bool control = false;
  bool cancelling = false;
  bool claimed = false;
  support::Uuid lease{};
  std::map<std::uint32_t, std::pair<bool, support::Bytes>> events;
};

struct OperationService {
  std::map<support::Uuid, OperationSlot> operations;
  std::deque<support::Uuid> unclaimed;
  std::optional<support::Uuid> consumer;
  std::optional<support::Uuid> readConsumer;
  std::set<std::string> targets;
};

struct ProbeSlot {
  support::Bytes body;
  bool claimed = false;
  std::string lease;
  std::optional<support::Bytes> result;
};

struct TimelineState {
  std::string device;  // "<family>/<connector>/<device>"
  bool foreground = false;
  std::map<std::uint64_t, support::Bytes> events;
  // Raw text the test feeds, one queue per open event feed.
  std::list<std::shared_ptr<std::deque<std::string>>> feeds;
};

}  // namespace varn::relay::testing::detail

namespace varn::relay::testing {

struct TestRelay::State : std::enable_shared_from_this<TestRelay::State> {
  explicit State(Options options);

  const Options options;
  const crypto::TlsIdentity identity;
  boost::asio::io_context ioc;
  std::thread thread;
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};  // the relay is going away: waits end
  std::atomic<std::size_t> pings{0};
  // Requests read and not yet answered, and of those the long polls that
  // wait for work (counted by `changed`); a head held at a gate does not
  // count as answered (the test holds it).
  std::atomic<int> answering{0};
  std::atomic<int> polling{0};

  struct Server;
  std::shared_ptr<Server> server;  // relay thread only

  mutable std::mutex mutex;  // guards the data below
  std::vector<Script> scripts;
  std::vector<Request> requests;
  std::map<std::string, detail::LaneMailbox> lanes;          // "<lane>/<connector>"
  std::map<std::string, detail::OperationService> services;  // "/operation/v1/<c>", "/pairing/v2/<c>/handshake"
  std::map<std::string, detail::ProbeSlot> probes;           // by lower-case operation id
  std::map<std::pair<std::string, std::string>, RelayPairingStatus::State> pairings;
  std::map<std::string, std::string> grants;   // token -> connector
  std::map<std::string, int> presenceSockets;  // connector -> open heartbeat sockets
  std::vector<std::uint16_t> presenceCloseCodes;
  std::size_t beats = 0;
  TestRelay::AckMode ackMode = TestRelay::AckMode::normal;
  bool refuseSplit = false;
  bool stallTerminal = false;
  bool announceOpened = false;
  std::map<std::string, detail::TimelineState> timelines;                   // by lower-case stream id
  std::map<std::string, std::shared_ptr<detail::ServerSocket>> kivSockets;  // connector -> the Mac's socket
  std::map<std::string, std::pair<std::string, std::shared_ptr<detail::ServerSocket>>> deviceSockets;  // terminal id

  // Relay thread only.
  detail::Signal changed{ioc, &polling};  // any mailbox changed

  // The relay's answer to one request (test_relay_routes.cpp).
  support::Task<detail::Reply> route(Request request);
};

}  // namespace varn::relay::testing
