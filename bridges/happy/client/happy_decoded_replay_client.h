#pragma once
// Replayed Happy traffic from a replay server on this machine: envelopes that
// are already decoded (`HappyReplayEnvelope`), all at once through a REST
// bootstrap, then live over an update socket of the Happy kind. Each live
// envelope goes to the owner's handler and is acknowledged ("replay-ack");
// a handler failure is refused ("replay-nack", "projection_failed"), an
// unusable event too ("invalid_frame"), and both end the live feed. A
// "replay-resume" event reconnects with the new token it carries.
//
//   auto replay = HappyDecodedReplayClient::make(executor, "https://127.0.0.1:4100/", "wss://127.0.0.1:4100",
//                                                token, session);
//   std::vector<HappyReplayEnvelope> first = co_await replay->bootstrap();
//   co_await replay->connect(onFailure, [](HappyReplayEnvelope e) -> Task<void> { ... });
//
// It talks only to loopback addresses: both URLs must name 127.0.0.1 or ::1,
// with a port, in the scheme http, https, ws or wss; the token must be
// standard base64 of 32 bytes (else `invalidEndpoint`). The bootstrap answer
// is read up to 8 MiB (past it: `invalidResponse`); 401 is `unauthorized`.
// The live feed buffers at most 256 envelopes, dropping the newest; the first
// dropped frame is refused ("invalid_frame" with its sequence number) once the
// frames buffered before it are handled.
//
// An actor: its operations and its consume loop run on its strand. Socket
// handlers only put values into the live feed; the consume loop checks the
// generation and the socket's identity after every wait, so no answer reaches
// a socket other than the one its envelope came from.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridges/happy/client/happy_socket.h"
#include "bridges/happy/types/happy_types.h"
#include "support/actor.h"
#include "support/async_stream.h"
#include "support/task_handle.h"
#include "support/uuid.h"

namespace varn::net {
class HTTPSession;
}

namespace varn::happy {

VARN_ENUM(HappyReplayClientError, invalidEndpoint, unauthorized, invalidResponse, invalidFrame)

class HappyDecodedReplayClient : public support::Actor, public std::enable_shared_from_this<HappyDecodedReplayClient> {
 public:
  // Builds the update socket for a server text ("wss://127.0.0.1:4100") and a token.
  using SocketFactory = std::function<std::shared_ptr<HappySocket>(const std::string& server, const std::string& token)>;
  using LiveHandler = std::function<support::Task<void>(HappyReplayEnvelope)>;
  using FailureHook = std::function<void()>;

  static constexpr std::size_t kMaxBootstrapBytes = 8 * 1024 * 1024;
  static constexpr std::size_t kLiveBuffer = 256;

  // Fails with `invalidEndpoint`. Without a factory, sockets are user-scoped
  // with epoch 1 and `socketOptions`.
  static std::shared_ptr<HappyDecodedReplayClient> make(const support::Executor& executor, std::string rest,
                                                        std::string updates, std::string token,
                                                        std::shared_ptr<net::HTTPSession> session,
                                                        SocketFactory makeSocket = {},
                                                        HappySocket::Options socketOptions = {});
  static bool isLoopback(std::string_view url);

  // GET of "__replay/bootstrap" below the REST address.
  support::Task<std::vector<HappyReplayEnvelope>> bootstrap();
  // The envelopes of a bootstrap answer body: a JSON array of them, else
  // `invalidResponse`.
  static std::vector<HappyReplayEnvelope> bootstrapEnvelopes(std::string_view body);
  // Opens the live feed; does nothing while a socket is present. A failed
  // socket connect disconnects (calling the failure hook) and throws.
  support::Task<void> connect(FailureHook onFailure, LiveHandler onLive);
  // Calls the failure hook once, ends the live feed and closes the socket.
  support::Task<void> disconnect();

  struct Inbound;
  struct DroppedFrame;
  HappyDecodedReplayClient(const support::Executor& executor, std::string rest, std::string updates,
                           std::string token, std::shared_ptr<net::HTTPSession> session, SocketFactory makeSocket);

 private:
  support::Task<void> openSocket(std::uint64_t generation);
  support::Task<void> consume(std::shared_ptr<support::AsyncStream<Inbound>> live, std::uint64_t generation,
                              LiveHandler onLive);
  support::Task<std::optional<Inbound>> nextInbound(support::AsyncStream<Inbound>& live);
  void disconnectOnStrand();
  support::Task<void> answer(std::string name, support::Json payload);

  const std::string rest_;
  const std::string updates_;
  const std::shared_ptr<net::HTTPSession> session_;
  const SocketFactory makeSocket_;
  // Strand only:
  std::string token_;
  std::shared_ptr<HappySocket> socket_;
  std::optional<support::Uuid> socketIdentity_;
  std::optional<support::StreamContinuation<Inbound>> live_;
  std::shared_ptr<DroppedFrame> dropped_;  // of the current live feed
  support::TaskHandle<void> consumer_;
  std::uint64_t generation_ = 0;
  FailureHook onFailure_;
};

// One value of the live feed: what a socket of the given identity produced.
struct HappyDecodedReplayClient::Inbound {
  struct Frame {
    HappyReplayEnvelope envelope;
  };
  struct Resume {
    std::string token;
  };
  struct Invalid {
    std::optional<std::int64_t> seq;
  };
  struct Closed {};
  support::Uuid identity;
  std::variant<Frame, Resume, Invalid, Closed> event;
};

}  // namespace varn::happy
