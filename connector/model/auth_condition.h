#pragma once
// An authentication condition of an agent ecosystem: what the user must do
// before devices can use it; the events of the orchestrator that asks the
// devices for it, and where it sends its frames (`AuthEmitting`).

#include <compare>
#include <string>
#include <variant>

#include "support/bytes.h"
#include "support/task.h"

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

// What the provisioning authentication orchestrator reports about its
// requests (never a secret).
namespace auth_event {
struct Pushed {
  std::string requestID;
  std::string eco;  // the ecosystem's raw value
  AuthCondition condition;
  friend bool operator==(const Pushed&, const Pushed&) = default;
};
struct Cancelled {
  std::string requestID;
  std::string reason;
  friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
struct Expired {
  std::string requestID;
  friend bool operator==(const Expired&, const Expired&) = default;
};
struct CredentialAccepted {
  std::string requestID;
  std::string eco;
  friend bool operator==(const CredentialAccepted&, const CredentialAccepted&) = default;
};
struct DeclinedSticky {
  std::string eco;
  AuthCondition condition;
  friend bool operator==(const DeclinedSticky&, const DeclinedSticky&) = default;
};
}  // namespace auth_event
using AuthOrchestratorEvent = std::variant<auth_event::Pushed, auth_event::Cancelled, auth_event::Expired,
                                           auth_event::CredentialAccepted, auth_event::DeclinedSticky>;

// Where the orchestrator sends its authentication-request frames and reports
// its events.
class AuthEmitting {
 public:
  virtual ~AuthEmitting() = default;
  virtual support::Task<void> push(support::Bytes frame) = 0;
  virtual support::Task<void> report(AuthOrchestratorEvent event) = 0;
};

}  // namespace varn::connector
