// The loops of the cloud relay, which has no connector leg: this Mac's
// presence connection, whose acknowledgements drive the engine state, and the
// terminal channel serving devices' pane requests. Both reconnect with the
// same capped, jittered backoff; each attempt signs a new token.

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cmath>

#include "connector/engine/components/engine_pairing.h"
#include "connector/engine/components/https_relay_operations.h"
#include "connector/engine/contracts/device_streams.h"
#include "connector/engine/contracts/relay_client.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_lifecycle.h"
#include "connector/engine/engine_state.h"
#include "support/error.h"

namespace varn::connector {

using observability::LogLevel;

namespace {

// The delay base doubles from 1 s after short attempts up to this cap.
constexpr int maximumDelaySeconds = 15;
constexpr int maximumJitterMilliseconds = 250;
constexpr support::Duration presenceLongLived = std::chrono::seconds(12);
constexpr support::Duration terminalLongLived = std::chrono::seconds(15);

bool cancelledNow(const std::exception_ptr& error) { return error && support::isCancellation(error); }

// The wait after an attempt that started at `started`: t seconds after a
// short attempt, 1 s after a long-lived one, plus 0 to 250 whole ms drawn
// uniformly. False when the task was cancelled (the sleep cut short or after
// it); `t` then stays as it was.
support::Task<bool> backoffStep(EngineCore& core, support::Instant started, support::Duration longLived, int& t) {
  support::Clock& clock = core.clock();
  const bool shortLived = clock.monotonicNow() - started < longLived;
  const int jitter = std::min(maximumJitterMilliseconds,
                              static_cast<int>(std::floor(core.random() * (maximumJitterMilliseconds + 1))));
  const support::Duration delay =
      std::chrono::seconds(shortLived ? t : 1) + std::chrono::milliseconds(jitter);
  const support::Instant deadline = support::addSaturating(clock.monotonicNow(), delay);
  bool interrupted = false;
  try {
    co_await clock.sleepUntil(deadline);
  } catch (const std::exception& e) {
    if (!support::isCancellation(e)) throw;
    interrupted = true;
  }
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  if (interrupted || cancelled) co_return false;
  t = shortLived ? std::min(2 * t, maximumDelaySeconds) : 2;
  co_return true;
}

}  // namespace

void EngineLifecycle::startCloudTasks(const std::shared_ptr<CloudRelayTransporting>& cloud) {
  auto self = core_.shared_from_this();
  const std::shared_ptr<RelayClientMaking>& clients = core_.relayClients();
  const std::string origin = cloud->baseURL();
  const std::string connectorID = cloud->connectorID();
  // A client that cannot be built for the origin leaves only its own task
  // out, and says so in the log.
  const auto channel = [&](RelayOperationPurpose purpose) -> std::shared_ptr<RelayOperationChannel> {
    if (!clients) return nullptr;
    try {
      return clients->operationChannel(origin, connectorID, purpose, std::nullopt);
    } catch (const std::exception&) {
      core_.logCaught("EngineLifecycle.operationChannel", std::current_exception());
      return nullptr;
    }
  };
  if (auto operations = channel(RelayOperationPurpose::operation); operations && httpsOperations_) {
    core_.spawn("httpMailboxes",
                [self, operations, cloud] { return self->lifecycle().runHTTPMailboxes(operations, cloud); });
  }
  if (auto pairing = channel(RelayOperationPurpose::pairing)) {
    core_.spawn("resumablePairing", [self, pairing, cloud] { return self->pairing().runResumablePairing(pairing, cloud); });
  }
  core_.spawn("cloudRevocations", [self, cloud] { return self->pairing().runCloudRevocations(cloud); });
  if (!clients) return;
  std::shared_ptr<RelayPresence> presence;
  try {
    presence = clients->presence(origin);
  } catch (const std::exception&) {
    core_.logCaught("EngineLifecycle.presence", std::current_exception());
  }
  if (presence) {
    core_.spawn("hostPresence", [self, presence, cloud] { return self->lifecycle().runHostPresence(presence, cloud); });
  }
  std::shared_ptr<RelayTerminalChannel> terminal;
  try {
    terminal = clients->terminalChannel(origin, cloud->connectorID());
  } catch (const std::exception&) {
    core_.logCaught("EngineLifecycle.terminalChannel", std::current_exception());
  }
  if (terminal && terminalSessions_) {
    core_.spawn("terminal", [self, terminal, cloud] { return self->lifecycle().runTerminal(terminal, cloud); });
  }
}

support::Task<void> EngineLifecycle::runHTTPMailboxes(std::shared_ptr<RelayOperationChannel> channel,
                                                      std::shared_ptr<CloudRelayTransporting> cloud) {
  auto self = core_.shared_from_this();
  // The tasks hold the engine, and with it this lifecycle and its operations.
  HTTPSRelayOperations* operations = httpsOperations_.get();
  support::TaskHandle<HTTPConsumerRegistration> registration = support::spawn(
      core_.executor(), [self, operations, channel, cloud]() -> support::Task<HTTPConsumerRegistration> {
        return operations->registerHTTPConsumer(channel, cloud, false);
      });
  // The work runs as a task of its own, so that this task's cancellation
  // reaches the registration at once, not only once the work has wound down.
  support::TaskHandle<void> work =
      support::spawn(core_.executor(), [self, operations, channel, cloud, registration]() -> support::Task<void> {
        return operations->runMailboxes(channel, cloud, registration);
      });
  std::exception_ptr failure;
  try {
    co_await work.value();
  } catch (...) {
    failure = std::current_exception();
  }
  // However the work ended, the registration ends with it; when this task
  // was cancelled, it ends now.
  registration.cancel();
  if (!work.isDone()) {
    // Cancelled while the work runs: pass the cancellation on and wait for
    // the work to end (stop bounds that wait).
    work.cancel();
    co_await boost::asio::this_coro::reset_cancellation_state();
    std::exception_ptr ignored;
    try {
      co_await work.value();
    } catch (...) {
      ignored = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

support::Task<void> EngineLifecycle::runHostPresence(std::shared_ptr<RelayPresence> presence,
                                                     std::shared_ptr<CloudRelayTransporting> cloud) {
  auto self = core_.shared_from_this();
  std::weak_ptr<EngineCore> weak = self;
  int t = 1;
  for (;;) {
    const bool stopping = support::isCancelled(co_await support::cancellationState);
    if (stopping) break;
    const support::Instant started = core_.clock().monotonicNow();
    std::exception_ptr failure;
    try {
      std::string token = cloud->signToken();
      std::string connectorID = cloud->connectorID();
      std::function<void()> acknowledged = [weak] {
        if (auto engine = weak.lock()) engine->withState([](EngineBox& box) { box.state = EngineState::connected; });
      };
      co_await presence->heartbeat(std::move(connectorID), std::move(token), std::move(acknowledged));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      const bool cancelled = support::isCancelled(co_await support::cancellationState);
      if (cancelledNow(failure) || cancelled) break;
      core_.withState([](EngineBox& box) { box.state = EngineState::idle; });
      // Without the error's text: it may carry the relay's answer to the token.
      core_.log(LogLevel::info, "relay.data", "Relay presence reconnecting", "presenceReconnecting");
    }
    const bool again = co_await backoffStep(core_, started, presenceLongLived, t);
    if (!again) break;
  }
  presence->close();
}

support::Task<void> EngineLifecycle::runTerminal(std::shared_ptr<RelayTerminalChannel> channel,
                                                 std::shared_ptr<CloudRelayTransporting> cloud) {
  auto self = core_.shared_from_this();
  int t = 1;
  for (;;) {
    const bool stopping = support::isCancelled(co_await support::cancellationState);
    if (stopping) co_return;
    const support::Instant started = core_.clock().monotonicNow();
    std::exception_ptr failure;
    try {
      std::string token = cloud->signToken();
      std::shared_ptr<RelayTerminalSocket> socket = co_await channel->openKiv(std::move(token));
      std::shared_ptr<ConnectorTerminalSessions> sessions = terminalSessions_(core_, std::move(socket));
      co_await sessions->run();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      const bool cancelled = support::isCancelled(co_await support::cancellationState);
      if (cancelledNow(failure) || cancelled) co_return;
      core_.log(LogLevel::info, "relay.data", "Relay terminal reconnecting", "terminalReconnecting");
    }
    const bool again = co_await backoffStep(core_, started, terminalLongLived, t);
    if (!again) co_return;
  }
}

}  // namespace varn::connector
