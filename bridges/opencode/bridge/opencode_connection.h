#pragma once
// The host connection to one opencode server: `HostConnection`, `SyncFeed`,
// `CommandSink` and `OpenCodeAgentArm` over the server's HTTP API and its
// event stream. Each session is one thread (agent id = session id).
//
//   auto connection = OpenCodeConnection::make(executor, {.baseURL = "http://127.0.0.1:4096",
//                                                          .auth = {"opencode", password}});
//   co_await connection->connect();            // health check and dialect probe
//   TolmSnapshot snapshot = co_await connection->bootstrap();
//   auto events = connection->events();        // live sync events
//
// Dialects: `v1`, and `v2`, which puts "api/" in front of most paths.
// `connect` reads "global/health" (v1) and, when that fails in any way,
// probes "api/session" (v2); `forcedDialect` skips the probe.
//
// Requests carry "Accept: application/json" and, when the password is not
// empty, "Authorization: Basic ..."; a status outside 200 to 299 fails with
// `OpenCodeError::http` (no retry), a body that does not decode with
// `badPayload`. Answers are read up to `maxBodyBytes`. Ids are inserted into
// paths as single percent-encoded segments.
//
// The event pump: one event stream at a time, started when there is a
// subscriber and either a subscriber arrives or `connect` reaches online;
// its events go through the reducer under the lock and the resulting sync
// events to every subscriber. The end of the stream ends each subscriber's
// stream too and turns an online connection offline; the owner decides on
// reconnecting. A subscriber that falls `maxSubscriberBacklog` events
// behind has its stream ended (it resubscribes and resyncs) instead of
// holding the rest.
//
// Thread creation: sessions are made with the title "varn-creation-" and the
// operation id (OpenCodeThreadCreation, opencode_thread_creation.h).
//
// Logging: the few error lines go to the logger under "opencode-bridge"; no
// credential is ever logged, put into an error or a diagnostic.
//
// Thread-safety: every member may be called from any thread and task. One
// mutex guards the state, held for short sections only, never across a
// request, a callback or a subscriber's stream.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bridges/opencode/bridge/opencode_reducer.h"
#include "bridges/opencode/wire/opencode_records.h"
#include "domain/connection_state_cell.h"
#include "domain/host_descriptor.h"
#include "domain/host_protocols.h"
#include "support/clock.h"
#include "support/task_handle.h"
#include "support/uuid.h"

namespace varn::net {
class HTTPSession;
}

namespace varn::opencode {

class OpenCodeSseClient;

VARN_ENUM(OCAuthVerification, ok, rejected, indeterminate)

class OpenCodeConnection final : public domain::HostConnection,
                                 public domain::SyncFeed,
                                 public domain::CommandSink,
                                 public domain::OpenCodeAgentArm,
                                 public std::enable_shared_from_this<OpenCodeConnection> {
 public:
  static constexpr std::size_t maxBodyBytes = 64 * 1024 * 1024;
  static constexpr std::size_t maxSubscriberBacklog = 16384;
  static constexpr int maxListPages = 50;
  static constexpr std::size_t concurrentMessageListings = 4;

  struct Options {
    std::string baseURL;  // "http://127.0.0.1:<port>"
    BasicAuth auth;
    std::optional<std::string> descriptorID;
    std::optional<OCWireDialect> forcedDialect;
    // The session of every request but the event stream; none: one of the
    // connection's own that takes plain HTTP to loopback.
    std::shared_ptr<net::HTTPSession> session;
    // The event stream's session; none: one of its own.
    std::shared_ptr<net::HTTPSession> eventSession;
    std::shared_ptr<support::Clock> clock;
  };

  using Diagnostic = std::function<void(std::string event, std::map<std::string, std::string> fields)>;

  static std::shared_ptr<OpenCodeConnection> make(const support::Executor& executor, Options options);

  // Checks a credential against "global/health" (5 s, the header always
  // sent): 2xx ok, 401/403 rejected, anything else indeterminate. Never fails.
  static support::Task<OCAuthVerification> verifyAuth(support::Executor executor, std::string baseURL,
                                                       std::string username, std::string password,
                                                       std::shared_ptr<net::HTTPSession> session = {});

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
  domain::OpenCodeAgentArm* openCodeAgentArm() override { return this; }

  // --- SyncFeed ---
  support::Task<domain::TolmSnapshot> bootstrap() override;
  support::AsyncStream<domain::SyncEvent> events() override;
  support::Task<domain::TolmSnapshot> resync(std::optional<domain::SyncCursor> after) override;

  // --- CommandSink ---
  support::Task<domain::CommandReceipt> send(domain::DomainCommand command) override;
  support::Task<domain::CommandReceipt> sendInterrupt(std::string agentID, std::string expectedTurnID) override;

  // --- OpenCodeAgentArm ---
  void setOutgoingAgent(std::optional<std::string> agent, std::string sessionID) override;
  void setPendingCreateAgent(std::optional<std::string> agent) override;
  std::optional<std::string> pendingCreateAgent() const override;
  std::optional<std::string> takePendingCreateAgent();

  OCWireDialect dialect() const;
  std::optional<std::string> latestAgent(const std::string& sessionID) const;
  void setSyncDiagnostic(Diagnostic diagnostic);

  // --- the HTTP layer ---
  // `path` with "api/" in front in v2.
  std::string apiPath(std::string path) const;
  // One request of `path` (relative, with its query); the answer's body.
  support::Task<std::string> fetchData(std::string method, std::string path, std::optional<std::string> body = {});
  support::Task<std::string> postJSON(std::string path, std::optional<std::string> body = {});

  // --- listings (snapshot side) ---
  support::Task<std::vector<OCSession>> fetchSessionsAll();
  struct MessageListing {
    std::vector<OCMessageEntry> entries;
    bool capped = false;
  };
  support::Task<MessageListing> fetchMessagesAll(std::string sessionID);
  support::Task<std::vector<OCPermissionRequest>> pendingPermissions(std::string sessionID);

  // --- thread creation's operations ---
  support::Task<std::vector<OCProject>> projects();
  support::Task<std::vector<OCProjectDirectory>> projectDirectories(std::string projectID);
  support::Task<std::vector<std::string>> creationDirectories();
  support::Task<OCSession> createSession(std::string directory, std::string title, std::optional<std::string> agent);
  support::Task<std::vector<OCSession>> listSessions();
  support::Task<void> deleteSession(std::string sessionID);

  // --- commands ---
  support::Task<domain::CommandReceipt> sendMessage(std::string sessionID, std::string text, std::string messageID);
  support::Task<domain::CommandReceipt> respondToPermission(std::string requestID, std::string actionID);

  // Diagnostics of the event stream client.
  const OpenCodeSseClient& sseClient() const { return *sse_; }

  OpenCodeConnection(const support::Executor& executor, Options options);
  ~OpenCodeConnection() override;

 private:
  struct Subscriber {
    support::StreamContinuation<domain::SyncEvent> continuation;
  };

  support::Task<domain::TolmSnapshot> fetchSnapshot();
  support::Task<void> probeV2Alive(std::optional<std::string> v1Outcome);
  support::Task<bool> timelineHasMessage(std::string sessionID, std::string text);
  template <class T>
  support::Task<std::pair<std::vector<T>, bool>> fetchEnvelopePages(std::string path, std::string label);
  support::Task<domain::CommandReceipt> replyPermission(std::string sessionID, std::string requestID,
                                                        std::string reply);
  void adoptCreatedSession(const OCSession& session);

  void setState(domain::ConnectionState state);
  void emit(const domain::SyncEvent& event);
  void emit(const std::vector<domain::SyncEvent>& events);
  void startPumpIfNeededLocked();
  support::Task<void> runPump(support::AsyncStream<OCEvent> stream, std::int64_t generation);
  void handleWireEvent(const OCEvent& event);
  void handlePumpEnded(std::int64_t generation);
  void report(std::string event, std::map<std::string, std::string> fields) const;
  void reportSnapshot(std::string phase, std::string key = {}, std::string value = {}) const;
  void reportConnectFailure(const std::exception& error, bool bothFailed) const;
  void reportConnectOnline(const std::string& via) const;

  const support::Executor executor_;
  const std::string baseURL_;
  const BasicAuth auth_;
  const std::optional<std::string> descriptorID_;
  const std::optional<OCWireDialect> forcedDialect_;
  const std::shared_ptr<support::Clock> clock_;
  const std::shared_ptr<net::HTTPSession> rest_;
  domain::HostDescriptor descriptor_;
  std::shared_ptr<OpenCodeSseClient> sse_;

  mutable std::mutex lock_;
  OCWireDialect dialect_;
  domain::ConnectionStateCell state_;
  OpenCodeReducer reducer_;
  std::map<support::Uuid, Subscriber> subscribers_;
  std::optional<support::TaskHandle<void>> pumpTask_;
  std::optional<std::string> pumpEventPath_;
  bool connectInFlight_ = false;
  std::int64_t pumpGeneration_ = 0;
  std::optional<std::string> lastSeenMessageID_;
  std::map<std::string, domain::ReceiptState> sentByMessageID_;
  std::map<std::string, std::string> pendingPermissionSessions_;
  std::map<std::string, std::string> outgoingAgentBySession_;
  std::optional<std::string> pendingCreateAgent_;
  std::optional<std::int64_t> lastFetchSessionCount_;
  Diagnostic syncDiagnostic_;
};

}  // namespace varn::opencode
