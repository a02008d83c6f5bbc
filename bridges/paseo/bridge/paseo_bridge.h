#pragma once
// The client of the local Paseo agent daemon: one `PaseoBridge` per Paseo
// host, exchanging JSON text messages with the daemon's direct endpoint on
// loopback over one WebSocket at a time (bridges/paseo/WIRE.md). It greets
// the daemon, supervises the link (pings; reconnects with growing delays),
// pairs session requests with their replies by request id, and passes each
// inbound session message to its sync state, which publishes events to every
// `events()` subscriber. The connector drives it through domain/'s host
// protocols like any bridge: snapshot and resync, commands and guarded
// interrupts, history and subagent pages, transcript replacement, questions,
// approval modes, Dodiv plan mode with its exit, thinking levels, fork
// context, the Dodiv thread.
//
// Safety: the daemon's endpoint is unauthenticated, so before the hello the
// bridge checks that the socket that accepted its connection belongs to the
// current user (`net::ListenerOwnership`); a link that fails the check is
// refused with `PaseoBridgeError::untrustedListener` and the state offline.
// Inbound messages are capped at 32 MiB, the frame buffer, the request tables
// and every subscriber's buffer are bounded (an overflow is answered with
// `resyncRequired`), and releasing the bridge fails every request still
// waiting (`notConnected`) and closes its links.
//
// Thread-safety: every operation may be called from any task on any thread.
// One mutex guards the bridge's state, held only for short sections, never
// across a suspension, a callback, a waiter's resumption or a stream yield;
// its event subscribers keep a lock of their own, which may be taken while
// the bridge's is held, never the other way round.
// The sync state is an actor called outside that mutex. Callbacks may run on
// any thread and must be thread-safe. Create with `make` (the bridge is held
// by `std::shared_ptr`; its tasks hold it weakly).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bridges/paseo/bridge/paseo_inbound_frames.h"
#include "bridges/paseo/bridge/paseo_payload_table.h"
#include "bridges/paseo/bridge/paseo_subscribers.h"
#include "bridges/paseo/sync/paseo_creation_lifecycle.h"
#include "bridges/paseo/sync/paseo_sync_state.h"
#include "bridges/paseo/sync/paseo_thread_creation.h"
#include "bridges/paseo/sync/paseo_workspace_files.h"
#include "bridges/paseo/wire/paseo_capture.h"
#include "bridges/paseo/wire/paseo_catalog.h"
#include "domain/connection_state.h"
#include "domain/connection_state_cell.h"
#include "domain/history_page.h"
#include "domain/history_replacement.h"
#include "domain/host_descriptor.h"
#include "domain/host_protocols.h"
#include "domain/paseo_plan_exit.h"
#include "domain/paseo_thinking_wire.h"
#include "support/async_stream.h"
#include "support/clock.h"
#include "support/json_fwd.h"
#include "support/task_handle.h"
#include "support/url.h"

namespace varn::net {
class ListenerOwnership;
}  // namespace varn::net

namespace varn::paseo {

class PaseoLink;
struct PaseoWriteResult;

// What the bridge gets from its owner.
struct PaseoBridgeEnvironment {
  // Where the bridge's own tasks run: an io_context run by one thread, or a strand.
  support::Executor executor;
  // Time for every timer, sleep and deadline.
  std::shared_ptr<support::Clock> clock;
  // Who may listen on the daemon's port; null: the kernel's answer for the
  // accepting socket checked against the current user
  // (net::KernelListenerOwnership).
  std::shared_ptr<const net::ListenerOwnership> listenerOwnership;
};

namespace PaseoForkContextReply {
// The fork context that the daemon's reply gives for request `requestID` of
// agent `agentID` up to `boundary`. Throws TranscriptSyncError
// (identityConflict: not this question's answer; invalidCursor: the position
// is gone) or PaseoBridgeError::unsupportedPayload.
domain::PaseoForkContext decode(const PaseoJsonObject& reply, const std::string& requestID, const std::string& agentID,
                                const domain::TranscriptCoordinate& boundary);
}  // namespace PaseoForkContextReply

namespace PaseoHistoryReply {
// The page of a timeline reply to a read of `agentId`'s timeline; none for
// another kind of reply, another agent's timeline or a reply the sync state
// has not projected into messages.
std::optional<PaseoTimelinePage> timelinePage(const PaseoInboundSession& reply, const std::string& agentId);
// The page of a subagent reply, checked against the request it answers;
// messages without a timestamp of their own are dated `now` (the bridge's
// clock, as the rest of its timeline is). Throws TranscriptSyncError
// (orderUnavailable: not this request's answer or a malformed row;
// invalidCursor: a stale, reset or gapped page, rows out of order, or one
// that does not move on below the request's cursor).
domain::HistoryPage subagentPage(const PaseoJsonObject& reply, const std::string& parentID,
                                 const domain::HistoryRequest& request, const std::string& requestID,
                                 support::Date now);
// The history page of a timeline page's messages: exhausted when nothing
// is older, else more below the page's first sequence number; unavailable
// when the older rows cannot be reached (with the messages, when any).
domain::HistoryPage historyPage(std::vector<domain::ChatMessage> messages, const PaseoTimelinePage& page);
// Whether the page's paging proves its rows run on from its first sequence
// number, and (given an "epoch:seq" cursor `before`) that they are of that
// epoch and all below it.
bool hasContinuousHistoryCursor(const PaseoTimelinePage& page, const std::optional<std::string>& before);
}  // namespace PaseoHistoryReply

namespace PaseoDodivPlanReply {
// The plan toggle of a Dodiv agent record; none for another provider or a
// missing, malformed toggle.
std::optional<bool> enabled(const PaseoJsonObject& agent);
// The toggle with the agent's approval mode; none without either.
std::optional<domain::PaseoDodivPlanState> state(const PaseoJsonObject& agent);
}  // namespace PaseoDodivPlanReply

class PaseoBridge final : public std::enable_shared_from_this<PaseoBridge>,
                          public domain::HostConnection,
                          public domain::SyncFeed,
                          public domain::CommandSink,
                          public domain::TimelineSource,
                          public domain::SubagentTimelineSource,
                          public domain::PermissionQuestionResponding,
                          public domain::SessionApprovalSource,
                          public domain::SessionThinkingSource,
                          public domain::PaseoThinkingSource,
                          public domain::PaseoPlanExitSource,
                          public domain::PaseoDodivThreadSource,
                          public domain::PaseoDodivPlanModeSource,
                          public domain::PaseoForkContextSource,
                          public domain::PaseoDodivHistorySource,
                          public domain::PaseoTranscriptReplacementSource {
 public:
  // The application version announced in the hello, and the daemon version
  // this build is written against.
  static constexpr std::string_view wireAppVersion = "0.7.0";
  static constexpr std::string_view pinnedDaemonVersion = "0.7.0";
  // Encoded agent messages up to this size are sent (the production value).
  static constexpr std::int64_t kDefaultMaxEncodedRequestBytes = 32 * 1024 * 1024;
  // The largest inbound message on the bridge's link.
  static constexpr std::size_t kMaxInboundMessageBytes = 32 * 1024 * 1024;
  // Waiting raw payload requests, typed requests and creation operations
  // each stay below this.
  static constexpr std::size_t kMaxPendingRequests = 256;
  // Events one subscriber may leave unread; past it the oldest go and a
  // `resyncRequired` follows.
  static constexpr std::size_t kSubscriberBuffer = 16384;
  static constexpr support::Duration nonCreateSessionTimeout = std::chrono::seconds(15);
  static constexpr support::Duration createSessionTimeout = std::chrono::seconds(45);
  static constexpr support::Duration creationProgressLifetime = std::chrono::seconds(120);
  static constexpr support::Duration helloTimeout = std::chrono::seconds(8);
  static constexpr support::Duration pingInterval = std::chrono::seconds(10);

  using DaemonVersionSkewHandler = std::function<void(std::string observed, std::string pinned)>;
  using IsCurrent = std::function<bool()>;
  using GlobalProviderSnapshotHandler =
      std::function<void(std::vector<PaseoProviderEntry> entries, std::int64_t connectionEpoch, IsCurrent isCurrent)>;
  using ObservedProjectPathsHandler = std::function<void(std::set<std::string> paths)>;
  using ProjectCatalogChangedHandler = std::function<void(IsCurrent isCurrent)>;
  using TransportFrameHook = std::function<std::optional<PaseoWireReference>(PaseoTransportFrame frame)>;
  using CaptureStageHook = std::function<void(PaseoCaptureStage stage, std::optional<PaseoDecodedTrace> trace,
                                              std::optional<domain::SyncEvent> event)>;
  using ZeroDecodedFrameHook = std::function<void(PaseoWireReference wire)>;

  // A bridge for `descriptor`, whose payload should be the daemon's direct
  // WebSocket endpoint (other payloads give no endpoint; `connect` fails).
  static std::shared_ptr<PaseoBridge> make(domain::HostDescriptor descriptor, domain::SyncBudgetPolicy budget,
                                           std::int64_t maxEncodedRequestBytes, PaseoBridgeEnvironment environment);
  // A bridge that replays a capture: it never opens a socket and refuses writes.
  static std::shared_ptr<PaseoBridge> makeReplay(domain::HostDescriptor descriptor,
                                                 std::shared_ptr<PaseoReplaySourcing> replaySource,
                                                 PaseoBridgeEnvironment environment);
  ~PaseoBridge() override;

  // Whether two versions differ in major.minor (an unparsable one never does).
  static bool isVersionSkew(const std::optional<std::string>& observed, std::string_view pinned);

  // --- HostConnection ---
  const domain::HostDescriptor& descriptor() const override;
  domain::HostCapabilities capabilities() const override;
  domain::ConnectionState state() const override;
  StateHandler onStateChange() const override;
  void setOnStateChange(StateHandler handler) override;
  support::Task<void> connect() override;
  support::Task<void> disconnect() override;
  domain::SyncFeed* syncFeed() override { return this; }
  domain::CommandSink* commandSink() override { return this; }
  domain::TimelineSource* timelineSource() override { return this; }
  domain::SubagentTimelineSource* subagentTimelineSource() override { return this; }
  domain::PermissionQuestionResponding* permissionQuestionResponder() override { return this; }
  domain::SessionApprovalSource* sessionApprovalSource() override { return this; }
  domain::SessionThinkingSource* sessionThinkingSource() override { return this; }
  domain::PaseoThinkingSource* paseoThinkingSource() override { return this; }
  domain::PaseoPlanExitSource* paseoPlanExitSource() override { return this; }
  domain::PaseoDodivThreadSource* paseoDodivThreadSource() override { return this; }
  domain::PaseoDodivPlanModeSource* paseoDodivPlanModeSource() override { return this; }
  domain::PaseoForkContextSource* paseoForkContextSource() override { return this; }
  domain::PaseoDodivHistorySource* paseoDodivHistorySource() override { return this; }
  domain::PaseoTranscriptReplacementSource* paseoTranscriptReplacementSource() override { return this; }

  // --- SyncFeed ---
  support::Task<domain::TolmSnapshot> bootstrap() override;
  support::AsyncStream<domain::SyncEvent> events() override;
  support::Task<domain::TolmSnapshot> resync(std::optional<domain::SyncCursor> after) override;

  // --- CommandSink ---
  support::Task<domain::CommandReceipt> send(domain::DomainCommand command) override;
  support::Task<domain::CommandReceipt> sendInterrupt(std::string agentID, std::string expectedTurnID) override;

  // --- history ---
  support::Task<domain::HistoryPage> history(domain::HistoryRequest request) override;
  support::Task<domain::HistoryPage> subagentHistory(std::string parentID, domain::HistoryRequest request) override;
  support::Task<std::optional<domain::PaseoDodivHistoryTail>> dodivHistoryTail(std::string agentID) override;
  // One page of an agent's timeline: `after` with a cursor, else `tail`,
  // unless a direction is given.
  support::Task<PaseoTimelinePage> fetchTimeline(std::string agentId, std::optional<std::string> cursorOpaque,
                                                 std::optional<std::int64_t> limit,
                                                 std::optional<PaseoTimelineDirection> direction);

  // --- questions, approval modes, thinking levels ---
  support::Task<domain::ReceiptState> respondToQuestion(domain::PermissionRequest request, Selections selections) override;
  support::Task<std::vector<domain::ApprovalMode>> approvalModes(std::string agentID) override;
  support::Task<std::optional<std::string>> currentApprovalModeID(std::string agentID) override;
  support::Task<std::optional<std::string>> defaultApprovalModeID(std::string agentID) override;
  support::Task<domain::ApprovalApplyOutcome> applyApprovalMode(std::string agentID, std::string modeID) override;
  support::Task<domain::ThinkingCatalog> thinkingCatalog(std::string agentID) override;
  support::Task<domain::ApprovalApplyOutcome> applyThinkingOption(std::string agentID,
                                                                  std::string thinkingOptionID) override;
  support::Task<domain::PaseoThinkingWire::Response> thinkingResponse(domain::PaseoThinkingWire::Request request,
                                                                      domain::AuthorizationCheck authorized) override;

  // --- Dodiv plan mode, fork context, Dodiv thread ---
  support::Task<std::optional<domain::PaseoDodivPlanState>> dodivPlanMode(std::string agentID) override;
  support::Task<domain::ApprovalApplyOutcome> setDodivPlanMode(std::string agentID, bool enabled,
                                                               domain::PaseoDodivPlanState expected,
                                                               domain::AuthorizationCheck authorized) override;
  support::Task<domain::PaseoPlanExit::Outcome> exitDodivPlan(std::string agentID, std::string requestID,
                                                              domain::AuthorizationCheck authorized) override;
  support::Task<domain::PaseoForkContext> forkContext(std::string agentID,
                                                      domain::TranscriptCoordinate boundary) override;
  support::Task<std::optional<domain::PaseoDodivThread>> dodivThread(std::string agentID) override;

  // --- transcript replacement ---
  support::Task<void> observeHistoryReplacements(support::AsyncStream<std::vector<std::string>> scopes,
                                                 SubscribedHandler onSubscribed,
                                                 ReplacementHandler onReplacement) override;

  // --- raw session payloads (thread creation, workspace files, the application) ---
  // Sends one session message (a JSON object with a non-empty "requestId")
  // and answers the reply payload carrying the same id; 45 s for the two
  // create requests, else 15 s.
  support::Task<support::Json> sendSessionPayload(support::Json message);
  // The same within a read budget (its deadline and cancellation).
  support::Task<support::Json> sendSessionPayload(support::Json message, PaseoRPCBudget budget);
  // The statuses of a creation: when its outcome is stored, or a creation
  // request of this bridge for it is in flight; none otherwise.
  std::optional<support::AsyncStream<domain::ThreadCreationStatus>> watchCreationProgress(const std::string& operationID);
  const std::shared_ptr<PaseoCreationLifecycle>& creationLifecycle() const { return creationLifecycle_; }
  // The files below `cwd`, read over this bridge (which the value holds strongly).
  PaseoWorkspaceFiles workspaceFiles(std::string cwd);
  // What a thread creation for this bridge's host needs: the host id, both
  // session request channels (holding the bridge weakly: once it is gone they
  // fail with `notConnected`), the creation lifecycle, this bridge's clock and
  // the local git checks.
  PaseoThreadCreation::Configuration threadCreationConfiguration();

  // --- replay and capture ---
  support::Task<void> ingestReplay(PaseoReplayEnvelope envelope);

  // --- observers (set by the app shell and capture tools) ---
  std::optional<std::string> serverVersion() const;
  void setOnDaemonVersionSkew(DaemonVersionSkewHandler handler);
  void setOnGlobalProviderSnapshot(GlobalProviderSnapshotHandler handler);
  void setOnObservedProjectPaths(ObservedProjectPathsHandler handler);
  void setOnProjectCatalogChanged(ProjectCatalogChangedHandler handler);
  void setOnTransportFrame(TransportFrameHook hook);
  void setOnCaptureStage(CaptureStageHook hook);
  void setOnZeroDecodedFrame(ZeroDecodedFrameHook hook);
  void setCaptureLineageAgentID(std::optional<std::string> agentID);

  // --- inspection ---
  const std::string& clientId() const { return clientId_; }
  std::int64_t connectionEpoch() const;
  // Received frames dropped because the frame buffer was full.
  std::int64_t droppedFrameCount() const;
  const std::shared_ptr<PaseoSyncState>& syncState() const { return syncState_; }

  // Internal records, declared here for the bridge's own source files.
  using InboundFrame = PaseoInboundFrame;
  using PayloadReply = PaseoPayloadReply;
  using BudgetOwner = PaseoBudgetOwner;
  using PendingPayload = PaseoPendingPayload;
  struct SentFrame {
    std::shared_ptr<PaseoLink> link;
    std::string text;
  };

 private:
  PaseoBridge(domain::HostDescriptor descriptor, domain::SyncBudgetPolicy budget, std::int64_t maxEncodedRequestBytes,
              PaseoBridgeEnvironment environment);

  // paseo_bridge.cpp: state, callbacks, fan-out, release.
  void setState(domain::ConnectionState state);
  // Calls `fire` after `delay` unless the bridge is gone first; the bridge's
  // release cancels the timers still running.
  void startTimer(support::Duration delay, std::function<void(PaseoBridge&)> fire);
  void emit(const domain::SyncEvent& event);
  bool isReplay() const { return replaySource_ != nullptr; }
  std::weak_ptr<PaseoBridge> weak() { return weak_from_this(); }

  // paseo_bridge_connection.cpp: link, hello, supervision.
  support::Task<void> performConnectAttempt(support::Url url);
  void superviseConnectionLocked();
  bool shouldSuperviseConnectionLocked(std::uint64_t id, bool cancelled);
  void retireCreationGeneration();
  void handleText(std::string text, std::int64_t epoch);
  void handleFailure(std::int64_t epoch);
  void failHelloIfPending(std::exception_ptr error);
  void failHelloIfPendingAsSuccess();
  std::optional<support::Url> webSocketURL() const;

  // paseo_bridge_ingress.cpp: ingress, dispatch, capture.
  void startIngressIfNeeded();
  support::Task<void> consume(InboundFrame frame);
  std::optional<PaseoWireReference> tapInbound(const std::string& text);
  void tapOutbound(const std::string& text, const std::string& kind, const std::optional<std::string>& route,
                   const std::vector<std::string>& correlationIDs);
  void reportBridgeEmitted(const std::vector<domain::SyncEvent>& emitted, const std::optional<PaseoDecodedTrace>& trace);
  void zeroDecoded(const InboundFrame& frame);

  // paseo_bridge_requests.cpp: writes, request matching, creation replies.
  std::optional<SentFrame> prepareRawSend(const PaseoClientMessage& message, std::optional<std::int64_t> expectedEpoch);
  void sendRawObject(const support::Json& object);
  support::Task<void> writeAndWait(SentFrame frame);
  // A raw payload's request id and type; throws for one without an id, or a
  // write while replaying.
  std::pair<std::string, std::string> payloadHead(const support::Json& message) const;
  support::Task<PaseoInboundSession> request(PaseoOutboundSession outbound, bool projectDirectory,
                                             support::Duration timeout);
  void fulfillPayload(const std::string& requestId, support::Json payload, bool preserveCreation);
  void failPayload(const std::string& requestId, std::exception_ptr error, bool preserveCreation);
  void failOwnedPayload(const std::string& requestId, const std::shared_ptr<BudgetOwner>& owner, std::exception_ptr error);
  void cancelOwnedPayload(const std::string& requestId, const std::shared_ptr<BudgetOwner>& owner);
  bool consumeCreationLifecycle(const std::optional<PaseoServerEnvelope>& envelope);
  bool consumeRefreshProvidersSnapshot(const std::optional<PaseoServerEnvelope>& envelope);
  support::Task<support::Json> awaitPayload(support::AsyncStream<PayloadReply> stream);

  // paseo_bridge_feed.cpp: snapshots, pages, directory refetch.
  support::Task<domain::TolmSnapshot> loadSnapshot(bool projectDirectory);
  void scheduleDirectoryRefetch();

  // paseo_bridge_commands.cpp
  support::Task<bool> planDecisionConfirmed(std::string agentID, std::string requestID, bool approved,
                                            support::AsyncStream<domain::SyncEvent> events);
  support::Task<domain::ApprovalApplyOutcome> configApply(std::string agentID, outbound::ConfigApply request);

  // paseo_bridge_controls.cpp
  support::Task<PaseoJsonObject> planAgent(std::string agentID);
  support::Task<bool> applyDodivPlanFeature(std::string agentID, bool enabled);
  struct ThinkingRead {
    domain::ThinkingCatalog catalog;
    bool available = false;
  };
  support::Task<ThinkingRead> readThinkingCatalog(std::string agentID);

  // --- fixed after construction ---
  const domain::HostDescriptor hostDescriptor_;
  const domain::SyncBudgetPolicy budget_;
  const std::int64_t maxEncodedRequestBytes_;
  const support::Executor executor_;
  const std::shared_ptr<support::Clock> clock_;
  const std::shared_ptr<const net::ListenerOwnership> listenerOwnership_;
  const std::string clientId_;
  const std::shared_ptr<PaseoSyncState> syncState_;
  const std::shared_ptr<PaseoCreationLifecycle> creationLifecycle_;
  PaseoSubscribers subscribers_{kSubscriberBuffer};  // thread-safe on its own
  std::shared_ptr<PaseoReplaySourcing> replaySource_;  // set once, by makeReplay

  // --- guarded by mutex_ ---
  mutable std::mutex mutex_;
  domain::ConnectionStateCell currentState_;
  bool resyncOnNextOnline_ = false;
  bool directoryRefetchPending_ = false;
  std::shared_ptr<PaseoLink> session_;
  support::ScopedTask<void> pingTimer_;
  PaseoPayloadTable payloads_{kMaxPendingRequests};
  PaseoInboundFrames frames_;
  std::set<std::string> pendingTypedRequests_;
  std::int64_t outboundSessionSends_ = 0;
  std::optional<std::string> daemonVersion_;
  // The connect attempt waiting for the daemon's hello reply, by attempt number.
  std::optional<std::pair<std::uint64_t, support::StreamContinuation<std::exception_ptr>>> helloContinuation_;
  std::uint64_t nextHelloID_ = 0;
  std::optional<std::pair<std::uint64_t, support::TaskHandle<void>>> supervisionTask_;
  std::uint64_t nextSupervisionID_ = 0;
  support::TaskHandle<void> ingressTask_;
  std::int64_t connectionEpoch_ = 0;
  // What the app shell and capture tools set (the `set…` calls), read under
  // the mutex; a handler is called outside it.
  struct Observers {
    DaemonVersionSkewHandler daemonVersionSkew;
    GlobalProviderSnapshotHandler globalProviderSnapshot;
    ObservedProjectPathsHandler observedProjectPaths;
    ProjectCatalogChangedHandler projectCatalogChanged;
    TransportFrameHook transportFrame;
    CaptureStageHook captureStage;
    ZeroDecodedFrameHook zeroDecodedFrame;
    std::optional<std::string> captureLineageAgentID;
  };
  Observers observers_;
  // One observer replaced under the mutex.
  template <class Slot>
  void replaceObserver(Slot Observers::*slot, Slot value) {
    std::lock_guard lock(mutex_);
    observers_.*slot = std::move(value);
  }
  std::vector<support::TaskHandle<void>> timers_;
};

}  // namespace varn::paseo
