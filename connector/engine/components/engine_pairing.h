#pragma once
// Engine pairing, hello and revocation: the engine operations they
// define that the core calls. Implemented by the pairing
// (connector/pairing/); tests fake it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "connector/transport/relay_signal.h"
#include "support/bytes.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::connector {

class CloudRelayTransporting;
class RelayOperationChannel;

// A one-step cloud pairing read as the relay handed it over (its pairing lane).
struct CloudPairingClaim {
  support::Uuid operation;
  std::string device;       // the relay's id of the device
  std::string fingerprint;  // the fingerprint of the device's key, as the relay knows it
  support::Bytes ciphertext;
};

// What a revocation did: the sessions it closed, and whether the revocation
// reached the cloud pairing ledger (false: it is kept and written again by
// the cloud revocation loop, and the relay keeps the pairing until then).
struct DeviceRevocation {
  std::size_t sessionsClosed = 0;
  bool complete = true;
};

class EnginePairing {
 public:
  virtual ~EnginePairing() = default;
  // Revokes a paired device: its session keys are no longer accepted, its
  // sessions close, its record goes (its nonce stays as a tombstone) and a
  // marker keeps it revoked across restarts; with the cloud relay its slot
  // is marked for the relay to drop. Never fails.
  virtual support::Task<DeviceRevocation> revoke(std::string deviceID) = 0;
  // With the cloud relay: confirms a one-step pairing read (it takes the
  // hello serializer itself); answers the sealed receipt, or none when the
  // read gets no reply. Throws the first failing store, codec or cipher error.
  virtual support::Task<std::optional<support::Bytes>> confirmCloudPairing(CloudPairingClaim claim,
                                                                          std::string connectorID) = 0;
  // A frame sealed under the session's key arrived and opened: the session's
  // device holds the key its hello was answered with.
  virtual void noteSessionProven(const support::Uuid& connID, const support::Uuid& generation) = 0;
  // With the cloud relay: serves cloud pairing over the pairing channel until
  // cancelled.
  virtual support::Task<void> runResumablePairing(std::shared_ptr<RelayOperationChannel> channel,
                                                  std::shared_ptr<CloudRelayTransporting> cloud) = 0;
  // With the cloud relay: carries revocations to the relay until cancelled.
  virtual support::Task<void> runCloudRevocations(std::shared_ptr<CloudRelayTransporting> cloud) = 0;
  // Runs one admitted hello (frame ingress calls it from the hello body while
  // it holds the hello serializer): answers the device, establishes or
  // refreshes the session and marks it ready. `authEpoch` is the engine's
  // epoch read when the hello frame arrived; `releaseIdentity` hands the
  // serializer on once the identity phase is over (only its first call counts;
  // the body releases it after the return otherwise).
  virtual support::Task<void> handleHello(RelaySignal::DeviceHello hello, support::Uuid connID,
                                          std::uint64_t legGeneration, support::Uuid attempt, std::uint64_t authEpoch,
                                          std::function<support::Task<void>()> releaseIdentity) = 0;
};

}  // namespace varn::connector
