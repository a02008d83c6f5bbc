#pragma once
// Device pairing: the engine's `EnginePairing`. It answers hellos (who may
// say hello, with which pairing nonce, the session key, the device persisted
// and the "hello_ack"), revokes devices, carries revocations to the cloud
// relay, runs the relay's resumable pairing mailbox and confirms one-step
// cloud pairings. It works on the engine through one face (`PairingEngine`,
// filled in connector/handlers/) and keeps state of its own only for what the
// engine must not forget between calls:
//
//   provisional devices  a hello that took the open pairing code's nonce
//                        without naming it has not shown that it holds the
//                        nonce: its session is installed and answered, but its
//                        device is persisted, the pending nonce consumed and a
//                        revocation lifted only when the first frame sealed
//                        under the new session key opens (`noteSessionProven`);
//                        until then the device is not listed as paired and the
//                        code stays open for its real owner, and a code used up
//                        or replaced in the meantime pairs it no more.
//   unwritten revocations  a revocation whose cloud ledger write failed is kept
//                        here and written again by the cloud revocation loop,
//                        so the relay is still asked to drop the pairing.
//
// Hellos, pairing steps, confirmations and every change of the pairing
// entries or the ledger run under the engine's hello serializer; the
// device's own lock guards the two tables above (ranked `engineConcern`).

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "connector/engine/components/engine_pairing.h"
#include "connector/model/device_record.h"
#include "connector/pairing/hello_admission.h"
#include "connector/pairing/pairing_engine.h"
#include "support/clock.h"
#include "support/ranked_mutex.h"

namespace varn::relay {
class RelayOperationChannel;
}

namespace varn::connector {

class CloudPairingLedger;

class DevicePairing final : public EnginePairing {
 public:
  // Waits of the cloud loops: a pass of the revocation loop every 2 s, the
  // mailbox again 1 s after a failure; while failures go on, each wait
  // doubles up to the cap, and a warning is written at most once per cap.
  static constexpr support::Duration revocationPause = std::chrono::seconds(2);
  static constexpr support::Duration mailboxRetryPause = std::chrono::seconds(1);
  static constexpr support::Duration retryPauseCap = std::chrono::seconds(60);
  // How long a resumable pairing handshake may wait for its activation.
  static constexpr double attemptSeconds = 180;

  explicit DevicePairing(std::unique_ptr<PairingEngine> engine);
  ~DevicePairing() override;

  support::Task<void> handleHello(RelaySignal::DeviceHello hello, support::Uuid connID, std::uint64_t legGeneration,
                                  support::Uuid attempt, std::uint64_t authEpoch,
                                  std::function<support::Task<void>()> releaseIdentity) override;
  void noteSessionProven(const support::Uuid& connID, const support::Uuid& generation) override;
  support::Task<DeviceRevocation> revoke(std::string deviceID) override;
  support::Task<void> runCloudRevocations(std::shared_ptr<CloudRelayTransporting> cloud) override;
  support::Task<void> runResumablePairing(std::shared_ptr<RelayOperationChannel> channel,
                                          std::shared_ptr<CloudRelayTransporting> cloud) override;
  support::Task<std::optional<support::Bytes>> confirmCloudPairing(CloudPairingClaim claim,
                                                                  std::string connectorID) override;

  // A hook a hello awaits once its acknowledgement is ready and before it is
  // written, so that a test can change what the write finds; none in the
  // product.
  using Hook = std::function<support::Task<void>()>;
  void setBeforeAckWrite(Hook hook);

  // One claimed operation of the pairing mailbox (the caller holds the hello
  // serializer): the reply to publish, or none. Throws the first failing
  // store, codec or cipher error.
  struct MailboxClaim {
    support::Uuid id;
    std::string device;
    std::string fingerprint;
    bool cancelling = false;
    support::Bytes ciphertext;
  };
  std::optional<support::Bytes> advanceResumablePairing(const MailboxClaim& claim, const std::string& connectorID);
  // `confirmCloudPairing` with the serializer held.
  std::optional<support::Bytes> confirmCloudPairingHeld(const CloudPairingClaim& claim, const std::string& connectorID);

  // Fingerprints whose cloud revocation is still to be written.
  std::set<std::string> unwrittenRevocations() const;
  bool isProvisional(const support::Uuid& connID) const;

 private:
  struct Provisional {
    support::Uuid generation;
    DeviceRecord record;
    support::Bytes nonce;
    bool consumesPending = false;
    bool wasRevoked = false;
    std::uint64_t authEpoch = 0;
  };
  struct PairingCipherParts;

  support::Task<void> establish(RelaySignal::DeviceHello hello, support::Uuid connID, std::uint64_t legGeneration,
                                support::Uuid attempt, std::uint64_t authEpoch,
                                std::function<support::Task<void>()> releaseIdentity, HelloNonceChosen chosen,
                                bool revoked, std::string deviceID, support::Date started, support::Instant uptime);
  void persistDevice(const DeviceRecord& record, support::ByteView nonce, bool consumesPending);
  void liftRevocation(const std::string& deviceID, const support::Uuid& connID, std::uint64_t authEpoch);
  // Writes the unwritten revocations into the ledger; true when none is left.
  bool writeUnwrittenRevocations(CloudPairingLedger& ledger);
  std::optional<support::Bytes> activateResumablePairing(const MailboxClaim& claim, const std::string& connectorID,
                                                         CloudPairingLedger& ledger, support::Date now);
  bool pairingGateOpen();
  bool writePairedDevice(support::ByteView publicKey, const std::optional<std::string>& name,
                         support::ByteView nonce, const std::string& fingerprint, support::Date now);
  std::optional<std::string> hostName();
  void logRetry(std::optional<support::Instant>& lastWarned, std::string message, std::string event);

 public:
  // The wait after `failures` failed rounds in a row: `base` after none or
  // one, doubling with each further one, at most `retryPauseCap`.
  static support::Duration backoffPause(support::Duration base, int failures);

 private:

  std::unique_ptr<PairingEngine> engine_;
  mutable support::RankedMutex lock_{support::LockRank::engineConcern, "DevicePairing"};
  // guarded by lock_
  std::map<support::Uuid, Provisional> provisional_;
  std::set<std::string> unwrittenRevocations_;
  Hook beforeAckWrite_;
};

}  // namespace varn::connector
