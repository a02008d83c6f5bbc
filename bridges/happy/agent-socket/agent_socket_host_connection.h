#pragma once
// The host of the ecosystem `happy`: the local Happy agent daemon offered as
// one host connection, sync feed and command sink (domain/host_protocols.h),
// with the id "happy-agent-socket" and the name "Happy".
//
//   AgentSocketHostConnection::AssemblyOutcome outcome = AgentSocketHostConnection::makeIfPresent(
//       executor, AgentSocketBridge::defaultSocketPath(), AgentCredential::defaultTokenFilePath());
//   if (outcome.connection) store->attach(*HostSession::of(outcome.connection));
//
// It owns one `AgentSocketBridge` and one `AgentSocketThreadCreation`, keeps
// the daemon's projection (`AgentProjector::State`), turns the bootstrap
// snapshot and the journal into a `TolmSnapshot` and `SyncEvent`s measured
// against what it sent before, fans the events out to every subscriber of
// `events()`, and tracks its `ConnectionState` along the legal transitions
// of domain/connection_state.h: a change the table does not allow goes
// through the shortest legal path that does not pass through online (idle to
// online reports connecting first), so an observer never sees an illegal step
// nor a daemon that is down reported online; degraded asked for while not
// online (the stream waits to try again) is reported as connecting. Each time it comes online again
// it reports every thread's control state anew (a store forgets them while its
// host is not online). A bootstrap or resync snapshot merged into an existing
// projection leaves its cursor where it was, so the journal resumes from
// there and the transcript entries the snapshot does not carry still arrive.
// Commands (agent_socket_command_sink.cpp) fail with `AgentSocketFaceError`.
//
// Lifetime: held by `std::shared_ptr`. A running event pump keeps the
// connection alive until its stream ends or `disconnect` stops it.
//
// Thread-safety: every member may be called from any thread. The connection
// state and its handler have one owner, a `ConnectionStateCell` that walks a
// legal path in one section of its own lock; the rest of the mutable state is
// guarded by one mutex held in short synchronous sections, never across an
// await. Callbacks and stream yields happen outside both.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bridges/happy/agent-socket/agent_projector.h"
#include "bridges/happy/agent-socket/agent_socket_bridge.h"
#include "bridges/happy/agent-socket/agent_socket_thread_creation.h"
#include "domain/connection_state_cell.h"
#include "domain/host_descriptor.h"
#include "domain/host_protocols.h"
#include "domain/sync_event.h"
#include "domain/tolm_snapshot.h"
#include "support/task_handle.h"
#include "support/uuid.h"

namespace varn::happy {

VARN_ENUM(AgentSocketFaceErrorCode, unsupportedCommand, unreachable, http, malformedResponse, modeUnavailable,
          unknownQuestion, attachmentsUnsupported)

// The error every command failure becomes. `description()` is its text:
// "agent-socket http 404: <body>", "agent-socket unreachable: <text>", ...
class AgentSocketFaceError : public support::Error {
 public:
  static AgentSocketFaceError unsupportedCommand(std::string what);
  static AgentSocketFaceError unreachable(std::string text);
  static AgentSocketFaceError http(int status, std::string body);
  static AgentSocketFaceError malformedResponse(std::string text);
  static AgentSocketFaceError modeUnavailable(std::string text);
  static AgentSocketFaceError unknownQuestion(std::string requestID);
  static AgentSocketFaceError attachmentsUnsupported();

  AgentSocketFaceErrorCode kind() const noexcept { return kind_; }
  int status() const noexcept { return status_; }
  // The payload text (the body of `http`).
  const std::string& text() const noexcept { return text_; }
  const std::string& description() const noexcept { return detail(); }

  friend bool operator==(const AgentSocketFaceError& a, const AgentSocketFaceError& b) noexcept {
    return a.kind_ == b.kind_ && a.status_ == b.status_ && a.text_ == b.text_;
  }

 private:
  AgentSocketFaceError(AgentSocketFaceErrorCode kind, int status, std::string text, std::string description);
  AgentSocketFaceErrorCode kind_;
  int status_;
  std::string text_;
};

class AgentSocketHostConnection final : public domain::HostConnection,
                                        public domain::SyncFeed,
                                        public domain::CommandSink,
                                        public std::enable_shared_from_this<AgentSocketHostConnection> {
 public:
  enum class FatalReason { streamAuthRejected, bootstrapAuthRejected };
  VARN_ENUM_NAMES_IN_CLASS(FatalReason, streamAuthRejected, bootstrapAuthRejected)
  using FatalHandler = std::function<void(FatalReason)>;
  using ProjectIDsHandler = std::function<void(std::set<std::string>)>;

  // Either the connection or, if the daemon's socket or token file is
  // absent, a note on why it was skipped (never both).
  struct AssemblyOutcome {
    std::shared_ptr<AgentSocketHostConnection> connection;
    std::optional<std::string> skipped;
  };

  static constexpr std::string_view kHostIdentifier = "happy-agent-socket";
  // The messages whose last sent form is remembered (SentMessages).
  static constexpr std::size_t kMaxSentMessages = 50'000;
  static constexpr std::string_view kHostName = "Happy";

  static std::shared_ptr<AgentSocketHostConnection> make(std::shared_ptr<AgentSocketBridge> bridge,
                                                         FatalHandler onFatal = {});
  // The assembly of the application: skipped when `fileExists` (default: the
  // file system) finds no socket, or the token file does not load; otherwise
  // a connection over a bridge that reads the token file on every request,
  // reconnects with the standard policy and reports a fatal stream as
  // `streamAuthRejected`. Never throws.
  static AssemblyOutcome makeIfPresent(support::Executor executor, std::string socketPath, std::string tokenFilePath,
                                       std::function<bool(const std::string&)> fileExists = {},
                                       FatalHandler onFatal = {}, std::shared_ptr<support::Clock> clock = {});
  static std::string skipNote(std::string_view socketPath, std::string_view tokenPath);

  AgentSocketHostConnection(std::shared_ptr<AgentSocketBridge> bridge, FatalHandler onFatal);
  ~AgentSocketHostConnection() override;

  // --- HostConnection ---
  const domain::HostDescriptor& descriptor() const override { return descriptor_; }
  domain::HostCapabilities capabilities() const override;
  domain::ConnectionState state() const override;
  StateHandler onStateChange() const override;
  void setOnStateChange(StateHandler handler) override;
  support::Task<void> connect() override;
  support::Task<void> disconnect() override;
  domain::SyncFeed* syncFeed() override { return this; }
  domain::CommandSink* commandSink() override { return this; }

  // --- SyncFeed ---
  support::Task<domain::TolmSnapshot> bootstrap() override;
  support::AsyncStream<domain::SyncEvent> events() override;
  support::Task<domain::TolmSnapshot> resync(std::optional<domain::SyncCursor> after) override;

  // --- CommandSink ---
  support::Task<domain::CommandReceipt> send(domain::DomainCommand command) override;
  support::Task<domain::CommandReceipt> sendInterrupt(std::string agentID, std::string expectedTurnID) override;

  AgentSocketThreadCreation& threadCreation() { return *threadCreation_; }
  const std::shared_ptr<AgentSocketBridge>& bridge() const { return bridge_; }
  ProjectIDsHandler onObservedProjectIDs() const;
  void setOnObservedProjectIDs(ProjectIDsHandler handler);

  // What a translation of daemon changes sends.
  struct Translation {
    std::optional<domain::ConnectionState> state;
    std::vector<domain::SyncEvent> events;
  };
  // The events between two versions of one message: text replacements and
  // tool state changes at common indices, then appended parts.
  static std::vector<domain::SyncEvent> partEvents(const domain::ChatMessage& previous,
                                                   const domain::ChatMessage& updated);
  // Any error as the command error (a cancellation excepted, which callers rethrow).
  static AgentSocketFaceError faceError(const std::exception_ptr& error);

  // The last sent form of the most recent `limit` messages, which the next
  // upsert of each is diffed against; past the limit the oldest is forgotten,
  // and its next upsert is sent whole. Not thread-safe (the connection's
  // mutex guards it).
  class SentMessages {
   public:
    explicit SentMessages(std::size_t limit = kMaxSentMessages) : limit_(limit) {}
    // Appends the events that bring a store holding what was sent before to
    // `message`, and remembers it.
    void upsert(const domain::ChatMessage& message, std::vector<domain::SyncEvent>& out);
    void clear();
    std::size_t size() const { return messages_.size(); }

   private:
    std::size_t limit_;
    std::map<std::string, domain::ChatMessage> messages_;
    std::deque<std::string> order_;  // the ids of messages_, oldest first
  };

 private:
  support::Task<domain::CommandReceipt> sendCommand(domain::DomainCommand command);
  support::Task<AgentMode> resolveSendMode(std::string agentID);
  support::Task<domain::CommandReceipt> respondToPermission(std::string requestID, std::string actionID,
                                                            std::string commandID);
  domain::CommandReceipt accepted(std::string commandID) const;
  // Rethrows `error` as the command error (a cancellation as a fresh one),
  // after the authorization check.
  [[noreturn]] void raiseCommandFailure(const std::exception_ptr& error);

  void seedOrMergeLocked(const AgentSnapshot& snapshot);
  // Applies a snapshot to the projection and keeps its cursor where it was.
  std::vector<domain::TolmChange> mergeSnapshotLocked(const AgentSnapshot& snapshot);
  // Reports every thread's control state again, after the host came online.
  void reannounceControls();
  void startPumpLocked();
  support::Task<void> runPump(std::shared_ptr<support::AsyncStream<AgentEvent>> stream, std::int64_t generation);
  void finishPump(std::int64_t generation);
  Translation translateEventLocked(const AgentEvent& event);
  Translation translateLocked(const std::vector<domain::TolmChange>& changes);
  domain::TolmSnapshot tolmSnapshotLocked() const;
  void emit(const std::vector<domain::SyncEvent>& events);
  void applyStateChange(domain::ConnectionState target);
  // Moves the state to `target` along legal steps, tells them and, back
  // online, reports the threads' controls again.
  void moveState(domain::ConnectionState target);
  void noteProjectEvent(const AgentEvent& event);
  void noteFatalIfAuthRejected(const std::exception_ptr& error);

  const domain::HostDescriptor descriptor_;
  const std::shared_ptr<AgentSocketBridge> bridge_;
  const std::unique_ptr<AgentSocketThreadCreation> threadCreation_;
  const FatalHandler onFatal_;

  // The state and its handler, behind the cell's own lock, never taken
  // while mutex_ is held.
  domain::ConnectionStateCell state_;

  mutable std::mutex mutex_;  // guards every field below
  std::map<support::Uuid, support::StreamContinuation<domain::SyncEvent>> continuations_;
  std::optional<AgentProjector::State> projector_;
  std::map<std::string, domain::AgentSummary> sentAgents_;
  SentMessages sentMessages_;
  std::optional<std::string> lastEmittedCursor_;
  std::optional<support::TaskHandle<void>> pumpTask_;
  std::int64_t pumpGeneration_ = 0;
  bool fatalSignaled_ = false;
  bool reachedOnline_ = false;  // the state became online and controls are due again
  ProjectIDsHandler onObservedProjectIDs_;
  std::set<std::string> seenProjectIDs_;
};

}  // namespace varn::happy
