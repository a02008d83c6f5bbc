#pragma once
// What the engine uses of agent tool discovery and configuration (built with
// the agent discovery, connector/discovery/): the discovery service given to
// its constructor, the ecosystem statuses it reports, the agent configuration
// catalog the announcement carries, and the authentication conditions.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "connector/model/ecosystem.h"
#include "support/date.h"
#include "support/enum_names.h"
#include "support/task.h"

namespace varn::connector {

VARN_ENUM(DiscoveryState, installed, notInstalled)

constexpr bool isInstalled(DiscoveryState state) { return state == DiscoveryState::installed; }

struct EcosystemStatus {
  Ecosystem eco = Ecosystem::happy;
  DiscoveryState state = DiscoveryState::notInstalled;
  std::optional<bool> healthy;
  friend bool operator==(const EcosystemStatus&, const EcosystemStatus&) = default;
};

class EcosystemDiscovering {
 public:
  virtual ~EcosystemDiscovering() = default;
  // The current statuses, at most one per ecosystem; never fails.
  virtual support::Task<std::vector<EcosystemStatus>> discover() = 0;
};

VARN_ENUM(AgentKind, dodiv, claude, gemini, opencode)

struct AgentConfigEntry {
  AgentKind kind = AgentKind::dodiv;
  bool installed = false;
  std::optional<std::string> defaultModel;
  std::optional<std::string> endpoint;
  bool parseFailed = false;
  friend bool operator==(const AgentConfigEntry&, const AgentConfigEntry&) = default;
};

struct AgentConfigCatalog {
  std::string schema;
  support::Date generatedAt;
  std::vector<AgentConfigEntry> entries;
  friend bool operator==(const AgentConfigCatalog&, const AgentConfigCatalog&) = default;
};

namespace auth_condition {
// The opencode server at `baseURL` asks for a password.
struct OpencodeCredential {
  std::string baseURL;
  friend auto operator<=>(const OpencodeCredential&, const OpencodeCredential&) = default;
};
// The Happy account must be linked.
struct HappyAccountLink {
  friend auto operator<=>(const HappyAccountLink&, const HappyAccountLink&) = default;
};
}  // namespace auth_condition

using AuthCondition = std::variant<auth_condition::OpencodeCredential, auth_condition::HappyAccountLink>;

}  // namespace varn::connector
