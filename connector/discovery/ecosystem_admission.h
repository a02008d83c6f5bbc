#pragma once
// Three pure decisions between discovery and the rest of the companion.
//
// Admission: an ecosystem is offered when the product's feature runtime admits
// its feature (happy, paseo, herdr, opencode); the pairing page shows the
// admitted ones except happy. Both lists keep the order happy, paseo, herdr,
// opencode.
//
// Directory projection: `DirectoryProjector::snapshot` gives one host-list row
// per detected ecosystem, in that order, with host id, kind and display name
// fixed per ecosystem ("happy"/"Happy", "paseo"/"Paseo", "herdr"/"herdr",
// "opencode"/"OpenCode") and the workspaces capability:
//   - switched off by the user: offline, bridging off, no error;
//   - otherwise bridging on; a tunnel state other than offline is copied with
//     no error; else offline, with `unreachable(note)` when there is a
//     discovery note for it.
// `changes` answers the rows of `current` that are new or differ (by host id,
// the first of duplicate previous rows counting) and the host ids of
// `previous` that are gone.
//
// Bridge life cycle: `EcoLifecyclePlan::plan` attaches a bridge that is not
// there when the ecosystem is detected, enabled and has its credential,
// detaches one that is there when it is no longer detected or enabled, and
// otherwise does nothing (a missing credential never detaches).
//
// Values and pure functions; thread-safe.

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "connector/model/ecosystem.h"
#include "domain/companion_host_entry.h"
#include "domain/product_feature.h"

namespace varn::connector {

domain::ProductFeature productFeature(Ecosystem eco);
std::vector<Ecosystem> admittedEcosystems(const domain::FeatureRuntime& runtime);
std::vector<Ecosystem> ecosystemsShownOnPairingPage(const domain::FeatureRuntime& runtime);

struct EcoLifecycleAction {
  struct None {
    friend bool operator==(const None&, const None&) = default;
  };
  struct Attach {
    Ecosystem eco;
    friend bool operator==(const Attach&, const Attach&) = default;
  };
  struct Detach {
    Ecosystem eco;
    friend bool operator==(const Detach&, const Detach&) = default;
  };

  std::variant<None, Attach, Detach> value;

  static EcoLifecycleAction none() { return {None{}}; }
  static EcoLifecycleAction attach(Ecosystem eco) { return {Attach{eco}}; }
  static EcoLifecycleAction detach(Ecosystem eco) { return {Detach{eco}}; }

  friend bool operator==(const EcoLifecycleAction&, const EcoLifecycleAction&) = default;
};

struct EcoLifecyclePlan {
  static EcoLifecycleAction plan(Ecosystem eco, bool wasBridged, bool detected, bool userEnabled,
                                 bool credentialPresent);
};

struct DirectoryProjector {
  struct Changes {
    std::vector<domain::CompanionHostEntry> upsert;
    std::vector<std::string> remove;
    friend bool operator==(const Changes&, const Changes&) = default;
  };

  static std::vector<domain::CompanionHostEntry> snapshot(const std::map<Ecosystem, bool>& detected,
                                                          const std::map<Ecosystem, bool>& userEnabled,
                                                          const std::map<Ecosystem, domain::ConnectionState>& tunnelStates,
                                                          const std::map<Ecosystem, std::string>& discoveryNotes);

  static Changes changes(const std::vector<domain::CompanionHostEntry>& previous,
                         const std::vector<domain::CompanionHostEntry>& current);
};

}  // namespace varn::connector
