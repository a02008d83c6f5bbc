#pragma once
// What the engine uses of agent tool discovery and configuration: the
// discovery service given to its constructor and the ecosystem statuses it
// reports (connector/discovery/), the agent configuration catalog the
// announcement carries (agent-configs/), and the authentication conditions.

#include <string>
#include <variant>

#include "agent-configs/agent_config_catalog.h"
#include "connector/discovery/ecosystem_probing.h"

namespace varn::connector {

using agent_configs::AgentConfigCatalog;
using agent_configs::AgentConfigEntry;
using agent_configs::AgentKind;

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
