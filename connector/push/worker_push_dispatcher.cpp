#include "connector/push/worker_push_dispatcher.h"
#include "support/json_library.h"

#include <cmath>

#include "connector/push/push_events.h"
#include "connector/push/push_host_signing.h"
#include "connector/push/worker_push_reply.h"
#include "crypto/key_agreement.h"
#include "net/https_session.h"
#include "support/base64.h"
#include "support/clock.h"
#include "support/error.h"
#include "support/text.h"

namespace varn::connector {

namespace {

bool deliverable(const std::string& result) {
  return result == "sent" || result == "duplicate" || result == "suppressed" || result == "token_disabled";
}

}  // namespace

namespace push_detail {

bool operator==(const WorkerReplyOutcome&, const WorkerReplyOutcome&) = default;

WorkerReplyOutcome classifyWorkerReply(int status, const support::Bytes& body) {
  using Outcome = WorkerReplyOutcome;
  const nlohmann::json reply = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  const bool object = !reply.is_discarded() && reply.is_object();
  if (status >= 200 && status <= 299) {
    if (object) {
      auto result = reply.find("result");
      if (result != reply.end() && result->is_string() && deliverable(result->get<std::string>())) {
        return Outcome{Outcome::Kind::workerResult, result->get<std::string>()};
      }
    }
    return Outcome{};
  }
  if (!object) return Outcome{};
  auto error = reply.find("error");
  if (error == reply.end() || !error->is_object()) return Outcome{};
  auto code = error->find("code");
  if (code == error->end() || !code->is_string()) return Outcome{};
  const std::string text = code->get<std::string>();
  if (text == "event_stale") return Outcome{Outcome::Kind::eventStale, {}, PushStaleReason::tokenDisabled};
  if (status == 401) {
    if (const std::optional<PushStaleReason> reason = support::enumFromRaw<PushStaleReason>(text)) {
      return Outcome{Outcome::Kind::staleCapability, {}, *reason};
    }
  }
  return Outcome{};
}

}  // namespace push_detail

namespace {

using Outcome = push_detail::WorkerReplyOutcome;
using push_detail::classifyWorkerReply;

std::string eventURL(const std::string& base) {
  return base.ends_with("/") ? base + "push/event" : base + "/push/event";
}

}  // namespace

support::Task<PushHTTPTransport::Reply> HTTPSessionPushTransport::post(std::string url, support::Bytes jsonBody) {
  net::HTTPRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.add("Content-Type", "application/json");
  request.body = std::move(jsonBody);
  request.timeout = std::chrono::seconds(60);
  const net::HTTPResponse response = co_await session_->load(std::move(request), maximumReplyBytes);
  co_return Reply{response.head.status, response.body};
}

WorkerPushDispatcher::WorkerPushDispatcher(Config config, std::function<std::string()> appStateProvider,
                                           std::shared_ptr<PushHTTPTransport> transport,
                                           std::function<void(PushStaleReason)> onStale,
                                           std::function<void(const std::string&)> log,
                                           std::shared_ptr<support::Clock> clock)
    : config_(std::move(config)),
      appStateProvider_(std::move(appStateProvider)),
      transport_(std::move(transport)),
      onStale_(std::move(onStale)),
      log_(std::move(log)),
      clock_(clock ? std::move(clock) : support::systemClock()) {}

PushDeliveryCounters WorkerPushDispatcher::deliveryCounters() const {
  std::lock_guard guard(countersLock_);
  return counters_;
}

void WorkerPushDispatcher::finish(const std::string& eventID, PushKind kind, const std::string& outcome, int attempts,
                                  support::Instant started, const std::string& tokenHash) {
  {
    std::lock_guard guard(countersLock_);
    if (outcome == "sent" || outcome == "duplicate" || outcome == "suppressed") {
      ++counters_.delivered;
    } else if (outcome == "token_disabled" || outcome == "event_stale" || outcome.starts_with("stale_")) {
      ++counters_.stale;
    } else {
      ++counters_.failed;
    }
  }
  const auto elapsed = std::chrono::duration<double, std::milli>(clock_->monotonicNow() - started).count();
  const long long ms = std::llround(elapsed);
  if (log_) {
    log_("push_dispatch event_id=" + eventID + " kind=" + std::string(pushKindRaw(kind)) + " outcome=" + outcome +
         " attempts=" + std::to_string(attempts) + " ms=" + std::to_string(ms) + " token_hash=" + tokenHash);
  }
}

support::Task<void> WorkerPushDispatcher::dispatch(PushEvent event, support::Bytes capability,
                                                   std::optional<std::string> appState) {
  const support::Instant started = clock_->monotonicNow();
  const std::string eventID = support::toLowercase(event.eventID);
  const std::string tokenHash = support::hexEncode(crypto::sha256(capability)).substr(0, 8);
  const double unix = std::trunc(event.occurredAt.unixSeconds());
  const double replayLimit = replayWindowSeconds - config_.replayDeadlineMargin;
  const auto outsideWindow = [&] { return clock_->now().secondsSince(event.occurredAt) >= replayLimit; };
  if (outsideWindow()) {
    finish(eventID, event.kind, "abandoned_replay_window", 0, started, tokenHash);
    co_return;
  }
  const std::string state = appState ? *appState : (appStateProvider_ ? appStateProvider_() : std::string("unknown"));
  std::string body;
  try {
    if (!std::isfinite(unix) || unix >= 9.2e18 || unix <= -9.2e18) {
      support::raise(PushDispatchError::badEventTime, "the event time cannot be encoded");
    }
    const auto seconds = static_cast<std::int64_t>(unix);
    const std::string kind(pushKindRaw(event.kind));
    const std::string message = PushHostSigning::signatureMessage(eventID, seconds, event.hostID, event.threadID, kind,
                                                                  event.title, event.body, state);
    const std::string signature = PushHostSigning::sign(message, config_.signingKeyJWK);
    const std::string keyID = PushHostSigning::keyID(config_.publicKeyB64);
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["event_id"] = eventID;
    json["occurred_at"] = seconds;
    json["host_id"] = event.hostID;
    json["thread_id"] = event.threadID;
    json["kind"] = kind;
    if (event.title) json["title"] = *event.title;
    if (event.body) json["body"] = *event.body;
    json["capability"] = support::base64Encode(capability);
    json["app_state"] = state;
    json["signature"] = signature;
    json["key_id"] = keyID;
    body = json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (...) {
    std::lock_guard guard(countersLock_);
    ++counters_.thrown;
    throw;
  }
  if (outsideWindow()) {
    finish(eventID, event.kind, "abandoned_replay_window", 0, started, tokenHash);
    co_return;
  }
  const std::string url = eventURL(config_.workerBaseURL);
  for (int attempt = 1;; ++attempt) {
    Outcome outcome;
    try {
      support::Bytes attemptBody = support::toBytes(body);
      const PushHTTPTransport::Reply reply = co_await transport_->post(url, std::move(attemptBody));
      outcome = classifyWorkerReply(reply.status, reply.body);
    } catch (const std::exception& e) {
      if (support::isCancellation(e)) throw;
      outcome = Outcome{};
    }
    switch (outcome.kind) {
      case Outcome::Kind::workerResult:
        finish(eventID, event.kind, outcome.result, attempt, started, tokenHash);
        if (outcome.result == "token_disabled" && onStale_) onStale_(PushStaleReason::tokenDisabled);
        co_return;
      case Outcome::Kind::staleCapability:
        finish(eventID, event.kind, "stale_" + std::string(support::rawValue(outcome.reason)), attempt, started,
               tokenHash);
        if (onStale_) onStale_(outcome.reason);
        co_return;
      case Outcome::Kind::eventStale:
        finish(eventID, event.kind, "event_stale", attempt, started, tokenHash);
        co_return;
      case Outcome::Kind::transient:
        break;
    }
    if (static_cast<std::size_t>(attempt) > config_.retryBackoff.size()) {
      finish(eventID, event.kind, "retry_exhausted", attempt, started, tokenHash);
      co_return;
    }
    const double wait = config_.retryBackoff[static_cast<std::size_t>(attempt - 1)];
    co_await clock_->sleep(std::chrono::duration_cast<support::Duration>(std::chrono::duration<double>(wait)));
    if (outsideWindow()) {
      finish(eventID, event.kind, "abandoned_replay_window", attempt, started, tokenHash);
      co_return;
    }
  }
}

}  // namespace varn::connector
