#pragma once
// Prompts on the paired devices for what an ecosystem needs from the user
// (a credential for the opencode server, a linked Happy account).
//
// For every authentication condition that holds, the orchestrator pushes one
// "authRequest" frame and keeps the prompt pending until its deadline; a
// changed condition supersedes the old prompt with an "authCancel" frame, a
// refusal sticks for the orchestrator's life, and a credential is attributed
// to the ecosystem of its prompt. It never sees a credential: the caller
// keeps the secret and stores it when told (`credentialAccepted`) or inside
// the `persist` function it hands in.
//
// Answers count only from a device the prompt was pushed to, and a credential
// is only ever attributed to the ecosystem its request id was issued for: a
// made-up id is dropped, and a late one (its prompt expired or superseded)
// serves only its own ecosystem, so no device can plant a secret for an
// ecosystem it was not asked about. An answer that overtakes its prompt's
// push waits for the push to say who got it.
//
// An actor: every operation runs on its strand; operations interleave only at
// the emitter's and the caller's awaits, and each re-reads what an await may
// have changed.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "connector/model/auth_condition.h"
#include "connector/model/ecosystem.h"
#include "support/actor.h"
#include "support/bytes.h"
#include "support/date.h"
#include "support/go.h"

namespace varn::connector {

// One live prompt.
struct PendingAuth {
  std::string requestID;
  Ecosystem eco = Ecosystem::happy;
  AuthCondition condition;
  support::Date deadline;

  friend bool operator==(const PendingAuth&, const PendingAuth&) = default;
};

namespace auth_event {
struct Pushed {
  std::string requestID;
  Ecosystem eco = Ecosystem::happy;
  AuthCondition condition;
  friend bool operator==(const Pushed&, const Pushed&) = default;
};
// `reason` is "superseded" or "ecoDisabled".
struct Cancelled {
  std::string requestID;
  std::string reason;
  friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
struct Expired {
  std::string requestID;
  friend bool operator==(const Expired&, const Expired&) = default;
};
// The credential sent for `requestID` is to be stored for `eco`.
struct CredentialAccepted {
  std::string requestID;
  Ecosystem eco = Ecosystem::happy;
  friend bool operator==(const CredentialAccepted&, const CredentialAccepted&) = default;
};
struct DeclinedSticky {
  Ecosystem eco = Ecosystem::happy;
  AuthCondition condition;
  friend bool operator==(const DeclinedSticky&, const DeclinedSticky&) = default;
};
}  // namespace auth_event

using AuthOrchestratorEvent = std::variant<auth_event::Pushed, auth_event::Cancelled, auth_event::Expired,
                                           auth_event::CredentialAccepted, auth_event::DeclinedSticky>;

// The devices a frame went to, by device id.
using AuthRecipients = std::set<std::string>;

// Where frames and events go; neither operation fails.
class AuthEmitting {
 public:
  virtual ~AuthEmitting() = default;
  // The bytes of one frame for the paired devices; answers the ids of the
  // devices it was handed to.
  virtual support::Task<AuthRecipients> push(support::Bytes data) = 0;
  virtual support::Task<void> report(AuthOrchestratorEvent event) = 0;
};

class ProvisioningAuthOrchestrator final : public support::Actor {
 public:
  using DateSource = std::function<support::Date()>;
  // Asked per ecosystem; true when it holds (`authCredential`) or when the
  // credential was stored for it (`applyActiveCredential`).
  using EcosystemCheck = std::function<support::Task<bool>(Ecosystem)>;
  using IdSource = std::function<std::string()>;

  // `clock` is asked afresh wherever the rules say "now"; `deadlineSeconds`
  // is a prompt's life, `repushMinSeconds` the least time between two pushes
  // for one ecosystem. `makeID` defaults to random upper-case UUIDs.
  ProvisioningAuthOrchestrator(const support::Executor& executor, std::shared_ptr<AuthEmitting> emit,
                               DateSource clock, double deadlineSeconds, double repushMinSeconds,
                               IdSource makeID = {});
  ~ProvisioningAuthOrchestrator();

  // The conditions that hold now, by ecosystem: expires dead prompts, then
  // pushes, supersedes or skips per ecosystem in the fixed ecosystem order.
  support::Task<void> evaluate(std::map<Ecosystem, AuthCondition> conditions);
  // `sender` below is the id of the device that answered; an answer from a
  // device the prompt did not go to changes nothing.

  // A device's decision on a pending prompt; a refusal sticks.
  support::Task<void> authDecision(std::string requestID, std::string sender, bool approved);
  // As `authDecision`, only while the prompt is alive and not being applied;
  // true when applied.
  support::Task<bool> applyActiveDecision(std::string requestID, std::string sender, bool approved);
  // A credential arrived for `requestID`: accepted for its prompt, or (late)
  // for the ecosystem it was issued for while its condition still holds and
  // was not refused, or dropped.
  support::Task<void> authCredential(std::string requestID, std::string sender, EcosystemCheck conditionHolds);
  // Stores a credential for a live prompt through `persist`; true when stored.
  support::Task<bool> applyActiveCredential(std::string requestID, std::string sender, EcosystemCheck persist);
  // Withdraws every prompt of `eco` and lets the next evaluation push at once.
  support::Task<void> ecoDisabled(Ecosystem eco);
  // Records a refusal and withdraws the matching prompts.
  support::Task<void> markDeclined(Ecosystem eco, AuthCondition condition);
  // Expires dead prompts.
  support::Task<void> sweep();
  // Every pending prompt, by request id ascending.
  support::Task<std::vector<PendingAuth>> pendingSnapshot();

 private:
  support::Task<void> expireDead(support::Date now);
  support::Task<void> cancel(const std::string& requestID, const char* reason, bool reportIt);
  support::Task<void> pushCancel(const std::string& requestID, const char* reason);
  support::Task<void> report(AuthOrchestratorEvent event);
  support::Task<void> decide(const std::string& requestID, bool approved);
  support::Task<bool> sentTo(const std::string& requestID, const std::string& sender);

  // Every prompt ever pushed: what it asked for and who got it.
  struct Issued {
    Ecosystem eco = Ecosystem::happy;
    AuthRecipients recipients;
    support::Go pushed;  // open once `recipients` is known
  };

  std::shared_ptr<AuthEmitting> emit_;
  DateSource clock_;
  double deadlineInterval_;
  double repushMinInterval_;
  IdSource makeID_;
  std::map<std::string, PendingAuth> pending_;
  std::set<std::pair<Ecosystem, AuthCondition>> declined_;
  std::map<Ecosystem, support::Date> lastPush_;
  std::set<std::string> consumed_;
  std::set<std::string> reserved_;
  std::map<std::string, Issued> issued_;
};

}  // namespace varn::connector
