#pragma once
// The Happy service's update socket: one WebSocket to "/v1/updates/" that
// speaks engine.io 4 with socket.io on top (happy_socket_frame_codec.h), over
// which the service pushes update events and RPC requests and the client
// emits events and acknowledged calls.
//
//   auto socket = HappySocket::make(executor, "https://api.happy.example", token, HappySocket::Scope::userScoped(), 1);
//   socket->setOnEventWithWire([](const std::string& name, const support::Json& payload, auto wire) { ... });
//   co_await socket->connect();                 // the socket.io connect acknowledged
//   support::Json result = co_await socket->rpcCall("machine-x:bash", sealedParams);
//
// The token travels only in the auth object of the socket.io connect ("40"),
// never in the upgrade request. `connect` fails with `HappyError::malformed`
// ("invalid socket URL"), with `HappySocketErrorCode::handshakeFailed`
// ("timeout") when no acknowledgement comes within 8 s, or with `notConnected`
// when `close` runs first. A call waits for its acknowledgement at most 20 s
// (`rpcTimeout`). The socket answers the service's pings and sends none of
// its own; it does not reconnect (its owners open a new socket, with a new
// epoch, for each attempt).
//
// Failure: when the WebSocket fails while connected, the state becomes
// `failed` and every waiting call fails at once with `notConnected`. An
// inbound message over 16 MiB fails the connection the same way.
//
// Capture: inbound "42"/"43" frames and outbound "42" frames go to the
// transport-frame hook; the socket.io connect and events named "auth",
// "authenticate" or "authorization" are captured without their bytes.
//
// Thread-safety: every member may be called from any thread; handlers should
// be set before `connect`. Handlers run on the socket's executor, outside its
// lock. Timers and receive completions hold the socket weakly.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bridges/happy/types/happy_types.h"
#include "net/tls_trust.h"
#include "support/async_stream.h"
#include "support/clock.h"
#include "support/enum_names.h"
#include "support/json_fwd.h"
#include "support/task.h"

namespace varn::net {
class WebSocketConnection;
}

namespace varn::happy {

namespace socket_frame {
struct Event;
struct Acknowledgement;
}  // namespace socket_frame

struct HappySocketOptions {
  net::TlsTrust trust{};
  std::shared_ptr<support::Clock> clock{};  // none: the system clock
};

VARN_ENUM(HappySocketErrorCode, handshakeFailed, invalidFrame, notConnected, rpcFailed, rpcTimeout)

class HappySocket : public std::enable_shared_from_this<HappySocket> {
 public:
  enum class State { idle, connecting, connected, closed, failed };
  VARN_ENUM_NAMES_IN_CLASS(State, idle, connecting, connected, closed, failed)

  struct Scope {
    std::optional<std::string> sessionID;  // none: user scope
    static Scope userScoped() { return {}; }
    static Scope sessionScoped(std::string sessionID) { return {std::move(sessionID)}; }
    friend bool operator==(const Scope&, const Scope&) = default;
  };

  using Options = HappySocketOptions;

  using EventHandler = std::function<void(const std::string& name, const support::Json& payload)>;
  using EventWithWireHandler = std::function<void(const std::string& name, const support::Json& payload,
                                                  const std::optional<HappyWireReference>& wire)>;
  using RPCHandler = std::function<support::Task<std::string>(std::string method, std::string params)>;
  using StateHandler = std::function<void(State)>;
  using TransportFrameHook = std::function<std::optional<HappyWireReference>(const HappyTransportFrame&)>;

  static constexpr support::Duration kConnectTimeout = std::chrono::seconds(8);
  static constexpr support::Duration kCallTimeout = std::chrono::seconds(20);
  static constexpr std::string_view kClientHeader = "varntolm-cli/0.1";

  // The server with one trailing "/" dropped and "http(s)://" as "ws(s)://".
  static std::shared_ptr<HappySocket> make(support::Executor executor, std::string server, std::string token,
                                           Scope scope, std::int64_t epoch, Options options = {});
  HappySocket(support::Executor executor, std::string server, std::string token, Scope scope, std::int64_t epoch,
              Options options);
  ~HappySocket();

  const std::string& server() const noexcept { return server_; }
  std::int64_t epoch() const noexcept { return epoch_; }
  State state() const;
  // Calls waiting for their acknowledgement (for inspection).
  std::size_t pendingCallCount() const;

  void setOnEvent(EventHandler handler);
  void setOnEventWithWire(EventWithWireHandler handler);
  void setOnRPCRequest(RPCHandler handler);
  void setOnStateChange(StateHandler handler);
  void setOnTransportFrame(TransportFrameHook hook);

  support::Task<void> connect();
  void close();
  // Fire and forget.
  void sendEvent(std::string name, support::Json payload);
  // Returns once the WebSocket wrote the frame; `notConnected` unless connected.
  support::Task<void> sendEventAwaitingWrite(std::string name, support::Json payload);
  // An event with a fresh acknowledgement id; the first object of the answer.
  support::Task<support::Json> call(std::string name, support::Json payload);
  // `call` of "rpc-call" with {"method", "params"}.
  support::Task<support::Json> rpcCall(std::string method, std::string params);

  // The socket.io connect's auth object.
  support::Json handshakeAuth() const;
  // Handles one inbound text frame.
  void handleFrame(std::string_view text);

  // The steps of reading the service's frames that need no socket:
  // an event's argument object;
  static support::Json eventArgument(const socket_frame::Event& event);
  // the answer an acknowledgement carries for a call: its first argument,
  // compact, when there are arguments and each is an object, else none (the
  // acknowledgement is dropped); an error of the JSON writer passes on;
  static std::optional<std::string> acknowledgementAnswer(const socket_frame::Acknowledgement& ack);
  // a call's result from that answer: the JSON object it holds, else
  // `notConnected`.
  static support::Json callResult(std::string_view answer);

 private:
  struct Outcome {
    std::exception_ptr error;
    std::string bytes;
  };
  using Waiter = support::StreamContinuation<Outcome>;

  void setState(State state);
  void transportFailed();
  void sendRaw(std::string text);
  void write(std::string text);
  void tapOutbound(std::string_view text);
  std::optional<HappyWireReference> capture(HappyTransportDirection direction, std::string_view text,
                                            std::string kind, bool credential, std::optional<std::string> route);
  void failCall(std::int64_t id, std::exception_ptr error);
  std::uint64_t monotonicNs() const;

  const support::Executor executor_;
  const std::string server_;
  const std::string token_;
  const Scope scope_;
  const std::int64_t epoch_;
  const Options options_;
  const std::shared_ptr<support::Clock> clock_;

  mutable std::mutex mutex_;  // guards every field below
  State state_ = State::idle;
  std::shared_ptr<net::WebSocketConnection> connection_;
  std::int64_t nextRequestID_ = 0;
  std::map<std::int64_t, Waiter> requests_;
  std::optional<Waiter> connectWaiter_;
  EventHandler onEvent_;
  EventWithWireHandler onEventWithWire_;
  RPCHandler onRPCRequest_;
  StateHandler onStateChange_;
  TransportFrameHook onTransportFrame_;
};

}  // namespace varn::happy
