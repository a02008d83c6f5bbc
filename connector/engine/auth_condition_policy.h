#pragma once
// Which ecosystems currently need the user to sign in or link an account:
// Happy without a stored credential needs its account linked; opencode whose
// status detail begins with "auth-required" and whose password is not stored
// needs a credential for its local server, at the port the detail names
// ("auth-required port 4100") or the default port. Pure; never fails.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "connector/engine/contracts/auth_condition.h"
#include "connector/model/ecosystem.h"

namespace varn::connector {

struct AuthConditionPolicy {
  static constexpr std::string_view authRequiredDetailPrefix = "auth-required";

  // `defaultPort` (the application passes 4096) where the detail names no
  // port in 1 to 65535.
  static std::map<Ecosystem, AuthCondition> conditions(bool happyCredentialPresent,
                                                       const std::optional<std::string>& opencodeStatusDetail,
                                                       bool opencodeCredentialPresent, std::int64_t defaultPort);
};

}  // namespace varn::connector
