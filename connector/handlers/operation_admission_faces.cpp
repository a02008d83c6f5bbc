/*
 * Gives HTTPS operation admission its view of the engine: pairing and authorisation, the git
 * upload tasks and operations, the git read budget and pages of organisation state. Pairing
 * questions go through a mailbox face made for this purpose, and git work goes to the engine's
 * lane reads. The read budget, pairing book and creation-options work must be in their slots
 * before the face is built, as its constructor dereferences them.
 */
#include "connector/handlers/operation_admission_faces.h"
#include "connector/engine/engine_setters.h"

#include <stdexcept>
#include <utility>

#include "connector/engine/components/lane_reads.h"
#include "connector/engine/engine_core.h"
#include "connector/handlers/handler_parts.h"
#include "connector/handlers/mailbox_faces.h"
#include "connector/keys/org_state_storing.h"
#include "connector/lane/core/lane_read_budget.h"
#include "connector/mailbox/http_action_tasks.h"
#include "connector/mailbox/operation_admission.h"
#include "connector/mailbox/operation_admission_engine.h"

namespace varn::connector {

namespace {

class CoreOperationAdmissionEngine final : public OperationAdmissionEngine {
 public:
  // `weak_from_this()` gives a pointer that can be locked only when a `shared_ptr` already owns
  // the engine. Built earlier than that, this face would answer every `orgStatePage` call with no
  // page.
  CoreOperationAdmissionEngine(EngineCore& core, const HandlerServices& services,
                               std::shared_ptr<HTTPActionTaskStopping> uploads)
      : core_(core),
        uploads_(std::move(uploads)),
        budget_(*services.readBudget),
        weakCore_(core.weak_from_this()),
        mailbox_(mailboxEngine(core, services)) {}

  EngineLogging& logging() override { return core_; }
  std::function<bool()> readAuthorization(const std::string& fingerprint) override {
    // Asking the mailbox face means that admission and the read mailbox decide from the same
    // pairing book.
    return mailbox_->readAuthorization(fingerprint);
  }
  std::optional<support::Bytes> pairingKey(const std::string& fingerprint, const std::string& relayDevice) override {
    return mailbox_->pairingKey(fingerprint, relayDevice);
  }
  std::shared_ptr<HTTPActionTasks> uploadTasks() override {
    // Null when no upload holder was given or when it is not an `HTTPActionTasks`. The holders
    // from `httpActionTasksMaker` are of that type, so for them this is the same pool seen through
    // its concrete type.
    return std::dynamic_pointer_cast<HTTPActionTasks>(uploads_);
  }
  std::shared_ptr<git::GitOperationRegistry> gitOperations() override { return core_.laneReads().gitOperations(); }
  // A new snapshot is taken at each call, so the value is the budget at that moment and can be
  // outdated by the time it is used.
  std::optional<std::uint64_t> gitReadBudget() override { return budget_.snapshot().git; }
  git::GitOperationRegistry::Work gitOperationWork(support::Bytes data, support::Uuid connID,
                                                   support::Uuid generation, support::Duration limit) override {
    return core_.laneReads().gitOperationWork(std::move(data), connID, generation, limit, true, true);
  }
  void logOperationRejected(const support::Uuid& connID, const support::Uuid& requestID) override {
    core_.laneReads().logOperationRejected(connID, requestID);
  }
  std::optional<std::vector<OrgStateEntry>> orgStatePage(const std::string& hostID, const std::string& deviceID,
                                                         const std::optional<std::string>& afterAgentID,
                                                         std::size_t limit) override {
    // The store is read under the engine's lock, its entries under its own.
    const std::shared_ptr<EngineCore> core = weakCore_.lock();
    // No value means that the page could not be read, because the engine is gone or no store is
    // installed. An empty vector is a different answer: the store was read and returned no
    // entries. The locked pointer also keeps the engine alive until the page has been read.
    if (!core) return std::nullopt;
    const std::shared_ptr<OrgStateStoring> store = core->setters().orgStateStore();
    if (!store) return std::nullopt;
    return store->page(hostID, deviceID, afterAgentID, limit);
  }

 private:
  EngineCore& core_;
  const std::shared_ptr<HTTPActionTaskStopping> uploads_;
  LaneReadBudget& budget_;
  std::weak_ptr<EngineCore> weakCore_;
  // Owned by this face alone, so the pairing lookups do not depend on the lifetime of the read
  // mailbox's own face.
  std::shared_ptr<MailboxEngine> mailbox_;
};

}  // namespace

std::shared_ptr<OperationAdmissionEngine> operationAdmissionEngine(EngineCore& core, const HandlerServices& services,
                                                                   std::shared_ptr<HTTPActionTaskStopping> uploads) {
  return std::make_shared<CoreOperationAdmissionEngine>(core, services, std::move(uploads));
}

std::shared_ptr<HTTPOperationAdmitting> makeHTTPOperationAdmission(EngineCore& core, const HandlerServices& services,
                                                                   std::shared_ptr<HTTPActionAdmitting> actions,
                                                                   std::shared_ptr<HTTPReadWorks> reads,
                                                                   std::shared_ptr<HTTPActionTaskStopping> uploads) {
  // All three stages are moved in, so the admission object holds the shares this function was
  // given, and the pool in `uploads` stays alive through the face.
  return std::make_shared<HTTPOperationAdmission>(operationAdmissionEngine(core, services, std::move(uploads)),
                                                  std::move(actions), std::move(reads));
}

}  // namespace varn::connector
