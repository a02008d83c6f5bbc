#pragma once
// The engine's peer interface: everything the Kiv peer listener asks of the
// connector engine for a paired phone on the direct peer link, once its
// business gate released the engine. It lives below both: the listener
// (peer-listener/) calls it and never sees the connector; the connector's
// peer operations (connector/peer/, an engine service) fill it; the
// composition root hands one to the other. Every operation may be called
// from any task, concurrently; a thrown error fails the one request that
// called it. Every operation serves the Paseo ecosystem only and writes no
// log records.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "domain/attention_fact.h"
#include "domain/conversation_head.h"
#include "domain/conversation_update.h"
#include "domain/domain_command.h"
#include "domain/history_page.h"
#include "domain/host_conversation_directory.h"
#include "domain/host_protocols.h"
#include "domain/paseo_plan_exit.h"
#include "domain/paseo_plan_mode_wire.h"
#include "domain/paseo_service_tier_wire.h"
#include "domain/paseo_session_model_wire.h"
#include "domain/paseo_thinking_wire.h"
#include "domain/prepared_image_payload.h"
#include "domain/skill_manifest.h"
#include "domain/thread_creation_status.h"
#include "domain/thread_selection.h"
#include "domain/transcript_vocabulary.h"
#include "pairing/push_control_wire.h"
#include "support/async_stream.h"
#include "support/bytes.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::peer_engine {

class PeerEngine {
 public:
  virtual ~PeerEngine() = default;

  // Whether the requesting phone's approval is still the one its request was
  // granted under; asked anew on every call.
  using Authorized = std::function<bool()>;

  // --- push of the peer path. A peer phone's push state is kept under
  // "iroh:" and its id, apart from the devices of the relay.
  // The host id that push events of peer-paired slots carry; replaces the last.
  virtual void setIrohPushHostID(std::string hostID) = 0;
  // The phone whose key is `device` (lower-case hex) was revoked: its
  // visibility lease goes, and with a push store its slot entry too. Never
  // fails but for a cancellation.
  virtual support::Task<void> revokeIrohPush(std::string device) = 0;
  // One push control request of a peer phone; `authorized` is asked before
  // and during the action. Every failure is an outcome of the reply
  // (`unavailable` for an invalid request or a phone no longer authorized).
  virtual support::Task<pairing::PushControlWire::Reply> executeIrohPushControl(
      pairing::PushControlWire::Request request, std::string peer, Authorized authorized) = 0;

  // --- thread creation ("session.create", "operation.get", "operation.watch",
  // "session.confirmCreation"), idempotent per operation id and device; the
  // statuses carry the phone's operation id. A selection that names a host,
  // or no ecosystem or another than "paseo", fails with
  // `ThreadCreationError::invalidSelection`.
  virtual support::Task<domain::ThreadCreationStatus> createIrohSession(std::string operationID,
                                                                        domain::ThreadSelection selection,
                                                                        std::string device) = 0;
  virtual support::Task<domain::ThreadCreationStatus> irohCreationStatus(std::string operationID,
                                                                         std::string device) = 0;
  using StatusSend = std::function<support::Task<void>(domain::ThreadCreationStatus)>;
  virtual support::Task<void> watchIrohCreation(std::string operationID, std::string device, StatusSend send) = 0;
  virtual support::Task<bool> confirmIrohCreation(std::string operationID, std::string agentID,
                                                  domain::ThreadSelection selection, std::string device) = 0;

  // --- creation choices for a project directory the Paseo catalog lists:
  // the providers (no `provider`) or a provider's models, the approval modes
  // of a draft, the git situation (branches to start from). Each waits up to
  // 12 s for the Paseo creation lane with its options; a refusal of the
  // directory, the lane or the catalog is `IrohProjectCatalogUnavailable`.
  virtual support::Task<std::vector<domain::ThreadOption>> readIrohCreationOptions(
      std::string directory, std::optional<std::string> provider) = 0;
  virtual support::Task<std::vector<domain::ThreadOption>> readIrohDraftApprovalModes(std::string directory,
                                                                                     std::string provider) = 0;
  virtual support::Task<domain::ThreadGitOptions> readIrohCreationGit(std::string directory) = 0;

  // --- projects and skills. The catalog of an ecosystem with a ready
  // creation lane (waited for up to 12 s) as the host page cache holds it,
  // with the cache's revision: read anew without `minimumRevision`, else from
  // the cache when it is at least that new; refusals are
  // `IrohProjectCatalogUnavailable`.
  // An ecosystem's name ("paseo") that this computer does not know has no
  // catalog: `IrohProjectCatalogUnavailable` too.
  struct CatalogFacts {
    struct Machine {
      std::string machineID;  // as a phone sends it back in a thread selection
      std::string name;
      bool online = false;
      friend bool operator==(const Machine&, const Machine&) = default;
    };
    struct DirectoryEntry {
      std::string id;
      std::string name;
      std::optional<std::string> currentBranch;
      friend bool operator==(const DirectoryEntry&, const DirectoryEntry&) = default;
    };
    std::vector<Machine> machines;
    std::vector<std::string> directories;  // in the source's order
    std::optional<std::vector<DirectoryEntry>> directoryEntries;
    friend bool operator==(const CatalogFacts&, const CatalogFacts&) = default;
  };
  struct ProjectCatalog {
    CatalogFacts facts;
    std::uint64_t revision = 0;
    friend bool operator==(const ProjectCatalog&, const ProjectCatalog&) = default;
  };
  virtual support::Task<ProjectCatalog> readIrohProjectCatalog(std::string ecosystem,
                                                               std::optional<std::uint64_t> minimumRevision) = 0;
  // Whether the Paseo creation source makes project directories. Never waits.
  virtual bool supportsIrohProjectCreation() = 0;
  // The Paseo catalog the cache holds now, and each new revision of it.
  virtual std::optional<ProjectCatalog> currentIrohProjectSnapshot() = 0;
  virtual support::AsyncStream<std::uint64_t> observeIrohProjectVersions() = 0;
  // The directory a new Paseo project of that name would get, and its
  // creation; `authorized` (the device may still act) is asked before and
  // after. Fail with `domain::ProjectCreation::Failure` (a creation's other
  // failures as `outcomeUnknown`).
  virtual support::Task<std::string> validateIrohProject(std::string name, Authorized authorized) = 0;
  virtual support::Task<std::string> createIrohProject(std::string name, std::optional<std::string> expectedDirectory,
                                                       Authorized authorized) = 0;
  // The skills of the home folder, and of a project a Paseo thread or the
  // Paseo catalog knows (else `TolmError::controlUnavailable`).
  virtual support::Task<std::vector<domain::HostSkillEntry>> readIrohSkills(std::optional<std::string> projectID) = 0;

  // --- the home screen: the Paseo conversation directory group without its
  // approvals and attention, the number of pending approval requests in
  // their place (the watch also with its live completions). Both need the
  // Paseo creation lane ready within 12 s and still the same, and a Paseo
  // store; else `IrohProjectCatalogUnavailable`. The watch hands over the
  // current group and every changed one (a repeat is skipped) until the
  // store's stream ends; `apply`'s error ends it.
  virtual support::Task<domain::ConversationDirectoryGroup> readIrohHomeConversations() = 0;
  using HomeApply = std::function<support::Task<void>(domain::ConversationDirectoryGroup)>;
  virtual support::Task<void> followIrohHomeConversations(HomeApply apply) = 0;

  // --- approvals and questions, named by the attention source the store
  // tracks them under; an answer to anything no longer pending and current
  // is stale. One journal key per permission request ("approval:..."), so an
  // answer reaches the agent at most once; a question answer's operation can
  // be fenced by a recovery ("question-fence:..."), after which it is stale.
  virtual support::Task<domain::ReceiptState> respondToIrohApproval(domain::AttentionSourceReference source,
                                                                    std::string actionID) = 0;
  virtual support::Task<domain::ReceiptState> respondToIrohQuestion(
      domain::AttentionSourceReference source, support::Uuid operationID,
      std::map<std::string, std::vector<std::string>> selections, std::string device) = 0;
  // True when the answer of that operation was not taken and is fenced now.
  virtual support::Task<bool> recoverIrohQuestion(domain::AttentionSourceReference source, support::Uuid operationID,
                                                  std::string device) = 0;

  // Interrupts the agent's running turn once per operation and device (the
  // journal under "interrupt:iroh-..."), answering the receipt's state.
  virtual support::Task<domain::ReceiptState> interruptIrohTurn(std::string agentID, std::string expectedTurnID,
                                                                support::Uuid operationID, std::string device) = 0;
  // The git diff of the conversation's workspace (the summary without a
  // path), and a listing or file of the workspace, as encoded reply parts.
  // Both are answered only while `device` is not revoked and the engine
  // takes devices (the peer listener checked the phone's grant before it
  // called); a failure is thrown as its
  // `BusinessOperationWire::Failure` (a git diff without a Paseo store:
  // `TolmError::controlUnavailable`).
  virtual support::Task<std::vector<support::Bytes>> readIrohGitDiff(std::string agentID,
                                                                     std::optional<std::string> path,
                                                                     support::Uuid attemptID, std::string device) = 0;
  virtual support::Task<std::vector<support::Bytes>> readIrohWorkspaceFiles(std::string agentID,
                                                                            std::optional<std::string> path,
                                                                            support::Uuid attemptID,
                                                                            bool expandedCatalog,
                                                                            std::string device) = 0;

  // --- composer settings: reads, and writes run once per request id and
  // device (the journal under "session-model:iroh:...", "paseo-thinking:iroh:...",
  // "approval-mode:iroh:..." and "plan:iroh:..."); a repeat gets the first
  // answer's bytes, one made while the first is still open answers outcome
  // unknown. A request that is invalid, or whose write marker disagrees with
  // `isWrite`, fails with `TolmError::controlUnavailable`; a write without a
  // delivery journal with `RelayTransportError::invalidConfiguration`.
  // Each answers the JSON of its family's response.
  virtual support::Task<support::Bytes> irohSessionModel(domain::PaseoSessionModelWire::Request request, bool isWrite,
                                                         std::string device) = 0;
  virtual support::Task<support::Bytes> irohReasoningEffort(domain::PaseoThinkingWire::Request request, bool isWrite,
                                                            std::string device) = 0;
  // The service tier of a Paseo thread (a read, or a change the source
  // applies against the tier it expects) or the tiers a model offers a new
  // one: the engine's Paseo service tier answer, not journaled. `authorized`
  // is the caller's check of the phone, asked before and while the source
  // acts (with the task not cancelled). Never fails.
  virtual support::Task<domain::PaseoServiceTierWire::Response> irohServiceTier(
      domain::PaseoServiceTierWire::Request request, Authorized authorized) = 0;
  // `payload`: the undecoded `PaseoPlanModeWire::Request` (a decoding error
  // passes on). The approval-mode menu, and the plan switch.
  virtual support::Task<support::Bytes> irohApprovalMode(support::Bytes payload, bool isWrite, std::string device) = 0;
  virtual support::Task<support::Bytes> irohPlanMode(support::Bytes payload, bool isWrite, std::string device) = 0;
  // Leaves plan mode by answering the pending plan approval `request.source`
  // names with its deny action (not journaled). Never fails.
  virtual support::Task<domain::PaseoPlanExit::Outcome> exitIrohPlan(domain::PaseoPlanExit::Request request,
                                                                     std::string device) = 0;

  // --- one conversation's timeline ("timeline.watch") and its older pages ---
  // The head (at most the 50 most recent messages), corrected by the history
  // replacements the delivery journal remembers, and the stream of later
  // updates, which the caller owns. No Paseo store, or a store replaced while
  // the replacements were read: `TranscriptSyncError::orderUnavailable`.
  struct Timeline {
    domain::ConversationHead head;
    support::AsyncStream<domain::ConversationUpdate> changes;
  };
  virtual support::Task<Timeline> openIrohTimeline(std::string agentID, bool observesApprovalMode,
                                                       bool observesServiceTier) = 0;
  // Lets the Paseo tunnel recover the agent's Dodiv history; does nothing
  // without a journal, a Paseo tunnel with a store, or the agent in it.
  using ReplacedThreads = std::function<support::Task<std::set<support::Uuid>>(support::Uuid)>;
  virtual support::Task<void> recoverIrohTimeline(std::string agentID, ReplacedThreads replacedThreads) = 0;
  // A page of an agent's older history (a subagent's: via its parent).
  // No history source, or for a subagent none that pages subagents:
  // `TranscriptSyncError::orderUnavailable`.
  virtual support::Task<domain::HistoryPage> readIrohHistory(domain::HistoryRequest request,
                                                             std::optional<std::string> parentAgentID) = 0;
  // Hands the agent's Dodiv thread to `read` and answers true when the
  // Paseo bridge, its tunnel and the agent stayed the same throughout; false
  // (what `read` made is to be dropped) when anything is missing or changed.
  // Errors of the source and of `read` pass on. See `readIrohDodivTurn`.
  using DodivThreadRead = std::function<support::Task<void>(domain::PaseoDodivThread)>;
  virtual support::Task<bool> readIrohDodivThread(std::string agentID, DodivThreadRead read) = 0;
  // The conversation's text up to `boundary`, to fork it; anything missing
  // or changed meanwhile: `TolmError::controlUnavailable`.
  virtual support::Task<domain::PaseoForkContext> readIrohForkContext(std::string agentID,
                                                                      domain::TranscriptCoordinate boundary) = 0;

  // Whether the phone may attach images for the agent: its Paseo composer
  // binding names a provider that takes them. Never fails.
  virtual support::Task<bool> permitsIrohImageUpload(std::string agentID) = 0;

  // Sends one user message to a Paseo agent, at most once per message id and
  // device (the delivery journal under "message:iroh-..."), and answers the
  // receipt's state; a repeat answers the first outcome. `payload` is the
  // request as the listener re-encoded it (only its digest is kept). Throws
  // `TolmError::controlUnavailable` when images are not allowed or there is no
  // delivery journal, and the journal's own errors.
  virtual support::Task<domain::ReceiptState> sendIrohMessage(std::string agentID, std::string messageID,
                                                              std::string text,
                                                              std::vector<domain::PreparedImagePayload> attachments,
                                                              support::Bytes payload, std::string device) = 0;
};

// What `read` answers for the agent's Dodiv thread, or nothing when the
// thread, the bridge or the agent was missing or changed during the read.
template <class T>
support::Task<std::optional<T>> readIrohDodivTurn(PeerEngine& peer, std::string agentID,
                                                  std::function<support::Task<T>(domain::PaseoDodivThread)> read) {
  std::optional<T> value;
  PeerEngine::DodivThreadRead into = [&value, read = std::move(read)](
                                                 domain::PaseoDodivThread thread) -> support::Task<void> {
    value = co_await read(std::move(thread));
  };
  const bool kept = co_await peer.readIrohDodivThread(std::move(agentID), std::move(into));
  if (!kept) co_return std::nullopt;
  co_return value;
}

}  // namespace varn::peer_engine
