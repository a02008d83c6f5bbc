// Device revocation and the loop that carries revocations to the cloud relay.

#include <algorithm>
#include <mutex>

#include "connector/engine/contracts/relay_transport.h"
#include "connector/keys/device_key_storing.h"
#include "connector/pairing/cloud_pairing_ledger.h"
#include "connector/pairing/device_pairing.h"
#include "connector/pairing/pairing_book.h"
#include "connector/push/push.h"
#include "connector/scheduling/hello_serializer.h"
#include "relay/relay_presence.h"
#include "support/error.h"

namespace varn::connector {

using observability::LogLevel;
using observability::public_;

// Doubles `base` once for each failure after the first: from 2 s, one failure waits 2 s, two 4 s,
// five 32 s, and six reach 64 s, cut to the 60 s cap. The loop stops once the cap is reached, so a
// long run of failures cannot overflow the duration.
support::Duration DevicePairing::backoffPause(support::Duration base, int failures) {
  support::Duration pause = base;
  for (int i = 1; i < failures && pause < retryPauseCap; ++i) pause *= 2;
  return std::min(pause, retryPauseCap);
}

// The caller owns `lastWarned`, so each loop is throttled by itself; resetting it makes the next
// failure warn at once. The time is monotonic, so setting the wall clock neither silences nor
// repeats warnings.
void DevicePairing::logRetry(std::optional<support::Instant>& lastWarned, std::string message, std::string event) {
  EngineLogging& log = engine_->logging();
  const support::Instant now = log.clock().monotonicNow();
  if (lastWarned && now - *lastWarned < retryPauseCap) return;
  lastWarned = now;
  log.log(LogLevel::warning, "pairing.device", std::move(message), std::move(event));
}

// The caller holds the hello serializer, as this changes and saves the ledger it passed in. With
// nothing waiting it returns without saving, so a caller with changes of its own must save them
// itself.
bool DevicePairing::writeUnwrittenRevocations(CloudPairingLedger& ledger) {
  std::set<std::string> pending;
  {
    std::lock_guard guard(lock_);
    pending = unwrittenRevocations_;
  }
  if (pending.empty()) return true;
  for (const std::string& fingerprint : pending) ledger.revoke(fingerprint);
  engine_->keyStore().saveCloudPairingLedger(ledger.encode());
  // Erased only after the save, so a save that throws leaves the entries for the next try. Only
  // the copied fingerprints go; one added meanwhile stays.
  std::lock_guard guard(lock_);
  for (const std::string& fingerprint : pending) unwrittenRevocations_.erase(fingerprint);
  return true;
}

support::Task<DeviceRevocation> DevicePairing::revoke(std::string deviceID) {
  EngineLogging& log = engine_->logging();
  const std::vector<RevokedSession> sessions = engine_->takeRevokedSessions(deviceID);
  {
    std::lock_guard guard(lock_);
    // Done before the first suspension, so that a first sealed frame arriving while this coroutine
    // waits finds no provisional record of the device to turn into a pairing.
    std::erase_if(provisional_, [&](const auto& entry) { return entry.second.record.deviceID() == deviceID; });
  }
  if (const std::shared_ptr<PushCapabilityStoring> store = engine_->pushStore()) co_await store->revokeCloud(deviceID);
  co_await engine_->forgetDevice(deviceID);
  for (const RevokedSession& session : sessions) engine_->endRevokedSession(session);

  DeviceRevocation outcome;
  outcome.sessionsClosed = sessions.size();
  {
    // Held for the ledger, the key store and the pairing window together, so no hello or pairing
    // step sees them half changed. The block ends the hold before the signals below are awaited.
    HelloSerializer::Hold held = co_await engine_->hellos().hold();
    if (engine_->cloud()) {
      try {
        CloudPairingLedger ledger = engine_->book().loadCloudPairingLedger();
        ledger.revoke(deviceID);
        // Earlier failed revocations ride along with this one. The save on the next line is still
        // needed, since this call writes nothing when none are waiting.
        writeUnwrittenRevocations(ledger);
        engine_->keyStore().saveCloudPairingLedger(ledger.encode());
      } catch (const std::exception&) {
        // Kept, so the cloud revocation loop writes it again and the relay is
        // still asked to drop the pairing.
        {
          std::lock_guard guard(lock_);
          unwrittenRevocations_.insert(deviceID);
        }
        // Only the cloud part is open: the local key removal and revocation marker below go ahead
        // regardless.
        outcome.complete = false;
        log.log(LogLevel::error, "pairing.device", "could not persist cloud revocation",
                std::string("cloudRevocationPersistFailed"));
      }
    }
    DeviceKeyStoring& keys = engine_->keyStore();
    if (isDeviceID(deviceID)) {
      keys.remove(deviceID);
      keys.markRevoked(deviceID);
    }
    // The open code ends whichever device is revoked. The invalidation flag is cleared after it,
    // because until then the flag may be what keeps the old nonce from being taken.
    keys.setPendingPairingNonce(std::nullopt);
    engine_->book().clearPairingWindowInvalidation();
  }
  for (const RevokedSession& session : sessions) {
    engine_->retireRevokedSession(session);
    // With a cloud relay the revocation travels through the ledger and the loop below, so no
    // signal is sent.
    if (engine_->cloud()) continue;
    try {
      co_await engine_->signalRevoked(session);
    } catch (const std::exception& e) {
      if (support::isCancellation(e)) throw;
      // A signal that cannot be written is dropped.
    }
  }
  engine_->publish(engine_event::DeviceRevoked{deviceID});
  observability::LogFields fields{{"deviceID", public_(deviceID)},
                                  {"sessionsClosed", public_(std::to_string(sessions.size()))},
                                  {"windowCleared", public_("true")}};
  if (!outcome.complete) fields.insert_or_assign("cloudRevocation", public_("pending"));
  log.log(outcome.complete ? LogLevel::info : LogLevel::warning, "pairing.device",
          outcome.complete ? "device revoked; session keys no longer accepted"
                           : "device revoked; session keys no longer accepted; cloud revocation pending",
          std::string("deviceRevoked"), std::move(fields));
  co_return outcome;
}

// Runs until cancelled, or ends at once when the relay's base URL gives no https origin. Each pass
// first writes what `revoke` could not, then asks the relay to drop each revoked slot and erases
// the slot once that succeeds.
support::Task<void> DevicePairing::runCloudRevocations(std::shared_ptr<CloudRelayTransporting> cloud) {
  const std::optional<std::string> origin = relay::RelayPresence::httpsOrigin(cloud->baseURL());
  if (!origin) co_return;
  EngineLogging& log = engine_->logging();
  std::optional<support::Instant> lastWarned;
  int failures = 0;
  for (;;) {
    const auto state = co_await support::cancellationState;
    if (support::isCancelled(state)) co_return;
    bool failed = false;
    try {
      // Checked first so that an idle pass does not take the serializer and hold up hellos.
      if (!unwrittenRevocations().empty()) {
        HelloSerializer::Hold held = co_await engine_->hellos().hold();
        CloudPairingLedger ledger = engine_->book().loadCloudPairingLedger();
        writeUnwrittenRevocations(ledger);
      }
      const CloudPairingLedger ledger = engine_->book().loadCloudPairingLedger();
      std::vector<std::string> keys;
      for (const auto& [key, slot] : ledger.slots) {
        if (slot.revoked) keys.push_back(key);
      }
      for (const std::string& key : keys) {
        const auto keyState = co_await support::cancellationState;
        if (support::isCancelled(keyState)) co_return;
        bool confirmed = false;
        try {
          std::string token = cloud->signToken();
          std::string connectorID = cloud->connectorID();
          co_await engine_->revokeRelayPairing(*origin, std::move(connectorID), key, std::move(token));
          confirmed = true;
        } catch (const std::exception& e) {
          if (support::isCancellation(e)) throw;
          // One failed key does not stop the others; its slot stays revoked in the ledger and is
          // tried again next pass.
          failed = true;
          logRetry(lastWarned, "Relay revocation will retry", "cloudRevocationRetry");
        }
        if (!confirmed) continue;
        HelloSerializer::Hold held = co_await engine_->hellos().hold();
        // Loaded afresh because the relay call ran without the serializer and the ledger may have
        // changed. A slot that is no longer revoked, as after a new pairing, must not be erased.
        CloudPairingLedger current = engine_->book().loadCloudPairingLedger();
        auto it = current.slots.find(key);
        if (it != current.slots.end() && it->second.revoked) {
          current.slots.erase(it);
          engine_->keyStore().saveCloudPairingLedger(current.encode());
        }
      }
    } catch (const std::exception& e) {
      if (support::isCancellation(e)) co_return;
      failed = true;
      logRetry(lastWarned, "could not read cloud revocations", "cloudRevocationReadFailed");
    }
    // While passes fail, each pause doubles up to the cap.
    failures = failed ? failures + 1 : 0;
    if (!failed) lastWarned.reset();
    const support::Duration pause = backoffPause(revocationPause, failures);
    try {
      co_await log.clock().sleep(pause);
    } catch (const std::exception& e) {
      if (support::isCancellation(e)) co_return;
    }
  }
}

}  // namespace varn::connector
