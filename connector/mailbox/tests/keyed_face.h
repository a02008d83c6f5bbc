#pragma once
// The HTTPS read road's test faces, shared by the road tests and the
// benchmarks: a bridge over a real conversation store and the engine's
// mailbox face with one device's pairing key.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "connector/engine/host_bridging.h"
#include "connector/mailbox/mailbox_engine.h"
#include "store/tolm_store.h"
#include "support/async_stream.h"
#include "support/bytes.h"

namespace keyed_face {

using namespace varn;
using namespace varn::connector;

// A bridge whose conversation store is a real one.
class StoreBridge final : public HostBridging {
 public:
  explicit StoreBridge(std::shared_ptr<store::TolmStore> store) : store_(std::move(store)) {}
  std::shared_ptr<store::TolmStore> timelineStore() const override { return store_; }
  support::Task<domain::CommandReceipt> handle(domain::DomainCommand) override { throw std::runtime_error("unused"); }
  support::AsyncStream<domain::TolmChange> changes() override {
    return support::makeAsyncStream<domain::TolmChange>().first;
  }

 private:
  std::shared_ptr<store::TolmStore> store_;
};

// The engine face, with one device's pairing key given by the caller (the key
// lookup itself is the pairing's, tested there), a hook when a builder
// takes a store and one in place of the cloud pairing confirmation.
class KeyedFace final : public MailboxEngine {
 public:
  KeyedFace(std::shared_ptr<MailboxEngine> inner, std::string fingerprint, std::string device, support::Bytes key)
      : inner_(std::move(inner)),
        fingerprint_(std::move(fingerprint)),
        device_(std::move(device)),
        key_(std::move(key)) {}
  EngineLogging& logging() override { return inner_->logging(); }
  support::Uuid httpConsumer() override { return inner_->httpConsumer(); }
  std::function<bool()> readAuthorization(const std::string& fp) override { return inner_->readAuthorization(fp); }
  std::optional<support::Bytes> pairingKey(const std::string& fp, const std::string& relayDevice) override {
    if (fp != fingerprint_ || relayDevice != device_) return std::nullopt;
    return key_;
  }
  support::Task<std::optional<support::Bytes>> confirmCloudPairing(CloudPairingClaim claim, std::string id) override {
    if (onConfirm) return onConfirm(std::move(claim), std::move(id));
    return inner_->confirmCloudPairing(std::move(claim), std::move(id));
  }
  std::map<Ecosystem, std::shared_ptr<store::TolmStore>> stores() override { return inner_->stores(); }
  std::shared_ptr<store::TolmStore> store(Ecosystem eco) override {
    if (onStore) onStore();
    return inner_->store(eco);
  }
  std::shared_ptr<domain::TimelineSource> historySource(Ecosystem eco) override { return inner_->historySource(eco); }
  support::Uuid directoryEpoch() override { return inner_->directoryEpoch(); }
  DeviceTimelineStreams& timelineStreams() override { return inner_->timelineStreams(); }
  HomeWatchStarts& homeWatchStarts() override { return inner_->homeWatchStarts(); }
  HostSetupState& hostSetup() override { return inner_->hostSetup(); }
  std::shared_ptr<relay::RelaySessions> relaySessions() override { return inner_->relaySessions(); }
  const CreationOptionsReads& creationOptions() override { return inner_->creationOptions(); }
  HostPageCache& hostCache() override { return inner_->hostCache(); }
  support::Task<std::optional<CreationSample>> sampleWhenReady(Ecosystem eco, bool options,
                                                               support::Instant until) override {
    return inner_->sampleWhenReady(eco, options, until);
  }
  bool sourceAbsentStill(Ecosystem eco, const CreationSample& sample) override {
    return inner_->sourceAbsentStill(eco, sample);
  }
  bool sourceServes(Ecosystem eco, const CreationSample& sample) override { return inner_->sourceServes(eco, sample); }
  void announceCloudSetup() override {
    ++setupAnnounced;
    inner_->announceCloudSetup();
  }

  std::function<void()> onStore;
  // In place of the engine's confirmation, when set.
  std::function<support::Task<std::optional<support::Bytes>>(CloudPairingClaim, std::string)> onConfirm;
  std::atomic<int> setupAnnounced{0};

 private:
  std::shared_ptr<MailboxEngine> inner_;
  std::string fingerprint_;
  std::string device_;
  support::Bytes key_;
};

}  // namespace keyed_face
