// Pairing through the cloud relay: the one-step confirmation of a pairing
// read, the resumable steps of the relay's pairing mailbox (handshake,
// activation, cancellation), and the loop that serves that mailbox.

#include <mutex>

#include "connector/engine/contracts/relay_transport.h"
#include "connector/engine/relay_service_clients.h"
#include "connector/keys/device_key_storing.h"
#include "connector/pairing/cloud_pairing_ledger.h"
#include "connector/pairing/device_pairing.h"
#include "connector/pairing/pairing_book.h"
#include "connector/scheduling/hello_serializer.h"
#include "pairing/pairing_crypto.h"
#include "relay/relay_ciphers.h"
#include "relay/relay_operation_channel.h"
#include "relay/relay_pairing_handshake.h"
#include "relay/relay_transport_error.h"
#include "support/json_codec.h"

namespace varn::connector {

using observability::LogLevel;
namespace Handshake = relay::RelayPairingHandshake;

namespace {

constexpr std::string_view activatedReply = "activated";

relay::RelayReadCipher pairingCipher(DeviceKeyStoring& keys, support::ByteView proofNonce,
                                     support::ByteView devicePublicKey, const std::string& connector,
                                     const std::string& device, const std::string& fingerprint) {
  const support::Bytes connectorKey = keys.connectorPrivateKey();
  const support::Bytes sessionKey = pairing::PairingCrypto::connectorSessionKey(connectorKey, devicePublicKey, proofNonce);
  return relay::RelayReadCipher(sessionKey, connector, device, fingerprint, relay::RelayReadLane::pairing);
}

support::Bytes sealedReply(const relay::RelayReadCipher& cipher, std::string_view plaintext,
                           const support::Uuid& operation) {
  return cipher.seal(support::asBytes(plaintext), operation, relay::RelayReadCipher::Direction::reply);
}

// The slot a new pairing of the device would make: from its live offer, else
// from the review pairing nonce while its deadline is ahead; none otherwise.
std::optional<CloudPairingLedger::Slot> offeredSlot(const CloudPairingLedger& ledger, DeviceKeyStoring& keys,
                                                    const std::string& device, const std::string& fingerprint,
                                                    support::Date now) {
  if (const std::optional<CloudPairingLedger::Offer> offer = ledger.offer(device, now)) {
    return CloudPairingLedger::Slot{fingerprint, offer->nonce, offer->expires, offer->tokenExpires, false};
  }
  const std::optional<support::Bytes> review = keys.reviewPairingNonce();
  const std::optional<support::Date> deadline = keys.reviewPairingDeadline();
  if (!review || !deadline || !(now < *deadline)) return std::nullopt;
  return CloudPairingLedger::Slot{fingerprint, *review, *deadline, *deadline, false};
}

support::ByteView afterStepByte(const support::Bytes& body) {
  return support::ByteView(body.data() + 1, body.size() - 1);
}

}  // namespace

bool DevicePairing::pairingGateOpen() {
  return !engine_->refusesHellos() && !engine_->book().pairingWindowInvalidated();
}

std::optional<std::string> DevicePairing::hostName() {
  std::optional<std::string> name = engine_->book().localDeviceName();
  if (name && name->size() > Handshake::maxNameBytes) return std::nullopt;
  return name;
}

bool DevicePairing::writePairedDevice(support::ByteView publicKey, const std::optional<std::string>& name,
                                      support::ByteView nonce, const std::string& fingerprint, support::Date now) {
  DeviceKeyStoring& keys = engine_->keyStore();
  const DeviceRecord record(support::Bytes(publicKey.begin(), publicKey.end()), name, now);
  keys.upsert(record);
  keys.storePairingNonce(fingerprint, nonce);
  bool listed = false;
  for (const DeviceRecord& stored : keys.deviceRecords()) listed = listed || stored.publicKey() == record.publicKey();
  const std::optional<support::Bytes> readBack = keys.pairingNonce(fingerprint);
  return listed && readBack && std::equal(readBack->begin(), readBack->end(), nonce.begin(), nonce.end());
}

support::Task<std::optional<support::Bytes>> DevicePairing::confirmCloudPairing(CloudPairingClaim claim,
                                                                               std::string connectorID) {
  HelloSerializer::Hold held = co_await engine_->hellos().hold();
  co_return confirmCloudPairingHeld(claim, connectorID);
}

std::optional<support::Bytes> DevicePairing::confirmCloudPairingHeld(const CloudPairingClaim& claim,
                                                                     const std::string& connectorID) {
  if (!pairingGateOpen()) return std::nullopt;
  const support::Date now = engine_->logging().now();
  DeviceKeyStoring& keys = engine_->keyStore();
  const support::Bytes publicKey = Handshake::publicKey(claim.ciphertext);
  if (DeviceRecord::fingerprint(publicKey) != claim.fingerprint) return std::nullopt;
  CloudPairingLedger ledger = engine_->book().loadCloudPairingLedger();
  if (ledger.holdsAttempt(claim.device, now)) return std::nullopt;
  std::optional<CloudPairingLedger::Slot> newSlot;
  support::Bytes proofNonce;
  if (auto existing = ledger.slots.find(claim.device); existing != ledger.slots.end()) {
    const CloudPairingLedger::Slot& slot = existing->second;
    if (slot.revoked || slot.fingerprint != claim.fingerprint || !(now < slot.proofExpires)) return std::nullopt;
    proofNonce = slot.proofNonce;
  } else {
    newSlot = offeredSlot(ledger, keys, claim.device, claim.fingerprint, now);
    if (!newSlot) return std::nullopt;
  }
  if (newSlot) proofNonce = newSlot->proofNonce;
  const relay::RelayReadCipher cipher =
      pairingCipher(keys, proofNonce, publicKey, connectorID, claim.device, claim.fingerprint);
  const Handshake::Request request = Handshake::open(claim.ciphertext, cipher, claim.operation);
  const bool revoked = engine_->book().isRevoked(claim.fingerprint);
  if (revoked && !newSlot) return std::nullopt;
  support::Bytes sessionNonce = proofNonce;
  if (!revoked) {
    if (std::optional<support::Bytes> stored = keys.pairingNonce(claim.fingerprint)) sessionNonce = std::move(*stored);
  }
  if (newSlot) {
    if (!writePairedDevice(publicKey, request.name, sessionNonce, claim.fingerprint, now)) return std::nullopt;
    ledger.retain(*newSlot, claim.device, now);
    if (ledger.offers) ledger.offers->erase(claim.device);
    keys.saveCloudPairingLedger(ledger.encode());
    keys.clearRevokedMarker(claim.fingerprint);
    engine_->book().readmit(claim.fingerprint);
  }
  const Handshake::Receipt receipt{sessionNonce, hostName()};
  return sealedReply(cipher, support::encodeJsonText(receipt), claim.operation);
}

std::optional<support::Bytes> DevicePairing::advanceResumablePairing(const MailboxClaim& claim,
                                                                     const std::string& connectorID) {
  if (!pairingGateOpen()) return std::nullopt;
  const support::Date now = engine_->logging().now();
  DeviceKeyStoring& keys = engine_->keyStore();
  CloudPairingLedger ledger = engine_->book().loadCloudPairingLedger();
  const std::optional<CloudPairingLedger::Attempt> live = ledger.attempt(claim.device, now);
  if (!live) {
    // Only a handshake can start a pairing.
    if (claim.cancelling || claim.ciphertext.empty() || claim.ciphertext.front() != 1) return std::nullopt;
    const support::ByteView handshake = afterStepByte(claim.ciphertext);
    const support::Bytes publicKey = Handshake::publicKey(handshake);
    if (DeviceRecord::fingerprint(publicKey) != claim.fingerprint) return std::nullopt;
    const std::optional<CloudPairingLedger::Slot> offered =
        offeredSlot(ledger, keys, claim.device, claim.fingerprint, now);
    if (!offered) return std::nullopt;
    const CloudPairingLedger::Slot slot = *offered;
    const relay::RelayReadCipher cipher =
        pairingCipher(keys, slot.proofNonce, publicKey, connectorID, claim.device, claim.fingerprint);
    const Handshake::Request request = Handshake::open(handshake, cipher, claim.id);
    if (engine_->book().isRevoked(claim.fingerprint)) return std::nullopt;
    support::Bytes sessionNonce = keys.pairingNonce(claim.fingerprint).value_or(slot.proofNonce);
    const Handshake::PendingReceipt pending{Handshake::Receipt{sessionNonce, hostName()}, support::Uuid::random()};
    const support::Bytes sealed = sealedReply(cipher, support::encodeJsonText(pending), claim.id);
    CloudPairingLedger::Attempt attempt;
    attempt.operation = claim.id;
    attempt.slot = slot;
    attempt.clientKey = publicKey;
    attempt.deviceName = request.name;
    attempt.sessionNonce = sessionNonce;
    attempt.challenge = pending.challenge;
    attempt.receipt = sealed;
    attempt.expires = now.addingSeconds(attemptSeconds);
    if (!ledger.reserve(attempt, claim.device, now)) return std::nullopt;
    if (ledger.offers) ledger.offers->erase(claim.device);
    keys.saveCloudPairingLedger(ledger.encode());
    return sealed;
  }
  if (live->slot.fingerprint != claim.fingerprint) return std::nullopt;
  if (!claim.cancelling) {
    if (claim.id == live->operation && !claim.ciphertext.empty() && claim.ciphertext.front() == 1) {
      return live->receipt;  // the same handshake again
    }
    return activateResumablePairing(claim, connectorID, ledger, now);
  }
  if (claim.id != live->operation) return std::nullopt;
  if (!live->activation) {
    ledger.cancelAttempt(claim.device);
    keys.saveCloudPairingLedger(ledger.encode());
    return live->receipt;
  }
  return live->activationReceipt ? *live->activationReceipt : live->receipt;
}

std::optional<support::Bytes> DevicePairing::activateResumablePairing(const MailboxClaim& claim,
                                                                      const std::string& connectorID,
                                                                      CloudPairingLedger& ledger, support::Date now) {
  if (claim.ciphertext.empty() || claim.ciphertext.front() != 2) return std::nullopt;
  const CloudPairingLedger::Attempt entry = ledger.attempts->at(claim.device);
  if (!(now < entry.slot.tokenExpires)) return std::nullopt;
  const Handshake::ActivationEnvelope envelope = Handshake::ActivationEnvelope::parse(claim.ciphertext);
  const relay::RelayReadCipher cipher = pairingCipher(engine_->keyStore(), entry.slot.proofNonce, entry.clientKey,
                                                      connectorID, claim.device, claim.fingerprint);
  if (envelope.pairing != entry.operation) return std::nullopt;
  const support::Uuid challenge = envelope.open(cipher, claim.id);
  if (challenge != entry.challenge) return std::nullopt;
  if (engine_->book().isRevoked(claim.fingerprint)) return std::nullopt;
  if (entry.activation) {
    if (*entry.activation == claim.id) return entry.activationReceipt;
    return std::nullopt;
  }
  const support::Bytes sealed = sealedReply(cipher, activatedReply, claim.id);
  if (!writePairedDevice(entry.clientKey, entry.deviceName, entry.sessionNonce, claim.fingerprint, now)) {
    return std::nullopt;
  }
  CloudPairingLedger::Attempt& stored = ledger.attempts->at(claim.device);
  stored.activation = claim.id;
  stored.activationReceipt = sealed;
  ledger.retain(entry.slot, claim.device, now);
  engine_->keyStore().saveCloudPairingLedger(ledger.encode());
  engine_->logging().log(LogLevel::info, "pairing.device", "pairing authorization activated",
                         std::string("resumablePairingActivated"), {}, entry.operation.text().substr(0, 12));
  return sealed;
}

support::Task<void> DevicePairing::runResumablePairing(std::shared_ptr<RelayOperationChannel> channel,
                                                       std::shared_ptr<CloudRelayTransporting> cloud) {
  const auto* service = dynamic_cast<const RelayServiceOperationChannel*>(channel.get());
  if (!service) co_return;
  const relay::RelayOperationChannel& mailbox = service->channel();
  EngineLogging& log = engine_->logging();
  const support::Uuid consumer = engine_->httpConsumer();
  const std::string connectorID = cloud->connectorID();
  bool consumerActive = false;
  int failures = 0;
  std::optional<support::Instant> lastWarned;
  for (;;) {
    const auto state = co_await support::cancellationState;
    if (support::isCancelled(state)) co_return;
    bool claiming = false;
    bool stepFailed = false;
    std::exception_ptr failure;
    try {
      std::string token = cloud->signToken();
      if (!consumerActive) {
        const relay::RelayOperationChannel::ConsumerActivation activation =
            co_await mailbox.prepareConsumer(consumer, token, false);
        co_await mailbox.activateConsumer(activation, token, false, false);
        consumerActive = true;
      }
      for (;;) {
        claiming = true;
        const std::optional<relay::RelayOperationChannel::Claim> claim = co_await mailbox.claim(consumer, token);
        claiming = false;
        // The relay answered: its failures are over.
        failures = 0;
        lastWarned.reset();
        if (claim) {
          std::optional<support::Bytes> reply;
          {
            HelloSerializer::Hold held = co_await engine_->hellos().hold();
            try {
              reply = advanceResumablePairing(
                  MailboxClaim{claim->id, claim->device, claim->fingerprint, claim->cancelling, claim->ciphertext},
                  connectorID);
            } catch (...) {
              // A step that does not open or cannot be stored is the
              // device's or the store's, not the relay's: no back-off.
              stepFailed = true;
              throw;
            }
          }
          if (reply) {
            std::vector<relay::RelayOperationChannel::Event> events{{0, true, std::move(*reply)}};
            co_await mailbox.publish(std::move(events), *claim, token);
          }
        }
        const auto afterClaim = co_await support::cancellationState;
        if (support::isCancelled(afterClaim)) co_return;
        token = cloud->signToken();
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (support::isCancellation(failure)) co_return;
    const std::optional<relay::RelayError> relayError = relay::relayErrorOf(failure);
    const std::optional<std::int64_t> status = relayError ? relayError->status() : std::nullopt;
    if (claiming && status == 409) {
      log.log(LogLevel::info, "pairing.device", "replacement consumer owns the pairing mailbox",
              std::string("pairingConsumerSuperseded"));
      co_return;
    }
    if (status == 404) {
      log.log(LogLevel::info, "pairing.device", "Relay does not expose resumable pairing",
              std::string("pairingRouteUnavailable"));
      co_return;
    }
    // A failed step pauses 1 s; failures of the relay back off from 1 s to a
    // minute while they go on. One warning per minute at most.
    const support::Duration pause = stepFailed ? mailboxRetryPause : backoffPause(mailboxRetryPause, ++failures);
    logRetry(lastWarned, "pairing operation transport will retry", "resumablePairingRetry");
    try {
      co_await log.clock().sleep(pause);
    } catch (const std::exception& e) {
      if (support::isCancellation(e)) co_return;
    }
  }
}

}  // namespace varn::connector
