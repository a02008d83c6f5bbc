#pragma once
// The running system's discoverer: one prober per ecosystem, all run at once,
// one `EcosystemStatus` per ecosystem in the order happy, paseo, herdr,
// opencode.
//
// Probers given to the constructor are kept; every ecosystem without one gets
// its default:
//   happy     HappyAgentSocketProber on ~/.happy/agent/token and h.sock
//   paseo     PaseoHealthProber on ws://127.0.0.1:6767/ws, 5 s, its own
//             WebSocket transport and the system clock
//   herdr     SocketExistenceProber on `herdrSocketPath`
//   opencode  OpenCodeHealthProber on http://127.0.0.1, ports 4096 to 4106,
//             0.5 s, an ephemeral HTTP session of 0.5 s, the discoverer's clock
//
// `discover` maps an installed answer to an installed state with the
// prober's detail and health, and both other answers to not installed without
// health (an undetermined reason is not carried on). It sets no time limit of
// its own: it lasts as long as the slowest prober. Copies share their probers
// (and so the Paseo prober's cache); several `discover` calls may run at once.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connector/discovery/ecosystem_probing.h"
#include "support/clock.h"

namespace varn::connector {

class DefaultDiscoverer final : public EcosystemDiscovering {
 public:
  using Probes = std::map<Ecosystem, std::shared_ptr<const EcosystemProbing>>;

  // The home folder + "/.config/herdr/herdr.sock", worked out once.
  static const std::string& defaultHerdrSocketPath();

  DefaultDiscoverer(Probes probes, const std::string& herdrSocketPath,
                    std::shared_ptr<support::Clock> clock = support::systemClock());

  const Probes& probes() const { return probes_; }

  support::Task<std::vector<EcosystemStatus>> discover() const override;

 private:
  Probes probes_;
  std::shared_ptr<support::Clock> clock_;
};

}  // namespace varn::connector
