#pragma once
// herdr as a read-only host: the agents in herdr's panes, their status
// following herdr's events as `agentChanged`, no transcript, no permissions,
// and every command refused with a fixed text.
//
//   auto host = HerdrHostConnection::make(executor, descriptor, factory, 5s);
//   co_await host->connect();     // lists the agents, subscribes to their panes
//
// `connect` lists the agents with one client and keeps a second subscribed:
// to the status of the listed panes, or, when no agent has a pane, to layout
// changes, which start a fresh `connect` at most once per reseed interval.
// The host never reconnects by itself otherwise: when herdr closes the events
// socket an online host goes offline until its owner connects again.
//
// Bounds: the agents kept per pane (`maxAgents`), and each subscriber's
// backlog (`maxSubscriberBacklog` events; a subscriber further behind has its
// stream ended).
//
// Thread-safety: every member may be called from any thread; one mutex guards
// the state, never held across a wait, a callback or a subscriber's stream.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "domain/agent_summary.h"
#include "domain/connection_state_cell.h"
#include "domain/host_descriptor.h"
#include "domain/host_protocols.h"
#include "support/clock.h"
#include "support/enum_names.h"
#include "support/error.h"
#include "support/uuid.h"

namespace varn::herdr {

class HerdrClient;

VARN_ENUM(HerdrHostErrorCode, unsupportedCommand)

// A command this read-only host refuses. Its detail, and its description
// (`what()`, what a device is shown), is "herdr command unsupported: " and
// the reason.
class HerdrHostError : public support::Error {
 public:
  static HerdrHostError unsupportedCommand(const std::string& reason);
  const char* what() const noexcept override { return detail().c_str(); }

 private:
  explicit HerdrHostError(std::string description);
};

// One status event of herdr's: a `pane.agent_status_changed` message (an
// object without an "id") whose "data" object may name the pane, the agent
// and its status. A name that is not a string is absent; a status that is
// absent or not one of ours (compared in lower case) is `unknown`.
struct HerdrStatusEvent {
  std::optional<std::string> paneID;
  std::optional<std::string> agent;
  domain::AgentStatus status = domain::AgentStatus::unknown;
  friend bool operator==(const HerdrStatusEvent&, const HerdrStatusEvent&) = default;
};

class HerdrHostConnection final : public domain::HostConnection,
                                  public domain::SyncFeed,
                                  public domain::CommandSink,
                                  public std::enable_shared_from_this<HerdrHostConnection> {
 public:
  static constexpr std::size_t maxAgents = 4096;
  static constexpr std::size_t maxSubscriberBacklog = 16384;

  // Creates a connected client; throws what its connect throws.
  using ClientFactory = std::function<support::Task<std::shared_ptr<HerdrClient>>()>;

  static std::shared_ptr<HerdrHostConnection> make(const support::Executor& executor, domain::HostDescriptor descriptor,
                                                   ClientFactory makeClient, support::Duration reseedInterval,
                                                   std::shared_ptr<support::Clock> clock = {});
  // What the application builds for the local socket: a descriptor with a
  // fresh UUID, the name "herdr" and the socket payload, a factory over
  // that socket, and a reseed interval of 5 s.
  static std::shared_ptr<HerdrHostConnection> forLocalSocket(const support::Executor& executor, std::string socketPath,
                                                             std::shared_ptr<support::Clock> clock = {});

  // The refusal texts of the four commands; a refused command fails with
  // `unsupportedCommand` and "herdr command unsupported: " and its text.
  static const std::string& refusalText(const domain::DomainCommand& command);

  const domain::HostDescriptor& descriptor() const override { return descriptor_; }
  domain::HostCapabilities capabilities() const override { return {}; }
  domain::ConnectionState state() const override;
  StateHandler onStateChange() const override;
  void setOnStateChange(StateHandler handler) override;
  support::Task<void> connect() override;
  support::Task<void> disconnect() override;
  domain::SyncFeed* syncFeed() override { return this; }
  domain::CommandSink* commandSink() override { return this; }

  support::Task<domain::TolmSnapshot> bootstrap() override;
  support::AsyncStream<domain::SyncEvent> events() override;
  support::Task<domain::TolmSnapshot> resync(std::optional<domain::SyncCursor> after) override;

  support::Task<domain::CommandReceipt> send(domain::DomainCommand command) override;
  support::Task<domain::CommandReceipt> sendInterrupt(std::string agentID, std::string expectedTurnID) override;

  // The status event `message` holds; none for any other message.
  static std::optional<HerdrStatusEvent> statusEventOf(const support::Json& message);

  // The agents known per pane (for tests and diagnostics).
  std::map<std::string, domain::AgentSummary> agentsByPane() const;

  HerdrHostConnection(const support::Executor& executor, domain::HostDescriptor descriptor, ClientFactory makeClient,
                      support::Duration reseedInterval, std::shared_ptr<support::Clock> clock);
  ~HerdrHostConnection() override;

 private:
  void setState(domain::ConnectionState state);
  void emit(const domain::SyncEvent& event);
  void handleStatusEvent(const support::Json& message);
  void handleEventsLost();
  void scheduleReseed();

  const support::Executor executor_;
  const domain::HostDescriptor descriptor_;
  const ClientFactory makeClient_;
  const support::Duration reseedInterval_;
  const std::shared_ptr<support::Clock> clock_;

  mutable std::mutex lock_;
  domain::ConnectionStateCell state_;
  std::map<support::Uuid, support::StreamContinuation<domain::SyncEvent>> subscribers_;
  std::map<std::string, domain::AgentSummary> agentsByPane_;
  std::shared_ptr<HerdrClient> eventsClient_;
  bool disconnectInitiated_ = false;
  std::optional<support::Instant> lastReseedAt_;
  bool reseedInFlight_ = false;
};

}  // namespace varn::herdr
