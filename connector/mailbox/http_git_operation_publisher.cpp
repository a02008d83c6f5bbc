/*
 * Seals operation events and publishes them to the relay for one claim, reporting whether a failed
 * batch is worth sending again. A batch is first checked and given its sequences, then sealed,
 * then sent with a freshly obtained token. Sealed events are remembered by sequence until a
 * publish succeeds, so a retry sends the same bytes. The route built at the end wraps the
 * publisher for the operation registry: it checks authorization before each send and reduces the
 * result to true or false.
 */
#include "connector/mailbox/http_git_operation_publisher.h"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>

#include "relay/relay_transport_error.h"
#include "support/actor.h"

namespace varn::connector {

namespace {

namespace wire = pairing::BusinessOperationWire;
using Result = HTTPGitOperationPublisher::Result;

// A relay answer of 4xx other than 429 will not change on a retry.
Result classifyPublishFailure(const std::exception_ptr& error) {
  // Errors that are not a relay status answer, and a status answer without a number (read as 0),
  // count as transient. So 404 is permanent, while 429, 503 and a lost connection are transient.
  const auto relayError = relay::relayErrorOf(error);
  if (relayError && relayError->kind() == relay::RelayTransportError::responseStatus) {
    const auto status = relayError->status().value_or(0);
    if (status >= 400 && status <= 499 && status != 429) return Result::permanentFailure;
  }
  return Result::transientFailure;
}

}  // namespace

class HTTPGitOperationPublisher::State : public support::Actor {
 public:
  State(const support::Executor& executor, std::shared_ptr<const relay::RelayOperationChannel> channel,
        relay::RelayOperationChannel::Cipher cipher, relay::RelayOperationChannel::Claim claim, Token token)
      : Actor(executor),
        channel_(std::move(channel)),
        cipher_(std::move(cipher)),
        claim_(std::move(claim)),
        token_(std::move(token)) {}

  support::Task<Result> publish(std::vector<Event> events) {
    return onStrand([this, events = std::move(events)]() -> support::Task<Result> { return publishOnStrand(events); });
  }

  // Read without going through the strand, which works because the claim is set at construction
  // and afterwards only copied. Changing it later would need a strand hop here.
  const relay::RelayOperationChannel::Claim& claim() const noexcept { return claim_; }

 private:
  // The event as it travels, with its sequence; no value when the batch can
  // never be sent.
  std::optional<std::pair<Event, std::uint32_t>> sendable(const Event& event) const {
    // This update is not sent as such: it becomes a failure numbered right after the last sequence
    // the claim names. With `after` 5 it travels as sequence 6, whatever sequence the event had.
    // Without an `after` there is no number to continue from, and at 4,294,967,295 adding one
    // would wrap to 0, so both are refused.
    if (std::holds_alternative<wire::ResumeUnavailableUpdate>(event.update)) {
      if (!claim_.after || *claim_.after == std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
      const std::uint32_t sequence = *claim_.after + 1;
      return std::pair{Event{event.requestID, sequence, wire::FailedUpdate{wire::Failure::unavailable}}, sequence};
    }
    if (!event.seq) return std::nullopt;
    return std::pair{event, *event.seq};
  }

  support::Task<Result> publishOnStrand(const std::vector<Event>& events) {
    // Checked before anything is sealed: a refused batch leaves `pending` as it was.
    std::vector<std::pair<Event, std::uint32_t>> batch;
    batch.reserve(events.size());
    for (const auto& event : events) {
      auto item = sendable(event);
      // One event that cannot be sent refuses the whole batch, including the events before it.
      if (!item) co_return Result::permanentFailure;
      batch.push_back(std::move(*item));
    }

    std::vector<relay::RelayOperationChannel::Event> sealed;
    sealed.reserve(batch.size());
    try {
      for (const auto& [event, sequence] : batch) {
        // The lookup goes by sequence alone. An event whose sequence is still pending is sent with
        // the bytes sealed earlier, and its new content is not compared or used. This keeps one
        // sequence from being sealed twice with different content while its first delivery is in
        // doubt.
        if (const auto it = pending_.find(sequence); it != pending_.end()) {
          sealed.push_back(it->second);
          continue;
        }
        // The flag is taken from the converted event and goes both into the seal and beside it in
        // the relay event, so the two must come from the same value.
        const bool terminal = wire::isTerminal(event.update);
        const support::Bytes plaintext = wire::encode(event);
        relay::RelayOperationChannel::Event relayEvent{sequence, terminal,
                                                       cipher_.sealEvent(plaintext, sequence, terminal)};
        pending_.emplace(sequence, relayEvent);
        sealed.push_back(std::move(relayEvent));
      }
    } catch (...) {
      // Events sealed before the failure stay in `pending_`, so the next attempt reuses them and
      // seals just the rest.
      co_return Result::transientFailure;
    }

    std::exception_ptr failure;
    try {
      // Fetched on each attempt, so a retry does not reuse an old token. An empty batch still asks
      // for one, then counts as published without a relay call.
      std::string token = co_await token_();
      if (!sealed.empty()) {
        auto channel = channel_;
        // A copy is sent because `sealed` is needed afterwards to know which sequences to forget.
        std::vector<relay::RelayOperationChannel::Event> request = sealed;
        relay::RelayOperationChannel::Claim claim = claim_;
        co_await channel->publish(std::move(request), std::move(claim), std::move(token));
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // Cancellation is passed on instead of being classified, since it says nothing about the
      // relay. The events stay pending, as they may or may not have arrived.
      if (support::isCancellation(failure)) std::rethrow_exception(failure);
      co_return classifyPublishFailure(failure);
    }
    // Reached on success alone; after either kind of failure the sealed bytes are kept. Once
    // erased, a sequence published again would be sealed anew.
    for (const auto& event : sealed) pending_.erase(event.sequence);
    co_return Result::published;
  }

  std::shared_ptr<const relay::RelayOperationChannel> channel_;
  relay::RelayOperationChannel::Cipher cipher_;
  relay::RelayOperationChannel::Claim claim_;
  Token token_;
  std::map<std::uint32_t, relay::RelayOperationChannel::Event> pending_;  // strand only
};

HTTPGitOperationPublisher::HTTPGitOperationPublisher(const support::Executor& executor,
                                                     std::shared_ptr<const relay::RelayOperationChannel> channel,
                                                     relay::RelayOperationChannel::Cipher cipher,
                                                     relay::RelayOperationChannel::Claim claim, Token token)
    : state_(std::make_shared<State>(executor, std::move(channel), std::move(cipher), std::move(claim),
                                     std::move(token))) {}

HTTPGitOperationPublisher::~HTTPGitOperationPublisher() = default;

support::Task<Result> HTTPGitOperationPublisher::publish(std::vector<Event> events) {
  return state_->publish(std::move(events));
}

const relay::RelayOperationChannel::Claim& HTTPGitOperationPublisher::claim() const noexcept {
  return state_->claim();
}

namespace {

// Parameters by value: the route's sender may be copied or dropped while a
// write is in flight.
support::Task<bool> sendThroughPublisher(std::shared_ptr<HTTPGitOperationPublisher> publisher,
                                         std::function<support::Task<void>()> onPermanentFailure,
                                         std::function<bool()> authorized,
                                         std::vector<HTTPGitOperationPublisher::Event> events) {
  // Asked before every batch, and an empty function counts as permission. A refusal is handled
  // like a permanent failure: nothing is sealed or sent, the callback runs and the sender gets
  // false.
  if (authorized && !authorized()) {
    if (onPermanentFailure) co_await onPermanentFailure();
    co_return false;
  }
  const Result result = co_await publisher->publish(std::move(events));
  if (result == Result::published) co_return true;
  // A transient failure also answers false but skips the callback, leaving the caller free to send
  // the same events again.
  if (result == Result::permanentFailure && onPermanentFailure) co_await onPermanentFailure();
  co_return false;
}

}  // namespace

git::GitOperationRegistry::Route makeGitOperationRoute(std::shared_ptr<HTTPGitOperationPublisher> publisher,
                                                       support::Uuid routeID,
                                                       std::function<support::Task<void>()> onPermanentFailure,
                                                       std::function<bool()> authorized) {
  auto send = [publisher = std::move(publisher), onPermanentFailure = std::move(onPermanentFailure),
               authorized = std::move(authorized)](std::vector<HTTPGitOperationPublisher::Event> events) {
    return sendThroughPublisher(publisher, onPermanentFailure, authorized, std::move(events));
  };
  // The route is told the channel's batch limit because `publish` neither splits a batch nor
  // checks its size.
  return git::GitOperationRegistry::Route(routeID, true, static_cast<int>(relay::RelayOperationChannel::maximumBatch),
                                          std::move(send));
}

}  // namespace varn::connector
