// The reply dispatcher of HTTPS actions: every action kind meets its handler
// here; the organisation-state write is answered here too.

#include <functional>
#include <limits>
#include <utility>
#include <variant>

#include "connector/keys/org_state_store.h"
#include "connector/mailbox/action_admission.h"
#include "connector/mailbox/action_engine.h"
#include "connector/model/data_plane_replies.h"
#include "relay/relay_transport_error.h"
#include "support/json_codec.h"
#include "support/visit.h"

namespace varn::connector {

namespace {

namespace request = DataPlaneCodec::request;

// Never returns, so the checks below can use it as a guard and the code after them may rely on the
// condition that was tested.
[[noreturn]] void refuseAction() { relay::raise(relay::RelayTransportError::invalidResponse); }

support::Bytes bytesOf(const std::string& text) { return support::Bytes(text.begin(), text.end()); }

}  // namespace

// Works in two steps: the visit picks a handler and packs its arguments into `reply`, and that
// handler starts only when `reply()` is awaited at the end. Every kind has its own branch and
// there is no catch-all, so a kind added to the variant does not compile until a branch is chosen
// for it. The handled branches move the decoded request into their closure, so `request` must not
// be read after the visit.
support::Task<support::Bytes> HTTPActionAdmission::httpActionReply(DataPlaneCodec::DeviceRequest request,
                                                                   support::Bytes payload, std::string key,
                                                                   OperationClaim claim,
                                                                   OperationAuthorization authorized) {
  // Tested before a handler is picked, so a cancelled or no longer authorised action ends as a
  // cancellation and not as a refusal. The organisation-state branch is not given `authorized`,
  // which makes this the one check here that covers its write.
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  if (cancelled || !authorized()) support::throwCancellation();

  // The step that answers the kind; none for a kind that is no action (a
  // read, or a request of the live road only).
  using Reply = std::function<support::Task<support::Bytes>()>;
  // Yields an empty std::function, which tests false; the check after the visit turns that into a
  // refusal.
  const auto none = [](const auto&) -> Reply { return nullptr; };
  Reply reply = std::visit(
      support::Overloaded{
          [&](request::Command& command) -> Reply {
            return [this, command = std::move(command), payload, key, claim, authorized]() {
              // Without an expected turn, executeCommandOverHTTP sends even an interrupt command
              // through the bridge's general handle() and not through handleInterrupt().
              const std::optional<std::string> noTurn;  // a command over HTTPS never names one
              return executeCommandOverHTTP(command.eco, command.command, command.openCodeAgent, noTurn, payload,
                                            key, claim, authorized);
            };
          },
          [&](request::TurnInterrupt& interrupt) -> Reply {
            return [this, interrupt = std::move(interrupt), payload, key, claim, authorized]() {
              return journaled_->turnInterrupt(interrupt, payload, key, claim, authorized);
            };
          },
          [&](request::PaseoPlanMode& plan) -> Reply {
            return [this, plan = std::move(plan), payload, key, claim, authorized]() {
              return journaled_->paseoPlanMode(plan, payload, key, claim, authorized);
            };
          },
          [&](request::PaseoServiceTier& tier) -> Reply {
            return [this, tier = std::move(tier), payload, key, claim, authorized]() {
              return journaled_->paseoServiceTier(tier, payload, key, claim, authorized);
            };
          },
          [&](request::PaseoSessionModel& model) -> Reply {
            return [this, model = std::move(model), payload, key, claim, authorized]() {
              return journaled_->paseoSessionModel(model, payload, key, claim, authorized);
            };
          },
          [&](request::PaseoThinking& thinking) -> Reply {
            return [this, thinking = std::move(thinking), payload, key, claim, authorized]() {
              return journaled_->paseoThinking(thinking, payload, key, claim, authorized);
            };
          },
          [&](request::ThreadCreate& create) -> Reply {
            // The creation handlers are not handed `key`, unlike the journaled kinds above; of the
            // five, only create and configuration pass the payload bytes on.
            return [this, create = std::move(create), payload, claim, authorized]() {
              return creation_->threadCreate(create, payload, claim, authorized);
            };
          },
          [&](request::ThreadCreationStatus& status) -> Reply {
            return [this, status = std::move(status), claim, authorized]() {
              return creation_->threadCreationStatus(status, claim, authorized);
            };
          },
          [&](request::ThreadCreationConfiguration& configuration) -> Reply {
            return [this, configuration = std::move(configuration), payload, claim, authorized]() {
              return creation_->threadCreationConfiguration(configuration, payload, claim, authorized);
            };
          },
          [&](request::ThreadLookup& lookup) -> Reply {
            return [this, lookup = std::move(lookup), claim, authorized]() {
              return creation_->threadLookup(lookup, claim, authorized);
            };
          },
          [&](request::ThreadCancel& cancel) -> Reply {
            return [this, cancel = std::move(cancel), claim, authorized]() {
              return creation_->threadCancel(cancel, claim, authorized);
            };
          },
          [&](const request::ThreadCatalog& read) { return none(read); },
          [&](const request::HistoryPage& read) { return none(read); },
          [&](const request::TimelineHead& read) { return none(read); },
          [&](const request::PaneList& read) { return none(read); },
          [&](const request::PaneRead& read) { return none(read); },
          [&](const request::PaneSendText& live) { return none(live); },
          [&](const request::PushCapability& live) { return none(live); },
          [&](request::PushControl& push) -> Reply {
            // Push state names a device of this road by its key's fingerprint.
            return [this, push = std::move(push), device = claim.fingerprint,
                    authorized]() -> support::Task<support::Bytes> {
              const pairing::PushControlWire::Reply answer =
                  co_await engine_->executePushControl(push.request, device, authorized);
              // The engine answers with a wire struct and not with bytes, so this branch has to
              // encode the reply itself.
              co_return bytesOf(support::encodeJsonText(answer));
            };
          },
          [&](const request::AppStateChanged& live) { return none(live); },
          // These three reach this road only inside a host-setup mutation.
          [&](const request::Provisioning& live) { return none(live); },
          [&](const request::AuthDecision& live) { return none(live); },
          [&](const request::AuthCredential& live) { return none(live); },
          [&](request::HostSetupMutation& mutation) -> Reply {
            // Passes on the inner mutation with the claim; neither the raw payload nor the key
            // goes along.
            return [this, mutation = std::move(mutation), claim, authorized]() {
              return hostSetup_->executeHostSetupMutation(mutation.mutation, claim, authorized);
            };
          },
          [&](request::OrgStateSet& org) -> Reply {
            // setOrgState is a plain function without a suspension point of its own, so the check
            // at the top is not repeated. No key is passed either: a repeated request reaches the
            // store again.
            return [this, org = std::move(org), claim]() -> support::Task<support::Bytes> {
              co_return setOrgState(org.entry, claim);
            };
          }},
      request);
  // Reads and live-only requests end here, before any handler has run.
  if (!reply) refuseAction();
  // `reply` has to stay alive until this await ends: the push and organisation-state lambdas are
  // coroutines that read their captures through the closure object it holds.
  co_return co_await reply();
}

// Checks that the entry belongs to the claiming device, lets the store decide against what it
// already holds, and answers with the entry the store returns as a snapshot of one. The device
// must therefore read the reply, not assume that its own values were kept. Every refusal here
// raises the same invalidResponse, whatever the cause.
support::Bytes HTTPActionAdmission::setOrgState(const OrgStateEntry& entry, const OperationClaim& claim) {
  // A device writes only entries of its own, in its own "companion:" space.
  if (entry.deviceID != claim.device) refuseAction();
  // Device "dev-1" may write under "companion:dev-1" and nowhere else. archiveHostID builds the
  // same string for the read side, so both must change together or a device no longer finds what
  // it wrote.
  if (entry.key.hostID != "companion:" + claim.device) refuseAction();
  // Accepts 1 up to 9223372036854775806: zero, negative values and the largest 64-bit value are
  // refused, so adding one to an accepted time cannot overflow.
  if (entry.updatedAt < 1 || entry.updatedAt > std::numeric_limits<std::int64_t>::max() - 1) refuseAction();
  const std::shared_ptr<OrgStateStore> store = engine_->orgStateStore();
  // An engine without a store refuses the write, since nothing would be kept.
  if (!store) refuseAction();
  OrgStateEntry winner = store->apply(entry);
  // A newer entry of another writer holds the key.
  if (winner.deviceID != claim.device) refuseAction();
  // The encoder takes a list; the archive read answers with the same kind of document.
  std::vector<OrgStateEntry> entries{std::move(winner)};
  return DataPlaneCodec::encodeOrgStateSnapshot(entries);
}

}  // namespace varn::connector
