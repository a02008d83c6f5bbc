// The pairing and device actions of the control server: local pairing
// codes, invitation status, the paired-device list and revocation.
#include <algorithm>

#include "connector/control/control_internal.h"
#include "connector/control/control_socket_server.h"
#include "connector/engine/components/engine_pairing.h"
#include "connector/engine/connector_engine.h"
#include "connector/engine/engine_service.h"
#include "connector/keys/device_key_storing.h"
#include "crypto/key_agreement.h"
#include "support/random.h"
#include "support/uuid.h"

namespace varn::connector {

using control_detail::okPayload;
using control_detail::passesOn;
using control_detail::unixSeconds;
using support::Task;

namespace {

// Keeps one answer code for pairing refusals, so callers vary only the sentence. The message is
// taken by value and moved on into the failure.
ControlResponse pairingUnavailable(std::string message) {
  return ControlResponse::failure("pairingUnavailable", std::move(message));
}

// The length comes from the pairing code's own constant, so the nonce and the code that carries it
// cannot drift apart. Each call draws new bytes from the system's random source, so two codes do
// not share a nonce by design.
support::Bytes randomNonce() {
  support::Bytes nonce(pairing::PairingCode::kNonceBytes);
  support::systemRandom().fill(nonce);
  return nonce;
}

// Accepts exactly 32 characters, each 0-9 or a-f. An empty text or one of 31 characters fails on
// the size, and "A" in an otherwise good ID fails too, since upper case is not folded.
bool isInvitationID(std::string_view id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Works on its own copy of the records, so sorting does not disturb the caller's list. Ordering by
// device ID makes the answer independent of the order in which the listener or the key store
// returned them; no records give an empty list.
std::vector<DeviceEntry> entriesOf(std::vector<DeviceRecord> records) {
  std::sort(records.begin(), records.end(),
            [](const DeviceRecord& a, const DeviceRecord& b) { return a.deviceID() < b.deviceID(); });
  std::vector<DeviceEntry> entries;
  for (const DeviceRecord& record : records) {
    entries.push_back(DeviceEntry{record.deviceID(), record.deviceName(), unixSeconds(record.pairedAt())});
  }
  return entries;
}

}  // namespace

// A wired listener takes the whole request: whatever it answers, control never falls through to
// the local route below. Without one, the code is built here from the engine, the pairing
// configuration and the key store.
Task<ControlResponse> ControlSocketServer::pair() {
  if (wiring_.issuePairingCode) {
    std::optional<IssuedPairingCode> issued;
    // Three outcomes in one value: none means no wait was reported, false means the keyring is
    // slow to answer, true means its prompt is open. Test for presence first, because a contained
    // false still has to be answered as a wait.
    std::optional<bool> waitsForKeyring;
    try {
      issued = co_await wiring_.issuePairingCode();
    } catch (const PairingWaitsForKeyring& waiting) {
      waitsForKeyring = waiting.prompting;
    } catch (...) {
      // Cancellation must keep travelling up the task. Any other exception leaves `issued` empty,
      // which is answered below as unavailable.
      if (passesOn(std::current_exception())) throw;
      // The listener's refusal: its reason stays with the listener.
    }
    if (waitsForKeyring) {
      // The listener's start goes on: nothing failed, and a later "pair" gets its code.
      co_return pairingUnavailable(wiring_.sentences.pairingWaitsForKeyring
                                       ? wiring_.sentences.pairingWaitsForKeyring(*waitsForKeyring)
                                       : std::string(*waitsForKeyring
                                                         ? "pairing waits for the keyring's password prompt; "
                                                           "answer it, then ask again"
                                                         : "pairing waits for the keyring, which has not "
                                                           "answered yet; ask again in a moment"));
    }
    if (!issued) co_return listenerUnavailable("pairing is temporarily unavailable");
    co_return okPayload(PairPayload{issued->payload, issued->expiresAt});
  }
  // The local route checks the engine, the configuration and the key store before it touches a
  // key, so a refusal here has changed nothing.
  if (!engine_.isStarted()) co_return unreachable();
  if (!wiring_.pairing) {
    co_return pairingUnavailable("pairing is not configured; supply PairingConfig when assembling the control socket");
  }
  if (!wiring_.keyStore) {
    co_return pairingUnavailable(
        "pairing key store is not wired; pass the engine's key store when assembling the control socket");
  }
  // A reference into the wiring that is still read after the relay offer suspends, so the
  // configuration has to stay in place until the answer is built.
  const PairingConfig& config = *wiring_.pairing;
  support::Bytes privateKey;
  try {
    privateKey = wiring_.keyStore->connectorPrivateKey();
  } catch (const support::Error& error) {
    // A lost identity gets its own code because asking again cannot cure it: the devices have to
    // be paired anew. Other key store errors stay general.
    if (error.is(KeychainError::identityLost)) {
      co_return ControlResponse::failure(
          "identityMismatch",
          "connector pairing key lost with paired devices present; reset connector identity and re-pair all devices");
    }
    co_return ControlResponse::failure("internalError", "connector pairing key unavailable");
  }
  const support::Bytes publicKey = crypto::x25519PublicKey(privateKey);
  const support::Date now = engine_.logging().now();
  // Two separate deadlines: this one ends the pairing code after the configured window, while
  // `tokenExpires` ends the device token signed into it.
  const support::Date expires = now.addingSeconds(config.window);
  const support::Date tokenExpires = engine_.logging().now().addingSeconds(PairingConfig::deviceTokenLifetimeSeconds);

  std::optional<std::string> token;
  support::Bytes nonce;
  bool offeredToCloud = false;
  if (config.deviceTokenSigner) {
    // In the usual 8-4-4-4-12 form, 12 characters are eight hex digits, the hyphen and three more.
    // "1B4E28BA-2FA1-..." thus becomes "1b4e28ba-2fa" and the ID "dev-1b4e28ba-2fa"; lowering
    // touches A-Z only, so the hyphen stays.
    std::string uuid = support::Uuid::random().text().substr(0, 12);
    std::transform(uuid.begin(), uuid.end(), uuid.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    const std::string deviceID = "dev-" + uuid;
    try {
      // Signing comes before the nonce is drawn or recorded, so a signer that throws leaves no
      // pending pairing behind.
      token = config.deviceTokenSigner(deviceID, unixSeconds(tokenExpires));
    } catch (const std::exception& error) {
      co_return ControlResponse::failure("internalError", std::string("device token signing failed: ") + error.what());
    }
    nonce = randomNonce();
    if (engine_.usesCloudRelay()) {
      // The relay has to accept this device ID and nonce before the code is shown; on a refusal no
      // code is returned and the key store's pending nonce is left untouched.
      const bool accepted = co_await engine_.offerCloudPairing(deviceID, nonce, expires, tokenExpires);
      if (!accepted) co_return pairingUnavailable("pairing is temporarily unavailable");
      offeredToCloud = true;
    }
  } else {
    // Without a signer there is no device ID to offer, so this branch uses the local nonce even
    // when the engine runs over the cloud relay.
    nonce = randomNonce();
  }
  // The nonce is recorded in one place, the relay or the key store. This happens before the answer
  // goes out, so a device that scans the code at once finds it pending.
  if (!offeredToCloud) wiring_.keyStore->setPendingPairingNonce(nonce);

  pairing::Capabilities capabilities = config.capabilities;
  const std::map<Ecosystem, bool> caps = engine_.currentCaps();
  // Capabilities are only ever taken away from the configured set. An ecosystem that `caps` does
  // not mention counts as off: with two configured and only the first listed as true, the second
  // bit is removed.
  for (const Ecosystem eco : allEcosystems) {
    const auto it = caps.find(eco);
    if (it == caps.end() || !it->second) capabilities.remove(capabilityBit(eco));
  }
  std::optional<std::vector<std::string>> lineage;
  // The connector's current key is already in the code, so its fingerprint is dropped from the
  // lineage. If nothing earlier remains, the lineage stays none instead of an empty list.
  if (config.lineageFingerprints) {
    const std::string own = DeviceRecord::fingerprint(publicKey);
    std::vector<std::string> earlier;
    for (std::string& fingerprint : config.lineageFingerprints()) {
      if (fingerprint != own) earlier.push_back(std::move(fingerprint));
    }
    if (!earlier.empty()) lineage = std::move(earlier);
  }
  pairing::PairingCode code;
  code.relay = config.relay;
  code.connectorPublicKey = publicKey;
  code.nonce = nonce;
  code.expiresAt = expires;
  code.capabilities = capabilities;
  code.mode = config.mode;
  code.token = token;
  code.lineage = lineage;
  code.machineID = config.machineID;
  // The code itself carries the full expiry date, while the answer gives it in whole seconds, cut
  // down: an expiry at 1000.9 is reported as 1000.
  co_return okPayload(PairPayload{code.encode(), unixSeconds(expires)});
}

// `ownWords` is used only when the application supplies no sentence. Otherwise that sentence is
// built from the last failure, or from none when no listener state is wired.
ControlResponse ControlSocketServer::listenerUnavailable(std::string ownWords) const {
  // The user's sentence is the one for the listener's last failure, as the window says it.
  if (!wiring_.sentences.pairingUnavailable) return pairingUnavailable(std::move(ownWords));
  std::optional<std::string> cause;
  if (wiring_.listenerState) cause = wiring_.listenerState().lastFailure;
  return pairingUnavailable(wiring_.sentences.pairingUnavailable(cause));
}

// The ID is checked before the wiring, so a malformed one is a bad request even where no listener
// could answer it. A reader that throws and one that returns none get the same answer.
Task<ControlResponse> ControlSocketServer::pairInviteStatus(std::string id) {
  if (!isInvitationID(id)) {
    co_return ControlResponse::failure(
        "badRequest", wiring_.sentences.badRequest
                          ? wiring_.sentences.badRequest(BadRequestKind::wrongField, "id", "pairInviteStatus", {})
                          : "invalid invitation ID");
  }
  if (!wiring_.readPairInviteStatus) co_return listenerUnavailable("invitation status is unavailable");
  std::optional<PairInviteState> state;
  try {
    state = co_await wiring_.readPairInviteStatus(id);
  } catch (...) {
    if (passesOn(std::current_exception())) throw;
    // The listener's failure: answered as unavailable, its reason stays there.
  }
  if (!state) co_return listenerUnavailable("invitation status is unavailable");
  co_return okPayload(PairInviteStatusPayload{state->state, state->expiresAt});
}

// Call only when `pairedDevices` is wired, as it is used unchecked. None means the list could not
// be read; an empty vector means it was read and holds no device.
Task<std::optional<std::vector<DeviceRecord>>> ControlSocketServer::listenerDevices() {
  try {
    co_return co_await wiring_.pairedDevices->list();
  } catch (...) {
    if (passesOn(std::current_exception())) throw;
    // The listener's failure: each caller answers it with its own code.
  }
  co_return std::nullopt;
}

// True only once the awaited revoke has returned without throwing. Like `listenerDevices`, it
// needs `pairedDevices` to be wired.
Task<bool> ControlSocketServer::listenerRevoke(DeviceRecord record) {
  try {
    co_await wiring_.pairedDevices->revoke(std::move(record));
    co_return true;
  } catch (...) {
    if (passesOn(std::current_exception())) throw;
    // The listener's failure: each caller answers it with its own code.
  }
  co_return false;
}

// A wired listener is the source even when the engine is not started; only the fallback to the
// engine's key store needs a running engine.
Task<ControlResponse> ControlSocketServer::devicesList() {
  const support::Date started = engine_.logging().now();
  std::optional<std::vector<DeviceRecord>> records;
  if (wiring_.pairedDevices) {
    records = co_await listenerDevices();
    if (!records) {
      co_return finishControl(
          "devicesList",
          ControlResponse::failure("deviceInventoryUnavailable",
                                   wiring_.sentences.devicesUnreadable ? wiring_.sentences.devicesUnreadable()
                                                                       : "Could not read paired devices"),
          started);
    }
  } else if (!engine_.isStarted()) {
    co_return finishControl("devicesList", unreachable(), started);
  } else {
    records = engine_.devicePublicKeys();
  }
  // Both ways of reaching this line have filled `records`, so the dereference holds.
  co_return finishControl("devicesList", okPayload(DevicesPayload{entriesOf(std::move(*records))}), started);
}

ControlResponse ControlSocketServer::revocationFailed() const {
  return ControlResponse::failure("deviceRevocationFailed", wiring_.sentences.revocationUnfinished
                                                                ? wiring_.sentences.revocationUnfinished()
                                                                : "Could not finish revoking access");
}

// The listener route looks the ID up first and then revokes the record it found, while the engine
// route revokes by ID.
Task<ControlResponse> ControlSocketServer::devicesRevoke(std::string id) {
  const ControlResponse notFound = noSuchDevice(id);
  if (wiring_.pairedDevices) {
    const support::Date started = engine_.logging().now();
    const ControlResponse failed = revocationFailed();
    const std::optional<std::vector<DeviceRecord>> records = co_await listenerDevices();
    // An unreadable list does not show that the device is unknown, so this is answered as a failed
    // revocation and not as "not found".
    if (!records) co_return finishControl("devicesRevoke", failed, started);
    const auto match = std::find_if(records->begin(), records->end(),
                                    [&](const DeviceRecord& record) { return record.deviceID() == id; });
    if (match == records->end()) co_return finishControl("devicesRevoke", notFound, started);
    const bool revoked = co_await listenerRevoke(*match);
    if (!revoked) co_return finishControl("devicesRevoke", failed, started);
    co_return finishControl("devicesRevoke", okPayload(RevokePayload{id, true}), started);
  }
  if (!engine_.isStarted()) co_return unreachable();
  // Only a device the key store holds is revoked: an unknown id would
  // otherwise be filed as a revoked marker and answered as a success.
  const std::vector<DeviceRecord> records = engine_.devicePublicKeys();
  if (std::none_of(records.begin(), records.end(), [&](const DeviceRecord& record) { return record.deviceID() == id; })) {
    co_return notFound;
  }
  // Revoked here, but a pairing ledger that could not be written leaves the
  // relay's slot to a later retry: that is no finished revocation.
  const DeviceRevocation outcome = co_await engine_.revoke(id);
  if (!outcome.complete) co_return revocationFailed();
  co_return okPayload(RevokePayload{id, true});
}

}  // namespace varn::connector
