// The supervisor, the consumer registrations and the read side: the read
// layout, the groups with their publisher targets and the lanes with theirs.

#include "connector/mailbox/mailbox_supervisor.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "connector/engine/contracts/relay_transport.h"
#include "connector/engine/relay_service_clients.h"
#include "connector/mailbox/mailbox_retry_pace.h"
#include "connector/mailbox/mailbox_supervisor_detail.h"
#include "connector/mailbox/read_mailbox.h"
#include "connector/mailbox/supervisor_engine.h"
#include "relay/relay_read_channel.h"
#include "relay/relay_read_failure.h"
#include "relay/relay_task_group.h"
#include "relay/relay_transport_error.h"
#include "support/error.h"

namespace varn::connector {

using observability::LogLevel;
using observability::public_;
using relay::RelayReadLane;
using support::Task;

namespace mailbox_detail {

// Gives a status only when the relay really answered with one. For a transport failure the result
// is empty, and an empty optional compares unequal to 409 or 404, so callers can test for those
// codes directly.
std::optional<std::int64_t> relayStatusOf(const std::exception_ptr& error) {
  const std::optional<relay::RelayError> relayError = relay::relayErrorOf(error);
  if (!relayError || relayError->kind() != relay::RelayTransportError::responseStatus) return std::nullopt;
  return relayError->status();
}

// Returns normally both at the deadline and on cancellation, so a caller cannot tell which it was
// and must look at the cancellation state before it goes on. The retry loops here do that at the
// top of each pass.
Task<void> sleepOutInterrupted(support::Clock& clock, support::Instant deadline) {
  try {
    co_await clock.sleepUntil(deadline);
  } catch (const std::exception& e) {
    // An interrupted sleep only ends the wait; the caller looks for the
    // cancellation next.
    if (!support::isCancellation(e)) throw;
  }
}

// Returns only after a wait for the children has completed. If this task is cancelled during the
// wait, the next pass sees the cancellation, passes it to the children and waits again, because
// they still use the supervisor and must not be left running. Callers switch off throwing on
// cancellation first, so that they get as far as this call.
Task<void> joinChildren(relay::RelayDiscardingTaskGroup& group) {
  for (;;) {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled) group.cancelAll();
    bool interrupted = false;
    try {
      co_await group.waitForAll();
    } catch (...) {
      interrupted = true;  // this task was cancelled while it waited: its children go too
    }
    if (!interrupted) co_return;
  }
}

}  // namespace mailbox_detail

namespace {

constexpr std::string_view supervisorCategory = "relay.data";

// The relay client's channel inside the engine's, sharing its lifetime.
HTTPSMailboxSupervisor::MailboxChannel mailboxOf(const std::shared_ptr<RelayOperationChannel>& channel) {
  // The cast gives null for a null channel as well as for another kind of channel; callers take
  // the null result as nothing to run.
  const auto* service = dynamic_cast<const RelayServiceOperationChannel*>(channel.get());
  if (!service) return nullptr;
  // The aliasing constructor of shared_ptr: the pointer leads to the inner channel while the
  // reference count is that of the outer one, which therefore stays alive as long as any mailbox
  // uses it.
  return HTTPSMailboxSupervisor::MailboxChannel(channel, &service->channel());
}

// Turns the handle's result into a plain value: if the wait throws, the caller sees stopped and
// starts nothing on the strength of that registration.
Task<HTTPConsumerRegistration> outcomeOf(support::TaskHandle<HTTPConsumerRegistration> registration) {
  try {
    co_return co_await registration.value();
  } catch (...) {
    // Only a cancellation ends a registration without an outcome.
  }
  co_return HTTPConsumerRegistration::stopped;
}

// Must name the same lanes as timelineLanes in runHTTPReadMailboxes. A lane listed only there
// would be started twice, and one listed only here would not be started in the registered modes.
bool inTimelineGroup(RelayReadLane lane) {
  return lane == RelayReadLane::catalog || lane == RelayReadLane::history || lane == RelayReadLane::live ||
         lane == RelayReadLane::transcript;
}

}  // namespace

HTTPSMailboxSupervisor::HTTPSMailboxSupervisor(std::shared_ptr<SupervisorEngine> engine,
                                               std::shared_ptr<HTTPOperationAdmitting> admission)
    : engine_(std::move(engine)), admission_(std::move(admission)) {}

HTTPSMailboxSupervisor::~HTTPSMailboxSupervisor() = default;

Task<HTTPConsumerRegistration> HTTPSMailboxSupervisor::registerHTTPConsumer(
    std::shared_ptr<RelayOperationChannel> channel, std::shared_ptr<CloudRelayTransporting> cloud, bool readScope) {
  MailboxChannel mailbox = mailboxOf(channel);
  // Without a relay client channel there is nothing to register with, which is reported like a
  // registration that was stopped.
  if (!mailbox) co_return HTTPConsumerRegistration::stopped;
  co_return co_await registerConsumer(std::move(mailbox), std::move(cloud), readScope);
}

Task<void> HTTPSMailboxSupervisor::runMailboxes(std::shared_ptr<RelayOperationChannel> channel,
                                                std::shared_ptr<CloudRelayTransporting> cloud,
                                                support::TaskHandle<HTTPConsumerRegistration> registration) {
  // Cancellation is looked for at each step, so that the read side, a task
  // of its own, is always cancelled with this one and waited for.
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  MailboxChannel mailbox = mailboxOf(channel);
  if (!mailbox) co_return;
  relay::RelayDiscardingTaskGroup readSide(co_await boost::asio::this_coro::executor);
  // Started before the write registration is awaited, so reads need not wait for it unless they
  // fall back on its outcome. The closure copies the shared pointers and the handle, as the child
  // runs beside this coroutine.
  readSide.spawn([this, mailbox, cloud, registration] { return runHTTPReadMailboxes(mailbox, cloud, registration); });
  const HTTPConsumerRegistration write = co_await outcomeOf(registration);
  const bool cancelledEarly = support::isCancelled(co_await support::cancellationState);
  // Operations run only after a write registration that succeeded in one of its two forms.
  // Otherwise this step is skipped, but the read side is still waited for below.
  if (!cancelledEarly &&
      (write == HTTPConsumerRegistration::legacyTargets || write == HTTPConsumerRegistration::legacyBatch)) {
    co_await runHTTPOperations(mailbox, cloud);
  }
  co_await mailbox_detail::joinChildren(readSide);
}

// Tries until it has an outcome: success, 409, a missing read endpoint or cancellation; any other
// failure is retried without limit. A read registration that succeeds gives readScope whatever the
// relay confirmed; a write one gives legacyTargets when confirmed and legacyBatch when not.
Task<HTTPConsumerRegistration> HTTPSMailboxSupervisor::registerConsumer(MailboxChannel channel,
                                                                        std::shared_ptr<CloudRelayTransporting> cloud,
                                                                        bool readScope) {
  EngineLogging& log = engine_->logging();
  const std::string scope = readScope ? "read" : "write";
  // Lives outside the loop so that it survives a failed attempt. If preparing succeeds and
  // activating then fails, the next pass skips the preparation and activates the same value with a
  // newly signed token.
  std::optional<relay::RelayOperationChannel::ConsumerActivation> activation;
  MailboxRetryPace pace(maximumRetryWait, warningInterval);
  for (;;) {
    const bool stopping = support::isCancelled(co_await support::cancellationState);
    if (stopping) co_return HTTPConsumerRegistration::stopped;
    std::exception_ptr failure;
    try {
      // Signed anew on each pass and inside the try, so a failure to sign is paced and retried
      // like a failed request.
      std::string token = cloud->signToken();
      if (!activation) {
        const support::Uuid consumer = engine_->httpConsumer();
        activation = co_await channel->prepareConsumer(consumer, token, readScope);
      }
      // A retry activates what was prepared, unchanged.
      const relay::RelayOperationChannel::ConsumerActivation prepared = *activation;
      const bool confirmed = co_await channel->activateConsumer(prepared, std::move(token), true, readScope);
      if (readScope) co_return HTTPConsumerRegistration::readScope;
      co_return confirmed ? HTTPConsumerRegistration::legacyTargets : HTTPConsumerRegistration::legacyBatch;
    } catch (...) {
      failure = std::current_exception();
    }
    const std::optional<std::int64_t> status = mailbox_detail::relayStatusOf(failure);
    // A 409 means another registration has taken over. Retrying would contest it, so this one
    // gives up for good.
    if (status == 409) {
      log.log(LogLevel::warning, supervisorCategory, "Relay HTTPS consumer registration superseded",
              std::string("mailboxConsumerSuperseded"), {{"scope", public_(scope)}});
      co_return HTTPConsumerRegistration::stopped;
    }
    // A 404 counts as a relay without read registration only while nothing has been prepared. Once
    // a preparation has succeeded the endpoint evidently exists, and a later 404 is retried like
    // other failures.
    if (status == 404 && readScope && !activation) {
      log.log(LogLevel::info, supervisorCategory, "Relay does not expose independent read registration",
              std::string("readConsumerLegacyFallback"));
      co_return HTTPConsumerRegistration::unavailable;
    }
    // Both are checked because a cancellation may show in the task's state or as the exception
    // itself; either way it must not be paced and logged as a relay failure.
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled || support::isCancellation(failure)) co_return HTTPConsumerRegistration::stopped;
    const support::Instant now = log.clock().monotonicNow();
    // Waits run 1 s, 2 s, 4 s and so on up to maximumRetryWait. The first failure warns at once;
    // later ones inside warningInterval are only counted. If three stay silent, the next warning
    // carries unreportedFailures 3.
    const MailboxRetryPace::Step step = pace.failed(now);
    if (step.warn) {
      // Without the error: it may carry the relay's answer to the token.
      observability::LogFields fields{{"scope", public_(scope)},
                                      {"retryDelayMs", public_(std::to_string(mailbox_detail::wholeMillisecondsOf(step.wait)))}};
      if (step.unreported > 0) fields.emplace("unreportedFailures", public_(std::to_string(step.unreported)));
      log.log(LogLevel::warning, supervisorCategory, "Relay HTTPS consumer registration failed",
              std::string("mailboxConsumerRegistrationFailed"), std::move(fields));
    }
    // The deadline is counted from the moment of the failure. A cancelled sleep returns quietly,
    // and the check at the top of the loop then ends the registration.
    co_await mailbox_detail::sleepOutInterrupted(log.clock(), support::addSaturating(now, step.wait));
  }
}

Task<void> HTTPSMailboxSupervisor::runHTTPReadMailboxes(
    MailboxChannel channel, std::shared_ptr<CloudRelayTransporting> cloud,
    support::TaskHandle<HTTPConsumerRegistration> writeRegistration) {
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  HTTPConsumerRegistration outcome = co_await registerConsumer(channel, cloud, true);
  // With no read registration of its own, the read side adopts the outcome of the write
  // registration, and may wait here until that one is settled. The lanes then run in whichever
  // legacy form the write side obtained.
  if (outcome == HTTPConsumerRegistration::unavailable) outcome = co_await outcomeOf(writeRegistration);
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  if (cancelled) co_return;
  // Each group or lane is a separate child, so one that is refused its target ends alone while the
  // others go on. For the outcome stopped no child is added and the join below has nothing to wait
  // for.
  relay::RelayDiscardingTaskGroup units(co_await boost::asio::this_coro::executor);
  if (outcome == HTTPConsumerRegistration::readScope || outcome == HTTPConsumerRegistration::legacyTargets) {
    // False after the fallback, so that the targets are activated under the same scope as the
    // registration they rest on.
    const bool readScope = outcome == HTTPConsumerRegistration::readScope;
    const std::vector<RelayReadLane> timelineLanes{RelayReadLane::catalog, RelayReadLane::history,
                                                   RelayReadLane::live, RelayReadLane::transcript};
    // The home lane has a publisher target of its own, apart from the timeline group, so it is
    // left out of the loop below together with the timeline lanes.
    const std::vector<RelayReadLane> homeLanes{RelayReadLane::home};
    const ConsumerTarget timeline = ConsumerTarget::timeline();
    const ConsumerTarget homeTimeline = ConsumerTarget::homeTimeline();
    units.spawn([this, timelineLanes, timeline, channel, cloud, readScope] {
      return runRegisteredReadGroup(timelineLanes, timeline, channel, cloud, readScope);
    });
    units.spawn([this, homeLanes, homeTimeline, channel, cloud, readScope] {
      return runRegisteredReadGroup(homeLanes, homeTimeline, channel, cloud, readScope);
    });
    for (const RelayReadLane lane : relay::allReadLanes) {
      if (inTimelineGroup(lane) || lane == RelayReadLane::home) continue;
      units.spawn([this, lane, channel, cloud, readScope] { return runLaneReads(lane, channel, cloud, readScope); });
    }
  } else if (outcome == HTTPConsumerRegistration::legacyBatch) {
    // In this form no targets are registered, so there are no groups: each lane starts directly,
    // and the null channel tells runLaneReads to skip its target.
    for (const RelayReadLane lane : relay::allReadLanes) {
      units.spawn([this, lane, cloud] {
        const MailboxChannel noTarget;
        return runLaneReads(lane, noTarget, cloud, false);
      });
    }
  }
  co_await mailbox_detail::joinChildren(units);
}

// The publisher target comes first and the lanes start only once it is accepted, so no lane of the
// group reads without it. If it is refused or the task is cancelled, the whole group stays off.
Task<void> HTTPSMailboxSupervisor::runRegisteredReadGroup(std::vector<RelayReadLane> lanes, ConsumerTarget publisher,
                                                          MailboxChannel channel,
                                                          std::shared_ptr<CloudRelayTransporting> cloud,
                                                          bool readScope) {
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  const bool registered = co_await registerConsumerTarget(publisher, channel, cloud, readScope);
  if (!registered) co_return;
  relay::RelayDiscardingTaskGroup group(co_await boost::asio::this_coro::executor);
  for (const RelayReadLane lane : lanes) {
    group.spawn([this, lane, channel, cloud, readScope] { return runLaneReads(lane, channel, cloud, readScope); });
  }
  co_await mailbox_detail::joinChildren(group);
}

// Registers the lane's own target, even for a lane whose group already has a publisher target, and
// only then builds the read channel and hands it to the engine. The coroutine lasts as long as the
// engine's reads do, which keeps the parent group waiting on it.
Task<void> HTTPSMailboxSupervisor::runLaneReads(RelayReadLane lane, MailboxChannel target,
                                                std::shared_ptr<CloudRelayTransporting> cloud, bool readScope) {
  if (target) {
    const ConsumerTarget laneTarget = ConsumerTarget::read(lane);
    const bool registered = co_await registerConsumerTarget(laneTarget, target, cloud, readScope);
    if (!registered) co_return;
  }
  std::shared_ptr<const relay::RelayReadChannel> channel;
  try {
    channel = std::make_shared<const relay::RelayReadChannel>(engine_->relaySessions(), cloud->baseURL(),
                                                              cloud->connectorID(), lane);
  } catch (const std::exception&) {
    // A lane whose channel cannot be built stays off, silently: the
    // operation channel was built from the same origin and id.
    co_return;
  }
  HTTPReadCloud reads{std::move(channel), std::move(cloud)};
  co_await engine_->runHTTPReads(std::move(reads));
}

// True once the relay has accepted the target, false when the caller must not start its lanes.
// Apart from 409 and cancellation, each failure is retried with no limit on attempts.
Task<bool> HTTPSMailboxSupervisor::registerConsumerTarget(ConsumerTarget target, MailboxChannel channel,
                                                          std::shared_ptr<CloudRelayTransporting> cloud,
                                                          bool readScope) {
  EngineLogging& log = engine_->logging();
  const std::string name = target.name();
  support::Duration delay = std::chrono::seconds(1);
  for (;;) {
    const bool stopping = support::isCancelled(co_await support::cancellationState);
    if (stopping) co_return false;
    std::exception_ptr failure;
    try {
      std::string token = cloud->signToken();
      const support::Uuid consumer = engine_->httpConsumer();
      co_await channel->activateTarget(target, consumer, std::move(token), readScope);
      log.log(LogLevel::info, supervisorCategory, "Relay consumer target registered",
              std::string("consumerTargetReady"), {{"target", public_(name)}});
      co_return true;
    } catch (...) {
      failure = std::current_exception();
    }
    // Another consumer holds the target; the caller gets false without a log entry or a further
    // attempt.
    if (mailbox_detail::relayStatusOf(failure) == 409) co_return false;
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled || support::isCancellation(failure)) co_return false;
    using Diagnostic = relay::RelayReadFailureDiagnostic;
    // The log gets a code and a status drawn from the failure, not its text. Where there was no
    // HTTP answer, the status field reads "transport".
    const Diagnostic diagnostic(failure, Diagnostic::Reporter::kiv, std::nullopt, false);
    log.log(LogLevel::warning, supervisorCategory, "Relay consumer target registration will retry",
            std::string("consumerTargetRetry"),
            {{"target", public_(name)},
             {"failureCode", public_(std::string(support::rawValue(diagnostic.code)))},
             {"status", public_(diagnostic.httpStatus ? std::to_string(*diagnostic.httpStatus) : "transport")}});
    // Multiplying by the maximum plus one before rounding down lets the maximum itself come up. A
    // random value of exactly 1.0 would land one above it, which the outer minimum cuts back.
    const int jitter = std::min(maximumTargetJitterMilliseconds,
                                static_cast<int>(std::floor(engine_->random() * (maximumTargetJitterMilliseconds + 1))));
    // The jitter spreads out targets that failed at the same moment. It is added after the cap, so
    // a wait can exceed maximumTargetWait by up to the largest jitter.
    const support::Instant deadline =
        support::addSaturating(log.clock().monotonicNow(), delay + std::chrono::milliseconds(jitter));
    co_await mailbox_detail::sleepOutInterrupted(log.clock(), deadline);
    // Doubles for the next failure only: the base waits are 1 s, 2 s, 4 s and on to the cap, and
    // each call starts again from 1 s.
    delay = std::min<support::Duration>(2 * delay, maximumTargetWait);
  }
}

}  // namespace varn::connector
