// The Paseo bridge's link layer: opening the WebSocket, the hello exchange,
// keep-alive pings, noticing a lost link, reconnecting with growing delays,
// and tearing everything down. The connection epoch grows with every retired
// generation and every new link, so that late results of an older link are
// recognised and dropped.

#include <boost/asio/this_coro.hpp>

#include "bridges/paseo/bridge/paseo_bridge.h"
#include "bridges/paseo/bridge/paseo_link.h"
#include "bridges/paseo/wire/paseo_errors.h"

namespace varn::paseo {

using domain::ConnectionState;
using support::Task;

// Runs one link at a time: an attempt opens the socket, sends the hello and sleeps until the hello
// slot is settled by success, error or timeout. Incoming text goes to the ingress stream stamped
// with its link's epoch, and a failure of the current link sets the state to offline and starts a
// single supervisor that repeats the attempt. Shared fields are guarded by mutex_: values are
// moved out under it, then finished or closed after its release. Functions ending in Locked expect
// the caller to hold it.
std::optional<support::Url> PaseoBridge::webSocketURL() const {
  const auto* direct = hostDescriptor_.payload.as<domain::pairing::DirectWebSocket>();
  if (!direct) return std::nullopt;
  return support::Url::parse(direct->url);
}

// A failed attempt raises to the caller and also leaves a supervisor retrying in the background.
// Cancellation starts none, and a bad URL raises before the attempt, where retrying could not
// help.
Task<void> PaseoBridge::connect() {
  if (isReplay()) {
    setState(ConnectionState::online);
    co_return;
  }
  const std::optional<support::Url> url = webSocketURL();
  if (!url) support::raise(PaseoBridgeError::invalidURL, "missing WebSocket endpoint");
  if (url->scheme != "ws" && url->scheme != "wss") support::raise(PaseoBridgeError::invalidURL, url->text);
  std::exception_ptr failure;
  try {
    co_await performConnectAttempt(*url);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (!support::isCancellation(failure)) {
      std::lock_guard lock(mutex_);
      superviseConnectionLocked();
    }
    std::rethrow_exception(failure);
  }
}

Task<void> PaseoBridge::performConnectAttempt(support::Url url) {
  retireCreationGeneration();
  setState(ConnectionState::connecting);

  std::shared_ptr<PaseoLink> replaced;
  {
    std::lock_guard lock(mutex_);
    // The second step of the epoch, after the one in retireCreationGeneration. Starting from 4, it
    // becomes 5 there and 6 here; the new callbacks carry 6, so text still arriving under 4 is
    // dropped.
    const std::int64_t epoch = ++connectionEpoch_;
    PaseoLink::Callbacks callbacks;
    // The callbacks hold the bridge weakly because the bridge owns the link that they are handed
    // to; a strong reference could keep both alive.
    callbacks.onText = [weak = weak(), epoch](std::string text) {
      if (auto self = weak.lock()) self->handleText(std::move(text), epoch);
    };
    callbacks.onFailure = [weak = weak(), epoch](PaseoLinkFailure failure, std::string detail) {
      auto self = weak.lock();
      if (!self) return;
      // Settle the hello first, so that a waiting connect reports this cause instead of a timeout.
      if (failure == PaseoLinkFailure::untrustedListener) {
        self->failHelloIfPending(paseoFailure(PaseoBridgeError::untrustedListener, detail));
      }
      self->handleFailure(epoch);
    };
    replaced = std::move(session_);
    session_ = PaseoLink::open(executor_, url, kMaxInboundMessageBytes, listenerOwnership_, std::move(callbacks));
  }
  if (replaced) replaced->close(1000);
  startIngressIfNeeded();

  if (auto hello = prepareRawSend(client_message::Hello{PaseoHello(clientId_, std::string(wireAppVersion))}, std::nullopt)) {
    hello->link->send(std::move(hello->text));
  }
  {
    std::lock_guard lock(mutex_);
    // Sleeps before the first ping and holds the bridge only weakly meanwhile, so the timer
    // neither keeps the bridge alive between pings nor outlives it by more than one interval.
    pingTimer_ = support::ScopedTask<void>(support::spawn(executor_, [weak = weak(), clock = clock_]() -> Task<void> {
      for (;;) {
        co_await clock->sleep(pingInterval);
        auto self = weak.lock();
        if (!self) co_return;
        if (auto ping = self->prepareRawSend(client_message::Ping{}, std::nullopt)) ping->link->send(std::move(ping->text));
      }
    }));
  }

  // A one-slot stream serves as a one-time result: a null exception_ptr means success, a set one
  // carries the error, and an end without a value means that the wait was cancelled or abandoned.
  auto [waiting, continuation] = support::makeAsyncStream<std::exception_ptr>(support::StreamBuffering::oldest(1));
  std::uint64_t helloID = 0;
  {
    std::lock_guard lock(mutex_);
    helloID = ++nextHelloID_;
  }
  continuation.setOnTermination([weak = weak(), helloID](support::StreamTermination why) {
    if (why != support::StreamTermination::cancelled) return;
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mutex_);
      // The ID keeps a cancelled attempt from clearing the slot of a later one.
      if (self->helloContinuation_ && self->helloContinuation_->first == helloID) self->helloContinuation_.reset();
    }
  });
  bool alreadyWaiting = false;
  {
    std::lock_guard lock(mutex_);
    if (helloContinuation_) {
      alreadyWaiting = true;
    } else {
      helloContinuation_.emplace(helloID, std::move(continuation));
    }
  }
  if (alreadyWaiting) support::raise(PaseoBridgeError::notConnected, "another connect attempt waits for the hello");
  startTimer(helloTimeout, [](PaseoBridge& self) { self.failHelloIfPending(paseoFailure(PaseoBridgeError::helloTimeout)); });
  const std::optional<std::exception_ptr> outcome = co_await waiting.next();
  if (!outcome) {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled) support::throwCancellation();
    support::raise(PaseoBridgeError::notConnected);
  }
  // Success arrives as an engaged optional holding a null pointer, so the check for a value above
  // passes and nothing is thrown here.
  if (*outcome) std::rethrow_exception(*outcome);
}

void PaseoBridge::failHelloIfPending(std::exception_ptr error) {
  std::optional<std::pair<std::uint64_t, support::StreamContinuation<std::exception_ptr>>> hello;
  {
    std::lock_guard lock(mutex_);
    hello = std::move(helloContinuation_);
    // Moving from an optional leaves it engaged, so the reset is what empties the slot. Whoever
    // comes first, be it success, timeout or link error, takes the continuation, and later calls
    // find nothing to settle.
    helloContinuation_.reset();
  }
  if (!hello) return;
  hello->second.yield(std::move(error));
  hello->second.finish();
}

void PaseoBridge::failHelloIfPendingAsSuccess() { failHelloIfPending(nullptr); }

void PaseoBridge::handleText(std::string text, std::int64_t epoch) {
  {
    std::lock_guard lock(mutex_);
    if (connectionEpoch_ != epoch) return;
  }
  std::optional<PaseoWireReference> wire = tapInbound(text);
  std::optional<PaseoInboundFrames::Continuation> frames;
  {
    std::lock_guard lock(mutex_);
    frames = frames_.continuation();
  }
  if (!frames) return;
  // The frame keeps its epoch because it waits in the stream and may be read after the link has
  // been replaced. A frame the stream drops is only counted.
  const auto result = frames->yield(InboundFrame{std::move(text), std::move(wire), std::nullopt, epoch});
  if (std::holds_alternative<support::YieldDropped<InboundFrame>>(result)) {
    std::lock_guard lock(mutex_);
    frames_.countDropped();
  }
}

void PaseoBridge::handleFailure(std::int64_t epoch) {
  {
    std::lock_guard lock(mutex_);
    // Also absorbs repeated reports: the first one raises the epoch below, so a second failure
    // from the same link no longer matches.
    if (connectionEpoch_ != epoch) return;
  }
  retireCreationGeneration();
  // Must come before the supervisor is started, which refuses to run while the state is online.
  setState(ConnectionState::offline);
  {
    std::lock_guard lock(mutex_);
    resyncOnNextOnline_ = true;
  }
  emit(domain::sync_event::ResyncRequired{});
  std::lock_guard lock(mutex_);
  superviseConnectionLocked();
}

void PaseoBridge::retireCreationGeneration() {
  std::map<std::string, PendingPayload> payloads;
  {
    std::lock_guard lock(mutex_);
    // Emptying the table and raising the epoch happen under one lock, so no other holder of mutex_
    // sees the old epoch with its waiters already gone. The waiters are woken after the release,
    // each with notConnected.
    payloads = payloads_.takeAll(true);
    ++connectionEpoch_;
  }
  creationLifecycle_->negotiate(false);
  const auto lost = paseoFailure(PaseoBridgeError::notConnected);
  for (auto& [id, pending] : payloads) {
    pending.continuation.yield(PayloadReply{nullptr, lost});
    pending.continuation.finish();
  }
}

void PaseoBridge::superviseConnectionLocked() {
  // Allows one supervisor at a time; a further failure while one is registered changes nothing.
  if (supervisionTask_ || currentState_.get() == ConnectionState::online) return;
  const std::optional<support::Url> url = webSocketURL();
  if (!url) return;
  const std::uint64_t id = ++nextSupervisionID_;
  // The task may begin before its handle is stored below. Its first check needs mutex_, which the
  // caller still holds, so it cannot look for its ID too early.
  auto task = support::spawn(executor_, [weak = weak(), id, url = *url, clock = clock_,
                                         budget = budget_]() -> Task<void> {
    const auto stillSupervising = [&](bool cancelled) {
      auto self = weak.lock();
      if (!self) return false;
      std::lock_guard lock(self->mutex_);
      return self->shouldSuperviseConnectionLocked(id, cancelled);
    };
    if (!stillSupervising(false)) co_return;
    for (std::int64_t attempt = 1;; ++attempt) {
      const auto delay = std::chrono::duration_cast<support::Duration>(
          std::chrono::duration<double>(budget.reconnectDelay(attempt)));
      co_await clock->sleep(delay);
      if (!stillSupervising(false)) co_return;
      // The strong reference lasts for the attempt only, not for the delay. Failures other than
      // cancellation are swallowed, and the loop goes on with the delay for the next attempt
      // number.
      if (auto self = weak.lock()) {
        std::exception_ptr failure;
        try {
          co_await self->performConnectAttempt(url);
        } catch (...) {
          failure = std::current_exception();
        }
        if (failure && support::isCancellation(failure)) std::rethrow_exception(failure);
      }
      const bool cancelled = support::isCancelled(co_await support::cancellationState);
      if (!stillSupervising(cancelled)) co_return;
    }
  });
  supervisionTask_.emplace(id, std::move(task));
}

bool PaseoBridge::shouldSuperviseConnectionLocked(std::uint64_t id, bool cancelled) {
  // A different ID means that this supervisor was removed or replaced, so it stops without
  // touching the slot. Otherwise, stopping clears the slot, which lets a later failure start a new
  // supervisor.
  if (!supervisionTask_ || supervisionTask_->first != id) return false;
  if (cancelled || currentState_.get() == ConnectionState::online) {
    supervisionTask_.reset();
    return false;
  }
  return true;
}

Task<void> PaseoBridge::disconnect() {
  // Raises the epoch first, so that text and failures from the closing link no longer pass the
  // epoch checks.
  retireCreationGeneration();
  std::optional<std::pair<std::uint64_t, support::TaskHandle<void>>> supervision;
  PaseoSubscribers::Taken subscribers;
  std::map<std::string, PendingPayload> payloads;
  std::shared_ptr<PaseoLink> session;
  support::ScopedTask<void> pingTimer;
  std::optional<support::StreamContinuation<InboundFrame>> frames;
  support::TaskHandle<void> ingress;
  {
    std::lock_guard lock(mutex_);
    supervision = std::move(supervisionTask_);
    supervisionTask_.reset();
    subscribers = subscribers_.takeAll();
    // Taken a second time to catch requests registered between the retirement above and this lock;
    // left in the table, they would miss the notConnected reply.
    payloads = payloads_.takeAll(true);
    session = std::move(session_);
    pingTimer = std::move(pingTimer_);
    frames = frames_.take();
    ingress = std::move(ingressTask_);
    ingressTask_ = {};
  }
  if (supervision) supervision->second.cancel();
  creationLifecycle_->negotiate(false);
  pingTimer.cancel();
  if (session) session->close(1000);
  for (auto& [id, subscriber] : subscribers) subscriber.finish();
  const auto lost = paseoFailure(PaseoBridgeError::notConnected);
  for (auto& [id, pending] : payloads) {
    pending.continuation.yield(PayloadReply{nullptr, lost});
    pending.continuation.finish();
  }
  if (frames) frames->finish();
  ingress.cancel();
  const std::shared_ptr<PaseoSyncState> state = syncState_;
  co_await state->failAllPending(lost);
  setState(ConnectionState::offline);
}

}  // namespace varn::paseo
