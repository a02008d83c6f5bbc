/*
 * Loads replayed envelopes over HTTP and then runs a live feed with one consumer coroutine. Socket
 * handlers turn events into feed values tagged with their socket's identity; the consumer takes
 * them in order, calls the owner's handler and answers on the same socket. A generation number,
 * raised by connect and by every teardown, tells a coroutine resuming from a wait whether its feed
 * is still the current one. A resume event swaps the socket but keeps the feed and generation, so
 * there the identity tells old frames from new.
 */
#include "bridges/happy/client/happy_decoded_replay_client.h"
#include "support/json_library.h"

#include <mutex>

#include "bridges/happy/client/happy_error.h"
#include "net/https_session.h"
#include "support/base64.h"
#include "support/json_codec.h"
#include "support/text.h"
#include "support/url.h"
#include "support/visit.h"

namespace varn::happy {

using support::Task;
using Inbound = HappyDecodedReplayClient::Inbound;

namespace {

const std::string kAck = "replay-ack";
const std::string kNack = "replay-nack";

// The length is checked after decoding: 32 bytes correspond to 44 base64 characters with padding.
bool isTokenText(std::string_view token) {
  const std::optional<support::Bytes> bytes = support::base64Decode(token);
  return bytes && bytes->size() == 32;
}

}  // namespace

// The first frame the full live feed had to drop, noted by the socket handler
// (a refusal yielded then would be dropped too) and read by the consumer once
// the feed has run empty. Later frames of that socket are not fed: the feed
// ends with the refusal.
struct HappyDecodedReplayClient::DroppedFrame {
  std::mutex mutex;
  std::optional<Inbound> refusal;
  std::optional<support::Uuid> from;

  // An empty `from` equals no identity, so this is false until a drop has been noted. Frames from
  // a socket opened after a resume have another identity and are not held back.
  bool stopped(const support::Uuid& identity) {
    std::lock_guard lock(mutex);
    return from == identity;
  }

  void note(const support::Uuid& identity, std::int64_t seq) {
    std::lock_guard lock(mutex);
    // Only the first drop counts, so the refusal names the earliest sequence number that was lost.
    if (from) return;
    from = identity;
    refusal = Inbound{identity, Inbound::Invalid{seq}};
  }
  std::optional<Inbound> take() {
    std::lock_guard lock(mutex);
    // Only the refusal is cleared. `from` stays set, so stopped() keeps holding back that socket's
    // later frames after the refusal was taken.
    return std::exchange(refusal, std::nullopt);
  }
};

// The host is compared as text and nothing is resolved, so "localhost" is refused. The port must
// be written out, even where the scheme has a default one.
bool HappyDecodedReplayClient::isLoopback(std::string_view url) {
  const std::optional<support::Url> parsed = support::Url::parse(url);
  if (!parsed || !parsed->host || !parsed->port) return false;
  const std::string host = support::toLowercase(*parsed->host);
  const std::string& scheme = parsed->scheme;
  return (host == "127.0.0.1" || host == "::1") &&
         (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss");
}

std::shared_ptr<HappyDecodedReplayClient> HappyDecodedReplayClient::make(
    const support::Executor& executor, std::string rest, std::string updates, std::string token,
    std::shared_ptr<net::HTTPSession> session, SocketFactory makeSocket, HappySocket::Options socketOptions) {
  if (!isLoopback(rest) || !isLoopback(updates) || !isTokenText(token)) {
    support::raise(HappyReplayClientError::invalidEndpoint);
  }
  if (!makeSocket) {
    makeSocket = [executor, socketOptions](const std::string& server, const std::string& socketToken) {
      return HappySocket::make(executor, server, socketToken, HappySocket::Scope::userScoped(), 1, socketOptions);
    };
  }
  auto client = std::make_shared<HappyDecodedReplayClient>(executor, std::move(rest), std::move(updates),
                                                           std::move(token), std::move(session), std::move(makeSocket));
  return client;
}

// Public because make_shared needs it. The address and token checks are in make, and connect
// relies on weak_from_this, so instances have to come from there.
HappyDecodedReplayClient::HappyDecodedReplayClient(const support::Executor& executor, std::string rest,
                                                   std::string updates, std::string token,
                                                   std::shared_ptr<net::HTTPSession> session, SocketFactory makeSocket)
    : support::Actor(executor),
      rest_(std::move(rest)),
      updates_(std::move(updates)),
      session_(std::move(session)),
      makeSocket_(std::move(makeSocket)),
      token_(std::move(token)) {}

Task<std::vector<HappyReplayEnvelope>> HappyDecodedReplayClient::bootstrap() {
  return onStrand([this]() -> Task<std::vector<HappyReplayEnvelope>> {
    net::HTTPRequest http;
    http.url = rest_ + (rest_.ends_with("/") ? "" : "/") + "__replay/bootstrap";
    http.timeout = std::chrono::seconds(60);
    http.headers.add("Authorization", "Bearer " + token_);
    std::optional<net::HTTPResponse> response;
    try {
      auto loading = session_->load(std::move(http), kMaxBootstrapBytes);
      response = co_await std::move(loading);
    } catch (const support::Error& error) {
      // An oversized body leaves `response` empty and becomes invalidResponse below; other
      // transport errors pass through unchanged.
      if (!error.is(net::HTTPClientError::bodyTooLarge)) throw;
    }
    if (!response) support::raise(HappyReplayClientError::invalidResponse);
    if (response->head.status == 401) support::raise(HappyReplayClientError::unauthorized);
    if (response->head.status != 200) support::raise(HappyReplayClientError::invalidResponse);
    co_return bootstrapEnvelopes(support::toString(response->body));
  });
}

std::vector<HappyReplayEnvelope> HappyDecodedReplayClient::bootstrapEnvelopes(std::string_view body) {
  try {
    return support::decodeJson<std::vector<HappyReplayEnvelope>>(support::parseJson(body));
  } catch (const support::Error&) {
    support::raise(HappyReplayClientError::invalidResponse);
  }
}

Task<void> HappyDecodedReplayClient::connect(FailureHook onFailure, LiveHandler onLive) {
  return onStrand([this, onFailure = std::move(onFailure), onLive = std::move(onLive)]() -> Task<void> {
    if (socket_) co_return;
    onFailure_ = onFailure;
    auto [stream, continuation] = support::makeAsyncStream<Inbound>(support::StreamBuffering::oldest(kLiveBuffer));
    // The feed, the drop record and the generation have to be in place before openSocket, which
    // copies the first two into the socket's handlers.
    live_ = continuation;
    dropped_ = std::make_shared<DroppedFrame>();
    const std::uint64_t generation = ++generation_;
    auto live = std::make_shared<support::AsyncStream<Inbound>>(std::move(stream));
    // The task captures a weak pointer, so a consumer that has not started yet does not keep the
    // client alive. Once running, it holds the client until consume returns.
    consumer_ = support::spawn(strand(), [weak = weak_from_this(), live, generation, onLive]() -> Task<void> {
      std::shared_ptr<HappyDecodedReplayClient> self = weak.lock();
      if (!self) co_return;
      co_await self->consume(live, generation, onLive);
    });
    std::exception_ptr failure;
    try {
      co_await openSocket(generation);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      disconnectOnStrand();
      std::rethrow_exception(failure);
    }
  });
}

// Opens one socket for the given generation and returns only if that generation is still current
// once the connection stands. Both connect and the resume branch of consume use it, the latter
// after storing the new token.
Task<void> HappyDecodedReplayClient::openSocket(std::uint64_t generation) {
  const std::optional<support::Url> address = support::Url::parse(updates_);
  if (!address || address->scheme.empty() || !address->host) support::raise(HappyReplayClientError::invalidEndpoint);
  std::string server = address->scheme + "://";
  server += address->host->find(':') != std::string::npos ? "[" + *address->host + "]" : *address->host;
  if (address->port) server += ":" + std::to_string(*address->port);

  std::shared_ptr<HappySocket> socket = makeSocket_(server, token_);
  const support::Uuid identity = support::Uuid::random();
  const support::StreamContinuation<Inbound> live = live_.value_or(support::StreamContinuation<Inbound>{});
  const std::shared_ptr<DroppedFrame> dropped = dropped_ ? dropped_ : std::make_shared<DroppedFrame>();
  // The handler captures the feed, the drop record and the identity by value and never `this`, so
  // it touches no strand-only state.
  socket->setOnEvent([live, dropped, identity](const std::string& name, const support::Json& payload) {
    if (name == "replay-resume") {
      const auto token = payload.find("token");
      if (!payload.empty() && token != payload.end() && token->is_string() && isTokenText(token->get<std::string>())) {
        live.yield(Inbound{identity, Inbound::Resume{token->get<std::string>()}});
        return;
      }
    } else if (name == "replay-decoded") {
      std::optional<HappyReplayEnvelope> envelope;
      try {
        envelope = support::decodeJson<HappyReplayEnvelope>(payload);
      } catch (const support::Error&) {
        // An envelope that does not decode is passed on as an invalid frame, below.
      }
      if (envelope) {
        if (dropped->stopped(identity)) return;
        // Read before the envelope is moved into the feed, since a dropped frame is refused by
        // this number.
        const std::int64_t seq = envelope->wire.seq;
        if (std::holds_alternative<support::YieldDropped<Inbound>>(
                live.yield(Inbound{identity, Inbound::Frame{std::move(*envelope)}}))) {
          dropped->note(identity, seq);
        }
        return;
      }
    }
    // Reached by an unknown event name, a resume without a usable token and an envelope that did
    // not decode. No sequence number is known here, so the refusal carries only its code.
    live.yield(Inbound{identity, Inbound::Invalid{}});
  });
  socket->setOnStateChange([live, identity](HappySocket::State state) {
    if (state == HappySocket::State::failed) live.yield(Inbound{identity, Inbound::Closed{}});
  });
  // Set before the wait for the connection, so that events arriving while it is being made already
  // match the current socket in consume.
  socketIdentity_ = identity;
  socket_ = socket;

  std::exception_ptr failure;
  try {
    co_await socket->connect();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (support::isCancellation(failure)) socket->close();
    // Another generation means a teardown ran during the wait, and socket_ may by now belong to a
    // newer connect, so it is left alone.
    if (generation_ == generation) socket_.reset();
    std::rethrow_exception(failure);
  }
  // A disconnect or a cancellation may have come in while the connection was being made. The
  // socket is then closed and the caller sees a cancellation, even though connecting succeeded.
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  if (generation_ != generation || cancelled) {
    socket->close();
    if (generation_ == generation) socket_.reset();
    support::throwCancellation();
  }
}

Task<void> HappyDecodedReplayClient::answer(std::string name, support::Json payload) {
  // The local pointer keeps the socket alive until the write ends, even if a teardown resets
  // socket_ meanwhile.
  std::shared_ptr<HappySocket> socket = socket_;
  if (!socket) std::rethrow_exception(std::make_exception_ptr(support::Error(HappySocketErrorCode::notConnected)));
  co_await socket->sendEventAwaitingWrite(std::move(name), std::move(payload));
}

// Handles one value at a time and waits for the handler and the answer before taking the next, so
// acknowledgements go out in feed order. Cancellation is rethrown from every wait; other failures
// end the feed through disconnectOnStrand.
Task<void> HappyDecodedReplayClient::consume(std::shared_ptr<support::AsyncStream<Inbound>> live,
                                             std::uint64_t generation, LiveHandler onLive) {
  while (std::optional<Inbound> inbound = co_await nextInbound(*live)) {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled || generation_ != generation || !socket_) co_return;
    // After a resume, the feed can still hold values from the replaced socket. They are skipped
    // without an answer.
    if (inbound->identity != socketIdentity_) continue;
    const support::Uuid identity = inbound->identity;
    const auto current = [&] { return generation_ == generation && socketIdentity_ == identity && socket_; };

    if (auto* frame = std::get_if<Inbound::Frame>(&inbound->event)) {
      const std::int64_t seq = frame->envelope.wire.seq;
      // co_await is not allowed inside a catch handler, so the failure leaves it as a flag and the
      // refusal is sent further down.
      bool failed = false;
      try {
        auto handling = onLive(frame->envelope);
        co_await std::move(handling);
      } catch (const std::exception& error) {
        if (support::isCancellation(error)) throw;
        failed = true;
      }
      // If the socket changed while the handler ran, no answer is sent. The checks at the top of
      // the loop then decide whether to stop or go on.
      if (!current()) continue;
      if (!failed) {
        try {
          auto acknowledging = answer(kAck, support::Json{{"seq", seq}});
          co_await std::move(acknowledging);
        } catch (const std::exception& error) {
          if (support::isCancellation(error)) throw;
          // An acknowledgement that could not be written is treated like a handler failure: a
          // refusal is tried, then the feed ends.
          failed = true;
        }
        if (!failed) continue;
        if (!current()) continue;
      }
      // A failed refusal is ignored, since the teardown follows either way.
      try {
        auto refusing = answer(kNack, support::Json{{"seq", seq}, {"code", "projection_failed"}});
        co_await std::move(refusing);
      } catch (const std::exception& error) {
        if (support::isCancellation(error)) throw;
      }
      disconnectOnStrand();
      co_return;
    }
    if (auto* resume = std::get_if<Inbound::Resume>(&inbound->event)) {
      if (generation_ != generation || !socket_) co_return;
      // The old socket is closed before the new one is opened. This coroutine waits in openSocket
      // meanwhile, so frames of the new socket collect in the feed until it returns.
      socket_->close();
      socket_.reset();
      token_ = resume->token;
      bool opened = true;
      try {
        co_await openSocket(generation);
      } catch (const std::exception& error) {
        if (support::isCancellation(error)) throw;
        opened = false;
      }
      if (!opened) {
        disconnectOnStrand();
        co_return;
      }
      continue;
    }
    if (auto* invalid = std::get_if<Inbound::Invalid>(&inbound->event)) {
      support::Json nack = {{"code", "invalid_frame"}};
      // Present only for a frame dropped on a full feed: if 7 was the first one lost, the refusal
      // holds "invalid_frame" and seq 7.
      if (invalid->seq) nack["seq"] = *invalid->seq;
      try {
        auto refusing = answer(kNack, std::move(nack));
        co_await std::move(refusing);
      } catch (const std::exception& error) {
        if (support::isCancellation(error)) throw;
      }
      disconnectOnStrand();
      co_return;
    }
    disconnectOnStrand();  // the socket failed
    co_return;
  }
}

Task<std::optional<HappyDecodedReplayClient::Inbound>> HappyDecodedReplayClient::nextInbound(
    support::AsyncStream<Inbound>& live) {
  // A drop happens only on a full feed, so the consumer is not waiting then;
  // the refusal goes after what was buffered before it.
  if (dropped_ && live_ && live_->buffered() == 0) {
    if (std::optional<Inbound> refusal = dropped_->take()) co_return refusal;
  }
  co_return co_await live.next();
}

// Ends the current feed; it may also be called from the consumer itself, which returns right
// afterwards. Raising the generation makes coroutines still suspended in openSocket or consume
// give up when they resume.
void HappyDecodedReplayClient::disconnectOnStrand() {
  // The hook is taken out before it is called, so a second teardown does not call it again.
  if (FailureHook hook = std::exchange(onFailure_, nullptr)) hook();
  ++generation_;
  if (live_) live_->finish();
  live_.reset();
  dropped_.reset();
  consumer_.cancel();
  consumer_ = {};
  if (socket_) socket_->close();
  socket_.reset();
}

// Runs the same teardown as a failure, so a deliberate disconnect calls the failure hook as well.
Task<void> HappyDecodedReplayClient::disconnect() {
  return onStrandSync([this] { disconnectOnStrand(); });
}

}  // namespace varn::happy
