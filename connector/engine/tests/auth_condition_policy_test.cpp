// Which ecosystems need the user to sign in, over a table of the facts.

#include <gtest/gtest.h>

#include "connector/engine/auth_condition_policy.h"

namespace auth_condition_policy_test {

using namespace varn;
using namespace varn::connector;

// Works out which ecosystems need a sign-in from three independent facts: whether the happy
// account is stored, the opencode detail text, and whether the opencode password is stored. Each
// row gives the facts and the exact map expected, so an extra condition fails as surely as a
// missing one. The last argument, 4096, is the port used when the detail names no usable one.
TEST(AuthConditionPolicy, ConditionsOverTheTable) {
  const AuthCondition link = auth_condition::HappyAccountLink{};
  const auto credential = [](const char* port) -> AuthCondition {
    return auth_condition::OpencodeCredential{std::string("http://127.0.0.1:") + port};
  };
  struct Case {
    const char* name;
    bool happy;
    std::optional<std::string> detail;
    bool opencode;
    std::map<Ecosystem, AuthCondition> expected;
  };
  // The word after the first "port" must be a whole number from 1 to 65535. So 65535 is kept,
  // while 0, 65536, -1 and 4100/x fall back to 4096, and "port x port 4100" does too because x is
  // what gets tried. The prefix is case-sensitive, and a stored password suppresses the opencode
  // condition whatever the detail says.
  const std::vector<Case> cases = {
      {"everything stored", true, std::nullopt, true, {}},
      {"happy missing", false, std::nullopt, true, {{Ecosystem::happy, link}}},
      {"a named port", true, "auth-required port 4100", false, {{Ecosystem::opencode, credential("4100")}}},
      {"doubled spaces", true, "auth-required  port  4100", false, {{Ecosystem::opencode, credential("4100")}}},
      {"no port word", true, "auth-required", false, {{Ecosystem::opencode, credential("4096")}}},
      {"port last", true, "auth-required port", false, {{Ecosystem::opencode, credential("4096")}}},
      {"port not a number", true, "auth-required port http", false, {{Ecosystem::opencode, credential("4096")}}},
      {"only the first port counts", true, "auth-required port x port 4100", false,
       {{Ecosystem::opencode, credential("4096")}}},
      {"port zero", true, "auth-required port 0", false, {{Ecosystem::opencode, credential("4096")}}},
      {"port past 65535", true, "auth-required port 65536", false, {{Ecosystem::opencode, credential("4096")}}},
      {"negative port", true, "auth-required port -1", false, {{Ecosystem::opencode, credential("4096")}}},
      {"port with a suffix", true, "auth-required port 4100/x", false, {{Ecosystem::opencode, credential("4096")}}},
      {"the largest port", true, "auth-required port 65535", false, {{Ecosystem::opencode, credential("65535")}}},
      {"other prefix", true, "Auth-required port 4100", false, {}},
      {"password stored", true, "auth-required port 4100", true, {}},
      {"both", false, "auth-required", false, {{Ecosystem::happy, link}, {Ecosystem::opencode, credential("4096")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AuthConditionPolicy::conditions(c.happy, c.detail, c.opencode, 4096), c.expected);
  }
}

}  // namespace auth_condition_policy_test
