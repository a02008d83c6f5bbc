#include "connector/discovery/provisioning_auth_orchestrator.h"

#include "connector/model/data_plane_replies.h"
#include "support/enum_names.h"
#include "support/uuid.h"
#include "support/visit.h"

namespace varn::connector {

namespace {

constexpr const char* kSuperseded = "superseded";
constexpr const char* kEcoDisabled = "ecoDisabled";

support::Bytes requestFrame(const std::string& requestID, Ecosystem eco, const AuthCondition& condition) {
  const auto raw = support::rawValue(eco);
  return std::visit(support::Overloaded{
                        [&](const auth_condition::HappyAccountLink&) {
                          // The emitter fills in the deep link; the prompt carries none.
                          return DataPlaneCodec::encodeAuthRequest(requestID, raw, "");
                        },
                        [&](const auth_condition::OpencodeCredential& credential) {
                          return DataPlaneCodec::encodeAuthRequestOpencodeCredential(requestID, raw, credential.baseURL);
                        },
                    },
                    condition);
}

// Takes `id` out of `set` when the scope ends, whether the awaited check
// returned, threw or was cancelled: a reservation never outlives its call.
class Reservation {
 public:
  Reservation(std::set<std::string>& set, std::string id) : set_(set), id_(std::move(id)) { set_.insert(id_); }
  ~Reservation() { release(); }
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  void release() { set_.erase(id_); }

 private:
  std::set<std::string>& set_;
  std::string id_;
};

}  // namespace

// Events and frames are built into named values before they are awaited:
// g++ 12 destroys a braced temporary written inside an awaited call twice.
support::Task<void> ProvisioningAuthOrchestrator::report(AuthOrchestratorEvent event) {
  co_await emit_->report(std::move(event));
}

support::Task<void> ProvisioningAuthOrchestrator::pushCancel(const std::string& requestID, const char* reason) {
  support::Bytes frame = DataPlaneCodec::encodeAuthCancel(requestID, reason);
  const AuthRecipients withdrawnFrom = co_await emit_->push(std::move(frame));
  (void)withdrawnFrom;
}

support::Task<bool> ProvisioningAuthOrchestrator::sentTo(const std::string& requestID, const std::string& sender) {
  const auto found = issued_.find(requestID);
  if (found == issued_.end()) co_return false;
  const support::Go pushed = found->second.pushed;
  const bool known = co_await pushed.waitCancellable();
  if (!known) co_return false;
  co_return issued_.at(requestID).recipients.contains(sender);  // entries are never removed
}

ProvisioningAuthOrchestrator::ProvisioningAuthOrchestrator(const support::Executor& executor,
                                                           std::shared_ptr<AuthEmitting> emit, DateSource clock,
                                                           double deadlineSeconds, double repushMinSeconds,
                                                           IdSource makeID)
    : Actor(executor),
      emit_(std::move(emit)),
      clock_(std::move(clock)),
      deadlineInterval_(deadlineSeconds),
      repushMinInterval_(repushMinSeconds),
      makeID_(makeID ? std::move(makeID) : IdSource([] { return support::Uuid::random().text(); })) {}

ProvisioningAuthOrchestrator::~ProvisioningAuthOrchestrator() = default;

support::Task<void> ProvisioningAuthOrchestrator::evaluate(std::map<Ecosystem, AuthCondition> conditions) {
  return onStrand([this, conditions = std::move(conditions)]() -> support::Task<void> {
    co_await expireDead(clock_());
    for (const Ecosystem eco : allEcosystems) {
      const auto wanted = conditions.find(eco);
      if (wanted == conditions.end()) continue;
      const AuthCondition& condition = wanted->second;
      if (declined_.contains({eco, condition})) continue;

      bool alive = false;
      std::vector<std::string> stale;
      for (const auto& [id, prompt] : pending_) {
        if (prompt.eco != eco) continue;
        if (prompt.condition == condition) alive = true;
        stale.push_back(id);
      }
      // An identical prompt is never pushed again while it lives.
      if (alive) continue;

      const support::Date now = clock_();
      if (const auto last = lastPush_.find(eco);
          last != lastPush_.end() && now.secondsSince(last->second) < repushMinInterval_) {
        continue;
      }
      // A stale prompt whose credential is being stored may still succeed:
      // leave this ecosystem alone until it settles.
      bool busy = false;
      for (const auto& id : stale) busy = busy || reserved_.contains(id);
      if (busy) continue;

      for (const auto& id : stale) co_await cancel(id, kSuperseded, true);

      std::string id = makeID_();
      auto frame = requestFrame(id, eco, condition);
      pending_[id] = PendingAuth{id, eco, condition, now.addingSeconds(deadlineInterval_)};
      lastPush_[eco] = now;
      issued_.emplace(id, Issued{eco, {}, support::Go{}});
      // Answers that overtake the push wait for its recipients: the gate
      // opens however the push ends. A push that failed or was cancelled
      // went to nobody, so no answer to it counts.
      AuthRecipients recipients;
      std::exception_ptr failure;
      try {
        recipients = co_await emit_->push(std::move(frame));
      } catch (...) {
        failure = std::current_exception();
      }
      Issued& issued = issued_.at(id);
      issued.recipients = std::move(recipients);
      issued.pushed.signal();
      if (failure) std::rethrow_exception(failure);
      AuthOrchestratorEvent pushed = auth_event::Pushed{id, eco, condition};
      co_await report(std::move(pushed));
    }
  });
}

support::Task<void> ProvisioningAuthOrchestrator::cancel(const std::string& requestID, const char* reason,
                                                         bool reportIt) {
  // Another call may have settled the prompt while an earlier frame was
  // being pushed: it sent its own withdrawal then.
  if (pending_.erase(requestID) == 0) co_return;
  co_await pushCancel(requestID, reason);
  if (!reportIt) co_return;
  AuthOrchestratorEvent cancelled = auth_event::Cancelled{requestID, reason};
  co_await report(std::move(cancelled));
}

support::Task<void> ProvisioningAuthOrchestrator::expireDead(support::Date now) {
  std::vector<std::string> dead;
  for (const auto& [id, prompt] : pending_) {
    if (prompt.deadline <= now && !reserved_.contains(id)) dead.push_back(id);
  }
  for (const auto& id : dead) pending_.erase(id);
  for (auto& id : dead) {
    AuthOrchestratorEvent expired = auth_event::Expired{std::move(id)};
    co_await report(std::move(expired));
  }
}

support::Task<void> ProvisioningAuthOrchestrator::sweep() {
  return onStrand([this]() -> support::Task<void> { co_await expireDead(clock_()); });
}

support::Task<void> ProvisioningAuthOrchestrator::authDecision(std::string requestID, std::string sender,
                                                               bool approved) {
  return onStrand([this, requestID = std::move(requestID), sender = std::move(sender),
                   approved]() -> support::Task<void> {
    const bool allowed = co_await sentTo(requestID, sender);
    if (allowed) co_await decide(requestID, approved);
  });
}

support::Task<void> ProvisioningAuthOrchestrator::decide(const std::string& requestID, bool approved) {
  const auto found = pending_.find(requestID);
  if (found == pending_.end()) co_return;
  const PendingAuth prompt = found->second;
  pending_.erase(found);
  if (approved) co_return;
  declined_.insert({prompt.eco, prompt.condition});
  AuthOrchestratorEvent declined = auth_event::DeclinedSticky{prompt.eco, prompt.condition};
  co_await report(std::move(declined));
}

support::Task<bool> ProvisioningAuthOrchestrator::applyActiveDecision(std::string requestID, std::string sender,
                                                                     bool approved) {
  return onStrand([this, requestID = std::move(requestID), sender = std::move(sender),
                   approved]() -> support::Task<bool> {
    const bool allowed = co_await sentTo(requestID, sender);
    if (!allowed) co_return false;
    const auto found = pending_.find(requestID);
    if (found == pending_.end() || !(found->second.deadline > clock_()) || reserved_.contains(requestID)) {
      co_return false;
    }
    co_await decide(requestID, approved);
    co_return true;
  });
}

support::Task<void> ProvisioningAuthOrchestrator::authCredential(std::string requestID, std::string sender,
                                                                 EcosystemCheck conditionHolds) {
  return onStrand([this, requestID = std::move(requestID), sender = std::move(sender),
                   conditionHolds = std::move(conditionHolds)]() -> support::Task<void> {
    // An id never issued here, or a device the prompt did not go to, serves
    // nothing: a device could otherwise plant a secret anywhere.
    const bool allowed = co_await sentTo(requestID, sender);
    if (!allowed) co_return;
    if (consumed_.contains(requestID) || reserved_.contains(requestID)) co_return;

    if (const auto found = pending_.find(requestID); found != pending_.end()) {
      const Ecosystem eco = found->second.eco;
      consumed_.insert(requestID);
      pending_.erase(found);
      AuthOrchestratorEvent accepted = auth_event::CredentialAccepted{requestID, eco};
      co_await report(std::move(accepted));
      // The other devices withdraw the same prompt.
      co_await pushCancel(requestID, kSuperseded);
      AuthOrchestratorEvent cancelled = auth_event::Cancelled{requestID, kSuperseded};
      co_await report(std::move(cancelled));
      co_return;
    }

    // A late credential (its prompt expired or was superseded) still serves
    // the ecosystem it was asked for, while that one needs it and was not
    // refused; never another ecosystem.
    const Ecosystem eco = issued_.at(requestID).eco;
    Reservation reservation(reserved_, requestID);
    const bool holds = co_await conditionHolds(eco);
    bool refused = false;
    for (const auto& key : declined_) refused = refused || key.first == eco;
    if (!holds || refused) co_return;
    reservation.release();
    consumed_.insert(requestID);
    AuthOrchestratorEvent accepted = auth_event::CredentialAccepted{requestID, eco};
    co_await report(std::move(accepted));
  });
}

support::Task<bool> ProvisioningAuthOrchestrator::applyActiveCredential(std::string requestID, std::string sender,
                                                                      EcosystemCheck persist) {
  return onStrand([this, requestID = std::move(requestID), sender = std::move(sender),
                   persist = std::move(persist)]() -> support::Task<bool> {
    const bool allowed = co_await sentTo(requestID, sender);
    if (!allowed) co_return false;
    const auto found = pending_.find(requestID);
    if (found == pending_.end() || !(found->second.deadline > clock_()) || reserved_.contains(requestID) ||
        consumed_.contains(requestID)) {
      co_return false;
    }
    const Ecosystem eco = found->second.eco;
    Reservation reservation(reserved_, requestID);
    const bool stored = co_await persist(eco);
    if (!stored) co_return false;  // the prompt stays pending
    consumed_.insert(requestID);
    pending_.erase(requestID);
    AuthOrchestratorEvent cancelled = auth_event::Cancelled{requestID, kSuperseded};
    co_await report(std::move(cancelled));
    co_return true;
  });
}

support::Task<void> ProvisioningAuthOrchestrator::ecoDisabled(Ecosystem eco) {
  return onStrand([this, eco]() -> support::Task<void> {
    lastPush_.erase(eco);
    std::vector<std::string> withdrawn;
    for (const auto& [id, prompt] : pending_) {
      if (prompt.eco == eco) withdrawn.push_back(id);
    }
    for (const auto& id : withdrawn) pending_.erase(id);
    for (const auto& id : withdrawn) {
      co_await pushCancel(id, kEcoDisabled);
      AuthOrchestratorEvent cancelled = auth_event::Cancelled{id, kEcoDisabled};
      co_await report(std::move(cancelled));
    }
  });
}

support::Task<void> ProvisioningAuthOrchestrator::markDeclined(Ecosystem eco, AuthCondition condition) {
  return onStrand([this, eco, condition = std::move(condition)]() -> support::Task<void> {
    declined_.insert({eco, condition});
    std::vector<std::string> matching;
    for (const auto& [id, prompt] : pending_) {
      if (prompt.eco == eco && prompt.condition == condition) matching.push_back(id);
    }
    for (const auto& id : matching) co_await cancel(id, kSuperseded, false);
    AuthOrchestratorEvent declinedSticky = auth_event::DeclinedSticky{eco, condition};
    co_await report(std::move(declinedSticky));
  });
}

support::Task<std::vector<PendingAuth>> ProvisioningAuthOrchestrator::pendingSnapshot() {
  return onStrand([this]() -> support::Task<std::vector<PendingAuth>> {
    std::vector<PendingAuth> all;
    all.reserve(pending_.size());
    for (const auto& [id, prompt] : pending_) all.push_back(prompt);  // ids ascending
    co_return all;
  });
}

}  // namespace varn::connector
