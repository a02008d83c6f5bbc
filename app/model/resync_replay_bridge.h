#pragma once
// The wrapper under which the model registers each bridge with the engine.
// It passes commands through; after its ecosystem is detached (`stop`) it
// gives out neither a store nor a plan-mode tunnel and turns interrupts away
// (`TolmError::controlUnavailable`), so a detached tunnel's store and
// controls are cut off from the engine. Every `changes()` subscriber gets
// the tunnel's changes merged with a replay stream of its own, registered
// while the subscription lives. A wrapper is never restarted.
//
// Thread-safe: the engine calls it from any task; one mutex guards `stopped`
// and the replay inputs, held for single reads and writes only.

#include <map>
#include <memory>
#include <mutex>

#include "app/model/model_ports.h"
#include "connector/engine/host_bridging.h"

namespace varn::app {

class ResyncReplayBridge final : public connector::PaseoPlanModeBridging,
                                 public std::enable_shared_from_this<ResyncReplayBridge> {
 public:
  ResyncReplayBridge(support::Executor executor, std::shared_ptr<BridgeHandle> bridge);
  ~ResyncReplayBridge() override;

  std::shared_ptr<store::TolmStore> timelineStore() const override;
  support::Task<domain::CommandReceipt> handle(domain::DomainCommand command) override;
  support::Task<domain::CommandReceipt> handleInterrupt(std::string agentID, std::string expectedTurnID) override;
  support::AsyncStream<domain::TolmChange> changes() override;
  std::shared_ptr<connector::BridgeTunnel> paseoPlanModeTunnel() override;

  void stop();
  bool stopped() const;
  const std::shared_ptr<BridgeHandle>& bridge() const { return bridge_; }
  std::size_t replayContinuationCount() const;

 private:
  support::Executor executor_;
  std::shared_ptr<BridgeHandle> bridge_;
  mutable std::mutex mutex_;  // guards the two below
  bool stopped_ = false;
  std::map<support::Uuid, support::StreamContinuation<domain::TolmChange>> replayContinuations_;
};

}  // namespace varn::app
