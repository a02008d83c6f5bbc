/*
 * Turns a domain change into push notifications. `pushTap` filters the change, checks that a
 * usable push slot exists, extracts events and launches one independent task per event;
 * `dispatchOne` then adds the preview and app state and hands the event to the dispatcher. The
 * push desk holds what is shared between taps: the dispatcher, the slot store, the extractor, the
 * suppression state and the mark that limits the missing-tap log. Slow work stays in the launched
 * tasks, so the tap itself waits only for the slot store.
 */
#include "connector/engine/push_tap.h"

#include <memory>
#include <optional>
#include <utility>

#include "connector/engine/bridge_registry.h"
#include "connector/engine/contracts/device_revocations.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_setters.h"
#include "connector/engine/engine_state.h"
#include "connector/engine/host_bridging.h"
#include "connector/push/push_desk.h"
#include "connector/push/push_events.h"
#include "domain/conversation_head.h"
#include "domain/history_page.h"
#include "domain/host_descriptor.h"
#include "domain/host_protocols.h"
#include "store/tolm_store.h"
#include "support/base64.h"
#include "support/error_description.h"
#include "support/enum_names.h"

namespace varn::connector {

namespace {

using observability::LogLevel;
using observability::public_;

constexpr std::int64_t kPreviewHeadMessages = 50;
constexpr std::int64_t kPreviewHistoryMessages = 20;

// A plain type test, made first so that other changes cost neither a slot read nor a missing-tap
// log line.
bool isPushCandidate(const domain::TolmChange& change) {
  return change.as<domain::change::TurnChanged>() || change.as<domain::change::AttentionFactsChanged>() ||
         change.as<domain::change::PermissionsAdded>() || change.as<domain::change::AgentsChanged>();
}

// Dropped whole while push suppression is active.
bool isSuppressedWhole(const domain::TolmChange& change) {
  if (change.as<domain::change::AgentsChanged>()) return true;
  // Only ended turns are dropped here. A turn in another status goes on to extraction, where
  // events other than needs-attention are still skipped.
  if (const auto* turn = change.as<domain::change::TurnChanged>()) {
    return turn->turn.status == domain::TurnStatus::completed || turn->turn.status == domain::TurnStatus::failed;
  }
  return false;
}

// The ecosystem's pairing payload with empty values.
domain::PairingPayload emptyPayload(Ecosystem eco) {
  switch (eco) {
    case Ecosystem::happy:
      return domain::pairing::HappySecret{""};
    case Ecosystem::paseo:
      return domain::pairing::PaseoOffer{"", "", "", false};
    case Ecosystem::herdr:
      return domain::pairing::HerdrSocket{""};
    case Ecosystem::opencode:
      return domain::pairing::Opencode{"", std::nullopt, ""};
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return domain::pairing::HappySecret{""};
}

// The preview of a completed turn: the store's recent messages, then for
// Paseo one older history page. Failures leave no preview.
support::Task<std::optional<std::string>> previewOf(EngineCore& core, const PushEvent& event,
                                                    const domain::TolmChange& change, Ecosystem eco) {
  std::optional<std::string> preview;
  std::shared_ptr<HostBridging> bridge = core.bridges().bridge(eco);
  std::shared_ptr<store::TolmStore> store = bridge ? bridge->timelineStore() : nullptr;
  if (!store) co_return preview;
  // The error is kept and examined after the handler: cancellation is passed on to stop the
  // dispatch, while another error just leaves the preview empty and lets the next source be tried.
  std::exception_ptr failure;
  try {
    const domain::ConversationHead head = co_await store->timelineHead(event.threadID, kPreviewHeadMessages);
    preview = completedTurnPreview(change, event.threadID, head.messages);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && support::isCancellation(failure)) std::rethrow_exception(failure);
  // The history page is asked for only when the store's messages gave no preview, so a Paseo turn
  // found in the store costs no history request.
  if (preview || eco != Ecosystem::paseo) co_return preview;
  const std::shared_ptr<domain::TimelineSource> history = core.setters().historySource(Ecosystem::paseo);
  if (!history) co_return preview;
  domain::HistoryRequest request;
  request.agentID = event.threadID;
  request.limit = kPreviewHistoryMessages;
  try {
    const domain::HistoryPage page = co_await history->history(request);
    preview = completedTurnPreview(change, event.threadID, page.messages);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && support::isCancellation(failure)) std::rethrow_exception(failure);
  co_return preview;
}

// Owns copies of everything a dispatch needs, so it does not depend on the tap's frame, which may
// be gone when the task runs.
struct Dispatch {
  PushEvent event;
  domain::TolmChange change;
  Ecosystem eco;
  PushSlot slot;
  support::Bytes capability;
  std::shared_ptr<PushDispatching> dispatcher;
};

// Holds the engine weakly: a dispatch may outlive it (a slow push worker
// while the app quits). The engine is held for the preview and the app state
// only, never across the dispatch itself.
support::Task<void> dispatchOne(std::weak_ptr<EngineCore> weak, Dispatch job) {
  std::optional<std::string> appState;
  {
    std::shared_ptr<EngineCore> core = weak.lock();
    if (!core) co_return;
    // The conversation is read only when the slot's privacy is "show" and a turn completed; other
    // events keep the body the extractor gave them.
    if (job.slot.privacy == "show" && job.event.kind == PushKind::completed) {
      job.event.body = co_await previewOf(*core, job.event, job.change, job.eco);
    }
    // An owner without a leased state is reported as "unknown", while a slot without an owner
    // passes no state at all, so the dispatcher can tell the two apart.
    if (job.slot.owner) {
      appState = core->push().leasedAppState(*job.slot.owner);
      if (!appState) appState = "unknown";
    }
  }
  std::exception_ptr failure;
  try {
    co_await job.dispatcher->dispatch(job.event, job.capability, appState);
  } catch (...) {
    failure = std::current_exception();
  }
  // Cancellation ends the task silently. For a real failure the engine is locked again just to log
  // it, and if it is already gone the failure is dropped.
  if (!failure || support::isCancellation(failure)) co_return;
  std::shared_ptr<EngineCore> core = weak.lock();
  if (!core) co_return;
  core->log(LogLevel::warning, "relay.data", "push dispatch failed: " + support::describeError(failure),
            "pushDispatchFailed",
            {{"eco", public_(std::string(support::rawValue(job.eco)))},
             {"kind", public_(std::string(pushKindRaw(job.event.kind)))}});
}

}  // namespace

// The mark takes neither the ecosystem nor the reason, so one mark covers them all: after
// "slot-stale" was logged, a following "no-slot" stays silent until `clearMissing` runs.
void PushTap::logPushTapMissingOnce(Ecosystem eco, const std::string& reason) const {
  if (!core_.push().markMissingOnce()) return;
  core_.log(LogLevel::info, "relay.data", "push tap unavailable; push events not dispatched", "pushTapMissing",
            {{"eco", public_(std::string(support::rawValue(eco)))}, {"reason", public_(reason)}});
}

support::Task<void> PushTap::pushTap(domain::TolmChange change, Ecosystem eco) const {
  if (!isPushCandidate(change)) co_return;
  EngineCore& core = core_;
  std::shared_ptr<PushDispatching> dispatcher = core.push().dispatching();
  if (!dispatcher) {
    logPushTapMissingOnce(eco, "no-dispatching");
    co_return;
  }
  std::shared_ptr<PushCapabilityStoring> store = core.push().store();
  if (!store) {
    logPushTapMissingOnce(eco, "no-slot");
    co_return;
  }
  std::optional<PushSlot> slot;
  try {
    // The one point where this method suspends. Revocation and suppression are checked after it,
    // so they reflect the moment the slot is used, not the moment it was asked for.
    slot = co_await store->current();
  } catch (...) {
    if (support::isCancellation(std::current_exception())) co_return;
    // An unreadable store holds no slot this tap can use.
  }
  if (!slot) {
    logPushTapMissingOnce(eco, "no-slot");
    co_return;
  }
  if (slot->stale) {
    logPushTapMissingOnce(eco, "slot-stale");
    co_return;
  }
  if (slot->owner) {
    // Fails closed: an owner that cannot be checked counts as revoked.
    const bool revoked = !revocations_ || revocations_->isRevoked(*slot->owner);
    if (revoked) {
      logPushTapMissingOnce(eco, "slot-owner-revoked");
      co_return;
    }
  }
  std::optional<support::Bytes> capability = support::base64Decode(slot->capabilityB64);
  if (!capability) {
    logPushTapMissingOnce(eco, "slot-capability-malformed");
    co_return;
  }
  // The slot has passed its checks, so the mark is reset and a later loss of the slot is logged
  // again.
  core.push().clearMissing();

  // Read once and used for both filters below, so a suppression that starts or ends midway cannot
  // treat the events of one change differently.
  const bool suppressed = core.push().isSuppressionActive();
  if (suppressed && isSuppressedWhole(change)) co_return;

  std::shared_ptr<PushEventExtractor> extractor = core.push().extractor();
  if (!extractor) {
    // Built on first need from the slot's privacy, and an unrecognised privacy sends nothing
    // instead of falling back to a default.
    std::shared_ptr<PushEventExtractor> built = extractorForPrivacy(slot->privacy, core.sharedClock());
    if (!built) {
      logPushTapMissingOnce(eco, "slot-privacy-unknown");
      co_return;
    }
    // A concurrent writer wins: both taps use the one installed.
    extractor = core.push().installExtractor(std::move(built));
  }

  // Describes the host to the extractor by ecosystem name, such as "paseo" for both id and name.
  domain::HostDescriptor host;
  host.id = std::string(support::rawValue(eco));
  host.name = host.id;
  host.payload = emptyPayload(eco);
  host.requiresEncryption = true;
  // For an owner like "iroh:abc" the id is replaced by the iroh host's id while the name stays the
  // ecosystem's. Without that id the change is dropped, so no event goes out under the ecosystem
  // name instead.
  if (slot->owner && slot->owner->starts_with("iroh:")) {
    std::optional<std::string> irohHost = core.push().irohHostID();
    if (!irohHost) {
      logPushTapMissingOnce(eco, "iroh-host-unavailable");
      co_return;
    }
    host.id = std::move(*irohHost);
  }

  std::vector<PushEvent> events = extractAll(*extractor, change, host);
  for (PushEvent& event : events) {
    // Under suppression an attention change can still yield several events, of which only the
    // needs-attention ones are sent.
    if (suppressed && event.kind != PushKind::needsAttention) continue;
    // The event is moved out, as the loop does not touch it again; the change, slot and capability
    // are copied because the other events need them too.
    Dispatch job{std::move(event), change, eco, *slot, *capability, dispatcher};
    // This lambda is not a coroutine itself: it moves its captures into the parameters of
    // `dispatchOne`, whose frame then owns them, so the task does not rely on the lambda staying
    // alive.
    core.launch([weak = core.weak_from_this(), job = std::move(job)]() mutable -> support::Task<void> {
      return dispatchOne(std::move(weak), std::move(job));
    });
  }
}

}  // namespace varn::connector
