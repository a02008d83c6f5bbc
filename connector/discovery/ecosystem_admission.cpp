#include "connector/discovery/ecosystem_admission.h"

#include <unordered_map>
#include <unordered_set>

namespace varn::connector {
namespace {

struct RowConstants {
  const char* hostID;
  domain::HostEcosystem ecosystem;
  const char* displayName;
};

RowConstants rowConstants(Ecosystem eco) {
  switch (eco) {
    case Ecosystem::happy: return {"happy", domain::HostEcosystem::happy, "Happy"};
    case Ecosystem::paseo: return {"paseo", domain::HostEcosystem::paseo, "Paseo"};
    case Ecosystem::herdr: return {"herdr", domain::HostEcosystem::herdr, "herdr"};
    case Ecosystem::opencode: return {"opencode", domain::HostEcosystem::opencode, "OpenCode"};
  }
  return {"", domain::HostEcosystem::paseo, ""};
}

}  // namespace

domain::ProductFeature productFeature(Ecosystem eco) {
  switch (eco) {
    case Ecosystem::happy: return domain::ProductFeature::happy;
    case Ecosystem::paseo: return domain::ProductFeature::paseo;
    case Ecosystem::herdr: return domain::ProductFeature::herdr;
    case Ecosystem::opencode: return domain::ProductFeature::opencode;
  }
  return domain::ProductFeature::opencode;
}

std::vector<Ecosystem> admittedEcosystems(const domain::FeatureRuntime& runtime) {
  std::vector<Ecosystem> admitted;
  for (const Ecosystem eco : allEcosystems) {
    if (runtime.effectivelyAdmitted(productFeature(eco))) admitted.push_back(eco);
  }
  return admitted;
}

std::vector<Ecosystem> ecosystemsShownOnPairingPage(const domain::FeatureRuntime& runtime) {
  std::vector<Ecosystem> shown = admittedEcosystems(runtime);
  std::erase(shown, Ecosystem::happy);
  return shown;
}

EcoLifecycleAction EcoLifecyclePlan::plan(Ecosystem eco, bool wasBridged, bool detected, bool userEnabled,
                                          bool credentialPresent) {
  const bool wanted = detected && userEnabled;
  if (!wasBridged) return wanted && credentialPresent ? EcoLifecycleAction::attach(eco) : EcoLifecycleAction::none();
  return wanted ? EcoLifecycleAction::none() : EcoLifecycleAction::detach(eco);
}

std::vector<domain::CompanionHostEntry> DirectoryProjector::snapshot(
    const std::map<Ecosystem, bool>& detected, const std::map<Ecosystem, bool>& userEnabled,
    const std::map<Ecosystem, domain::ConnectionState>& tunnelStates,
    const std::map<Ecosystem, std::string>& discoveryNotes) {
  std::vector<domain::CompanionHostEntry> rows;
  for (const Ecosystem eco : allEcosystems) {
    if (const auto found = detected.find(eco); found == detected.end() || !found->second) continue;
    const RowConstants constants = rowConstants(eco);
    domain::CompanionHostEntry row;
    row.hostID = constants.hostID;
    row.ecosystem = constants.ecosystem;
    row.displayName = constants.displayName;
    row.capabilities = domain::HostCapabilities::workspaces;
    row.state = domain::ConnectionState::offline;
    if (const auto enabled = userEnabled.find(eco); enabled != userEnabled.end() && !enabled->second) {
      row.bridging = domain::EntryBridging::off;
    } else {
      row.bridging = domain::EntryBridging::on;
      const auto tunnel = tunnelStates.find(eco);
      if (tunnel != tunnelStates.end() && tunnel->second != domain::ConnectionState::offline) {
        row.state = tunnel->second;
      } else if (const auto note = discoveryNotes.find(eco); note != discoveryNotes.end()) {
        row.typedError = domain::TypedHostError::unreachable(note->second);
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

DirectoryProjector::Changes DirectoryProjector::changes(const std::vector<domain::CompanionHostEntry>& previous,
                                                        const std::vector<domain::CompanionHostEntry>& current) {
  std::unordered_map<std::string, const domain::CompanionHostEntry*> byID;
  for (const auto& row : previous) byID.try_emplace(row.hostID, &row);
  Changes result;
  std::unordered_set<std::string> currentIDs;
  for (const auto& row : current) {
    currentIDs.insert(row.hostID);
    const auto found = byID.find(row.hostID);
    if (found == byID.end() || !(*found->second == row)) result.upsert.push_back(row);
  }
  for (const auto& row : previous) {
    if (!currentIDs.contains(row.hostID)) result.remove.push_back(row.hostID);
  }
  return result;
}

}  // namespace varn::connector
