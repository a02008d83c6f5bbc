// Composer settings for peer devices: the session model, the thinking level
// and the approval and plan modes of a Paseo conversation, read and changed
// by the engine's own answers; a change runs once per request id and device
// under the delivery journal and stores its answer's bytes for every repeat.
// The plan exit answers the pending plan approval with its deny action.
//
// A device acts only while the key store holds it as paired and not revoked
// (checked whenever an answer asks whether it may go on), not merely while
// its request task runs.
#include "connector/engine/bridge_tunnel.h"
#include "connector/engine/host_bridging.h"
#include "connector/peer/peer_internal.h"
#include "connector/peer/peer_operations.h"
#include "connector/scheduling/journaled_execution.h"
#include "crypto/key_agreement.h"
#include "relay/relay_transport_error.h"
#include "store/tolm_store.h"
#include "support/error.h"
#include "support/json_codec.h"

namespace varn::connector {

using support::Task;
using namespace peer_detail;

namespace {

namespace model = domain::PaseoSessionModelWire;
namespace thinking = domain::PaseoThinkingWire;
namespace modes = domain::PaseoPlanModeWire;

// Compact, keys sorted: the same request gives the same bytes in every run.
template <class Value>
std::string sortedJSON(const Value& value) {
  // These bytes are what journaledSetting digests, so unstable key order would give a repeat of
  // the same request another digest.
  return support::writeJson(support::encodeJson(value));
}

template <class Value>
support::Bytes jsonBytes(const Value& value) {
  return textBytes(sortedJSON(value));
}

[[noreturn]] void invalidRequest() {
  support::raise(store::TolmError::controlUnavailable, "invalid request, or a write marker that disagrees");
}

}  // namespace

// Device "phone" becomes "iroh:phone", the form that goes into the journal keys below.
std::string PeerOperations::peerDeviceKey(std::string_view device) { return "iroh:" + std::string(device); }

// Gives back answer bytes in each case that does not throw: the stored ones for a finished key,
// the fresh ones after a run, or inFlight. The callers pass their outcome-unknown response as
// inFlight, and it serves twice: as the receipt for a lost attempt and as the reply while the key
// is in flight.
Task<support::Bytes> PeerOperations::journaledSetting(std::string key, std::string requestJSON,
                                                      std::function<Task<support::Bytes>()> work,
                                                      support::Bytes inFlight) {
  if (!needs_.journal) support::raise(relay::RelayTransportError::invalidConfiguration, "no delivery journal");
  // Comes before the journal is touched, so a request that is already cancelled leaves no entry
  // behind.
  co_await support::checkCancellation();
  // Holds work by reference; this frame owns it and waits for the journal run, so the reference
  // stays valid for that long. An exception from work is not caught here but passes on to
  // runOnceUnderJournal.
  const std::function<Task<std::optional<JournaledReceipt>>()> run =
      [&work]() -> Task<std::optional<JournaledReceipt>> {
    support::Bytes answer = co_await work();
    co_return JournaledReceipt{std::move(answer), false};
  };
  support::Bytes digest = crypto::sha256(textBytes(requestJSON));
  // A change that may have reached the agent is never run again: once its
  // attempt cannot finish, its entry keeps the outcome-unknown answer.
  const JournaledOutcome outcome =
      co_await runOnceUnderJournal(*needs_.journal, key, std::move(digest), peerDelivery(inFlight), run);
  if (std::holds_alternative<journaled::InFlight>(outcome)) co_return inFlight;
  // The bytes stored by the earlier run are returned as they are and work is not called.
  if (const auto* done = std::get_if<journaled::Completed>(&outcome)) co_return done->receipt;
  // Relies on Ran being the one alternative left; std::get would throw for another.
  const auto& ran = std::get<journaled::Ran>(outcome);
  // A failed finish leaves the entry open: repeats answer outcome unknown.
  if (ran.finishError) std::rethrow_exception(ran.finishError);
  co_return ran.stored->receipt;
}

// The intent picks one of three paths: a receipt lookup, a plain read, or a change through the
// journal.
Task<support::Bytes> PeerOperations::irohSessionModel(model::Request request, bool isWrite, std::string device) {
  // The write marker must be true exactly for apply: apply with false is refused, and so is a
  // receipt question with true.
  if (!request.isValid() || (request.intent == model::Intent::apply) != isWrite) invalidRequest();
  const auto cancellation = co_await support::cancellationState;
  // The cancellation state is fetched beforehand because this plain function cannot await it when
  // asked. Each call looks at the current state, so a device revoked halfway is refused at the
  // next question.
  std::function<bool()> authorized = [this, cancellation, device] {
    return !support::isCancelled(cancellation) && needs_.admitsDevice(device);
  };
  const std::string peerKey = peerDeviceKey(device);
  // A receipt question skips journaledSetting and so makes no entry there; the peer key tells the
  // lookup which device is asking.
  if (request.intent == model::Intent::receipt) {
    co_return jsonBytes(co_await needs_.sessionModelReceipt(request, peerKey, authorized));
  }
  // Reads bypass the journal, so a repeat is asked again instead of getting stored bytes.
  if (!isWrite) co_return jsonBytes(co_await needs_.sessionModel(request, authorized));
  // The request is borrowed from this frame, which stays suspended in journaledSetting while work
  // runs; the authorization check is copied.
  std::function<Task<support::Bytes>()> work = [this, &request, authorized]() -> Task<support::Bytes> {
    co_return jsonBytes(co_await needs_.sessionModel(request, authorized));
  };
  co_return co_await journaledSetting(request.journalKey(peerKey), sortedJSON(request), std::move(work),
                                      jsonBytes(model::Response(request, model::Outcome::unknown)));
}

Task<support::Bytes> PeerOperations::irohReasoningEffort(thinking::Request request, bool isWrite,
                                                         std::string device) {
  // An option id marks a change, its absence a read. An id with isWrite false, or no id with
  // isWrite true, is refused.
  if (!request.isValid() || request.optionID.has_value() != isWrite) invalidRequest();
  const auto cancellation = co_await support::cancellationState;
  std::function<bool()> authorized = [this, cancellation, device] {
    return !support::isCancelled(cancellation) && needs_.admitsDevice(device);
  };
  if (!isWrite) co_return jsonBytes(co_await needs_.thinking(request, authorized));
  std::function<Task<support::Bytes>()> work = [this, &request, authorized]() -> Task<support::Bytes> {
    co_return jsonBytes(co_await needs_.thinking(request, authorized));
  };
  // With device "phone" and request id X the key is "paseo-thinking:iroh:phone:X". The chosen
  // option is not part of it and counts only through the digest of the request, so reusing X for
  // another option meets the same entry.
  const std::string key = "paseo-thinking:" + peerDeviceKey(device) + ":" + request.id.text();
  co_return co_await journaledSetting(key, sortedJSON(request), std::move(work),
                                      jsonBytes(thinking::Response(request, thinking::Outcome::unknown)));
}

// Unlike its neighbours this takes a ready authorization check instead of a device and makes no
// journal entry of its own.
Task<domain::PaseoServiceTierWire::Response> PeerOperations::irohServiceTier(domain::PaseoServiceTierWire::Request request,
                                                                           std::function<bool()> authorized) {
  const auto cancellation = co_await support::cancellationState;
  // An empty check counts as a refusal; calling it without the test would throw
  // std::bad_function_call. Cancellation is looked at first.
  std::function<bool()> held = [cancellation, authorized = std::move(authorized)] {
    return !support::isCancelled(cancellation) && authorized && authorized();
  };
  // The handler is optional, and a host without one answers unavailable instead of raising an
  // error.
  if (!needs_.serviceTier) {
    co_return domain::PaseoServiceTierWire::Response(request, domain::PaseoServiceTierWire::Outcome::unavailable);
  }
  co_return co_await needs_.serviceTier(std::move(request), std::move(held));
}

Task<support::Bytes> PeerOperations::irohApprovalMode(support::Bytes payload, bool isWrite, std::string device) {
  co_return co_await irohPaseoMode(std::move(payload), isWrite, std::move(device), true);
}

Task<support::Bytes> PeerOperations::irohPlanMode(support::Bytes payload, bool isWrite, std::string device) {
  co_return co_await irohPaseoMode(std::move(payload), isWrite, std::move(device), false);
}

// Approval and plan mode share this path. The flag changes just two things: the prefix of the
// journal key and the argument handed to planMode.
Task<support::Bytes> PeerOperations::irohPaseoMode(support::Bytes payload, bool isWrite, std::string device,
                                                   bool approvalOnly) {
  // The view borrows the payload with its explicit size, since the byte buffer need not end in a
  // zero.
  const modes::Request request = support::decodeJsonText<modes::Request>(
      std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  if (!request.isValid() || request.modeID.has_value() != isWrite) invalidRequest();
  const auto cancellation = co_await support::cancellationState;
  std::function<bool()> authorized = [this, cancellation, device] {
    return !support::isCancelled(cancellation) && needs_.admitsDevice(device);
  };
  if (!isWrite) co_return jsonBytes(co_await needs_.planMode(request, approvalOnly, authorized));
  std::function<Task<support::Bytes>()> work = [this, &request, approvalOnly, authorized]() -> Task<support::Bytes> {
    // The journal was awaited since the check in journaledSetting, so a cancellation that arrived
    // meanwhile stops the change here, before planMode is called.
    co_await support::checkCancellation();
    co_return jsonBytes(co_await needs_.planMode(request, approvalOnly, authorized));
  };
  // The same request id X from "phone" gives "approval-mode:iroh:phone:X" or "plan:iroh:phone:X",
  // so the two kinds of change cannot answer for each other.
  const std::string key =
      std::string(approvalOnly ? "approval-mode" : "plan") + ":" + peerDeviceKey(device) + ":" + request.requestID.text();
  co_return co_await journaledSetting(key, sortedJSON(request), std::move(work),
                                      jsonBytes(modes::Response(request, modes::Outcome::unknown)));
}

// Unavailable means that the tunnel, its exit source or the right to act is gone; stale means that
// the tunnel is there but no pending plan request with a deny action matches.
Task<domain::PaseoPlanExit::Outcome> PeerOperations::exitIrohPlan(domain::PaseoPlanExit::Request request,
                                                                  std::string device) {
  using domain::PaseoPlanExit::Outcome;
  const std::optional<TunnelEntry> entry = paseoTunnel();
  if (!entry) co_return Outcome::unavailable;
  const std::shared_ptr<domain::PaseoPlanExitSource> source = entry->tunnel->paseoPlanExitSource();
  if (!source) co_return Outcome::unavailable;
  const auto cancellation = co_await support::cancellationState;
  // A copy, so that the check owns its entry and remains usable after it is moved into the exit
  // call.
  const TunnelEntry held = *entry;
  domain::AuthorizationCheck mayExit = [this, cancellation, held, device] {
    return !support::isCancelled(cancellation) && needs_.paseoEnabled() && stillEntry(held) &&
           held.tunnel->paseoPlanExitSource() != nullptr && needs_.admitsDevice(device);
  };
  // Asked before the store is searched, and passed on afterwards because the answer can change
  // while pendingApproval waits.
  if (!mayExit()) co_return Outcome::unavailable;
  const std::optional<PendingApproval> pending = co_await pendingApproval(request.source, *entry->store);
  if (!pending) co_return Outcome::stale;
  const std::vector<domain::PermissionAction>& actions = pending->request.actions;
  // Leaving a plan is done by denying it, so a request that offers no deny action cannot be used
  // and counts as stale.
  const bool denies = std::any_of(actions.begin(), actions.end(), [](const domain::PermissionAction& action) {
    return action.style == domain::PermissionActionStyle::deny;
  });
  if (pending->request.kind != domain::PermissionKind::plan || !denies) co_return Outcome::stale;
  // The agent and request ids come from the pending entry found in the store, not straight from
  // the device's message.
  co_return co_await source->exitDodivPlan(pending->request.agentID, pending->request.id, std::move(mayExit));
}

}  // namespace varn::connector
