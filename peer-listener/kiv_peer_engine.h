#pragma once
// What the Kiv listener's request handlers need of the connector engine: the
// engine's local peer interface (and its push and service-tier operations)
// as one narrow contract in the listener's own terms, so the listener does
// not include the connector. The application hands the listener an object
// that fills it over the connector engine (`attachEngine`).
//
// Every operation may be called from any task, concurrently; a thrown error
// fails the one request that called it. `makeConnectorPeerEngine`
// (kiv_connector_peer_engine.h) fills it over the connector engine. "Paseo" below is the Paseo bridge
// the engine holds; without it the operations fail or answer as stated.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "domain/conversation_head.h"
#include "domain/conversation_update.h"
#include "domain/domain_command.h"
#include "domain/history_page.h"
#include "domain/host_conversation_directory.h"
#include "domain/paseo_plan_exit.h"
#include "domain/paseo_service_tier_wire.h"
#include "domain/paseo_session_model_wire.h"
#include "domain/paseo_thinking_wire.h"
#include "domain/prepared_image_payload.h"
#include "domain/project_creation.h"
#include "domain/skill_manifest.h"
#include "domain/thread_creation_status.h"
#include "domain/thread_selection.h"
#include "pairing/push_control_wire.h"
#include "peer-protocol/peer_request.h"
#include "support/async_stream.h"
#include "support/bytes.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::peer_listener {

// One ecosystem's project catalog facts as the engine's page cache holds them.
struct KivCatalogFacts {
  struct Machine {
    std::string machineID;
    std::string name;
    bool online = false;
    friend bool operator==(const Machine&, const Machine&) = default;
  };
  struct Entry {
    std::string id;
    std::string name;
    std::optional<std::string> currentBranch;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  std::vector<Machine> machines;
  std::vector<std::string> directories;
  std::optional<std::vector<Entry>> directoryEntries;
  std::uint64_t revision = 0;
  friend bool operator==(const KivCatalogFacts&, const KivCatalogFacts&) = default;
};

// An open timeline: the head (at most 50 recent messages) and its updates,
// until the conversation store ends the subscription.
struct KivTimeline {
  domain::ConversationHead head;
  support::AsyncStream<domain::ConversationUpdate> changes;
};

// The conversation text up to a fork boundary.
struct KivForkContext {
  std::string text;
  std::int64_t itemCount = 0;
};

// The Dodiv thread behind an agent.
struct KivDodivThread {
  std::string nativeID;
  std::string workspace;
};

// Whether the requesting device's approval is still the one the request was
// granted under; evaluated each time it is called.
using KivAuthorized = std::function<bool()>;

class KivPeerEngine {
 public:
  virtual ~KivPeerEngine() = default;

  // --- push and the service tier ---
  // The host id that push events of the peer path carry.
  virtual void setIrohPushHostID(std::string hostID) = 0;
  // Drops the push capability and visibility leases of the phone whose key is
  // `device` (lower-case hex). Never fails.
  virtual support::Task<void> revokeIrohPush(std::string device) = 0;
  // An invalid request, or `authorized` false (asked before and during the
  // action), answers `unavailable`. Never fails.
  virtual support::Task<pairing::PushControlWire::Reply> executeIrohPushControl(
      pairing::PushControlWire::Request request, std::string peer, KivAuthorized authorized) = 0;
  // `unavailable` unless `authorized` holds and a Paseo source serves tiers. Never fails.
  virtual support::Task<domain::PaseoServiceTierWire::Response> paseoServiceTierResponse(
      domain::PaseoServiceTierWire::Request request, KivAuthorized authorized) = 0;

  // --- home and projects ---
  virtual support::Task<domain::ConversationDirectoryGroup> readIrohHomeConversations() = 0;
  // Calls `apply` with the current Paseo directory group and every later one,
  // awaiting each, until the directory stream ends; waits at most 12 s for
  // Paseo (else IrohProjectCatalogUnavailable). An error of `apply` ends it
  // and is rethrown.
  virtual support::Task<void> followIrohHomeConversations(
      std::function<support::Task<void>(domain::ConversationDirectoryGroup group)> apply) = 0;
  // The Paseo catalog's versions: the current one (0 for none) first, then
  // each new one, the newest undelivered only.
  virtual support::AsyncStream<std::uint64_t> observeIrohProjectVersions() = 0;
  virtual std::optional<KivCatalogFacts> currentIrohProjectSnapshot() = 0;
  // Waits at most 12 s for the ecosystem; fails unless a catalog of at least
  // `minimumRevision` is cached.
  virtual support::Task<KivCatalogFacts> readIrohProjectCatalog(std::string ecosystem,
                                                                std::optional<std::uint64_t> minimumRevision) = 0;
  virtual bool supportsIrohProjectCreation() = 0;

  // --- timelines ---
  virtual support::Task<KivTimeline> openIrohTimeline(std::string agentID, bool observesApprovalMode,
                                                      bool observesServiceTier) = 0;
  // Recovers the agent's Dodiv history, applied as a history replacement
  // that open timelines publish; `replacedThreads` gives the threads a result
  // thread replaced.
  virtual support::Task<void> recoverIrohTimeline(
      std::string agentID, std::function<support::Task<std::set<std::string>>(std::string resultID)> replacedThreads) = 0;
  virtual support::Task<domain::HistoryPage> readIrohHistory(domain::HistoryRequest request,
                                                             std::optional<std::string> parentAgentID) = 0;
  // TranscriptSyncError::invalidCursor for a boundary not in the transcript.
  virtual support::Task<KivForkContext> readIrohForkContext(std::string agentID,
                                                            domain::TranscriptCoordinate boundary) = 0;

  // --- diffs, skills and files ---
  // Ready-to-send chunks, only for a paired device that is not revoked;
  // BusinessOperationWire failures.
  virtual support::Task<std::vector<support::Bytes>> readIrohGitDiff(std::string agentID,
                                                                     std::optional<std::string> path,
                                                                     support::Uuid attemptID, std::string device) = 0;
  // What `read` answers for the agent's Dodiv thread; none without one.
  virtual support::Task<std::optional<peer_protocol::TurnDiffSnapshot>> readIrohDodivTurn(
      std::string agentID,
      std::function<support::Task<std::optional<peer_protocol::TurnDiffSnapshot>>(KivDodivThread thread)> read) = 0;
  virtual support::Task<std::vector<domain::HostSkillEntry>> readIrohSkills(std::optional<std::string> projectID) = 0;
  virtual support::Task<std::vector<support::Bytes>> readIrohWorkspaceFiles(std::string agentID,
                                                                            std::optional<std::string> path,
                                                                            support::Uuid attemptID,
                                                                            bool expandedCatalog,
                                                                            std::string device) = 0;

  // --- thread creation and composer options ---
  virtual support::Task<std::vector<domain::ThreadOption>> readIrohCreationOptions(
      std::string directory, std::optional<std::string> provider) = 0;
  virtual support::Task<std::vector<domain::ThreadOption>> readIrohDraftApprovalModes(std::string directory,
                                                                                      std::string provider) = 0;
  virtual support::Task<domain::ThreadGitOptions> readIrohCreationGit(std::string directory) = 0;
  virtual support::Task<domain::ThreadCreationStatus> createIrohSession(std::string operationID,
                                                                        domain::ThreadSelection selection,
                                                                        std::string device) = 0;
  virtual support::Task<domain::ThreadCreationStatus> irohCreationStatus(std::string operationID,
                                                                         std::string device) = 0;
  // Calls `send` with each status, awaiting each, until the operation's
  // status stream ends.
  virtual support::Task<void> watchIrohCreation(
      std::string operationID, std::string device,
      std::function<support::Task<void>(domain::ThreadCreationStatus status)> send) = 0;
  virtual support::Task<bool> confirmIrohCreation(std::string operationID, std::string agentID,
                                                  domain::ThreadSelection selection, std::string device) = 0;
  // The JSON of the matching response record.
  virtual support::Task<support::Bytes> irohSessionModel(domain::PaseoSessionModelWire::Request request, bool isWrite,
                                                         std::string device) = 0;
  virtual support::Task<support::Bytes> irohReasoningEffort(domain::PaseoThinkingWire::Request request, bool isWrite,
                                                            std::string device) = 0;
  virtual support::Task<support::Bytes> irohApprovalMode(support::Bytes payload, bool isWrite, std::string device) = 0;
  virtual support::Task<support::Bytes> irohPlanMode(support::Bytes payload, bool isWrite, std::string device) = 0;
  // Never fails; unavailable once the device's grant changed.
  virtual support::Task<domain::PaseoPlanExit::Outcome> exitIrohPlan(domain::PaseoPlanExit::Request request,
                                                                     std::string device) = 0;
  // The directory; ProjectCreation::Failure or other errors.
  virtual support::Task<std::string> validateIrohProject(std::string name, KivAuthorized authorized) = 0;
  virtual support::Task<std::string> createIrohProject(std::string name, std::optional<std::string> expectedDirectory,
                                                       KivAuthorized authorized) = 0;

  // --- messages, approvals, questions and interrupts ---
  // Never fails: false without Paseo or the agent, or when its provider
  // takes no images.
  virtual support::Task<bool> permitsIrohImageUpload(std::string agentID) = 0;
  virtual support::Task<domain::ReceiptState> sendIrohMessage(std::string agentID, std::string messageID,
                                                              std::string text,
                                                              std::vector<domain::PreparedImagePayload> attachments,
                                                              support::Bytes payload, std::string device) = 0;
  virtual support::Task<domain::ReceiptState> respondToIrohApproval(domain::AttentionSourceReference source,
                                                                    std::string actionID) = 0;
  virtual support::Task<domain::ReceiptState> respondToIrohQuestion(
      domain::AttentionSourceReference source, support::Uuid operationID,
      std::map<std::string, std::vector<std::string>> selections, std::string device) = 0;
  virtual support::Task<bool> recoverIrohQuestion(domain::AttentionSourceReference source, support::Uuid operationID,
                                                  std::string device) = 0;
  virtual support::Task<domain::ReceiptState> interruptIrohTurn(std::string agentID, std::string expectedTurnID,
                                                                support::Uuid operationID, std::string device) = 0;
};

}  // namespace varn::peer_listener
