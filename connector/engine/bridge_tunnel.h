#pragma once
// The bridge of one bridged host. For its whole life it owns the host's
// conversation store and attaches the ecosystem connection to it. It fans
// the store's change stream out to any number of subscribers, each beginning
// with a catch-up of thread controls; checks its own stop state and the
// connection's state before a control command goes through; and holds the
// Paseo machinery that replaces transcript history
// (bridge_tunnel_history.cpp).
//
// Lifecycle events go to an optional sync logger supplied by the creator, a
// thread-safe callback taking an event name and text fields; the tunnel has
// no logger of its own.
//
// Thread-safety: shared freely between tasks; its mutable fields are guarded
// by one mutex taken in short sections, never across a suspension. Tasks it
// owns (the initial refresh, one forwarding task per change stream, the
// history observation) are cancelled by `stop()` or when the tunnel goes. A
// change stream's forwarding record is removed when its stream ends, so a
// consumer that stops reading leaves nothing behind.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "connector/engine/host_bridging.h"
#include "connector/model/engine_values.h"
#include "domain/host_protocols.h"
#include "domain/history_replacement.h"
#include "support/async_stream.h"
#include "support/clock.h"
#include "support/task_handle.h"

namespace varn::domain {
struct TolmSnapshot;
struct ConversationHead;
}  // namespace varn::domain

namespace varn::connector {

class MessageDeliveryJournal;

class BridgeTunnel final : public PaseoPlanModeBridging, public std::enable_shared_from_this<BridgeTunnel> {
 public:
  using SyncLogger = std::function<void(const std::string& event, const std::map<std::string, std::string>& fields)>;
  // A change stream past this many unread changes gets one warning.
  static constexpr std::size_t changeStreamHighWater = 10000;
  // The store's prune grace period.
  static constexpr support::Duration pruneGracePeriod = std::chrono::seconds(600);
  // The pause before the history observation subscribes again.
  static constexpr support::Duration historyResubscribeDelay = std::chrono::seconds(2);

  // Builds the tunnel over a connection that is also its feed and command
  // sink (`std::invalid_argument` otherwise); returns once the store is
  // attached and the initial refresh started.
  static support::Task<std::shared_ptr<BridgeTunnel>> make(support::Executor executor,
                                                           std::shared_ptr<support::Clock> clock,
                                                           std::shared_ptr<domain::HostConnection> connection,
                                                           SyncLogger syncLogger);

  ~BridgeTunnel() override;

  // --- HostBridging ---
  std::shared_ptr<store::TolmStore> timelineStore() const override;  // none once stopped
  void setOutgoingAgent(std::optional<std::string> agent, std::string sessionID) override;
  support::Task<domain::CommandReceipt> handle(domain::DomainCommand command) override;
  support::Task<domain::CommandReceipt> handleInterrupt(std::string agentID, std::string expectedTurnID) override;
  support::AsyncStream<domain::TolmChange> changes() override;
  std::shared_ptr<BridgeTunnel> paseoPlanModeTunnel() override { return shared_from_this(); }

  // --- answers ---
  support::Task<domain::CommandReceipt> respondToApproval(domain::PermissionRequest request,
                                                          domain::AttentionSourceReference source,
                                                          domain::PermissionAction action);
  // Every refusal is `stale`.
  support::Task<domain::ReceiptState> respondToQuestion(domain::PermissionRequest request,
                                                        domain::AttentionSourceReference source,
                                                        domain::PermissionQuestionResponding::Selections selections);

  // --- reads and lifecycle ---
  support::Task<void> resync(ResyncSignal::Trigger trigger);
  support::Task<domain::TolmSnapshot> snapshot();
  support::Task<bool> directoryReadCompleted();
  support::Task<void> stop();
  bool isStopped() const;
  const std::shared_ptr<domain::HostConnection>& connection() const { return connection_; }
  // Live forwarding records (one per change stream still read).
  std::size_t pumpCount() const;

  // --- Paseo sources: the connection through each protocol, or none ---
  std::shared_ptr<domain::PaseoThinkingSource> paseoThinkingSource() const;  // while not stopped
  // The four below also need the connection online.
  std::shared_ptr<domain::PaseoPlanExitSource> paseoPlanExitSource() const;
  std::shared_ptr<domain::PaseoDodivThreadSource> paseoDodivThreadSource() const;
  std::shared_ptr<domain::PaseoForkContextSource> paseoForkContextSource() const;
  std::shared_ptr<domain::SessionApprovalSource> paseoPlanModeSource() const;

  // --- transcript history replacements ---
  // The journaled replacements of an agent as markers, by retired epoch;
  // empty when there is nothing (or nothing valid) to replay.
  support::Task<std::vector<domain::TranscriptHistoryReplacement>> historyReplacementReplay(
      std::string agentID, std::shared_ptr<MessageDeliveryJournal> journal);
  // Registers the agent's epoch (the newest positioned message of `head`)
  // once and keeps the replacement observation running.
  void observeHistoryReplacement(const std::string& agentID, const domain::ConversationHead& head,
                                 std::shared_ptr<MessageDeliveryJournal> journal);
  // Catches up with replacements found in the provider's history tail.
  support::Task<void> recoverDodivHistory(
      std::string agentID, std::shared_ptr<MessageDeliveryJournal> journal,
      std::function<support::Task<std::set<support::Uuid>>(support::Uuid)> replacedThreads);
  // The epoch registered for an agent.
  std::optional<std::string> historyEpoch(const std::string& agentID) const;

  struct Token {};
  BridgeTunnel(Token, support::Executor executor, std::shared_ptr<support::Clock> clock,
               std::shared_ptr<store::TolmStore> store, std::shared_ptr<domain::HostConnection> connection,
               domain::HostSession session, SyncLogger syncLogger);

 private:
  struct Pump {
    std::uint64_t id = 0;
    support::TaskHandle<void> task;
    support::StreamContinuation<domain::TolmChange> outbound;
  };

  bool runningAndOnline() const;
  // The connection seen through one of its protocols, kept alive with it.
  template <class Protocol>
  std::shared_ptr<Protocol> through(Protocol* protocol) const {
    return protocol ? std::shared_ptr<Protocol>(connection_, protocol) : nullptr;
  }
  template <class Protocol>
  std::shared_ptr<Protocol> whileOnline(Protocol* (domain::HostConnection::*get)()) const {
    return runningAndOnline() ? through(((*connection_).*get)()) : nullptr;
  }
  void removePump(std::uint64_t id);
  void logEvent(const std::string& event, const std::map<std::string, std::string>& fields) const;
  std::optional<std::string> daemonKey() const;
  std::optional<support::AsyncStream<std::vector<std::string>>> openHistorySubscription();
  support::Task<void> projectHistoryReplacement(std::string agentID, std::string epoch,
                                                std::vector<domain::ChatMessage> messages,
                                                std::shared_ptr<MessageDeliveryJournal> journal);
  support::Task<void> applyHistoryReplacement(std::string agentID, std::string retired, std::string epoch,
                                              std::vector<domain::ChatMessage> messages,
                                              std::shared_ptr<MessageDeliveryJournal> journal);
  static support::Task<void> projectFor(std::weak_ptr<BridgeTunnel> weak,
                                        std::shared_ptr<MessageDeliveryJournal> journal, std::string agentID,
                                        std::string epoch, std::vector<domain::ChatMessage> messages);
  static support::Task<void> observeHistory(std::weak_ptr<BridgeTunnel> weak, std::shared_ptr<support::Clock> clock,
                                            std::shared_ptr<MessageDeliveryJournal> journal);
  static support::Task<void> logRefreshPhase(std::shared_ptr<store::TolmStore> store, SyncLogger logger,
                                             std::string event, std::optional<ResyncSignal::Trigger> trigger);

  const support::Executor executor_;
  const std::shared_ptr<support::Clock> clock_;
  const std::shared_ptr<store::TolmStore> store_;
  const std::shared_ptr<domain::HostConnection> connection_;
  const domain::HostSession session_;
  const SyncLogger syncLogger_;
  support::TaskHandle<void> refreshTask_;  // set once by make

  mutable std::mutex mutex_;  // guards everything below
  bool stopped_ = false;
  std::vector<Pump> pumps_;
  std::uint64_t nextPumpID_ = 0;
  std::map<std::string, std::string> historyEpochs_;
  std::optional<support::StreamContinuation<std::vector<std::string>>> historySubscription_;
  std::optional<support::TaskHandle<void>> historyTask_;
};

}  // namespace varn::connector
