#include "connector/requests/push_control.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>
#include <variant>

#include "connector/engine/engine_core.h"
#include "connector/pairing/pairing_book.h"
#include "connector/push/push_desk.h"
#include "connector/requests/push_requests.h"
#include "support/enum_names.h"

namespace varn::connector {

namespace push_wire = pairing::PushControlWire;

namespace push_control_detail {

push_wire::Reply pushControlReply(push_wire::Action action, push_wire::Outcome outcome,
                                  std::optional<std::int64_t> version = std::nullopt) {
  push_wire::Reply reply;
  reply.action = action;
  reply.outcome = outcome;
  reply.version = version;
  return reply;
}

}  // namespace push_control_detail

using push_control_detail::pushControlReply;

ServiceMaker<PushControl> PushControl::maker(ServiceSlot<PairingBook> book) {
  return [book = std::move(book)](EngineCore& core) {
    return std::make_shared<PushControl>(Needs{core, core, core.push(), core.sharedClock(), book.get()});
  };
}

bool PushControl::failed(const std::exception_ptr& failure, std::string_view where) const {
  if (!failure) return false;
  if (support::isCancellation(failure)) std::rethrow_exception(failure);
  needs_.log.logCaught(where, failure);
  return true;
}

void PushControl::setIrohPushHostID(std::string hostID) { needs_.desk.setIrohHostID(std::move(hostID)); }

support::Task<void> PushControl::revokeIrohPush(std::string device) {
  const std::string key = std::string(peerDevicePrefix) + device;
  needs_.desk.revokeVisibility(key);
  std::shared_ptr<PushCapabilityStoring> store = needs_.desk.store();
  if (!store) co_return;
  std::exception_ptr failure;
  try {
    co_await store->revokeCloud(key);
  } catch (...) {
    failure = std::current_exception();
  }
  failed(failure, "revokeIrohPush");
  co_await refreshPushExtractor(needs_.desk, needs_.clock, store);
}

support::Task<push_wire::Reply> PushControl::executeIrohPushControl(push_wire::Request request, std::string peer,
                                                                    std::function<bool()> authorized) {
  return executePushControl(std::move(request), std::string(peerDevicePrefix) + peer, std::move(authorized));
}

push_wire::Reply PushControl::visibility(const push_wire::Request& request, const std::string& device) {
  const auto now = static_cast<std::int64_t>(std::trunc(needs_.clock->now().unixSeconds() * 1000.0));
  if ((needs_.book && needs_.book->isRevoked(device)) || needs_.sessions.refusesHellos()) {
    return pushControlReply(request.action, push_wire::Outcome::unavailable);
  }
  const std::int64_t observedAt = *request.observedAt;
  if (observedAt <= now - PushVisibilityLeases::acceptedPastMilliseconds ||
      observedAt > now + PushVisibilityLeases::acceptedFutureMilliseconds) {
    return pushControlReply(request.action, push_wire::Outcome::expired);
  }
  const auto offer = needs_.desk.offerVisibility(device, {*request.visibility, observedAt});
  if (offer == PushDesk::VisibilityOffer::superseded) {
    return pushControlReply(request.action, push_wire::Outcome::superseded);
  }
  needs_.log.log(observability::LogLevel::info, "relay.data", "Relay push visibility committed",
                 "pushVisibilityCommitted",
                 {{"visibility", observability::public_(std::string(support::rawValue(*request.visibility)))}});
  return pushControlReply(request.action, push_wire::Outcome::committed);
}

support::Task<push_wire::Reply> PushControl::executePushControl(push_wire::Request request, std::string device,
                                                                std::function<bool()> authorized) {
  const push_wire::Action action = request.action;
  const auto allowed = [&] { return authorized && authorized(); };
  if (!request.isValid() || !allowed()) co_return pushControlReply(action, push_wire::Outcome::unavailable);
  if (action == push_wire::Action::visibility) co_return visibility(request, device);

  if (!allowed()) co_return pushControlReply(action, push_wire::Outcome::unavailable);
  std::shared_ptr<PushCapabilityStoring> store = needs_.desk.store();
  if (!store) co_return pushControlReply(action, push_wire::Outcome::unavailable);

  if (action == push_wire::Action::metadata) {
    std::int64_t revision = 0;
    std::exception_ptr failure;
    try {
      revision = co_await store->cloudRevision(device);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failed(failure, "pushControl")) co_return pushControlReply(action, push_wire::Outcome::unavailable);
    if (!allowed()) co_return pushControlReply(action, push_wire::Outcome::unavailable);
    push_wire::Reply reply = pushControlReply(action, push_wire::Outcome::metadata, revision);
    reply.hostPublicKeyB64 = needs_.desk.hostKey();
    co_return reply;
  }

  // Without a dispatcher no notification could ever be sent: a registration
  // is not taken as if one would.
  if (action == push_wire::Action::registration && !needs_.desk.isDispatchingWired()) {
    co_return pushControlReply(action, push_wire::Outcome::unavailable);
  }

  // "register" and "clear": the store asks the test under its own lock.
  CloudPushWriteResult result = CloudPushUnavailable{};
  std::exception_ptr failure;
  try {
    result = co_await store->applyCloud(request, device, authorized);
  } catch (...) {
    failure = std::current_exception();
  }
  // A store that throws has written nothing it could vouch for.
  if (failed(failure, "pushControl")) co_return pushControlReply(action, push_wire::Outcome::unavailable);
  if (const auto* superseded = std::get_if<CloudPushSuperseded>(&result)) {
    co_return pushControlReply(action, push_wire::Outcome::superseded, superseded->version);
  }
  if (!std::holds_alternative<CloudPushCommitted>(result)) {
    co_return pushControlReply(action, push_wire::Outcome::unavailable);
  }
  co_await refreshPushExtractor(needs_.desk, needs_.clock, store);
  co_return pushControlReply(action, push_wire::Outcome::committed, request.version);
}

}  // namespace varn::connector
