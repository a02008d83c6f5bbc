#include "connector/discovery/paseo_health_prober.h"

#include "net/url_transport_error.h"
#include "support/task_group.h"

namespace varn::connector {
namespace {

using support::Task;

static_assert(PaseoHealthProber::helloFrame.size() == 126);
static_assert(PaseoHealthProber::defaultEndpoint.size() == 22);

// What one child of the race yields: the hello's rejection or the timer's
// answer, or the hello's acceptance.
struct RaceOutcome {
  std::optional<EcosystemProbeResult> rejected;  // no value: accepted
};

// A failed exchange as a probe answer.
EcosystemProbeResult mapFailure(const std::exception& error, const std::string& endpoint) {
  if (const auto* transport = dynamic_cast<const net::URLTransportError*>(&error)) {
    if (transport->isURLError() && (transport->code() == net::URLTransportError::cannotConnectToHost ||
                                    transport->code() == net::URLTransportError::cannotFindHost)) {
      return EcosystemProbeResult::notInstalled();
    }
    return EcosystemProbeResult::undetermined("hello " + endpoint + ": " + transport->description());
  }
  return EcosystemProbeResult::undetermined("hello " + endpoint + ": " + error.what());
}

}  // namespace

PaseoHealthProber::PaseoHealthProber(std::string endpoint, double handshakeTimeout,
                                     std::shared_ptr<const PaseoHandshakeTransport> transport,
                                     std::shared_ptr<support::Clock> clock)
    : endpoint_(std::move(endpoint)),
      handshakeTimeout_(handshakeTimeout),
      transport_(transport ? std::move(transport) : std::make_shared<URLSessionWebSocketTransport>()),
      clock_(clock ? std::move(clock) : support::systemClock()),
      healthyCache_(std::make_shared<Cache>()) {}

Task<EcosystemProbeResult> PaseoHealthProber::probe() const {
  std::optional<CachedResult> cached;
  {
    std::lock_guard lock(healthyCache_->mutex);
    cached = healthyCache_->entry;
  }
  if (cached && clock_->now().secondsSince(cached->at) < healthyResultTTL) co_return cached->result;
  EcosystemProbeResult result = co_await handshakeProbe();
  if (const auto* installed = result.ifInstalled(); installed && installed->healthy) {
    std::lock_guard lock(healthyCache_->mutex);
    healthyCache_->entry = CachedResult{result, clock_->now()};
  }
  co_return result;
}

Task<EcosystemProbeResult> PaseoHealthProber::handshakeProbe() const {
  const auto url = support::Url::parse(endpoint_);
  if (!url) co_return EcosystemProbeResult::undetermined("bad paseo endpoint " + endpoint_);
  const std::string urlText = url->text;
  const std::string timeoutReason = "hello timeout " + urlText;
  const support::Date start = clock_->now();

  // Each child answers a value, also when it is cancelled, so that an error
  // out of `next()` can only be this task's own cancellation.
  support::TaskGroup<RaceOutcome> group(co_await boost::asio::this_coro::executor);
  group.spawn([transport = transport_, endpoint = *url, urlText]() -> Task<RaceOutcome> {
    try {
      const std::string frame(helloFrame);
      co_await transport->sendHello(endpoint, frame);
      co_return RaceOutcome{};
    } catch (const std::exception& e) {
      co_return RaceOutcome{mapFailure(e, urlText)};
    }
  });
  group.spawn([clock = clock_, timeout = durationFromSeconds(handshakeTimeout_), timeoutReason]() -> Task<RaceOutcome> {
    try {
      co_await clock->sleep(timeout);
    } catch (const std::exception&) {
      // Cancelled: the hello won the race, and this answer is not read.
    }
    co_return RaceOutcome{EcosystemProbeResult::undetermined(timeoutReason)};
  });
  const std::optional<RaceOutcome> first = co_await group.next();
  // The loser is cancelled (an abandoned exchange closes its connection) and
  // awaited, so nothing of this probe outlives it.
  group.cancelAll();
  for (;;) {
    const std::optional<RaceOutcome> rest = co_await group.next();
    if (!rest) break;
  }

  if (!first) co_return EcosystemProbeResult::undetermined(timeoutReason);
  if (first->rejected) co_return *first->rejected;
  if (clock_->now().secondsSince(start) <= handshakeTimeout_) {
    co_return EcosystemProbeResult::installed("ws hello " + endpoint_, true);
  }
  co_return EcosystemProbeResult::undetermined("late hello reply from " + endpoint_);
}

}  // namespace varn::connector
