/*
 * Carries out a device's host setup change under the delivery journal and returns an encoded
 * receipt. The payload is decoded to one of three kinds, and a key is built from the claim's
 * fingerprint, the kind and a keyed digest of the payload. The journal's `begin` on that key
 * decides whether the step runs, a stored receipt is replayed or the answer is `unknown`. Grants
 * run through `provision`, decisions and credentials through `answer`, and both give a
 * `StepResult`. The receipt is stored with `finish` before an answered request is retired.
 */
#include "connector/mailbox/http_host_setup_mutation.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "connector/engine/engine_core.h"
#include "connector/mailbox/host_setup_keys.h"
#include "connector/model/data_plane_codec.h"
#include "connector/model/data_plane_replies.h"
#include "connector/model/device_request.h"
#include "connector/scheduling/message_delivery_journal.h"
#include "connector/streams/host_setup_state.h"
#include "crypto/key_agreement.h"
#include "pairing/host_setup_wire.h"
#include "relay/relay_transport_error.h"
#include "support/base64.h"
#include "support/json_codec.h"

namespace varn::connector {

namespace {

namespace HostSetupWire = pairing::HostSetupWire;
using HostSetupWire::Outcome;
using RelayFailure = relay::RelayTransportError;

// What the kind's step decided.
struct StepResult {
  // Starts as refused, so a step that leaves early with `StepResult{}` reports a rejection and
  // `applied` has to be set on purpose.
  Outcome outcome = Outcome::rejected;
  std::optional<support::Bytes> payload;
  std::optional<std::string> completedRequest;  // an authentication request now answered
};

support::Bytes encodeReceipt(const support::Uuid& id, Outcome outcome, std::optional<support::Bytes> payload) {
  HostSetupWire::Receipt receipt;
  receipt.id = id;
  receipt.outcome = outcome;
  receipt.payload = std::move(payload);
  const std::string text = support::encodeJsonText(receipt);
  return support::Bytes(text.begin(), text.end());
}

// An empty `authorized` counts as permission. Cancellation is looked at first, so a cancelled task
// gets false without `authorized` being called.
support::Task<bool> stillAllowed(const OperationAuthorization& authorized) {
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  co_return !cancelled && (!authorized || authorized());
}

support::Task<StepResult> provision(HostSetupMutationEngine& engine, DataPlaneCodec::request::Provisioning request,
                                    const OperationAuthorization& authorized) {
  if (!co_await stillAllowed(authorized)) co_return StepResult{};
  std::optional<support::Bytes> grant = support::base64Decode(request.payloadB64);
  if (!grant) co_return StepResult{};
  const HostSetupMutationEngine::Provisioner handler = engine.provisioningHandler();
  if (!handler) co_return StepResult{};
  engine.provisioningUpdated(request.eco, "running");
  ProvisioningOutcome outcome;
  std::exception_ptr failure;
  try {
    outcome = co_await handler(request.eco, request.grantType, std::move(*grant));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A cancellation must not become a `failed` outcome: the caller leaves the journal entry open
    // only if it sees the cancellation itself.
    if (support::isCancellation(failure)) std::rethrow_exception(failure);
    // A handler that fails gives its failure as the outcome, as on the data
    // road, so the device hears of it.
    outcome = ProvisioningOutcome{"failed", std::nullopt};
  }
  engine.provisioningUpdated(request.eco, outcome.outcome);
  StepResult result;
  // Only the exact text `ok` counts as applied. With `failed` the receipt is rejected, yet its
  // payload still carries that text and the detail to the device.
  result.outcome = outcome.outcome == "ok" ? Outcome::applied : Outcome::rejected;
  result.payload = DataPlaneCodec::encodeProvisioningResult(request.eco, outcome.outcome, outcome.detail);
  co_return result;
}

// A decision or a credential: the request is held for this claim while its
// handler runs, so that two answers never both reach it.
support::Task<StepResult> answer(HostSetupMutationEngine& engine, const HostSetupMutationEngine::Answerer& handler,
                                 std::string requestID, std::string value, const OperationClaim& claim,
                                 const OperationAuthorization& authorized) {
  HostSetupState& hostSetup = engine.hostSetup();
  // The journal alone does not keep two answers apart: `allow` and `deny` for request r1 have
  // different digests, so each gets its own journal key and both can arrive here. An answer that
  // fails to get the reservation is refused and releases nothing.
  if (!co_await hostSetup.reserve(requestID, claim.fingerprint, claim.id)) co_return StepResult{};
  StepResult result;
  std::exception_ptr failure;
  try {
    if (handler && co_await stillAllowed(authorized)) {
      if (co_await handler(requestID, std::move(value))) {
        result.outcome = Outcome::applied;
        result.completedRequest = requestID;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached on success, refusal and failure alike, so no reservation outlives its claim's step.
  // C++ allows no `co_await` inside a `catch`, which is why the exception waits in `failure` until
  // this is done.
  co_await hostSetup.release(requestID, claim.id);
  // A handler that fails did not answer the request: it stays pending.
  if (failure && support::isCancellation(failure)) std::rethrow_exception(failure);
  co_return result;
}

}  // namespace

// Depends only on the private key and a fixed label, so the same connector finds its journal
// entries again after a restart. Changing either would change every host setup journal key.
support::Bytes hostSetupMacKey(support::ByteView connectorPrivateKey) {
  return crypto::hkdfSHA256(connectorPrivateKey, {}, support::asBytes(hostSetupMacLabel), crypto::kSha256Bytes);
}

support::Bytes hostSetupMac(support::ByteView macKey, support::ByteView payload) {
  return crypto::hmacSHA256(macKey, payload);
}

// A decision on request r1 from fingerprint `ab` gives the prefix, then `ab:decision:r1:` and the
// digest in base64. The payload, which may hold a credential, enters the key only as that digest.
std::string hostSetupJournalKey(std::string_view fingerprint, std::string_view kindKey, support::ByteView mac) {
  std::string key(hostSetupKeyPrefix);
  key.append(fingerprint).append(":").append(kindKey).append(":").append(support::base64Encode(mac));
  return key;
}

support::Task<support::Bytes> HTTPHostSetupMutation::executeHostSetupMutation(HostSetupWire::Mutation mutation,
                                                                              OperationClaim claim,
                                                                              OperationAuthorization authorized) {
  HostSetupMutationEngine& engine = *engine_;
  DataPlaneCodec::DeviceRequest request = DataPlaneCodec::decodeDeviceRequest(mutation.payload);
  std::string kindKey;
  if (std::holds_alternative<DataPlaneCodec::request::Provisioning>(request)) {
    // Keyed by mutation id, so the same grant sent under a new id is a new step. The other two
    // kinds are keyed by the request they answer, so the same answer meets its earlier entry even
    // under a new mutation id.
    kindKey = "provisioning:" + mutation.id.text();
  } else if (const auto* decision = std::get_if<DataPlaneCodec::request::AuthDecision>(&request)) {
    kindKey = "decision:" + decision->requestID;
  } else if (const auto* credential = std::get_if<DataPlaneCodec::request::AuthCredential>(&request)) {
    kindKey = "credential:" + credential->requestID;
  } else {
    throw relay::RelayError(RelayFailure::invalidResponse);
  }
  const std::shared_ptr<MessageDeliveryJournal> journal = engine.journal();
  if (!journal) throw relay::RelayError(RelayFailure::invalidConfiguration);
  const support::Bytes mac = hostSetupMac(hostSetupMacKey(engine.connectorPrivateKey()), mutation.payload);
  const std::string key = hostSetupJournalKey(claim.fingerprint, kindKey, mac);

  // An `after` marks the claim as resumed, which the journal has to know because a refused step
  // may be run again by a new claim but not by a resumed one.
  const MessageDeliveryJournal::Decision decision =
      co_await journal->begin(key, claim.id, mac, claim.after.has_value(), std::nullopt);
  if (std::holds_alternative<MessageDeliveryJournal::Pending>(decision)) {
    co_return encodeReceipt(mutation.id, Outcome::unknown, std::nullopt);
  }
  if (const auto* replay = std::get_if<MessageDeliveryJournal::Replay>(&decision)) {
    const HostSetupWire::Receipt stored = support::decodeJsonText<HostSetupWire::Receipt>(
        std::string_view(reinterpret_cast<const char*>(replay->receipt.data()), replay->receipt.size()));
    // The stored receipt names the mutation that ran. If m1 ran and m2 repeats it, m2 gets m1's
    // outcome and payload under its own id.
    co_return encodeReceipt(mutation.id, stored.outcome, stored.payload);
  }

  // This claim owns the key. Whatever ends the step short of a receipt is
  // recorded as a refusal when nothing can have been applied, so that the
  // entry does not stay open and a repeat learns the outcome.
  const auto refuse = [&]() -> support::Task<void> {
    // The last argument flags a refusal, as the normal path does from its outcome. The lambda
    // refers to locals, so it must be awaited while this frame lives.
    co_await journal->finish(key, claim.id, encodeReceipt(mutation.id, Outcome::rejected, std::nullopt), true);
  };
  // Asked after `begin`, because authorization can be lost while the journal is awaited.
  if (!co_await stillAllowed(authorized)) {
    try {
      co_await refuse();
    } catch (...) {
      // If it cannot be recorded, the journal's lease ends the entry.
    }
    support::throwCancellation();
  }
  StepResult result;
  std::exception_ptr failure;
  try {
    if (auto* provisioning = std::get_if<DataPlaneCodec::request::Provisioning>(&request)) {
      result = co_await provision(engine, std::move(*provisioning), authorized);
    } else if (auto* decisionRequest = std::get_if<DataPlaneCodec::request::AuthDecision>(&request)) {
      result = co_await answer(engine, engine.decisionHandler(), decisionRequest->requestID,
                               std::move(decisionRequest->decision), claim, authorized);
    } else {
      auto& credential = std::get<DataPlaneCodec::request::AuthCredential>(request);
      result = co_await answer(engine, engine.credentialHandler(), credential.requestID,
                               std::move(credential.secret), claim, authorized);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // A handler's ordinary failure does not arrive here, since `provision` and `answer` turn it into
  // a result. What arrives is a cancellation or an error around the handler, such as one from
  // `reserve`.
  if (failure) {
    // Cancelled inside a handler: it may have acted, so the entry stays open
    // for the journal's lease. Any other failure is recorded as refused.
    if (!support::isCancellation(failure)) {
      try {
        co_await refuse();
      } catch (...) {
        // The journal's own failure: the entry is taken over after its lease.
      }
    }
    std::rethrow_exception(failure);
  }
  support::Bytes receipt = encodeReceipt(mutation.id, result.outcome, result.payload);
  // Stored before the request is retired, so a failure in `retire` still leaves the outcome for a
  // repeat to read.
  co_await journal->finish(key, claim.id, receipt, result.outcome == Outcome::rejected);
  if (result.completedRequest) {
    co_await engine.hostSetup().retire(*result.completedRequest,
                                       DataPlaneCodec::encodeAuthCancel(*result.completedRequest, "completed"));
  }
  co_return receipt;
}

}  // namespace varn::connector
