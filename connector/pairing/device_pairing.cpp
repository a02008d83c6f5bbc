// Hello handling and session establishment: who may say hello, with which
// nonce, the session key, the device persisted (or held provisional), the
// session installed and answered with "hello_ack", and the rollback of a hello
// that stopped being current.

#include "connector/pairing/device_pairing.h"

#include <mutex>

#include "connector/keys/device_key_storing.h"
#include "connector/pairing/pairing_book.h"
#include "connector/scheduling/hello_serializer.h"
#include "connector/transport/relay_signal.h"
#include "pairing/agent_model_lane_wire.h"
#include "pairing/pairing_crypto.h"
#include "support/visit.h"

namespace varn::connector {

using observability::LogLevel;
using observability::public_;

namespace {

std::int64_t wholeMilliseconds(support::Duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

std::string shortConn(const support::Uuid& connID) { return connID.text().substr(0, 12); }

}  // namespace

DevicePairing::DevicePairing(std::unique_ptr<PairingEngine> engine) : engine_(std::move(engine)) {}

DevicePairing::~DevicePairing() = default;

void DevicePairing::setBeforeAckWrite(Hook hook) {
  std::lock_guard guard(lock_);
  beforeAckWrite_ = std::move(hook);
}

bool DevicePairing::isProvisional(const support::Uuid& connID) const {
  std::lock_guard guard(lock_);
  return provisional_.contains(connID);
}

std::set<std::string> DevicePairing::unwrittenRevocations() const {
  std::lock_guard guard(lock_);
  return unwrittenRevocations_;
}

support::Task<void> DevicePairing::handleHello(RelaySignal::DeviceHello hello, support::Uuid connID,
                                               std::uint64_t legGeneration, support::Uuid attempt,
                                               std::uint64_t authEpoch,
                                               std::function<support::Task<void>()> releaseIdentity) {
  if (engine_->refusesHellos()) co_return;
  EngineLogging& log = engine_->logging();
  DeviceKeyStoring& keys = engine_->keyStore();
  const support::Date started = log.now();
  const support::Instant uptime = log.clock().monotonicNow();
  const std::string deviceID = DeviceRecord::fingerprint(hello.publicKey);
  const std::string conn = connID.text();
  const bool revoked = engine_->book().isRevoked(deviceID);
  // A refusal: its payload, and whether it closes the hello with a
  // "serviceCompleted" record (the cloud relay's two refusals do not).
  std::optional<support::Bytes> refusal;
  bool recorded = true;
  if (engine_->cloud()) {
    bool known = false;
    if (!revoked) {
      for (const DeviceRecord& record : keys.deviceRecords()) known = known || record.deviceID() == deviceID;
    }
    if (revoked || !known) {
      refusal = revoked ? RelaySignal::deviceRevokedPayload() : RelaySignal::pairingWindowClosedPayload();
      recorded = false;
    }
  }
  std::optional<HelloNonceChosen> chosen;
  if (!refusal) {
    HelloNonces nonces;
    const std::optional<support::Bytes> pendingRaw = keys.pendingPairingNonce();
    if (revoked && !engine_->cloud() && !pendingRaw) {
      engine_->countRevokedDrop();
      log.log(LogLevel::warning, "relay.data", "hello from revoked device rejected", std::string("revokedDrop"),
              {{"connID", public_(conn)}, {"deviceID", public_(deviceID)}}, conn);
      refusal = RelaySignal::deviceRevokedPayload();
    } else {
      nonces.known = keys.pairingNonce(deviceID);
      nonces.pending = engine_->book().pairingWindowInvalidated() ? std::nullopt : pendingRaw;
      nonces.review = keys.reviewPairingNonce();
      nonces.reviewDeadline = keys.reviewPairingDeadline();
      nonces.rejected = keys.rejectedReviewNonces();
      const HelloNonceChoice choice = chooseHelloNonce(nonces, hello.nonceFingerprint, revoked, log.now());
      std::visit(support::Overloaded{
                     [&](const HelloNonceChosen& taken) { chosen = taken; },
                     [&](const HelloReviewClosed&) {
                       log.log(LogLevel::warning, "relay.data",
                               "review pairing nonce closed; pairingWindowClosed sent", std::string("helloRejected"),
                               {}, conn);
                       refusal = RelaySignal::pairingWindowClosedPayload();
                     },
                     [&](const HelloNoWindow&) {
                       log.log(LogLevel::warning, "relay.data",
                               "no active pairing code window; pairingWindowClosed sent",
                               std::string("helloRejected"), {}, conn);
                       refusal = RelaySignal::pairingWindowClosedPayload();
                     },
                     [&](const HelloNonceMismatch& mismatch) {
                       log.log(LogLevel::warning, "relay.data",
                               "nonce fingerprint matched neither known nor pending; nonceMismatch sent",
                               std::string("helloRejected"),
                               {{"nf", public_(hello.nonceFingerprint.value_or(""))},
                                {"pendingFp", public_(mismatch.pendingFingerprint)},
                                {"knownFp", public_(mismatch.knownFingerprint)}},
                               conn);
                       refusal = RelaySignal::nonceMismatchPayload();
                     },
                 },
                 choice);
    }
  }
  if (refusal) {
    support::Bytes payload = std::move(*refusal);
    co_await engine_->refuseHello(connID, std::move(payload), legGeneration, releaseIdentity);
    if (recorded) engine_->completeHello(started, connID, false);
    co_return;
  }
  HelloNonceChosen taken = std::move(*chosen);
  co_await establish(std::move(hello), connID, legGeneration, attempt, authEpoch, std::move(releaseIdentity),
                     std::move(taken), revoked, deviceID, started, uptime);
}

void DevicePairing::persistDevice(const DeviceRecord& record, support::ByteView nonce, bool consumesPending) {
  DeviceKeyStoring& keys = engine_->keyStore();
  keys.upsert(record);
  keys.storePairingNonce(record.deviceID(), nonce);
  if (!consumesPending) return;
  // A new code offered in the meantime stays open.
  const std::optional<support::Bytes> pending = keys.pendingPairingNonce();
  if (pending && std::equal(pending->begin(), pending->end(), nonce.begin(), nonce.end())) {
    keys.setPendingPairingNonce(std::nullopt);
  }
}

void DevicePairing::liftRevocation(const std::string& deviceID, const support::Uuid& connID, std::uint64_t authEpoch) {
  if (engine_->book().authEpoch() != authEpoch) return;
  engine_->keyStore().clearRevokedMarker(deviceID);
  const std::string conn = connID.text();
  engine_->logging().log(LogLevel::info, "relay.data",
                         "revocation superseded by re-pairing hello within active pairing window",
                         std::string("revokedRepaired"), {{"connID", public_(conn)}, {"deviceID", public_(deviceID)}},
                         conn);
}

support::Task<void> DevicePairing::establish(RelaySignal::DeviceHello hello, support::Uuid connID,
                                             std::uint64_t legGeneration, support::Uuid attempt,
                                             std::uint64_t authEpoch,
                                             std::function<support::Task<void>()> releaseIdentity,
                                             HelloNonceChosen chosen, bool revoked, std::string deviceID,
                                             support::Date started, support::Instant uptime) {
  EngineLogging& log = engine_->logging();
  const std::string conn = connID.text();
  if (engine_->refusesHellos()) co_return;
  const auto current = [&] { return engine_->book().authEpoch() == authEpoch && !engine_->helloEnded(attempt); };
  if (!current() || engine_->refusesHellos()) {
    engine_->completeHello(started, connID, false);
    co_return;
  }
  support::Bytes sessionKey;
  try {
    const support::Bytes connectorKey = engine_->keyStore().connectorPrivateKey();
    sessionKey = pairing::PairingCrypto::connectorSessionKey(connectorKey, hello.publicKey, chosen.nonce);
  } catch (const support::Error& e) {
    if (e.is(KeychainError::identityLost)) {
      engine_->setEngineState(EngineState::identityMismatch);
      log.log(LogLevel::fault, "relay.data", "connector pairing key lost with paired devices present",
              std::string("identityMismatch"), {}, conn);
    } else {
      engine_->countBadFrame();
      log.log(LogLevel::warning, "relay.data", std::string("hello rejected: ") + e.what(), std::string("helloRejected"),
              {}, conn);
    }
    engine_->completeHello(started, connID, false);
    co_return;
  } catch (const std::exception& e) {
    engine_->countBadFrame();
    log.log(LogLevel::warning, "relay.data", std::string("hello rejected: ") + e.what(), std::string("helloRejected"),
            {}, conn);
    engine_->completeHello(started, connID, false);
    co_return;
  }
  if (!current()) {
    engine_->completeHello(started, connID, false);
    co_return;
  }
  const DeviceRecord record(hello.publicKey, hello.deviceName, log.now());
  if (!chosen.provisional) persistDevice(record, chosen.nonce, chosen.consumesPending);

  // The agent/model lane.
  const LaneOffer offer = engine_->laneOffer();
  const bool asked = hello.agentModelLane && hello.readBudget && hello.creationOptionsFreshness == "1";
  const bool fullSet = hello.agentModelBudgetSync && hello.projectReads && hello.agentModelReady;
  const bool readV2 = fullSet && hello.agentModelReadV2 && offer.hasTransport && offer.supportsReadRelayV2;
  const bool granted = asked && (readV2 || (fullSet && offer.supportsAgentModelLane) || offer.holdsAgentModelLeg);
  std::optional<support::Uuid> epoch;
  SessionHello fields;
  fields.connID = connID;
  fields.deviceID = deviceID;
  fields.establishedAt = log.now();
  if (granted) {
    epoch = support::Uuid::random();
    fields.agentModelKey = SessionKey(pairing::AgentModelLaneWire::key(sessionKey, connID, *epoch));
    fields.agentModelBudgetSync = hello.agentModelBudgetSync;
    fields.projectReads = fields.agentModelBudgetSync && hello.projectReads;
    fields.agentModelReady = fullSet;
    fields.agentModelReadV2 = readV2;
  }
  fields.key = SessionKey(sessionKey);
  fields.creationOptionsFreshness = hello.creationOptionsFreshness;
  fields.providerStatus = hello.providerStatus;
  fields.providerNotice = hello.providerNotice;
  fields.gitFactsForce = hello.gitFactsForce;
  fields.gitNotice = hello.gitNotice;
  fields.directoryNotice = hello.directoryNotice;
  fields.paseoPlanMode = hello.paseoPlanMode;
  fields.readBudget = hello.readBudget;
  fields.helloAttempt = attempt;
  fields.legGeneration = legGeneration;
  const Session session = Session::establish(std::move(fields), engine_->allowances());
  const support::Uuid generation = session.generation;

  if (chosen.provisional) {
    std::lock_guard guard(lock_);
    provisional_.insert_or_assign(
        connID, Provisional{generation, record, chosen.nonce, chosen.consumesPending, revoked, authEpoch});
  }
  // A revoked device re-paired through the open code is admitted again; a
  // provisional one only once it has proved the code's nonce (until then it
  // stays revoked, so its old tombstone nonce opens nothing).
  PairingBook& book = engine_->book();
  const bool readmits = revoked && !chosen.provisional;
  const bool installed = engine_->installSession(session, hello.appState, authEpoch, [&] {
    if (readmits) book.readmit(deviceID);
  });
  const auto dropProvisional = [this, connID, generation] {
    std::lock_guard guard(lock_);
    auto it = provisional_.find(connID);
    if (it != provisional_.end() && it->second.generation == generation) provisional_.erase(it);
  };
  if (!installed) {
    dropProvisional();
    engine_->completeHello(started, connID, false);
    co_return;
  }
  if (revoked && !chosen.provisional) liftRevocation(deviceID, connID, authEpoch);
  engine_->sessionInstalled(connID);
  const std::optional<std::string> localName = book.localDeviceName();
  const std::optional<std::string> pushKey = engine_->pushHostKey();
  const support::Instant ackStart = log.clock().monotonicNow();
  log.log(LogLevel::info, "kiv.service", "hello ack ready", std::string("helloAckWriteStarted"),
          {{"prepareMs", public_(std::to_string(wholeMilliseconds(ackStart - uptime)))}}, shortConn(connID));
  if (releaseIdentity) co_await releaseIdentity();
  Hook beforeAckWrite;
  {
    std::lock_guard guard(lock_);
    beforeAckWrite = beforeAckWrite_;
  }
  if (beforeAckWrite) co_await beforeAckWrite();
  const auto stillCurrent = [this, connID, generation, attempt, legGeneration, authEpoch] {
    return engine_->helloCurrent(connID, generation, attempt, legGeneration, authEpoch);
  };
  const auto rollback = [&] {
    engine_->rollbackHello(connID, generation);
    dropProvisional();
  };
  if (!stillCurrent()) {
    rollback();
    co_return;
  }
  RelaySignal::HelloAck ack;
  ack.deviceID = deviceID;
  ack.deviceName = localName;
  ack.pushHostPubKey = pushKey;
  ack.creationOptionsFreshness = session.creationOptionsFreshness;
  ack.providerStatus = session.providerStatus;
  ack.gitFactsForce = session.gitFactsForce;
  ack.providerNotice = session.providerNotice;
  ack.gitNotice = session.gitNotice;
  ack.directoryNotice = session.directoryNotice;
  ack.paseoPlanMode = session.paseoPlanMode;
  ack.readBudget = session.readBudget;
  if (epoch) {
    ack.agentModelEpoch = epoch;
    ack.agentModelBudget = engine_->agentModelBudget().value_or(600000);
    ack.agentModelBudgetSync = session.agentModelBudgetSync;
    ack.projectReads = session.projectReads;
    ack.agentModelReady = session.agentModelReady;
    ack.agentModelReadV2 = session.agentModelReadV2;
  }
  bool sent = true;
  support::Bytes ackPayload = RelaySignal::helloAckPayload(ack);
  std::function<bool()> submitCheck = stillCurrent;
  try {
    co_await engine_->sendOnLeg(connID, std::move(ackPayload), legGeneration, std::move(submitCheck));
  } catch (const std::exception& e) {
    if (support::isCancellation(e)) {
      rollback();
      throw;
    }
    sent = false;
  }
  if (!sent) {
    rollback();
    engine_->completeHello(started, connID, false);
    co_return;
  }
  log.log(LogLevel::info, "kiv.service", "hello ack write completed", std::string("helloAckWriteCompleted"),
          {{"writeMs", public_(std::to_string(wholeMilliseconds(log.clock().monotonicNow() - ackStart)))}},
          shortConn(connID));
  if (!engine_->finishHello(connID, generation, attempt, legGeneration, authEpoch)) {
    rollback();
    co_return;
  }
  engine_->completeHello(started, connID, true);
  engine_->sessionReady(session);
  log.log(LogLevel::info, "relay.data", "session established from pairing hello", std::string("sessionEstablished"),
          {{"connID", public_(conn)}, {"deviceID", public_(deviceID)}}, conn);
}

void DevicePairing::noteSessionProven(const support::Uuid& connID, const support::Uuid& generation) {
  std::optional<Provisional> proven;
  {
    std::lock_guard guard(lock_);
    if (provisional_.empty()) return;
    auto it = provisional_.find(connID);
    if (it == provisional_.end() || it->second.generation != generation) return;
    proven = it->second;
    provisional_.erase(it);
  }
  // The pairing entries change under the hello serializer, like every other
  // pairing step, so a revocation either comes first or finds the device.
  engine_->launch([this, connID, entry = *proven]() -> support::Task<void> {
    HelloSerializer::Hold held = co_await engine_->hellos().hold();
    const std::string& deviceID = entry.record.deviceID();
    // Revoked since its hello (a revocation moves the epoch on): no pairing.
    PairingBook& book = engine_->book();
    if (book.isRevoked(deviceID) && (!entry.wasRevoked || book.authEpoch() != entry.authEpoch)) co_return;
    // The code it paired through must still be open: a code another device
    // used up, or one replaced by a new code, pairs nobody else.
    const std::optional<support::Bytes> pending = engine_->keyStore().pendingPairingNonce();
    if (pending != entry.nonce || book.pairingWindowInvalidated()) {
      engine_->logging().log(LogLevel::warning, "pairing.device", "pairing code closed before the device proved it",
                             std::string("provisionalPairingClosed"), {{"deviceID", public_(deviceID)}},
                             connID.text());
      co_return;
    }
    persistDevice(entry.record, entry.nonce, entry.consumesPending);
    if (entry.wasRevoked) {
      book.readmit(deviceID);
      liftRevocation(deviceID, connID, book.authEpoch());
    }
    engine_->logging().log(LogLevel::info, "pairing.device", "paired device proved its pairing nonce",
                           std::string("pairingNonceProven"), {{"deviceID", public_(deviceID)}}, connID.text());
  });
}

}  // namespace varn::connector
