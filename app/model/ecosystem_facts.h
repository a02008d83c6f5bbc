#pragma once
// Facts about the discovered ecosystems that the model and the panes share.

#include <vector>

#include "connector/discovery/ecosystem_probing.h"

namespace varn::app {

// True when the first opencode status is installed with a detail beginning
// with "auth-required" (the server asks for a password).
bool isOpenCodeAuthRequired(const std::vector<connector::EcosystemStatus>& statuses);

}  // namespace varn::app
