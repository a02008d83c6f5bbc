#pragma once
// The contracts between the conversation store, the connector and the host
// bridges. Every bridge implements `HostConnection` with `SyncFeed` and
// `CommandSink`; what else a host offers it exposes through the optional
// capability protocols below, reached from the connection through query
// methods that answer null when the host does not offer the capability.
//
// A bridge is one class that derives from the protocols it implements and
// overrides the matching queries to answer `this`:
//
//   class OpenCodeConnection final : public HostConnection, public SyncFeed,
//                                    public CommandSink, public TimelineSource { ...
//     SyncFeed* syncFeed() override { return this; }
//     CommandSink* commandSink() override { return this; }
//     TimelineSource* timelineSource() override { return this; }
//   };
//
// Ownership and lifetime: a query answers a pointer into the connection (or an
// object it owns), valid while the connection lives; callers never delete it.
// A bridge is held by `std::shared_ptr`; `HostSession` bundles the three core
// protocols of one attached host.
//
// Asynchronous operations return `support::Task<T>` and take their arguments
// by value, so a caller may start one and await it later. With g++ 12, make
// the task in its own statement when an argument is converted on the way in
// (a command case to `DomainCommand`, a record to `std::optional`), then await
// it: that compiler destroys such temporaries twice when they live across a
// co_await of the same expression.
//
//   auto sending = sink.send(InterruptCommand{agentID});
//   const CommandReceipt receipt = co_await std::move(sending); "May fail" means
// the task throws: typed failures as `support::Error` (a bridge's own codes,
// `TypedHostError`, `TranscriptSyncError`, `ThreadCreationError`,
// `AttachmentPreparationError`), and the cancellation error when the awaiting
// task is cancelled. Operations documented as never failing still let the
// cancellation error through.
//
// Thread-safety: the synchronous members of `HostConnection` (`descriptor`,
// `capabilities`, `state`, the state handler, the queries) may be called from
// any thread. The state handler itself may be called on any thread, and never
// while the connection holds a lock of its own.
//
// The image input, artifact and thread creation sources (with the thread
// creation defaults) are in domain/host_sources.h, included here.
//
// Some Paseo session-control records (the thinking wire's request and
// response, the plan-exit outcome, the Dodiv thread and plan state) are
// defined with the Paseo session-control wires; only their names are needed
// here.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/approval_mode.h"   // ApprovalApplyOutcome
#include "domain/domain_command.h"  // DomainCommand
#include "domain/host_sources.h"
#include "domain/plan_mode.h"  // ModelChangeResult
#include "support/async_stream.h"
#include "support/task.h"

namespace varn::domain {

// Records the protocols only name; their users include their headers.
enum class ConnectionState;      // domain/connection_state.h
enum class SyncPositionOrder;    // domain/sync_cursor.h
struct ChatMessage;              // domain/chat_message.h
struct HistoryPage;              // domain/history_page.h
struct HistoryRequest;           // domain/history_page.h
struct HostCapabilities;         // domain/host_descriptor.h
struct HostDescriptor;           // domain/host_descriptor.h
struct PairingPayload;           // domain/host_descriptor.h
struct PaseoDodivHistoryTail;    // domain/history_replacement.h
struct PermissionRequest;        // domain/permission_request.h
struct SyncCursor;               // domain/sync_cursor.h
struct SyncEvent;                // domain/sync_event.h
struct TolmSnapshot;             // domain/tolm_snapshot.h
struct TranscriptCoordinate;     // domain/transcript_vocabulary.h

// Defined with the Paseo session-control wires.
namespace PaseoThinkingWire {
struct Request;
struct Response;
}  // namespace PaseoThinkingWire
namespace PaseoPlanExit {
enum class Outcome;
}  // namespace PaseoPlanExit
struct PaseoDodivThread;
struct PaseoDodivPlanState;

class SyncFeed;
class CommandSink;
class TimelineSource;
class SubagentTimelineSource;
class AttachmentUploadSource;
class SessionApprovalSource;
class SessionThinkingSource;
class SessionModelSource;
class PermissionQuestionResponding;
class OpenCodeAgentArm;
class PaseoThinkingSource;
class PaseoPlanExitSource;
class PaseoDodivThreadSource;
class PaseoDodivPlanModeSource;
class PaseoForkContextSource;
class PaseoDodivHistorySource;
class PaseoTranscriptReplacementSource;

// A callable without arguments that a source may call (several times, while
// the operation runs, never after it) to ask whether the change is still
// authorised; it is not kept.
using AuthorizationCheck = std::function<bool()>;

// --- the connection ------------------------------------------------------------

// The connection of one host.
class HostConnection {
 public:
  // Called with each new connection state, on any thread.
  using StateHandler = std::function<void(ConnectionState)>;

  virtual ~HostConnection() = default;

  // The host's identity. Never fails.
  virtual const HostDescriptor& descriptor() const = 0;
  // The features the host offers. Never fails.
  virtual HostCapabilities capabilities() const = 0;
  // The current connection state.
  virtual ConnectionState state() const = 0;

  // The state observer; empty when none is set.
  virtual StateHandler onStateChange() const = 0;
  // Replaces the state observer; an empty function removes it. A connection
  // may report its current state to a newly set observer at once.
  virtual void setOnStateChange(StateHandler handler) = 0;

  // Connects; may fail.
  virtual support::Task<void> connect() = 0;
  // Disconnects and ends the host's event streams; does not fail.
  virtual support::Task<void> disconnect() = 0;

  // The core protocols, when this connection serves them.
  virtual SyncFeed* syncFeed() { return nullptr; }
  virtual CommandSink* commandSink() { return nullptr; }

  // Optional capabilities: null when the host does not offer them.
  virtual TimelineSource* timelineSource() { return nullptr; }
  virtual SubagentTimelineSource* subagentTimelineSource() { return nullptr; }
  virtual AttachmentUploadSource* attachmentUploadSource() { return nullptr; }
  virtual ImageInputSource* imageInputSource() { return nullptr; }
  virtual ArtifactSource* artifactSource() { return nullptr; }
  virtual SessionApprovalSource* sessionApprovalSource() { return nullptr; }
  virtual SessionThinkingSource* sessionThinkingSource() { return nullptr; }
  virtual SessionModelSource* sessionModelSource() { return nullptr; }
  virtual PermissionQuestionResponding* permissionQuestionResponder() { return nullptr; }
  virtual OpenCodeAgentArm* openCodeAgentArm() { return nullptr; }
  virtual PaseoThinkingSource* paseoThinkingSource() { return nullptr; }
  virtual PaseoPlanExitSource* paseoPlanExitSource() { return nullptr; }
  virtual PaseoDodivThreadSource* paseoDodivThreadSource() { return nullptr; }
  virtual PaseoDodivPlanModeSource* paseoDodivPlanModeSource() { return nullptr; }
  virtual PaseoForkContextSource* paseoForkContextSource() { return nullptr; }
  virtual PaseoDodivHistorySource* paseoDodivHistorySource() { return nullptr; }
  virtual PaseoTranscriptReplacementSource* paseoTranscriptReplacementSource() { return nullptr; }
};

// A host's feed of state: one full read, then events.
class SyncFeed {
 public:
  virtual ~SyncFeed() = default;

  // The host's full state. May fail.
  virtual support::Task<TolmSnapshot> bootstrap() = 0;
  // A new stream of the events that happen from now on (events of earlier
  // streams are not replayed). It ends when the feed ends, when the host
  // disconnects, or when its consumer is cancelled or drops it.
  virtual support::AsyncStream<SyncEvent> events() = 0;
  // The host's state read again after a loss of continuity, from `after` when
  // the host can resume there; a host without incremental sync answers a fresh
  // full snapshot. May fail.
  virtual support::Task<TolmSnapshot> resync(std::optional<SyncCursor> after) = 0;
  // Where the feed announces positions among its events; fixed for a feed.
  // Unless a bridge says otherwise: after them.
  virtual SyncPositionOrder positionOrder() const;
};

// A host's command input.
class CommandSink {
 public:
  virtual ~CommandSink() = default;

  // Submits a command; the receipt's `commandID` is the command's. May fail.
  virtual support::Task<CommandReceipt> send(DomainCommand command) = 0;

  // Interrupts the agent's running turn. Unless a bridge replaces it, this
  // sends the `interrupt` command of the agent through `send` and answers its
  // receipt (errors of `send` pass through); the expected turn id is not
  // carried. May fail.
  virtual support::Task<CommandReceipt> sendInterrupt(std::string agentID, std::string expectedTurnID);
};

// The three core protocols of one attached host. The same object may serve
// as all three.
struct HostSession {
  std::shared_ptr<HostConnection> connection;
  std::shared_ptr<SyncFeed> feed;
  std::shared_ptr<CommandSink> sink;

  // The session of a connection that serves all three, sharing its ownership;
  // no value when it lacks the feed or the sink.
  static std::optional<HostSession> of(const std::shared_ptr<HostConnection>& connection);
};

// --- history -------------------------------------------------------------------

// A host's source of older history.
class TimelineSource {
 public:
  virtual ~TimelineSource() = default;
  // One page of messages older than the request's anchors, at most `limit`.
  // May fail.
  virtual support::Task<HistoryPage> history(HistoryRequest request) = 0;
};

// Older history of a subagent, read through its parent.
class SubagentTimelineSource {
 public:
  virtual ~SubagentTimelineSource() = default;
  // `request.agentID` names the subagent. May fail.
  virtual support::Task<HistoryPage> subagentHistory(std::string parentID, HistoryRequest request) = 0;
};

// --- attachments and artifacts -----------------------------------------------------

// Uploads an attachment to the host before it is sent.
class AttachmentUploadSource {
 public:
  virtual ~AttachmentUploadSource() = default;
  // The host's reference of the uploaded attachment. May fail.
  virtual support::Task<std::string> upload(std::string hostID, InputAttachment attachment) = 0;
};

// --- pairing -------------------------------------------------------------------------

// One ecosystem's pairing: recognises its pairing texts and completes a
// payload into a descriptor.
class PairingFlow {
 public:
  virtual ~PairingFlow() = default;
  // The payload a scanned or pasted text carries; no value when the text is
  // not of this flow's kind (never an error).
  virtual std::optional<PairingPayload> parse(std::string_view raw) const = 0;
  // A descriptor with a fresh UUID text as id, the given name and payload, and
  // the flow's own encryption rule.
  virtual HostDescriptor complete(PairingPayload payload, std::string name) = 0;
};

// --- session controls --------------------------------------------------------------

// Per-thread approval modes.
class SessionApprovalSource {
 public:
  virtual ~SessionApprovalSource() = default;
  virtual support::Task<std::vector<ApprovalMode>> approvalModes(std::string agentID) = 0;
  virtual support::Task<std::optional<std::string>> currentApprovalModeID(std::string agentID) = 0;
  virtual support::Task<std::optional<std::string>> defaultApprovalModeID(std::string agentID) = 0;
  // May fail.
  virtual support::Task<ApprovalApplyOutcome> applyApprovalMode(std::string agentID, std::string modeID) = 0;
};

// Per-thread thinking levels.
class SessionThinkingSource {
 public:
  virtual ~SessionThinkingSource() = default;
  virtual support::Task<ThinkingCatalog> thinkingCatalog(std::string agentID) = 0;
  // May fail.
  virtual support::Task<ApprovalApplyOutcome> applyThinkingOption(std::string agentID,
                                                                  std::string thinkingOptionID) = 0;
};

// Changes of a conversation's model.
class SessionModelSource {
 public:
  virtual ~SessionModelSource() = default;
  // May fail.
  virtual support::Task<ModelChangeResult> setModel(ConversationKey key, std::string modelID,
                                                    std::string operationID) = 0;
  // May fail.
  virtual support::Task<ModelChangeResult> lookupModelChange(ConversationKey key, std::string operationID) = 0;
  // Whether the host confirms a model change only through its next turn report.
  virtual bool confirmsViaTurnReport() const = 0;
};

// Answers to permission questions.
class PermissionQuestionResponding {
 public:
  using Selections = std::map<std::string, std::vector<std::string>>;  // question id → chosen answers
  virtual ~PermissionQuestionResponding() = default;
  // May fail.
  virtual support::Task<ReceiptState> respondToQuestion(PermissionRequest request, Selections selections) = 0;
};

// The opencode agent that outgoing messages and new threads use.
class OpenCodeAgentArm {
 public:
  virtual ~OpenCodeAgentArm() = default;
  virtual void setOutgoingAgent(std::optional<std::string> agent, std::string sessionID) = 0;
  virtual void setPendingCreateAgent(std::optional<std::string> agent) = 0;
  virtual std::optional<std::string> pendingCreateAgent() const = 0;
};

// --- Paseo session controls --------------------------------------------------------

// Reads and applies the thinking level of a Paseo thread.
class PaseoThinkingSource {
 public:
  virtual ~PaseoThinkingSource() = default;
  // A read gets the thinking snapshot in force, a write what applying the
  // option gave; the source checks `authorized` itself. Never fails.
  virtual support::Task<PaseoThinkingWire::Response> thinkingResponse(PaseoThinkingWire::Request request,
                                                                      AuthorizationCheck authorized) = 0;
};

// Leaves plan mode by answering the pending plan permission request.
class PaseoPlanExitSource {
 public:
  virtual ~PaseoPlanExitSource() = default;
  // Never fails.
  virtual support::Task<PaseoPlanExit::Outcome> exitDodivPlan(std::string agentID, std::string requestID,
                                                              AuthorizationCheck authorized) = 0;
};

// The Dodiv thread behind a Paseo agent.
class PaseoDodivThreadSource {
 public:
  virtual ~PaseoDodivThreadSource() = default;
  // No value when the agent has none. May fail.
  virtual support::Task<std::optional<PaseoDodivThread>> dodivThread(std::string agentID) = 0;
};

// The Dodiv plan-mode switch of a Paseo agent.
class PaseoDodivPlanModeSource {
 public:
  virtual ~PaseoDodivPlanModeSource() = default;
  // No value when the agent has none. May fail.
  virtual support::Task<std::optional<PaseoDodivPlanState>> dodivPlanMode(std::string agentID) = 0;
  // Sets plan mode to `enabled` if the state is still `expected`, `enabled`
  // changes it, and no turn runs (agent idle or in error); else `rejected`.
  // May fail.
  virtual support::Task<ApprovalApplyOutcome> setDodivPlanMode(std::string agentID, bool enabled,
                                                               PaseoDodivPlanState expected,
                                                               AuthorizationCheck authorized) = 0;
};

// A conversation's context up to a boundary, for a fork.
struct PaseoForkContext {
  std::string text;
  std::int64_t itemCount = 0;  // transcript items the text covers
  friend bool operator==(const PaseoForkContext&, const PaseoForkContext&) = default;
};

class PaseoForkContextSource {
 public:
  virtual ~PaseoForkContextSource() = default;
  // May fail; `TranscriptSyncError::invalidCursor` when the boundary is not found.
  virtual support::Task<PaseoForkContext> forkContext(std::string agentID, TranscriptCoordinate boundary) = 0;
};

// The provider's own recent history of a Paseo agent backed by a Dodiv thread.
class PaseoDodivHistorySource {
 public:
  virtual ~PaseoDodivHistorySource() = default;
  // No value when the host has no such tail for the agent. May fail.
  virtual support::Task<std::optional<PaseoDodivHistoryTail>> dodivHistoryTail(std::string agentID) = 0;
};

// Reports the transcript history replacements a Paseo host observes.
class PaseoTranscriptReplacementSource {
 public:
  // The number of agent ids the host has just confirmed; any thread.
  using SubscribedHandler = std::function<void(std::int64_t)>;
  // An agent id, its new transcript epoch and its fresh transcript tail; any thread.
  using ReplacementHandler =
      std::function<support::Task<void>(std::string agentID, std::string epoch, std::vector<ChatMessage> messages)>;

  virtual ~PaseoTranscriptReplacementSource() = default;
  // Observes the agents named by the latest list of `scopes` (each list
  // replaces the previous one). Ends only by failing or by cancellation.
  virtual support::Task<void> observeHistoryReplacements(support::AsyncStream<std::vector<std::string>> scopes,
                                                         SubscribedHandler onSubscribed,
                                                         ReplacementHandler onReplacement) = 0;
};

}  // namespace varn::domain
