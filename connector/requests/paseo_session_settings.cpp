/*
 * Answers requests about a Paseo thread's thinking option, session model and service tier by
 * passing them to the source that can serve them, and looks up stored model receipts in the
 * delivery journal. Thinking requests reach their source through the current bridge's tunnel;
 * model and tier requests use the creation source sampled at the start. Because each call
 * suspends, entitlement is packed into a check that is handed to the source. The thinking and
 * model paths also ask it again before passing an answer on; when it fails, a change that may have
 * happened is reported as unknown, and a read as unavailable.
 */
#include "connector/requests/paseo_session_settings.h"

#include <memory>

#include "connector/engine/bridge_registry.h"
#include "connector/engine/bridge_tunnel.h"
#include "connector/engine/contracts/creation_options.h"
#include "connector/engine/creation_bindings.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/host_bridging.h"
#include "connector/scheduling/message_delivery_journal.h"
#include "domain/thread_control_state.h"
#include "domain/tolm_snapshot.h"
#include "store/tolm_store.h"
#include "support/json_codec.h"

namespace varn::connector {

namespace {

namespace thinking = domain::PaseoThinkingWire;
namespace model = domain::PaseoSessionModelWire;
namespace tier = domain::PaseoServiceTierWire;

}  // namespace

PaseoSessionSettings paseoSessionSettings(EngineCore& core) {
  return PaseoSessionSettings(core.bridges(), core.creation(), core, core.messageDeliveryJournal());
}

support::Task<thinking::Response> PaseoSessionSettings::paseoThinkingResponse(thinking::Request request,
                                                                              Authorized authorized) const {
  // An empty function would throw when called, so a caller that gives none gets a check that
  // holds.
  if (!authorized) authorized = [] { return true; };
  const auto cancellation = co_await support::cancellationState;
  const auto unavailable = [&] { return thinking::Response(request, thinking::Outcome::unavailable); };
  if (!request.isValid() || !authorized() || support::isCancelled(cancellation)) co_return unavailable();

  const std::shared_ptr<HostBridging> bridge = bridges_.bridge(Ecosystem::paseo);
  // The cast gives null for a missing bridge and for one without plan modes; the null then runs
  // through tunnel and source, so a single test below covers the whole chain.
  const auto planBridge = std::dynamic_pointer_cast<PaseoPlanModeBridging>(bridge);
  const std::shared_ptr<BridgeTunnel> tunnel = planBridge ? planBridge->paseoPlanModeTunnel() : nullptr;
  const std::shared_ptr<domain::PaseoThinkingSource> source = tunnel ? tunnel->paseoThinkingSource() : nullptr;
  if (!source) co_return unavailable();

  // Holds the bridge and tunnel by shared pointer, so neither address can be reused while the
  // check lives and comparing pointers is enough. A bridge or tunnel replaced during a wait ends
  // admission, even if the new one offers the same source.
  domain::AuthorizationCheck admitted = [&bridges = bridges_, &switches = switches_, authorized, bridge, tunnel] {
    if (!authorized() || !switches.switchedOn(Ecosystem::paseo)) return false;
    const std::shared_ptr<HostBridging> now = bridges.bridge(Ecosystem::paseo);
    if (now != bridge) return false;
    const auto nowPlan = std::dynamic_pointer_cast<PaseoPlanModeBridging>(now);
    return nowPlan && nowPlan->paseoPlanModeTunnel() == tunnel && tunnel->paseoThinkingSource() != nullptr;
  };
  const bool isWrite = request.optionID.has_value();
  if (isWrite) {
    // A change only while the agent is known and idle, with no turn under way.
    const auto rejected = [&] { return thinking::Response(request, thinking::Outcome::rejected); };
    // Up to the call to the source nothing has been sent, so a refusal here can say rejected
    // rather than unknown.
    const std::shared_ptr<store::TolmStore> store = tunnel->timelineStore();
    if (!store || !admitted()) co_return rejected();
    const domain::TolmSnapshot snapshot = co_await store->snapshot();
    const domain::TextMap<domain::ThreadControlState> controls = co_await store->controls();
    const auto agent = std::find_if(snapshot.agents.begin(), snapshot.agents.end(),
                                    [&](const domain::AgentSummary& a) { return a.id == request.agentID; });
    // The end test must come first, as the others dereference the agent. An unknown status is
    // refused like a working one, since idleness cannot be shown.
    if (agent == snapshot.agents.end() || agent->status == domain::AgentStatus::working ||
        agent->status == domain::AgentStatus::unknown) {
      co_return rejected();
    }
    // No control entry, no turn list and an empty list each count as no active turn. A single
    // listed turn refuses the write even if the snapshot's status passed.
    const auto control = controls.find(request.agentID);
    if (control != controls.end() && control->second.activeTurnIDs && !control->second.activeTurnIDs->empty()) {
      co_return rejected();
    }
    // Both store reads suspend, so the admission tested before them may have lapsed.
    if (!admitted()) co_return rejected();
  }
  thinking::Response answer = co_await source->thinkingResponse(request, admitted);
  if (admitted() && !support::isCancelled(cancellation) && answer.matches(request)) co_return answer;
  // Suppose the tunnel is replaced while a write waits: the source may already have applied the
  // option, so the reply is unknown. A read in the same position changed nothing and is simply
  // unavailable.
  co_return thinking::Response(request, isWrite ? thinking::Outcome::unknown : thinking::Outcome::unavailable);
}

support::Task<model::Response> PaseoSessionSettings::paseoSessionModelResponse(model::Request request,
                                                                               Authorized authorized) const {
  if (!authorized) authorized = [] { return true; };
  const auto cancellation = co_await support::cancellationState;
  const std::optional<CreationSample> sample = creation_.sampleIfLaneReady(Ecosystem::paseo, false);
  const std::shared_ptr<PaseoSessionModelSourcing> source =
      sample ? std::dynamic_pointer_cast<PaseoSessionModelSourcing>(sample->source) : nullptr;
  // The 0 is never looked up: without a sample the source is null too, and the test below returns
  // before calling `current`.
  const std::uint64_t registration = sample ? sample->id : 0;
  // Ties the request to the sampled registration: once no ready source is found under that id, the
  // check fails. Cancellation is part of it here, so the source sees that as well.
  domain::AuthorizationCheck current = [&creation = creation_, &switches = switches_, authorized, cancellation,
                                        registration] {
    return !support::isCancelled(cancellation) && authorized() && switches.switchedOn(Ecosystem::paseo) &&
           creation.readyCreationSource(Ecosystem::paseo, registration) != nullptr;
  };
  if (!source || !current()) co_return model::Response(request, model::Outcome::unavailable);
  model::Response answer = co_await source->sessionModelResponse(request, current);
  // An answer that does not match the request is dropped just like one that arrives after
  // entitlement ended.
  if (current() && answer.matches(request)) co_return answer;
  // An apply may have happened: its outcome is unknown.
  co_return model::Response(request, request.intent == model::Intent::apply ? model::Outcome::unknown
                                                                            : model::Outcome::unavailable);
}

support::Task<tier::Response> PaseoSessionSettings::paseoServiceTierResponse(tier::Request request,
                                                                             Authorized authorized) const {
  if (!authorized) authorized = [] { return true; };
  const auto cancellation = co_await support::cancellationState;
  const std::optional<CreationSample> sample = creation_.sampleIfLaneReady(Ecosystem::paseo, false);
  const std::shared_ptr<PaseoServiceTierSourcing> source =
      sample ? std::dynamic_pointer_cast<PaseoServiceTierSourcing>(sample->source) : nullptr;
  const std::uint64_t registration = sample ? sample->id : 0;
  if (!source || !authorized() || support::isCancelled(cancellation)) {
    co_return tier::Response(request, tier::Outcome::unavailable);
  }
  // Unlike the model's check this one leaves cancellation out; that is tested once, before the
  // source is called.
  domain::AuthorizationCheck current = [&creation = creation_, &switches = switches_, authorized, registration] {
    return authorized() && switches.switchedOn(Ecosystem::paseo) &&
           creation.readyCreationSource(Ecosystem::paseo, registration) != nullptr;
  };
  // What the source answers stands: it checks `current` itself while it acts.
  co_return co_await source->serviceTierResponse(std::move(request), std::move(current));
}

// Looks up the recorded answer of an earlier apply without contacting a source, so it can be asked
// when no bridge or creation source is ready. Failures of any kind give the same unknown, which
// never claims that the apply did not happen.
support::Task<model::Response> PaseoSessionSettings::paseoSessionModelReceipt(model::Request request,
                                                                              std::string device,
                                                                              Authorized authorized) const {
  if (!authorized) authorized = [] { return true; };
  const auto cancellation = co_await support::cancellationState;
  const model::Response unknown(request, model::Outcome::unknown);
  // A local share keeps the journal alive across the read below.
  const std::shared_ptr<MessageDeliveryJournal> journal = journal_;
  if (!request.isValid() || request.intent != model::Intent::receipt || !authorized() ||
      support::isCancelled(cancellation) || !journal) {
    co_return unknown;
  }
  std::optional<support::Bytes> stored;
  try {
    // The key is made from the request and the device together.
    stored = co_await journal->receipt(request.journalKey(device));
  } catch (...) {
    // A journal that cannot be read, or a read cancelled with the request,
    // cannot confirm the apply: its outcome is unknown (these answers never
    // throw).
    co_return unknown;
  }
  if (!stored) co_return unknown;
  std::optional<model::Response> decoded;
  try {
    // The view borrows the stored bytes without copying them, so `stored` must outlive the
    // decoding.
    decoded = support::decodeJsonText<model::Response>(std::string_view(
        reinterpret_cast<const char*>(stored->data()), stored->size()));
  } catch (...) {
    // A stored answer that does not decode confirms nothing.
    co_return unknown;
  }
  // Decoding alone is not enough: the record must also match this request, and authorization may
  // have ended while the journal was being read.
  if (!decoded->matches(request) || !authorized() || support::isCancelled(cancellation)) co_return unknown;
  co_return *decoded;
}

}  // namespace varn::connector
