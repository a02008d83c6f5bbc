#include "connector/mailbox/read_mailbox.h"

#include <algorithm>
#include <utility>

#include "connector/engine/contracts/relay_transport.h"
#include "connector/model/ecosystem.h"
#include "observability/log_record.h"
#include "relay/relay_transport_error.h"
#include "support/error.h"
#include "support/json_codec.h"
#include "support/text.h"

namespace varn::connector {

namespace {

using observability::LogLevel;
using observability::public_;
using relay::RelayReadLane;
using Diagnostic = relay::RelayReadFailureDiagnostic;

constexpr std::string_view category = "relay.data";

bool pipelinedClaims(RelayReadLane lane) { return lane != RelayReadLane::pairing; }
bool serialPerDevice(RelayReadLane lane) {
  return lane == RelayReadLane::history || lane == RelayReadLane::catalog || lane == RelayReadLane::transcript ||
         lane == RelayReadLane::live || lane == RelayReadLane::home;
}
bool waitsForMissingLane(RelayReadLane lane) {
  return lane == RelayReadLane::foreground || lane == RelayReadLane::live || lane == RelayReadLane::projects ||
         lane == RelayReadLane::home || lane == RelayReadLane::pages;
}
bool writesTiming(RelayReadLane lane) { return lane != RelayReadLane::transcript && lane != RelayReadLane::pairing; }

std::optional<std::int64_t> statusOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const relay::RelayError& e) {
    if (e.kind() == relay::RelayTransportError::responseStatus) return e.status();
  } catch (...) {
    // Any other failure has no status.
  }
  return std::nullopt;
}

std::int64_t wholeMilliseconds(support::Duration elapsed) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

}  // namespace

std::string shortOperation(const support::Uuid& operation) {
  return support::toLowercase(operation.text()).substr(0, 12);
}

// What one lane's loop keeps between polls.
struct HTTPSReadMailbox::Loop {
  RelayReadLane lane;
  std::mutex mutex;
  int missingLaneDelay = 2;  // seconds
  // Failures in a row and the warning they were last reported by.
  int failures = 0;
  std::optional<support::Instant> lastWarning;
  int unreported = 0;
};

HTTPSReadMailbox::HTTPSReadMailbox(std::shared_ptr<MailboxEngine> engine) : engine_(std::move(engine)) {}

support::Task<void> HTTPSReadMailbox::runHTTPReads(HTTPReadCloud cloud) {
  auto loop = std::make_shared<Loop>();
  loop->lane = cloud.channel->lane();
  const bool serial = serialPerDevice(loop->lane);
  relay::RelayReadPipeline::PollFunction poll = [this, cloud, loop](std::optional<support::Uuid> receipt) {
    return pollHTTPRead(cloud, *loop, receipt);
  };
  relay::RelayReadPipeline::SerialKey key = [serial](const relay::RelayReadChannel::Claim& claim) {
    return serial ? std::optional<std::string>(claim.device) : std::nullopt;
  };
  relay::RelayReadPipeline::Handle handleClaim = [this, cloud, loop](relay::RelayReadChannel::Claim claim,
                                                                     std::optional<support::Instant> deadline) {
    return handle(cloud, *loop, std::move(claim), deadline);
  };
  std::shared_ptr<support::Clock> clock(std::shared_ptr<void>(), &engine_->logging().clock());
  co_await relay::RelayReadPipeline::run(clock, std::move(poll), std::move(key), std::move(handleClaim));
}

support::Task<relay::RelayReadPipeline::Poll> HTTPSReadMailbox::pollHTTPRead(const HTTPReadCloud& cloud, Loop& loop,
                                                                             std::optional<support::Uuid> receipt) {
  const RelayReadLane lane = loop.lane;
  std::exception_ptr failure;
  try {
    std::string token = cloud.transport->signToken();
    // Awaited calls take named arguments: g++ 12 destroys a temporary built
    // inside an awaited call twice.
    relay::RelayReadChannel::ProblemCallback problems = [this, lane](const relay::RelayReadHTTPProblem& problem) {
      logHTTPReadProblem(problem, lane, "claim", {});
    };
    const support::Uuid consumer = engine_->httpConsumer();
    std::optional<relay::RelayReadChannel::Claim> claim =
        co_await cloud.channel->claim(consumer, std::move(token), pipelinedClaims(lane), receipt, problems);
    {
      std::lock_guard lock(loop.mutex);
      loop.missingLaneDelay = 2;
      loop.failures = 0;
    }
    if (claim) co_return relay::RelayReadPipeline::Delivery{std::move(*claim)};
    co_return relay::RelayReadPipeline::Idle{};
  } catch (...) {
    failure = std::current_exception();
  }
  const std::optional<std::int64_t> status = statusOf(failure);
  const std::string event(support::rawValue(lane));
  if (status == 409) {
    engine_->logging().log(LogLevel::info, category, "Relay HTTPS read lease replaced", event + "ConsumerSuperseded");
    co_return relay::RelayReadPipeline::Stop{};
  }
  if (status == 404 && waitsForMissingLane(lane)) {
    int delay = 0;
    {
      std::lock_guard lock(loop.mutex);
      delay = loop.missingLaneDelay;
      loop.missingLaneDelay = std::min(2 * delay, 30);
    }
    if (delay == 2) {
      engine_->logging().log(LogLevel::info, category, "Relay read lane unavailable", event + "ReadUnavailable",
                             {{"retryDelayMs", public_("2000")}});
    }
    try {
      co_await engine_->logging().clock().sleep(std::chrono::seconds(delay));
    } catch (const std::exception&) {
      co_return relay::RelayReadPipeline::Stop{};
    }
    co_return relay::RelayReadPipeline::Idle{};
  }
  co_await retryHTTPRead(loop, failure, "claim", std::nullopt);
  co_return relay::RelayReadPipeline::Idle{};
}

void HTTPSReadMailbox::timing(const Loop& loop, std::string_view phase, support::Instant from, std::size_t bytes,
                              const support::Uuid& operation) const {
  if (!writesTiming(loop.lane)) return;
  const support::Duration elapsed = engine_->logging().clock().monotonicNow() - from;
  engine_->logging().log(LogLevel::info, category, "Relay HTTPS read timing",
                         std::string(support::rawValue(loop.lane)) + "KivTiming",
                         {{"operation", public_(shortOperation(operation))},
                          {"phase", public_(std::string(phase))},
                          {"bytes", public_(std::to_string(bytes))}},
                         std::nullopt, wholeMilliseconds(elapsed));
}

support::Task<void> HTTPSReadMailbox::handle(const HTTPReadCloud& cloud, Loop& loop,
                                             relay::RelayReadChannel::Claim claim,
                                             std::optional<support::Instant> deadline) {
  support::Clock& clock = engine_->logging().clock();
  const support::Instant started = clock.monotonicNow();
  const support::Uuid operation = claim.operation;
  const RelayReadLane lane = loop.lane;
  timing(loop, "claimReceived", started, claim.ciphertext.size(), operation);
  std::optional<support::Bytes> body;
  std::exception_ptr failure;
  try {
    if (lane == RelayReadLane::pairing) {
      CloudPairingClaim pairing{claim.operation, claim.device, claim.fingerprint, claim.ciphertext};
      std::string connector = cloud.transport->connectorID();
      body = co_await engine_->confirmCloudPairing(std::move(pairing), std::move(connector));
    } else {
      body = co_await httpReadReply(claim, cloud, started);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled || support::isCancellation(failure)) timing(loop, "prepareCancelled", started, 0, operation);
    co_await retryHTTPRead(loop, failure, "prepare", operation);
    co_return;
  }
  if (!body) {
    timing(loop, "noReply", started, 0, operation);
    co_return;
  }
  timing(loop, "replyReady", started, body->size(), operation);
  const support::Instant publishing = clock.monotonicNow();
  try {
    co_await support::checkCancellation();
    if (lane != RelayReadLane::pairing && !engine_->readAuthorization(claim.fingerprint)()) {
      timing(loop, "publishAuthorizationLost", publishing, 0, operation);
      co_return;
    }
    std::string token = cloud.transport->signToken();
    const std::size_t size = body->size();
    relay::RelayReadChannel::ProblemCallback problems = [this, lane, operation](
                                                            const relay::RelayReadHTTPProblem& problem) {
      logHTTPReadProblem(problem, lane, "publish", operation);
    };
    co_await cloud.channel->publish(std::move(*body), claim, std::move(token), deadline, problems);
    timing(loop, "publishComplete", publishing, size, operation);
    std::lock_guard lock(loop.mutex);
    loop.failures = 0;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled || support::isCancellation(failure)) timing(loop, "publishCancelled", started, 0, operation);
    co_await retryHTTPRead(loop, failure, "publish", operation);
  }
}

support::Task<void> HTTPSReadMailbox::retryHTTPRead(Loop& loop, const std::exception_ptr& error,
                                                    std::string_view phase, std::optional<support::Uuid> operation) {
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  if (cancelled) co_return;
  support::Clock& clock = engine_->logging().clock();
  const support::Instant now = clock.monotonicNow();
  support::Duration wait{};
  bool warn = false;
  int repeats = 0;
  {
    std::lock_guard lock(loop.mutex);
    loop.failures = std::min(loop.failures + 1, 16);
    // 1, 2, 4, ... s while failures follow each other, at most 30 s.
    wait = std::min<support::Duration>(std::chrono::seconds(1) * (1LL << (loop.failures - 1)), maximumRetryWait);
    warn = !loop.lastWarning || now - *loop.lastWarning >= warningInterval;
    if (warn) {
      repeats = loop.unreported;
      loop.unreported = 0;
      loop.lastWarning = now;
    } else {
      ++loop.unreported;
    }
  }
  if (warn) {
    const std::optional<Diagnostic::Phase> diagnosticPhase =
        phase == "publish" ? std::optional<Diagnostic::Phase>(Diagnostic::Phase::operation) : std::nullopt;
    const Diagnostic diagnostic(error, Diagnostic::Reporter::kiv, diagnosticPhase, false);
    observability::LogFields fields{
        {"status", public_(diagnostic.httpStatus ? std::to_string(*diagnostic.httpStatus) : "transport")},
        {"phase", public_(std::string(phase))},
        {"failureCode", public_(std::string(support::rawValue(diagnostic.code)))},
        {"reporter", public_(std::string(support::rawValue(diagnostic.reporter)))},
        {"failureOrigin", public_(std::string(support::rawValue(diagnostic.origin)))},
        {"errorMessage", public_(std::string(diagnostic.message()))},
        {"retryDelayMs", public_(std::to_string(wholeMilliseconds(wait)))}};
    if (repeats > 0) fields.emplace("unreportedFailures", public_(std::to_string(repeats)));
    if (diagnostic.urlError) fields.emplace("urlError", public_(std::to_string(*diagnostic.urlError)));
    if (operation) fields.emplace("operation", public_(shortOperation(*operation)));
    engine_->logging().log(LogLevel::warning, category, "Relay HTTPS read failed",
                           std::string(support::rawValue(loop.lane)) + "HTTPFailed", std::move(fields));
  }
  try {
    co_await clock.sleep(wait);
  } catch (const std::exception& error) {
    if (support::isCancellation(error)) throw;
    // A clock that cannot wait only makes the next attempt come early.
  }
}

void HTTPSReadMailbox::logHTTPReadProblem(const relay::RelayReadHTTPProblem& problem, RelayReadLane lane,
                                          std::string_view phase, std::optional<support::Uuid> operation) const {
  observability::LogFields fields{{"status", public_(std::to_string(problem.status()))},
                                  {"phase", public_(std::string(phase))},
                                  {"reporter", public_("kiv")},
                                  {"failureCode", public_(problem.code())},
                                  {"errorMessage", public_(problem.message())},
                                  {"failureOrigin", public_("relay")}};
  if (operation) fields.emplace("operation", public_(shortOperation(*operation)));
  engine_->logging().log(LogLevel::info, category, "Relay HTTPS response rejected",
                         std::string(support::rawValue(lane)) + "HTTPRejected", std::move(fields));
}

support::Bytes HTTPSReadMailbox::encodeHTTPReadRejection(relay::RelayReadRejection::Code code,
                                                         std::optional<support::Uuid> operation) const {
  const relay::RelayReadRejection rejection(code);
  const Diagnostic diagnostic(std::make_exception_ptr(rejection), Diagnostic::Reporter::kiv, std::nullopt, false);
  const std::string message(diagnostic.message());
  observability::LogFields fields{{"failureCode", public_(std::string(support::rawValue(diagnostic.code)))},
                                  {"errorMessage", public_(message)},
                                  {"reporter", public_(std::string(support::rawValue(diagnostic.reporter)))},
                                  {"failureOrigin", public_(std::string(support::rawValue(diagnostic.origin)))}};
  if (operation) fields.emplace("operation", public_(shortOperation(*operation)));
  engine_->logging().log(LogLevel::info, category, message, "readBusinessRejected", std::move(fields));
  return support::toBytes(support::encodeJson(rejection).dump());
}

support::Task<std::optional<support::Bytes>> HTTPSReadMailbox::httpReadReply(relay::RelayReadChannel::Claim claim,
                                                                             HTTPReadCloud cloud,
                                                                             support::Instant received) {
  Authorized authorized = engine_->readAuthorization(claim.fingerprint);
  if (!authorized()) co_return std::nullopt;
  std::optional<support::Bytes> key = engine_->pairingKey(claim.fingerprint, claim.device);
  if (!key) co_return std::nullopt;
  const RelayReadLane lane = cloud.channel->lane();
  const relay::RelayReadCipher cipher(*key, cloud.transport->connectorID(), claim.device, claim.fingerprint, lane);
  support::Bytes body = cipher.open(claim.ciphertext, claim.operation, relay::RelayReadCipher::Direction::request);
  if (lane == RelayReadLane::pairing) relay::raise(relay::RelayTransportError::invalidConfiguration);
  const support::Uuid operation = claim.operation;
  Read read{std::move(claim), std::move(cloud), lane, received, std::move(*key), authorized};
  std::optional<support::Bytes> reply = co_await route(read, std::move(body));
  if (!reply) co_return std::nullopt;
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  // The reply of a device whose authorization changed meanwhile is dropped unsealed.
  if (cancelled || !authorized()) co_return std::nullopt;
  co_return cipher.seal(*reply, operation, relay::RelayReadCipher::Direction::reply);
}

}  // namespace varn::connector
