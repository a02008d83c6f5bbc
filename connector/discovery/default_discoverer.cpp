/*
 * Finds out which ecosystems are installed and healthy by probing them concurrently, and reports
 * them in a fixed order. The constructor keeps the probers it is given and fills the gaps with
 * default ones. discover() then runs one task per prober, turns each result into a status, gathers
 * the statuses as they finish and sorts them into the order of allEcosystems.
 */
#include "connector/discovery/default_discoverer.h"

#include "connector/discovery/opencode_health_prober.h"
#include "connector/discovery/paseo_health_prober.h"
#include "support/path.h"
#include "support/task_group.h"

namespace varn::connector {
namespace {

using support::Task;

// Health is known only for an installed ecosystem; otherwise it stays empty, which is distinct
// from unhealthy.
EcosystemStatus statusFrom(Ecosystem eco, const EcosystemProbeResult& result) {
  if (const auto* installed = result.ifInstalled()) {
    return EcosystemStatus{eco, DiscoveryState::installed(installed->detail), installed->healthy};
  }
  return EcosystemStatus{eco, DiscoveryState::notInstalled(), std::nullopt};
}

std::shared_ptr<const EcosystemProbing> defaultProber(Ecosystem eco, const std::string& herdrSocketPath,
                                                      const std::shared_ptr<support::Clock>& clock) {
  switch (eco) {
    case Ecosystem::happy:
      return std::make_shared<HappyAgentSocketProber>(HappyAgentSocketProber::defaultTokenPath(),
                                                      HappyAgentSocketProber::defaultSocketPath());
    case Ecosystem::paseo:
      return std::make_shared<PaseoHealthProber>(std::string(PaseoDaemonContract::directEndpoint),
                                                 PaseoDaemonContract::handshakeTimeout);
    case Ecosystem::herdr: return std::make_shared<SocketExistenceProber>(herdrSocketPath);
    case Ecosystem::opencode: {
      // This limit goes to the HTTP session; the prober is given its own probe timeout separately.
      const auto timeout = std::chrono::milliseconds(500);
      return std::make_shared<OpenCodeHealthProber>(
          std::string(OpenCodeHealthProber::defaultBaseURL), OpenCodeHealthProber::defaultPorts(),
          OpenCodeHealthProber::defaultProbeTimeout, makeEphemeralProbeHttpSession(timeout, clock), clock);
    }
  }
  // Reached only by a value that no case handles. A new ecosystem needs a case above, because
  // discover() calls probe() through the stored pointer.
  return nullptr;
}

}  // namespace

// The home directory is looked up on the first call and the result kept, so a later change of it
// has no effect and the returned reference stays valid.
const std::string& DefaultDiscoverer::defaultHerdrSocketPath() {
  static const std::string path = support::homeDirectory() + "/.config/herdr/herdr.sock";
  return path;
}

DefaultDiscoverer::DefaultDiscoverer(Probes probes, const std::string& herdrSocketPath,
                                     std::shared_ptr<support::Clock> clock)
    : probes_(std::move(probes)), clock_(std::move(clock)) {
  for (const Ecosystem eco : allEcosystems) {
    // An entry supplied by the caller wins. The member clock_ must be passed here, as the
    // parameter clock has already been moved from.
    if (!probes_.contains(eco)) probes_[eco] = defaultProber(eco, herdrSocketPath, clock_);
  }
}

Task<std::vector<EcosystemStatus>> DefaultDiscoverer::discover() const {
  support::TaskGroup<EcosystemStatus> group(co_await boost::asio::this_coro::executor);
  for (const auto& [eco, prober] : probes_) {
    // The copies give each task its own share of the prober, independent of the loop variables.
    group.spawn([eco = eco, prober = prober]() -> Task<EcosystemStatus> {
      const EcosystemProbeResult result = co_await prober->probe();
      co_return statusFrom(eco, result);
    });
  }
  std::map<Ecosystem, EcosystemStatus> collected;
  // Results arrive in order of completion, and an empty one means that no task is left.
  for (;;) {
    std::optional<EcosystemStatus> status = co_await group.next();
    if (!status) break;
    collected.insert_or_assign(status->eco, std::move(*status));
  }
  std::vector<EcosystemStatus> statuses;
  // Walking the fixed list makes the order independent of which probe answered first; an ecosystem
  // without a status is skipped.
  for (const Ecosystem eco : allEcosystems) {
    if (auto found = collected.find(eco); found != collected.end()) statuses.push_back(std::move(found->second));
  }
  co_return statuses;
}

}  // namespace varn::connector
