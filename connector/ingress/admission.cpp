// Admitted work: the lane of each item leaving its ingress queue, by kind.

#include <nlohmann/json.hpp>

#include <utility>

#include "connector/engine/engine_core.h"
#include "connector/engine/engine_queries.h"
#include "connector/ingress/engine_frame_ingress.h"
#include "connector/ingress/ingress_internal.h"
#include "connector/scheduling/transport_scheduler.h"

namespace varn::connector {

using namespace ingress_detail;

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
  std::weak_ptr<EngineCore> weak = core_.weak_from_this();
  // What routing alone reads is handed to it rather than shared with the
  // expiry closures (they read neither).
  std::shared_ptr<void> decoded = std::move(item.decoded);
  support::Bytes boxNonce = std::move(item.boxNonce);
  auto shared = std::make_shared<const ScheduledIngress>(std::move(item));
  auto expire = [this, weak, shared](bool running) {
    return [this, weak, shared, running] {
      if (weak.lock()) expireAdmitted(*shared, running);
    };
  };
  if (kind == "appStateChanged" || kind == "orgStateSet") {
    TransportScheduler::SideWork work;
    work.ticket = ticket;
    work.enqueuedAt = shared->enqueuedAt;
    work.bytes = shared->bytes;
    work.workID = workID;
    work.onExpire = expire(false);
    work.onLiveDeadline = expire(true);
    work.body = [this, weak, shared, workID, boxNonce, decoded](IngressBinding binding) -> support::Task<void> {
      auto core = weak.lock();
      if (!core) co_return;
      bool invalid = false;
      core->scheduler().withLock([&](TransportScheduler::Locked& locked) { invalid = locked.workInvalid(workID); });
      if (invalid) co_return;
      const std::optional<support::Uuid> work = binding.workID ? binding.workID : std::optional<support::Uuid>(workID);
      co_await routeDecrypted(shared->header, shared->plaintext, shared->sessionGeneration, shared->legGeneration,
                              shared->gap, shared->enqueuedAt, work, shared->document, boxNonce, decoded);
    };
    core_.scheduler().enqueueNotice(std::move(work));
    return;
  }
  TransportScheduler::BusinessRecord record;
  record.ticket = ticket;
  EngineQueries::AdmissionKey key = EngineQueries::admissionKey(object, shared->connID);
  record.key = std::move(key.key);
  record.exclusive = key.exclusive;
  record.enqueuedAt = shared->enqueuedAt;
  record.bytes = shared->bytes;
  if (kind == "threadCreate" || kind == "threadLookup") {
    record.opID = stringMember(*object, "operationID");
    if (record.opID) record.opEco = stringMember(*object, "eco");
  }
  record.workID = workID;
  record.onExpire = expire(false);
  record.onLiveDeadline = expire(true);
  // The body runs once: it moves the box nonce and the decoded command on.
  record.body = [this, weak, shared, boxNonce = std::move(boxNonce),
                 decoded = std::move(decoded)](IngressBinding binding) mutable -> support::Task<void> {
    auto core = weak.lock();
    if (!core) co_return;
    // Routing reads a decoded command alone: its bytes are not copied for it.
    // (Made before the co_await: g++ 12 destroys a conditional's temporary
    // in a co_await's full expression twice.)
    support::Bytes data;
    if (!decoded) data = shared->plaintext;
    co_await routeDecrypted(shared->header, std::move(data), shared->sessionGeneration, shared->legGeneration,
                            shared->gap, shared->enqueuedAt, binding.workID, shared->document, std::move(boxNonce),
                            std::move(decoded));
  };
  core_.scheduler().enqueueBusiness(std::move(record));
}

}  // namespace varn::connector
