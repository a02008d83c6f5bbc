#pragma once
// The mutable state of a `HappyBridge` and the steps its source files share.
// Private to the bridge library.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bridges/happy/bridge/happy_bridge.h"
#include "bridges/happy/bridge/happy_sync_state.h"
#include "bridges/happy/bridge/happy_transcript_translator.h"
#include "domain/agent_summary.h"
#include "domain/attention_fact.h"
#include "domain/attention_issue.h"
#include "domain/connection_state.h"
#include "domain/connection_state_cell.h"
#include "domain/permission_request.h"
#include "domain/tolm_snapshot.h"
#include "support/json_library.h"

namespace varn::happy {

struct HappyBridge::SocketFrame {
  std::string name;
  support::Bytes payload;  // the event's payload as JSON
  std::optional<HappyWireReference> wire;
};

// One socket event as the bridge reads it, before any state is touched.
// An "update" event carries the kind in "body.t" and an optional sequence
// number, whose identity is the payload's sorted JSON (none when it cannot be
// written); the fields of its kind stay optional, because the sequence is
// taken even when they are missing. An "ephemeral" event is read only as
// session activity.
namespace socket_event {
struct Update {
  std::string type;
  std::optional<std::int64_t> seq;
  std::optional<support::Bytes> identity;
  // "sid" for new-message, "id" for update-session, "sid" or else "id" for
  // delete-session.
  std::optional<std::string> sessionID;
  std::optional<support::Json> message;  // new-message
  std::optional<std::string> sealedMetadata;    // update-session: "metadata.value"
  std::optional<std::string> sealedAgentState;  // update-session: "agentState.value"
  std::optional<std::int64_t> agentStateVersion;
  friend bool operator==(const Update&, const Update&);
};
struct Activity {
  std::string sessionID;
  bool active = false;
  std::optional<bool> thinking;
  friend bool operator==(const Activity&, const Activity&);
};
}  // namespace socket_event
using HappySocketEvent = std::variant<socket_event::Update, socket_event::Activity>;

// The event named `name` with `payload`; none for an event the bridge does
// not read (another name, an update without "body.t", an ephemeral event that
// is not a session's activity). Never throws for any JSON payload.
std::optional<HappySocketEvent> decodeSocketEvent(std::string_view name, const support::Json& payload);

struct HappyBridge::State {
  struct Session {
    SessionEncryption encryption;
    std::shared_ptr<HappySyncState> syncState;
  };
  struct BufferedEvent {
    std::string name;
    support::Json payload;
    std::optional<HappyWireReference> wire;
  };
  enum class Readiness { pending, ready, failed };

  std::mutex mutex;  // guards every field below

  // The frame queue between the socket's callback and the consumer task.
  std::optional<support::AsyncStream<SocketFrame>> socketFrames;  // until the consumer takes it
  std::optional<support::StreamContinuation<SocketFrame>> socketFrameContinuation;
  std::uint64_t droppedFrames = 0;    // every frame the queue dropped
  std::uint64_t unnoticedDrops = 0;  // dropped since the consumer last asked for a resync
  support::TaskHandle<void> socketConsumer;
  std::uint64_t consumerGeneration = 0;

  bool replayConnected = false;
  Readiness readiness = Readiness::pending;
  std::exception_ptr readinessError;
  std::map<support::Uuid, support::StreamContinuation<std::exception_ptr>> replayReadyWaiters;

  // Hooks.
  CaptureStageHook onCaptureStage;
  TransportFrameHook onTransportFrame;
  std::optional<std::string> captureLineageSessionID;
  WireHook onZeroDecodedSocketFrame;
  PlainHook onExpectedDecode;
  DirectoriesHook onProjectDirectoriesChanged;

  std::shared_ptr<HappySocket> socket;
  domain::ConnectionStateCell currentState;
  std::map<support::Uuid, support::StreamContinuation<domain::SyncEvent>> eventContinuations;
  std::map<std::string, SessionEncryption> encryptionCache;
  std::map<std::string, Session> sessions;
  std::map<std::string, domain::AgentSummary> agentSummaries;
  std::map<std::string, std::pair<std::vector<domain::AttentionFact>, std::vector<domain::AttentionIssue>>>
      permissionAttention;
  std::map<std::string, domain::AttentionIssue> permissionReadIssues;
  std::map<std::string, std::pair<std::int64_t, support::Bytes>> permissionStateVersions;
  std::map<std::string, domain::PermissionRequest> permissionRequests;
  std::map<std::string, std::string> directoryBySession;
  HappySequence updateSequence;
  std::string updateEpoch;
  std::optional<support::TaskHandle<domain::TolmSnapshot>> bootstrapTask;
  bool rebuilding = false;
  bool replayNeedsResync = false;
  std::int64_t socketEpochSequence = 0;
  support::TaskHandle<void> reconnectTask;
  std::vector<BufferedEvent> bufferedEvents;
  std::map<std::string, HappyDecodedTrace> bufferedCapture;
  std::set<std::string> historyRetry;  // sessions whose history the last rebuild could not read
};

// The steps the bridge's source files share; each takes the bridge.
struct HappyBridgeAccess {
  using Lock = std::unique_lock<std::mutex>;

  // The machine RPC, thread creation and the client's capture hook, each
  // holding the bridge weakly.
  static void wire(const std::shared_ptr<HappyBridge>& bridge, HappyBridge::DirectoryResolver directoryResolver);

  // Publishing.
  static void emit(HappyBridge& bridge, const domain::SyncEvent& event,
                   const std::optional<HappyDecodedTrace>& trace = std::nullopt);
  static std::optional<HappyDecodedTrace> decodedTrace(HappyBridge& bridge, const HappyEnvelope& envelope,
                                                       const std::string& agentID, HappyTraceSource source,
                                                       const std::optional<HappyWireReference>& wire,
                                                       std::vector<domain::ChatMessage> messages,
                                                       std::vector<domain::ChatTurn> turns);
  static void captureStage(HappyBridge& bridge, HappyCaptureStage stage, const std::optional<HappyDecodedTrace>& trace,
                           const std::optional<domain::SyncEvent>& event);
  static void setState(HappyBridge& bridge, domain::ConnectionState state);
  static void notifyDirectories(HappyBridge& bridge);
  // The per-event traces of one envelope's events (the per-event messages
  // are those the ledger reported, or those of the event itself).
  static std::vector<std::optional<HappyDecodedTrace>> perEventTraces(
      const HappyDecodedTrace& base, const std::vector<domain::SyncEvent>& events,
      const std::vector<std::vector<domain::ChatMessage>>& touched);

  // Sessions, messages and permissions.
  static support::Task<std::shared_ptr<HappySyncState>> syncState(std::shared_ptr<HappyBridge> bridge,
                                                                  HappySession session,
                                                                  std::optional<SessionEncryption> fallback);
  static support::Task<void> ingest(std::shared_ptr<HappyBridge> bridge, support::Json message,
                                    std::string sessionID, std::optional<HappyWireReference> wire, bool publish);
  static void updatePermissions(HappyBridge& bridge, const std::string& sealedAgentState,
                                const std::string& sessionID, const SessionEncryption& encryption, bool publish,
                                std::optional<std::int64_t> version);
  static domain::AgentSummary mapAgent(HappyBridge& bridge, const HappySession& session,
                                       const SessionEncryption& encryption);

  // The socket.
  static std::shared_ptr<HappySocket> makeUpdatesSocket(HappyBridge& bridge);
  static void startSocketConsumerIfNeeded(HappyBridge& bridge, Lock& lock);
  static void startCaptureReconnectLocked(HappyBridge& bridge, const std::shared_ptr<HappySocket>& failed);
  static support::Task<void> handleSocketEvent(std::shared_ptr<HappyBridge> bridge, std::string name,
                                               support::Json payload, std::optional<HappyWireReference> wire,
                                               bool publish);
  static void publishRule(HappyBridge& bridge, const domain::SyncEvent& event, bool publish);
  static std::vector<support::StreamContinuation<std::exception_ptr>> finishReplayReadyLocked(
      HappyBridge& bridge, std::exception_ptr error);
  static void resumeWaiters(std::vector<support::StreamContinuation<std::exception_ptr>> waiters,
                            std::exception_ptr error);

  // Rebuilds.
  static support::Task<domain::TolmSnapshot> rebuildSnapshot(std::shared_ptr<HappyBridge> bridge);
  static support::Task<domain::TolmSnapshot> rebuildReplaySnapshot(std::shared_ptr<HappyBridge> bridge);
  static std::shared_ptr<HappySyncState> replayState(HappyBridge& bridge, const std::string& sessionID);

  // Commands.
  struct FoundSession {
    HappySession session;
    SessionEncryption encryption;
  };
  static support::Task<FoundSession> findSession(std::shared_ptr<HappyBridge> bridge, std::string sessionID);
  static support::Task<void> rpc(std::shared_ptr<HappyBridge> bridge, std::string sessionID, std::string method,
                                 support::Json parameters);
  static std::vector<support::Json> imageFileRecords(HappyBridge& bridge,
                                                     const std::vector<domain::AttachmentRef>& references);

  static domain::CommandReceipt receipt(HappyBridge& bridge, std::string commandID, domain::ReceiptState state);
  static void requireLive(const HappyBridge& bridge);
  static HappyBridge::State& state(HappyBridge& bridge) { return *bridge.state_; }
  static const HappyBridge::Options& options(const HappyBridge& bridge) { return bridge.options_; }
};

// Milliseconds since 1970 as a date (1970 itself for a missing time).
support::Date dateFromMilliseconds(double milliseconds);

}  // namespace varn::happy
