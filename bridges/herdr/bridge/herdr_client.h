#pragma once
// herdr's JSON-RPC, one JSON object per line in both directions, over its
// Unix socket (by default ~/.config/herdr/herdr.sock) or a TCP endpoint given
// as an IPv4 literal and a port.
//
//   auto client = HerdrClient::make(executor, HerdrClient::UnixSocket{path});
//   client->connect();                                   // throws HerdrError
//   std::vector<HerdrAgent> agents = co_await client->listAgents();
//   client->disconnect();
//
// Requests carry the ids "vt-1", "vt-2", ... (never reused, also after a
// failure); a response is an inbound object whose "id" is a string naming a
// waiting request; every other object is an event for `eventHandler`.
// Typed calls wait at most 8 s.
//
// Bounds: an inbound line longer than `maxLineBytes` ends the connection (as
// if herdr closed it); at most `maxPendingRequests` requests wait at once (a
// further one fails with `rpc` "too many pending requests"). When the socket
// closes, by herdr or by `disconnect()`, every waiting request fails at once
// with `notConnected`; only herdr's close calls `onDisconnect`.
//
// Thread-safety: every member may be called from any thread; the socket,
// the waiting requests and the handler live on one strand, where the event
// handler, `onDisconnect` and inbound taps run (they must not call the client
// synchronously). Writes of different requests never interleave.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/bytes.h"
#include "support/clock.h"
#include "support/enum_names.h"
#include "support/error.h"
#include "support/json_fwd.h"
#include "support/task.h"

namespace varn::herdr {

VARN_ENUM(HerdrErrorCode, rpc, malformed, notConnected)

// `rpc` and `malformed` carry a text; `notConnected` none.
class HerdrError : public support::Error {
 public:
  static HerdrError rpc(std::string text);
  static HerdrError malformed(std::string text);
  static HerdrError notConnected();
  HerdrErrorCode kind() const noexcept { return kind_; }
  const std::string& text() const noexcept { return text_; }
  friend bool operator==(const HerdrError& a, const HerdrError& b) noexcept {
    return a.kind_ == b.kind_ && a.text_ == b.text_;
  }

 private:
  HerdrError(HerdrErrorCode kind, std::string text);
  HerdrErrorCode kind_;
  std::string text_;
};

// One agent of herdr's list; missing values are "?" (id, status, pane) and
// "(untitled)" (title).
struct HerdrAgent {
  std::string id;
  std::string title;
  std::string status;
  std::string paneID;
  friend bool operator==(const HerdrAgent&, const HerdrAgent&) = default;
};

struct HerdrWireTapFrame {
  enum class Direction { outbound, inbound };
  Direction direction = Direction::outbound;
  support::Bytes payload;  // one line without its line feed
  std::uint64_t monoNs = 0;
};

class HerdrClient : public std::enable_shared_from_this<HerdrClient> {
 public:
  static constexpr std::size_t maxLineBytes = 16 * 1024 * 1024;
  static constexpr std::size_t maxPendingRequests = 1024;
  static constexpr std::size_t maxUnixPathBytes = 102;
  static constexpr std::chrono::seconds typedCallTimeout{8};

  struct UnixSocket {
    std::string path;
  };
  struct Tcp {
    std::string host;  // an IPv4 literal; never looked up by name
    int port = 0;
  };
  using Transport = std::variant<UnixSocket, Tcp>;

  using Message = support::Json;  // one JSON object
  using EventHandler = std::function<void(const Message&)>;

  // `clock` times the requests; none: the system clock.
  static std::shared_ptr<HerdrClient> make(const support::Executor& executor, Transport transport,
                                           std::shared_ptr<support::Clock> clock = {});
  // The current user's "~/.config/herdr/herdr.sock".
  static std::string defaultSocketPath();

  // Opens the socket and starts reading; once per client. Throws
  // `notConnected`, or `malformed` "socket path too long".
  void connect();
  // Closes the socket; waiting requests fail with `notConnected`. Idempotent.
  void disconnect();
  bool isConnected() const;

  void setEventHandler(EventHandler handler);
  void setOnDisconnect(std::function<void()> callback);
  void setOnWireFrame(std::function<void(const HerdrWireTapFrame&)> callback);

  // The whole response object of `method` with `params` (an object).
  support::Task<Message> request(std::string method, Message params, support::Duration timeout);

  support::Task<std::vector<HerdrAgent>> listAgents();
  support::Task<std::string> readPane(std::string paneID, std::int64_t lines);
  support::Task<void> sendText(std::string paneID, std::string text);
  support::Task<Message> sessionSnapshot();
  // Install `handler` as the event handler first, then subscribe; an empty
  // list of panes sends nothing and installs nothing.
  support::Task<void> subscribeAgentStatus(std::vector<std::string> paneIDs, EventHandler handler);
  support::Task<void> subscribeLayout(EventHandler handler);
  support::Task<void> subscribe(std::optional<std::string> paneID, EventHandler handler);

  // The readers of the typed calls, for their tests.
  static std::vector<HerdrAgent> agentsOf(const Message& response);
  static std::string paneTextOf(const Message& response);

  struct Impl;
  HerdrClient(std::shared_ptr<Impl> impl);
  ~HerdrClient();

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace varn::herdr
