#pragma once
// An authentication condition of an agent ecosystem: what the user must do
// before devices can use it.

#include <compare>
#include <string>
#include <variant>

namespace varn::connector {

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
