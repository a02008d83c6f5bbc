#pragma once
// What the HTTPS read mailbox uses of the engine, and nothing more: its log
// and clock, its consumer id, the read authorization of a device, the pairing
// key of a cloud-paired device, the one-step cloud pairing confirmation, the
// bridges' conversation stores and history sources, the directory registry
// epoch, the device streams and the engine's event stream. Filled in
// connector/handlers/ over the engine; every call is thread-safe and takes the
// engine's locks for short sections only.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "connector/engine/components/engine_pairing.h"
#include "connector/engine/engine_service.h"
#include "connector/model/ecosystem.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::domain {
class TimelineSource;
}
namespace varn::store {
class TolmStore;
}
namespace varn::relay {
class RelaySessions;
}

namespace varn::connector {

class CreationOptionsReads;
class HostPageCache;
struct CreationSample;
class DeviceTimelineStreams;
class HomeWatchStarts;
class HostSetupState;

class MailboxEngine {
 public:
  virtual ~MailboxEngine() = default;

  virtual EngineLogging& logging() = 0;
  virtual support::Uuid httpConsumer() = 0;
  // The device's read authorization as of now (a check callable from any
  // task: the epoch unchanged, hellos accepted, the fingerprint not revoked).
  virtual std::function<bool()> readAuthorization(const std::string& fingerprint) = 0;
  // The session key of a cloud-paired device, or none; throws when the key
  // store, the ledger or the key agreement fails.
  virtual std::optional<support::Bytes> pairingKey(const std::string& fingerprint, const std::string& relayDevice) = 0;
  // Takes the hello serializer for the confirmation.
  virtual support::Task<std::optional<support::Bytes>> confirmCloudPairing(CloudPairingClaim claim,
                                                                           std::string connectorID) = 0;
  // The registered bridges' conversation stores (bridges without one left out).
  virtual std::map<Ecosystem, std::shared_ptr<store::TolmStore>> stores() = 0;
  virtual std::shared_ptr<store::TolmStore> store(Ecosystem eco) = 0;
  virtual std::shared_ptr<domain::TimelineSource> historySource(Ecosystem eco) = 0;
  // Replaced whenever a bridge is registered or unregistered.
  virtual support::Uuid directoryEpoch() = 0;
  virtual DeviceTimelineStreams& timelineStreams() = 0;
  virtual HomeWatchStarts& homeWatchStarts() = 0;
  virtual HostSetupState& hostSetup() = 0;
  // The relay client's sessions, for the timeline streams the replies open.
  virtual std::shared_ptr<relay::RelaySessions> relaySessions() = 0;
  // --- the agent/model reads the provider, options and catalog replies share ---
  virtual const CreationOptionsReads& creationOptions() = 0;
  virtual HostPageCache& hostCache() = 0;
  // The ecosystem's creation binding once its lane is ready (a `missing`
  // sample without one); none when the deadline passed or the task was
  // cancelled.
  virtual support::Task<std::optional<CreationSample>> sampleWhenReady(Ecosystem eco, bool options,
                                                                       support::Instant until) = 0;
  // The ecosystem is still bound without a creation source as it was sampled.
  virtual bool sourceAbsentStill(Ecosystem eco, const CreationSample& sample) = 0;
  // The ecosystem's registration is still the sampled one, ready, with a source.
  virtual bool sourceServes(Ecosystem eco, const CreationSample& sample) = 0;
  // The engine event `cloudSetupAvailable`.
  virtual void announceCloudSetup() = 0;
};

}  // namespace varn::connector
