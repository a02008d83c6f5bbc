// Transcript replacement subscriptions: a second WebSocket link to the daemon
// on which the bridge subscribes to timeline replacements of the agents the
// connector follows, and one verification worker per agent that fetches the
// replaced agent's fresh tail over the bridge's own link and delivers it while
// its epoch is still the newest.
//
// The replacement link carries only its hello, the subscription requests,
// their confirmations and the replacement notices. It is bounded like the
// bridge's link: inbound messages up to 1 MiB, and a backlog of unread
// messages up to `kInboundBacklog`; a longer backlog closes the link and ends
// the observation (the connector observes again). Its listener passes the
// same ownership check as the bridge's link.

#include "bridges/paseo/bridge/paseo_bridge.h"
#include "bridges/paseo/bridge/paseo_link.h"
#include "bridges/paseo/wire/paseo_errors.h"
#include "bridges/paseo/wire/paseo_wire_codec.h"
#include "observability/logger.h"
#include "support/json_library.h"
#include "support/task_group.h"
#include "support/uuid.h"

namespace varn::paseo {

using support::Task;

namespace history_replacement {

constexpr std::size_t kMaxInboundMessageBytes = 1024 * 1024;
constexpr std::size_t kInboundBacklog = 1024;
// Runs from the opening of the link, so the hello and the first confirmation share these eight
// seconds.
constexpr support::Duration kSubscriptionWatchdog = std::chrono::seconds(8);
constexpr std::uint16_t kCloseCode = 1001;
// Counts all tries for one epoch, the first included: three fetches with a pause after the first
// and the second, so at most two pauses.
constexpr int kFetchAttempts = 3;
constexpr support::Duration kRetryPause = std::chrono::seconds(1);
constexpr std::int64_t kTailLimit = 50;

// What the replacement link reports to the receive loop.
struct LinkEvent {
  enum class Kind { text, failure } kind = Kind::text;
  std::string text;
  PaseoLinkFailure failure = PaseoLinkFailure::transport;
};

struct SubscriptionRequest {
  std::vector<std::string> agentIds;
  std::string requestId;
};

// One agent's verification: the newest undelivered epoch, and the newest
// epoch seen by the receive loop.
struct Verification {
  support::StreamContinuation<std::string> notices;
  std::mutex mutex;
  // Written by the receive loop and read by the worker, hence the mutex. It can be ahead of the
  // epoch the worker is handling, and that difference is how the worker notices its work is
  // outdated.
  std::optional<std::string> latestEpoch;

  std::optional<std::string> latest() {
    std::lock_guard lock(mutex);
    return latestEpoch;
  }
};

// The state one observation shares between its receive loop, scope sender,
// watchdog and workers.
struct Observation {
  std::shared_ptr<PaseoLink> link;
  support::StreamContinuation<LinkEvent> inbound;
  std::mutex mutex;  // guards `current` and `failure`
  std::optional<SubscriptionRequest> current;
  std::optional<PaseoLinkFailure> failure;  // how the link ended, once it has

  std::optional<SubscriptionRequest> currentRequest() {
    std::lock_guard lock(mutex);
    return current;
  }

  // Lets the hello step tell a foreign listener from an ordinary broken link. At that point nobody
  // reads the inbound stream yet, so the failure event queued there has not been seen.
  bool refused() {
    std::lock_guard lock(mutex);
    return failure == PaseoLinkFailure::untrustedListener;
  }

  // Closes the link with 1001 and ends the receive loop's stream after what
  // it already holds.
  void close() {
    // Several parties call this: the scope sender, the watchdog, the text callback on overflow,
    // and the observation's own cleanup. Finishing the stream is what wakes a receive loop that is
    // waiting for the next event.
    link->close(kCloseCode);
    inbound.finish();
  }
};

std::string helloText(const std::string& clientId) {
  nlohmann::ordered_json hello;
  hello["type"] = "hello";
  hello["clientId"] = clientId;
  hello["clientType"] = "mobile";
  hello["protocolVersion"] = 1;
  hello["capabilities"] = {{"selective_agent_timeline", true}, {"timeline_replacement_invalidation", true}};
  return hello.dump();
}

std::string subscriptionText(const SubscriptionRequest& request) {
  nlohmann::ordered_json message;
  message["type"] = "agent.timeline.set_subscription.request";
  message["agentIds"] = request.agentIds;
  message["requestId"] = request.requestId;
  nlohmann::ordered_json envelope;
  envelope["type"] = "session";
  envelope["message"] = std::move(message);
  return envelope.dump();
}

// Sends `text` and waits for its write; answers the write's error.
Task<std::optional<std::string>> sendAndWait(std::shared_ptr<PaseoLink> link, std::string text) {
  // One slot is enough, since a send has a single write result. An empty return value means the
  // write succeeded; any string is the reason it did not.
  auto [done, continuation] = support::makeAsyncStream<PaseoWriteResult>(support::StreamBuffering::oldest(1));
  link->send(std::move(text), std::move(continuation));
  const std::optional<PaseoWriteResult> result = co_await done.next();
  if (!result) {
    // A stream that ends without a result can mean that this task was cancelled or that the link
    // went away. Cancellation is thrown so that callers don't mistake it for a connection error.
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled) support::throwCancellation();
    co_return std::optional<std::string>("link closed");
  }
  co_return result->error;
}

// Turns each list of agents from the connector into one subscription request, and waits for its
// write before taking the next list. It does not wait for the daemon's confirmation; that is
// matched in Receiver::confirm through the shared current request.
Task<void> sendScopes(std::shared_ptr<Observation> observation, support::AsyncStream<std::vector<std::string>> scopes) {
  std::exception_ptr failure;
  try {
    for (;;) {
      std::optional<std::vector<std::string>> agentIds = co_await scopes.next();
      const bool cancelled = support::isCancelled(co_await support::cancellationState);
      if (cancelled) support::throwCancellation();
      if (!agentIds) break;
      SubscriptionRequest request{std::move(*agentIds), support::Uuid::random().text()};
      std::string text = subscriptionText(request);
      {
        // The request becomes current before it is sent, because the confirmation may arrive
        // before the write result is handled here. Were it stored afterwards, confirm would
        // compare against the previous request id and ignore the answer.
        std::lock_guard lock(observation->mutex);
        observation->current = std::move(request);
      }
      const std::optional<std::string> error = co_await sendAndWait(observation->link, std::move(text));
      if (error) support::raise(PaseoBridgeError::notConnected, *error);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached on an error, on cancellation and also when the connector ends the scopes. In each case
  // the receive loop has to be woken, or it would go on waiting for messages with nobody left to
  // send subscriptions.
  observation->close();
  if (failure) std::rethrow_exception(failure);
}

void logVerificationFailure() {
  observability::Logger{"paseo.historyReplacement"}.error("historyReplacementVerificationFailed");
}

// Runs as one long-lived worker per agent. The outer loop takes an epoch, the inner loop tries to
// fetch its tail. Failures are logged and never thrown from the fetch or the delivery, so one
// agent's trouble does not end the worker, which goes on to the next notice.
Task<void> verify(std::shared_ptr<PaseoBridge> bridge, std::string agentId,
                  support::AsyncStream<std::string> notices, std::shared_ptr<Verification> verification,
                  std::shared_ptr<support::Clock> clock, PaseoBridge::ReplacementHandler onReplacement) {
  for (;;) {
    const std::optional<std::string> epoch = co_await notices.next();
    if (!epoch) co_return;
    for (int attempt = 1;; ++attempt) {
      const bool stoppedBefore{support::isCancelled(co_await support::cancellationState)};
      if (stoppedBefore) co_return;
      // Gives up an outdated epoch before each try. If e2 and e3 arrive while e1 is being fetched,
      // the one-slot stream holds just e3; the worker leaves e1 here or after the fetch and picks
      // up e3 next.
      if (verification->latest() != *epoch) break;
      std::optional<PaseoTimelinePage> page;
      std::exception_ptr failure;
      // Being offline uses up an attempt like a failed fetch, so the pauses give the bridge's own
      // link a short time to come back.
      if (bridge->state() != domain::ConnectionState::online) {
        failure = paseoFailure(PaseoBridgeError::notConnected);
      } else {
        try {
          std::optional<std::string> noCursor;
          std::optional<std::int64_t> limit = kTailLimit;
          std::optional<PaseoTimelineDirection> tail;
          page = co_await bridge->fetchTimeline(agentId, std::move(noCursor), limit, tail);
        } catch (...) {
          failure = std::current_exception();
        }
      }
      // Looked at before the outcome, so that a fetch broken off by cancellation is neither
      // retried nor logged as a failure.
      const bool stoppedAfterFetch{support::isCancelled(co_await support::cancellationState)};
      if (stoppedAfterFetch) co_return;
      if (page) {
        // The fetch took time, so the epoch is compared again, and the page must itself belong to
        // it. A page of another epoch is dropped without a retry; a newer notice, if there is one,
        // starts its own fetch.
        if (verification->latest() != *epoch || page->epoch != *epoch) break;
        bool delivered = true;
        try {
          co_await onReplacement(agentId, *epoch, std::move(page->messages));
        } catch (...) {
          // A failed delivery is logged once and not tried again. Only the fetch is repeated. The
          // flag carries the result out of the handler, since C++ does not allow co_await inside a
          // catch block.
          delivered = false;
        }
        const bool stoppedAfterDelivery{support::isCancelled(co_await support::cancellationState)};
        if (stoppedAfterDelivery) co_return;
        if (!delivered) logVerificationFailure();
        break;
      }
      if (attempt < kFetchAttempts) {
        co_await clock->sleep(kRetryPause);
        continue;
      }
      logVerificationFailure();
      break;
    }
  }
}

// One inbound message of the replacement link. Throws on a contradicting
// confirmation.
struct Receiver {
  std::shared_ptr<PaseoBridge> bridge;
  std::shared_ptr<Observation> observation;
  // Both references point to locals of observeHistoryReplacements that are declared before the
  // receiver and so outlive it.
  support::TaskGroup<void>& group;
  support::ScopedTask<void>& watchdog;
  std::shared_ptr<support::Clock> clock;
  PaseoBridge::SubscribedHandler onSubscribed;
  PaseoBridge::ReplacementHandler onReplacement;
  std::map<std::string, std::shared_ptr<Verification>, std::less<>> verifications;

  // Messages that cannot be decoded, lack a payload or type, or have another type are ignored. An
  // exception from here ends the whole observation.
  void receive(std::string_view text) {
    const std::optional<PaseoServerEnvelope> envelope = PaseoWireCodec::decodeEnvelope(text);
    if (!envelope || !envelope->message) return;
    const PaseoJsonObject* message = envelope->message->objectValue();
    if (!message) return;
    const PaseoJsonObject* payload = PaseoRawJSON::objectAt(*message, "payload");
    const std::string* type = PaseoRawJSON::stringAt(*message, "type");
    if (!payload || !type) return;
    if (*type == "agent.timeline.set_subscription.response") confirm(*payload);
    if (*type == "agent.timeline.replacement") notice(*payload);
  }

  void confirm(const PaseoJsonObject& payload) {
    const std::optional<SubscriptionRequest> current = observation->currentRequest();
    if (!current) return;
    const std::string* requestId = PaseoRawJSON::stringAt(payload, "requestId");
    // An answer to an earlier request is skipped. With requests r1 and r2 sent in a row, the
    // confirmation of r1 no longer matches once r2 is current, and only that of r2 counts.
    if (!requestId || *requestId != current->requestId) return;
    const PaseoRawJSON::Array* agentIds = PaseoRawJSON::arrayAt(payload, "agentIds");
    if (!agentIds) support::raise(domain::TranscriptSyncError::identityConflict, "subscription without agent ids");
    std::vector<std::string> confirmed;
    for (const PaseoRawJSON& element : *agentIds) {
      if (const std::string* id = element.stringValue()) confirmed.push_back(*id);
    }
    // The comparison includes order and duplicates: a request for [a, b] answered with [b, a] is a
    // conflict. Elements that aren't strings were left out above, so they show up here only
    // through what is missing.
    if (confirmed != current->agentIds) {
      support::raise(domain::TranscriptSyncError::identityConflict, "subscription confirms other agents");
    }
    // The first matching confirmation stops the watchdog for good; later subscription changes run
    // without a time limit.
    watchdog.cancel();
    if (onSubscribed) onSubscribed(static_cast<std::int64_t>(current->agentIds.size()));
  }

  void notice(const PaseoJsonObject& payload) {
    const std::string* agentId = PaseoRawJSON::stringAt(payload, "agentId");
    if (!agentId) return;
    const std::optional<SubscriptionRequest> current = observation->currentRequest();
    // A notice can still arrive for an agent that the newest request has dropped, so it is checked
    // against the current list rather than against the workers already started.
    if (!current || std::find(current->agentIds.begin(), current->agentIds.end(), *agentId) == current->agentIds.end()) {
      return;
    }
    const std::string* epoch = PaseoRawJSON::stringAt(payload, "epoch");
    if (!epoch || epoch->empty()) return;
    auto found = verifications.find(*agentId);
    if (found == verifications.end()) {
      // Keeps only the newest waiting epoch, so a burst of notices costs a busy worker one further
      // round, not one for each notice.
      auto [notices, continuation] = support::makeAsyncStream<std::string>(support::StreamBuffering::newest(1));
      auto verification = std::make_shared<Verification>();
      verification->notices = std::move(continuation);
      found = verifications.emplace(*agentId, verification).first;
      // The lambda is no coroutine itself: it passes everything to verify by value, so the
      // worker's coroutine holds its own copies and doesn't depend on the receiver.
      group.spawn([bridge = bridge, agentId = *agentId, notices = std::make_shared<support::AsyncStream<std::string>>(
                                                             std::move(notices)),
                   verification, clock = clock, onReplacement = onReplacement]() mutable {
        return verify(bridge, agentId, std::move(*notices), verification, clock, onReplacement);
      });
    }
    {
      // Must come before the yield below. A worker woken first would find an older value in
      // latestEpoch, take the new epoch for outdated and skip it.
      std::lock_guard lock(found->second->mutex);
      found->second->latestEpoch = *epoch;
    }
    found->second->notices.yield(*epoch);
  }

  void finishNotices() {
    for (auto& [agentId, verification] : verifications) verification->notices.finish();
  }
};

}  // namespace history_replacement

// Never returns normally: it ends with an exception, be it cancellation, a lost or refused link,
// or a contradicting confirmation. The order is to open the link, send the hello, start the scope
// sender, then receive until something fails and clean up.
Task<void> PaseoBridge::observeHistoryReplacements(support::AsyncStream<std::vector<std::string>> scopes,
                                                   SubscribedHandler onSubscribed, ReplacementHandler onReplacement) {
  namespace hr = history_replacement;
  const std::optional<support::Url> url = isReplay() ? std::nullopt : webSocketURL();
  if (!url || (url->scheme != "ws" && url->scheme != "wss")) {
    support::raise(PaseoBridgeError::notConnected, "no replacement link");
  }
  const bool cancelledAtStart = support::isCancelled(co_await support::cancellationState);
  if (cancelledAtStart) support::throwCancellation();

  auto observation = std::make_shared<hr::Observation>();
  auto [inbound, inboundContinuation] = support::makeAsyncStream<hr::LinkEvent>(
      support::StreamBuffering::oldest(hr::kInboundBacklog));
  observation->inbound = inboundContinuation;
  PaseoLink::Callbacks callbacks;
  // The observation owns the link and the link gets these callbacks, so a strong pointer here
  // would form a cycle that keeps both alive. Once the observation is gone, late callbacks do
  // nothing.
  callbacks.onText = [weak = std::weak_ptr<hr::Observation>(observation)](std::string text) {
    auto self = weak.lock();
    if (!self) return;
    const auto result = self->inbound.yield(hr::LinkEvent{hr::LinkEvent::Kind::text, std::move(text), {}});
    // The buffer keeps the oldest events, so a drop means the new message is lost. A gap could
    // hide a replacement, so the link is closed instead of carrying on; the events already held
    // are still read.
    if (std::holds_alternative<support::YieldDropped<hr::LinkEvent>>(result)) self->close();
  };
  callbacks.onFailure = [weak = std::weak_ptr<hr::Observation>(observation)](PaseoLinkFailure failure,
                                                                                std::string detail) {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex);
      self->failure = failure;
    }
    self->inbound.yield(hr::LinkEvent{hr::LinkEvent::Kind::failure, std::move(detail), failure});
    self->inbound.finish();
  };
  observation->link =
      PaseoLink::open(executor_, *url, hr::kMaxInboundMessageBytes, listenerOwnership_, std::move(callbacks));

  support::ScopedTask<void> watchdog(support::spawn(executor_, [observation, clock = clock_]() -> Task<void> {
    co_await clock->sleep(hr::kSubscriptionWatchdog);
    observation->close();
  }));

  std::exception_ptr helloFailure;
  try {
    const std::optional<std::string> error =
        co_await hr::sendAndWait(observation->link, hr::helloText(support::Uuid::random().text()));
    if (error) {
      // A listener of another user ends the link before the hello can go out.
      if (observation->refused()) {
        support::raise(PaseoBridgeError::untrustedListener, "the listener does not belong to the current user");
      }
      support::raise(PaseoBridgeError::notConnected, *error);
    }
  } catch (...) {
    helloFailure = std::current_exception();
  }
  // The scope sender and workers don't exist yet, so stopping the watchdog and closing the link is
  // the whole cleanup. It stands outside the catch block, which only stores the exception.
  if (helloFailure) {
    watchdog.cancel();
    observation->close();
    std::rethrow_exception(helloFailure);
  }

  const support::Executor executor = co_await boost::asio::this_coro::executor;
  support::TaskGroup<void> group(executor);
  group.spawn([observation, scopes = std::make_shared<support::AsyncStream<std::vector<std::string>>>(
                                std::move(scopes))]() mutable {
    return hr::sendScopes(observation, std::move(*scopes));
  });
  hr::Receiver receiver{shared_from_this(), observation, group, watchdog, clock_, std::move(onSubscribed),
                        std::move(onReplacement), {}};
  std::exception_ptr failure;
  try {
    for (;;) {
      const std::optional<hr::LinkEvent> event = co_await inbound.next();
      // The stream ends without a failure event when this side closed it, for instance through the
      // watchdog or the scope sender. The caller then sees notConnected, whatever the sender's own
      // error was.
      if (!event) {
        const bool cancelled = support::isCancelled(co_await support::cancellationState);
        if (cancelled) support::throwCancellation();
        support::raise(PaseoBridgeError::notConnected, "replacement link closed");
      }
      if (event->kind == hr::LinkEvent::Kind::failure) {
        if (event->failure == PaseoLinkFailure::untrustedListener) {
          support::raise(PaseoBridgeError::untrustedListener, event->text);
        }
        support::raise(PaseoBridgeError::notConnected, event->text);
      }
      receiver.receive(event->text);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Ends the notice streams so that idle workers can return, while the cancellation that follows
  // reaches those in the middle of a fetch or a pause.
  receiver.finishNotices();
  group.cancelAll();
  // Waits for the children unless this task was cancelled (a cancelled
  // owner cannot wait; the children own what they use and end on their own).
  for (;;) {
    bool more = false;
    try {
      more = co_await group.next();
    } catch (...) {
      // A child that ended with an exception still counts as one taken, and others may remain. Its
      // error is dropped, because the failure of the receive loop is the one reported.
      more = true;
    }
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (!more || cancelled) break;
  }
  watchdog.cancel();
  observation->close();
  // Always set here, since the receive loop has no exit other than an exception.
  std::rethrow_exception(failure);
}

}  // namespace varn::paseo
