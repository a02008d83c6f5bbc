#pragma once
// What the engine uses of agent tool discovery and configuration: the
// discovery service given to its constructor and the ecosystem statuses it
// reports (connector/discovery/), the agent configuration catalog the
// announcement carries (agent-configs/), and the authentication conditions
// (auth_condition.h).

#include "agent-configs/agent_config_catalog.h"
#include "connector/engine/contracts/auth_condition.h"
#include "connector/discovery/ecosystem_probing.h"

namespace varn::connector {

using agent_configs::AgentConfigCatalog;
using agent_configs::AgentConfigEntry;
using agent_configs::AgentKind;

}  // namespace varn::connector
