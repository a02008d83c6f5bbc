#include "connector/requests/push_requests.h"

#include <utility>

#include "connector/push/push_desk.h"
#include "connector/engine/engine_service.h"
#include "connector/ingress/response_send.h"
#include "connector/model/data_plane_replies.h"
#include "connector/push/push_events.h"
#include "connector/requests/requests_internal.h"

namespace varn::connector {

namespace {

using observability::LogLevel;
using observability::public_;

// The completion record of a push capability request: no "eco", no
// "sourceMs", the short connID as correlation.
void completePush(DeviceReplies& replies, const RequestContext& context, std::string outcome, LogLevel level) {
  replies.completeService(ServiceCompletion{"pushCapability", std::move(outcome), context.started, std::nullopt,
                                            std::nullopt, std::nullopt, context.connID, level});
}

}  // namespace

support::Task<void> PushRequests::handlePushCapability(RequestContext context,
                                                       DataPlaneCodec::request::PushCapability request) const {
  const std::string connText = context.connID.text();
  std::shared_ptr<PushCapabilityStoring> store = desk_.store();
  if (!store) {
    log_.log(LogLevel::warning, "relay.data", "pushCapability received but no push store configured; no ack sent",
             "pushStoreMissing", {{"action", public_(request.action)}, {"connID", public_(connText)}}, connText);
    completePush(replies_, context, "noSource", LogLevel::warning);
    co_return;
  }

  std::optional<std::int64_t> accepted;
  std::exception_ptr failure;
  try {
    accepted = co_await store->apply(request.action, request.capabilityB64, request.version, request.privacy);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && support::isCancellation(failure)) co_return;
  // A store that throws has written nothing it could vouch for: refused.
  if (!accepted) {
    log_.log(LogLevel::warning, "relay.data",
             "pushCapability rejected (version gate, malformed, or persistence failure); no ack sent", "pushRejected",
             {{"action", public_(request.action)},
              {"version", public_(std::to_string(request.version))},
              {"connID", public_(connText)}},
             connText);
    completePush(replies_, context, "rejected", LogLevel::warning);
    co_return;
  }

  support::Bytes ack;
  try {
    ack = DataPlaneCodec::encodePushAck(*accepted);
  } catch (...) {
    replies_.countBadFrame();
    log_.log(LogLevel::warning, "relay.data",
             "push ack encode failed: " + requests_detail::errorDescription(std::current_exception()),
             "downlinkEncodeFailed", {}, connText);
    completePush(replies_, context, "encodeFailed", LogLevel::error);
    co_return;
  }

  bool cancelled = false;
  try {
    co_await refreshPushExtractor(store);
  } catch (...) {
    cancelled = true;  // only a cancellation leaves the refresh
  }
  if (cancelled) co_return;
  replies_.sendResponse(context.binding, context.connID, std::move(ack));
  // Written also when the send dropped the acknowledgement (work expired,
  // session gone): the slot was written all the same.
  completePush(replies_, context, "ok", LogLevel::info);
}

support::Task<void> PushRequests::refreshPushExtractor(std::shared_ptr<PushCapabilityStoring> store) const {
  return connector::refreshPushExtractor(desk_, clock_, std::move(store));
}

support::Task<void> refreshPushExtractor(PushDesk& desk, std::shared_ptr<support::Clock> clock,
                                         std::shared_ptr<PushCapabilityStoring> store) {
  std::optional<PushSlot> slot;
  std::exception_ptr failure;
  try {
    if (store) slot = co_await store->current();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && support::isCancellation(failure)) std::rethrow_exception(failure);
  // A store that cannot be read leaves no usable slot: no extractor.
  std::shared_ptr<PushEventExtractor> extractor;
  if (slot) extractor = extractorForPrivacy(slot->privacy, std::move(clock));
  desk.replaceExtractor(std::move(extractor));
}

}  // namespace varn::connector
