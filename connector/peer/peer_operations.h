#pragma once
// The engine's peer interface (peer-engine/peer_engine.h): the operations
// the Kiv peer listener calls for a paired phone on the direct peer link,
// push control of the peer path included. An engine service (`PeerOperations::maker()`), holding
// nothing of its own: what survives a request lives in the delivery journal.
//
// Writes that may reach an agent run at most once per key through the
// journal's one journaled execution (connector/scheduling/journaled_execution.h).
// A write whose bridge failed is stored as "expired" and marked rejected, as
// on the data road, so a repeat sends it again instead of waiting for ever;
// one whose outcome is unknown (cancelled, or answered for another command)
// stays open, and repeats are pending; once its attempt cannot finish (the
// journal's lease has passed, or its process is gone) the entry is closed as
// lost ("expired", or a setting's outcome-unknown answer), never run again.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "connector/engine/engine_service.h"
#include "connector/model/ecosystem.h"
#include "connector/model/thread_catalog_facts_wire.h"
#include "git/git_facts.h"
#include "peer-engine/peer_engine.h"
#include "support/clock.h"

namespace varn::store {
class TolmStore;
}

namespace varn::connector {

class HostBridging;
class BridgeTunnel;
class MessageDeliveryJournal;
class CreationSourcing;
class CreationExecutionFence;
struct CreationSample;

class IrohPushControl;
class PairingBook;
class PaseoPlanWrites;

class PeerOperations final : public EngineService, public peer_engine::PeerEngine {
 public:
  struct Needs {
    // The bridge registered for an ecosystem now (none without one).
    std::function<std::shared_ptr<HostBridging>(Ecosystem)> bridge;
    // The delivery journal beside the control socket (none: writes refused).
    std::shared_ptr<MessageDeliveryJournal> journal;
    // The creation execution fence beside the control socket.
    std::shared_ptr<CreationExecutionFence> fence;
    // The Paseo creation lane: a sample once it is ready (none at the
    // deadline or on cancellation; a `missing` one without a registration),
    // a sample only when it is ready now, its current source, and the lane
    // check (the registration of that id, ready, with a source).
    std::function<support::Task<std::optional<CreationSample>>(bool options, support::Duration within)> waitForLane;
    std::function<std::optional<CreationSample>()> laneNow;
    std::function<std::shared_ptr<CreationSourcing>()> laneSource;
    std::function<bool(std::uint64_t id)> laneStill;
    // Whether a peer device may act now: not revoked (an "iroh:" prefix is
    // the peer path's spelling of its id), while the engine takes devices.
    // Its pairing and grant are the peer listener's, checked before it calls.
    std::function<bool(std::string_view device)> admitsDevice;
    // Whether the user has not switched Paseo off.
    std::function<bool()> paseoEnabled;
    // The engine's answers of the Paseo composer settings
    // (connector/requests/paseo_plan_modes.h, paseo_session_settings.h);
    // `authorized` is asked outside the engine's locks. The plan modes are
    // admitted only while the authorization epoch read first is unchanged,
    // hellos are taken and Paseo is on.
    std::function<support::Task<domain::PaseoPlanModeWire::Response>(
        domain::PaseoPlanModeWire::Request, bool approvalOnly, std::function<bool()> authorized)>
        planMode;
    std::function<support::Task<domain::PaseoThinkingWire::Response>(domain::PaseoThinkingWire::Request,
                                                                     std::function<bool()> authorized)>
        thinking;
    std::function<support::Task<domain::PaseoSessionModelWire::Response>(domain::PaseoSessionModelWire::Request,
                                                                         std::function<bool()> authorized)>
        sessionModel;
    std::function<support::Task<domain::PaseoSessionModelWire::Response>(
        domain::PaseoSessionModelWire::Request, std::string device, std::function<bool()> authorized)>
        sessionModelReceipt;
    std::function<support::Task<domain::PaseoServiceTierWire::Response>(domain::PaseoServiceTierWire::Request,
                                                                        std::function<bool()> authorized)>
        serviceTier;
    // The engine's push control of the peer path (connector/requests/), or
    // none: then the host id is dropped, a revocation has nothing to drop and
    // a push control request answers `unavailable`.
    std::function<IrohPushControl*()> push;
    // The monotonic clock's now; the Paseo directory catalog through the
    // host page cache for a lane id, read by `cutoff`; git's facts of a
    // directory inside the Paseo directory gate.
    std::function<support::Instant()> monotonicNow;
    std::function<support::Task<ThreadCatalogFactsWire>(Ecosystem, std::uint64_t laneID, bool force,
                                                        support::Instant cutoff)>
        directoryCatalog;
    // An ecosystem's creation lane once it is ready (none at the deadline or
    // on cancellation), and whether that lane is still the one of `id`.
    std::function<support::Task<std::optional<CreationSample>>(Ecosystem, support::Duration within)> waitForLaneOf;
    std::function<bool(Ecosystem, std::uint64_t id)> laneStillOf;
    // The cache's versioned catalog of an ecosystem (of a source, or of the
    // active one), the revisions of the Paseo catalog, and the note that the
    // Paseo catalog of a source changed.
    std::function<std::optional<ProjectCatalog>(Ecosystem, std::optional<std::uint64_t> sourceID)> projectSnapshot;
    std::function<support::AsyncStream<std::uint64_t>()> projectVersions;
    std::function<void(std::uint64_t laneID)> noteCatalogChanged;
    std::function<support::Task<git::GitFactsFacts>(std::string directory)> probeGit;
    // The engine's history source for an ecosystem (none without one).
    std::function<std::shared_ptr<domain::TimelineSource>(Ecosystem)> historySource;
  };

  explicit PeerOperations(Needs needs) : needs_(std::move(needs)) {}
  // The services the operations use, made before them (the push control of
  // the peer path may come after; none without it).
  struct Services {
    ServiceSlot<PairingBook> book;  // its revocations are refused
    ServiceSlot<PaseoPlanWrites> planWrites;
    std::function<IrohPushControl*()> push;
  };
  static ServiceMaker<PeerOperations> maker(Services services);

  // "iroh-" and the 64 lower-case hex digits of SHA-256 of device, ":" and
  // the phone's operation id: the key of a phone's creations and messages.
  static std::string irohCreationID(std::string_view operationID, std::string_view device);
  // "message:" and the peer creation id of (message id, device).
  static std::string messageKey(std::string_view messageID, std::string_view device);

  // The selection as compact JSON with sorted keys, absent fields left out;
  // only for a selection without a host whose ecosystem is "paseo", else
  // throws `ThreadCreationError::invalidSelection`.
  static support::Bytes irohSelectionPayload(const domain::ThreadSelection& selection);

  void setIrohPushHostID(std::string hostID) override;
  support::Task<void> revokeIrohPush(std::string device) override;
  support::Task<pairing::PushControlWire::Reply> executeIrohPushControl(pairing::PushControlWire::Request request,
                                                                        std::string peer,
                                                                        Authorized authorized) override;

  support::Task<domain::ThreadCreationStatus> createIrohSession(std::string operationID,
                                                                domain::ThreadSelection selection,
                                                                std::string device) override;
  support::Task<domain::ThreadCreationStatus> irohCreationStatus(std::string operationID, std::string device) override;
  support::Task<void> watchIrohCreation(std::string operationID, std::string device, StatusSend send) override;
  support::Task<bool> confirmIrohCreation(std::string operationID, std::string agentID,
                                          domain::ThreadSelection selection, std::string device) override;

  // "approval:" and the length-prefixed agent id, object id and generation.
  static std::string irohApprovalJournalKey(const domain::AttentionSourceReference& source);
  // "question-fence:" and the length-prefixed approval key, device and
  // operation id (upper-case text).
  static std::string irohQuestionFenceKey(const std::string& approvalKey, std::string_view device,
                                          const support::Uuid& operationID);

  support::Task<domain::ReceiptState> respondToIrohApproval(domain::AttentionSourceReference source,
                                                            std::string actionID) override;
  support::Task<domain::ReceiptState> respondToIrohQuestion(domain::AttentionSourceReference source,
                                                            support::Uuid operationID,
                                                            std::map<std::string, std::vector<std::string>> selections,
                                                            std::string device) override;
  support::Task<bool> recoverIrohQuestion(domain::AttentionSourceReference source, support::Uuid operationID,
                                          std::string device) override;

  support::Task<domain::ReceiptState> interruptIrohTurn(std::string agentID, std::string expectedTurnID,
                                                        support::Uuid operationID, std::string device) override;
  support::Task<std::vector<support::Bytes>> readIrohGitDiff(std::string agentID, std::optional<std::string> path,
                                                             support::Uuid attemptID, std::string device) override;
  support::Task<std::vector<support::Bytes>> readIrohWorkspaceFiles(std::string agentID,
                                                                    std::optional<std::string> path,
                                                                    support::Uuid attemptID, bool expandedCatalog,
                                                                    std::string device) override;

  // How long a creation choice read waits for the Paseo lane and its catalog.
  static constexpr support::Duration creationChoiceWait = std::chrono::seconds(12);

  support::Task<std::vector<domain::ThreadOption>> readIrohCreationOptions(
      std::string directory, std::optional<std::string> provider) override;
  support::Task<std::vector<domain::ThreadOption>> readIrohDraftApprovalModes(std::string directory,
                                                                             std::string provider) override;
  support::Task<domain::ThreadGitOptions> readIrohCreationGit(std::string directory) override;

  support::Task<ProjectCatalog> readIrohProjectCatalog(std::string ecosystem,
                                                       std::optional<std::uint64_t> minimumRevision) override;
  bool supportsIrohProjectCreation() override;
  std::optional<ProjectCatalog> currentIrohProjectSnapshot() override;
  support::AsyncStream<std::uint64_t> observeIrohProjectVersions() override;
  support::Task<std::string> validateIrohProject(std::string name, std::function<bool()> authorized) override;
  support::Task<std::string> createIrohProject(std::string name, std::optional<std::string> expectedDirectory,
                                               std::function<bool()> authorized) override;
  support::Task<std::vector<domain::HostSkillEntry>> readIrohSkills(std::optional<std::string> projectID) override;
  // Accepts a project a Paseo thread or the Paseo catalog knows; else
  // `TolmError::controlUnavailable`.
  support::Task<void> validateSkillProject(const std::string& path);

  support::Task<domain::ConversationDirectoryGroup> readIrohHomeConversations() override;
  support::Task<void> followIrohHomeConversations(HomeApply apply) override;
  // The light group of a store's group: no approvals, attention or (unless
  // `withCompletions`, then its live ones) completions; the number of the
  // approvals' requests when it has approvals.
  static domain::ConversationDirectoryGroup lightGroup(const domain::ConversationDirectoryGroup& group,
                                                       bool withCompletions);

  // "iroh:" and the device id: the peer path's name of a device in the
  // journal keys of its composer settings.
  static std::string peerDeviceKey(std::string_view device);

  support::Task<support::Bytes> irohSessionModel(domain::PaseoSessionModelWire::Request request, bool isWrite,
                                                 std::string device) override;
  support::Task<support::Bytes> irohReasoningEffort(domain::PaseoThinkingWire::Request request, bool isWrite,
                                                    std::string device) override;
  support::Task<domain::PaseoServiceTierWire::Response> irohServiceTier(domain::PaseoServiceTierWire::Request request,
                                                                        std::function<bool()> authorized) override;
  support::Task<support::Bytes> irohApprovalMode(support::Bytes payload, bool isWrite, std::string device) override;
  support::Task<support::Bytes> irohPlanMode(support::Bytes payload, bool isWrite, std::string device) override;
  support::Task<domain::PaseoPlanExit::Outcome> exitIrohPlan(domain::PaseoPlanExit::Request request,
                                                             std::string device) override;

  // How many recent messages a peer timeline opens with.
  static constexpr std::int64_t timelineRecentLimit = 50;
  // Merges the replayed history replacements into `head`: the markers whose
  // retired epoch the head does not list yet are appended to its list, and
  // the messages, turns, step groups and runtime of those epochs leave it.
  static void mergeHistoryReplay(domain::ConversationHead& head,
                                 const std::vector<domain::TranscriptHistoryReplacement>& replay);

  support::Task<Timeline> openIrohTimeline(std::string agentID, bool observesApprovalMode,
                                               bool observesServiceTier) override;
  support::Task<void> recoverIrohTimeline(std::string agentID, ReplacedThreads replacedThreads) override;
  support::Task<domain::HistoryPage> readIrohHistory(domain::HistoryRequest request,
                                                     std::optional<std::string> parentAgentID) override;
  support::Task<bool> readIrohDodivThread(std::string agentID, DodivThreadRead read) override;
  support::Task<domain::PaseoForkContext> readIrohForkContext(std::string agentID,
                                                              domain::TranscriptCoordinate boundary) override;

  support::Task<bool> permitsIrohImageUpload(std::string agentID) override;
  support::Task<domain::ReceiptState> sendIrohMessage(std::string agentID, std::string messageID, std::string text,
                                                      std::vector<domain::PreparedImagePayload> attachments,
                                                      support::Bytes payload, std::string device) override;

 private:
  struct TunnelEntry {
    std::shared_ptr<HostBridging> bridge;
    std::shared_ptr<BridgeTunnel> tunnel;
    std::shared_ptr<store::TolmStore> store;  // the tunnel's
  };
  // The catalog of a known ecosystem (see `readIrohProjectCatalog`).
  support::Task<ProjectCatalog> catalogOf(Ecosystem eco, std::optional<std::uint64_t> minimumRevision);
  // The Paseo bridge's tunnel, not stopped and with a store, or none.
  std::optional<TunnelEntry> paseoTunnel() const;
  // The same with a journal, or `TolmError::controlUnavailable`.
  TunnelEntry approvalEntry() const;
  // The Paseo bridge and its tunnel are still those of the entry.
  bool stillEntry(const TunnelEntry& entry) const;
  // The Paseo lane's sample, with a source and a resolver, once it is ready
  // with its options, for a directory its catalog lists; else
  // `IrohProjectCatalogUnavailable`.
  support::Task<CreationSample> irohCreationSample(const std::string& directory);
  // The Paseo lane ready within 12 s, and the Paseo store; else
  // `IrohProjectCatalogUnavailable`.
  support::Task<std::pair<std::uint64_t, std::shared_ptr<store::TolmStore>>> homeAdmission();
  // `IrohProjectCatalogUnavailable` unless the lane is still the sample's.
  void laneStillOrRefuse(std::uint64_t laneID) const;
  support::Task<support::Bytes> irohPaseoMode(support::Bytes payload, bool isWrite, std::string device,
                                              bool approvalOnly);
  // Runs a composer setting's write once under `key` (the request's JSON,
  // sorted, compared by its digest): `work` answers the response's bytes,
  // `inFlight` those of the answer while another run holds the key.
  support::Task<support::Bytes> journaledSetting(std::string key, std::string requestJSON,
                                                 std::function<support::Task<support::Bytes>()> work,
                                                 support::Bytes inFlight);
  // Still the entry's, Paseo is on and the tunnel still offers the source
  // (`offers`); false in a cancelled task.
  support::Task<bool> tunnelCurrent(const TunnelEntry& entry, bool (*offers)(const BridgeTunnel&)) const;
  // The Paseo bridge's conversation store, and whether it is still that one.
  std::shared_ptr<store::TolmStore> paseoStore() const;
  Needs needs_;
};

}  // namespace varn::connector
