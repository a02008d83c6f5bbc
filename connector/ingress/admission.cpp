// Admitted work: the lane of each item leaving its ingress queue, by kind.

#include <utility>

#include "connector/engine/engine_queries.h"
#include "connector/ingress/engine_frame_ingress.h"
#include "connector/ingress/ingress_internal.h"
#include "connector/scheduling/transport_scheduler.h"
#include "support/json_library.h"

namespace varn::connector {

using namespace ingress_detail;

namespace {

support::Task<void> nothingToRun() { co_return; }

// An admitted business command: its item (the box nonce in it) and decoded
// command and what its three scheduler callbacks do, in one heap block. The
// expiries read only the item; the body, which runs once, moves the decoded
// command on (held beside the item, so that an expiry running beside the
// body never reads what the body moves).
class AdmittedBusiness final : public TransportScheduler::SharedWork {
 public:
  // The item is moved in once, from the caller's own.
  AdmittedBusiness(EngineFrameIngress& ingress, std::weak_ptr<void> engine, ScheduledIngress&& item,
                   std::shared_ptr<void> decoded)
      : ingress_(ingress), engine_(std::move(engine)), item_(std::move(item)), decoded_(std::move(decoded)) {}

  const ScheduledIngress& item() const { return item_; }

  void expire(bool running) override {
    if (engine_.lock()) ingress_.expireAdmitted(item_, running);
  }

  // Routing's own task, not a coroutine around it (a frame and an await
  // fewer a command); routing holds the engine until it ends.
  support::Task<void> run(IngressBinding binding) override {
    std::shared_ptr<void> held = engine_.lock();
    if (!held) return nothingToRun();
    // Routing reads a decoded command alone: its bytes are not copied for it.
    support::Bytes data;
    if (!decoded_) data = item_.plaintext;
    return ingress_.routeDecrypted(item_.header, std::move(data), item_.sessionGeneration, item_.legGeneration,
                                   item_.gap, item_.enqueuedAt, binding.workID, item_.document, item_.boxNonce,
                                   std::move(decoded_), std::move(held));
  }

 private:
  EngineFrameIngress& ingress_;
  const std::weak_ptr<void> engine_;
  const ScheduledIngress item_;
  std::shared_ptr<void> decoded_;
};

}  // namespace

void EngineFrameIngress::scheduleAdmitted(ScheduledIngress item) {
  if (!item.document && !item.decoded) item.document = parseShared(item.plaintext);
  const support::Json* object = objectOf(item.document);
  const std::optional<std::string> kind = object ? stringMember(*object, "kind") : std::nullopt;
  if (kind == "threadCancel") {
    scheduleCancel(std::move(item));
    return;
  }
  const IngressTicket ticket{item.legGeneration, item.sessionGeneration, item.connID};
  const support::Uuid workID = support::Uuid::random();
  std::weak_ptr<void> weak = engine_->lifetime();
  // What routing alone reads is handed to it rather than shared with the
  // expiry closures (they read neither).
  std::shared_ptr<void> decoded = std::move(item.decoded);
  if (kind == "appStateChanged" || kind == "orgStateSet") {
    auto shared = std::make_shared<const ScheduledIngress>(std::move(item));
    auto expire = [this, weak, shared](bool running) {
      return [this, weak, shared, running] {
        if (weak.lock()) expireAdmitted(*shared, running);
      };
    };
    TransportScheduler::SideWork work;
    work.ticket = ticket;
    work.enqueuedAt = shared->enqueuedAt;
    work.bytes = shared->bytes;
    work.workID = workID;
    work.onExpire = expire(false);
    work.onLiveDeadline = expire(true);
    work.body = [this, weak, shared, workID, decoded](IngressBinding binding) -> support::Task<void> {
      auto held = weak.lock();
      if (!held) co_return;
      bool invalid = false;
      engine_->scheduler().withLock([&](TransportScheduler::Locked& locked) { invalid = locked.workInvalid(workID); });
      if (invalid) co_return;
      const std::optional<support::Uuid> work = binding.workID ? binding.workID : std::optional<support::Uuid>(workID);
      co_await routeDecrypted(shared->header, shared->plaintext, shared->sessionGeneration, shared->legGeneration,
                              shared->gap, shared->enqueuedAt, work, shared->document, shared->boxNonce, decoded);
    };
    engine_->scheduler().enqueueNotice(std::move(work));
    return;
  }
  EngineQueries::AdmissionKey key = EngineQueries::admissionKey(object, item.connID);
  std::optional<std::string> opID, opEco;
  if (kind == "threadCreate" || kind == "threadLookup") {
    opID = stringMember(*object, "operationID");
    if (opID) opEco = stringMember(*object, "eco");
  }
  auto admitted = std::make_shared<AdmittedBusiness>(*this, std::move(weak), std::move(item), std::move(decoded));
  TransportScheduler::BusinessRecord record;
  record.ticket = ticket;
  record.key = std::move(key.key);
  record.exclusive = key.exclusive;
  record.enqueuedAt = admitted->item().enqueuedAt;
  record.bytes = admitted->item().bytes;
  record.opID = std::move(opID);
  record.opEco = std::move(opEco);
  record.workID = workID;
  record.onExpire = TransportScheduler::Callback(admitted, false);
  record.onLiveDeadline = TransportScheduler::Callback(admitted, true);
  record.body = TransportScheduler::Body(std::move(admitted));
  engine_->scheduler().enqueueBusiness(std::move(record));
}

}  // namespace varn::connector
