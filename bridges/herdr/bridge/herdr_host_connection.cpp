#include "bridges/herdr/bridge/herdr_host_connection.h"
#include "support/json_library.h"

#include "bridges/herdr/bridge/herdr_client.h"
#include "domain/connection_state.h"
#include "domain/sync_event.h"
#include "domain/tolm_snapshot.h"
#include "support/task_handle.h"
#include "support/text.h"

namespace varn::herdr {

namespace {

using domain::AgentStatus;
using domain::ConnectionState;
using support::Json;
using support::Task;

AgentStatus statusOf(std::string_view text) {
  const std::string lower = support::toLowercase(text);
  return support::enumFromRaw<AgentStatus>(lower).value_or(AgentStatus::unknown);
}

std::optional<std::string> stringMember(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::shared_ptr<HerdrHostConnection> HerdrHostConnection::make(const support::Executor& executor,
                                                               domain::HostDescriptor descriptor,
                                                               ClientFactory makeClient,
                                                               support::Duration reseedInterval,
                                                               std::shared_ptr<support::Clock> clock) {
  return std::make_shared<HerdrHostConnection>(executor, std::move(descriptor), std::move(makeClient), reseedInterval,
                                               std::move(clock));
}

std::shared_ptr<HerdrHostConnection> HerdrHostConnection::forLocalSocket(const support::Executor& executor,
                                                                         std::string socketPath,
                                                                         std::shared_ptr<support::Clock> clock) {
  domain::HostDescriptor descriptor{support::Uuid::random().text(), "herdr",
                                    domain::PairingPayload(domain::pairing::HerdrSocket{socketPath}), false};
  ClientFactory factory = [executor, socketPath, clock]() -> Task<std::shared_ptr<HerdrClient>> {
    auto client = HerdrClient::make(executor, HerdrClient::UnixSocket{socketPath}, clock);
    client->connect();
    co_return client;
  };
  return make(executor, std::move(descriptor), std::move(factory), std::chrono::seconds(5), std::move(clock));
}

HerdrHostConnection::HerdrHostConnection(const support::Executor& executor, domain::HostDescriptor descriptor,
                                         ClientFactory makeClient, support::Duration reseedInterval,
                                         std::shared_ptr<support::Clock> clock)
    : executor_(executor),
      descriptor_(std::move(descriptor)),
      makeClient_(std::move(makeClient)),
      reseedInterval_(reseedInterval),
      clock_(clock ? std::move(clock) : support::systemClock()) {}

HerdrHostConnection::~HerdrHostConnection() {
  if (eventsClient_) eventsClient_->disconnect();
  for (auto& [id, continuation] : subscribers_) continuation.finish();
}

ConnectionState HerdrHostConnection::state() const {
  return state_.get();
}

domain::HostConnection::StateHandler HerdrHostConnection::onStateChange() const {
  return state_.handler();
}

void HerdrHostConnection::setOnStateChange(StateHandler handler) {
  state_.setHandler(std::move(handler));
}

void HerdrHostConnection::setState(ConnectionState state) {
  state_.set(state);
}

std::map<std::string, domain::AgentSummary> HerdrHostConnection::agentsByPane() const {
  std::lock_guard lock(lock_);
  return agentsByPane_;
}

Task<void> HerdrHostConnection::connect() {
  setState(ConnectionState::connecting);
  std::shared_ptr<HerdrClient> events;
  try {
    std::shared_ptr<HerdrClient> lister = co_await makeClient_();
    std::vector<HerdrAgent> agents;
    try {
      agents = co_await lister->listAgents();
    } catch (...) {
      lister->disconnect();
      throw;
    }
    lister->disconnect();
    std::map<std::string, domain::AgentSummary> byPane;
    std::vector<std::string> panes;
    const support::Date now = clock_->now();
    for (const auto& agent : agents) {
      if (agent.paneID == "?") continue;
      if (byPane.size() >= maxAgents && !byPane.contains(agent.paneID)) continue;
      domain::AgentSummary summary;
      summary.id = agent.id;
      summary.hostID = descriptor_.id;
      summary.title = agent.title;
      summary.status = statusOf(agent.status);
      summary.updatedAt = now;
      byPane.insert_or_assign(agent.paneID, std::move(summary));
      if (panes.size() < maxAgents) panes.push_back(agent.paneID);
    }
    {
      std::lock_guard lock(lock_);
      agentsByPane_ = std::move(byPane);
    }
    events = co_await makeClient_();
    std::weak_ptr<HerdrHostConnection> weak = weak_from_this();
    events->setOnDisconnect([weak] {
      if (auto self = weak.lock()) self->handleEventsLost();
    });
    // Named: g++ 12 destroys a temporary built inside an awaited call twice.
    HerdrClient::EventHandler onStatus = [weak](const Json& message) {
      if (auto self = weak.lock()) self->handleStatusEvent(message);
    };
    HerdrClient::EventHandler onLayout = [weak](const Json&) {
      if (auto self = weak.lock()) self->scheduleReseed();
    };
    try {
      if (!panes.empty()) {
        auto subscribing = events->subscribeAgentStatus(panes, std::move(onStatus));
        co_await std::move(subscribing);
      } else {
        auto subscribing = events->subscribeLayout(std::move(onLayout));
        co_await std::move(subscribing);
      }
    } catch (...) {
      events->disconnect();
      throw;
    }
  } catch (const std::exception& error) {
    if (!support::isCancellation(error)) setState(ConnectionState::offline);
    throw;
  }
  {
    std::lock_guard lock(lock_);
    eventsClient_ = events;
  }
  setState(ConnectionState::online);
}

Task<void> HerdrHostConnection::disconnect() {
  std::shared_ptr<HerdrClient> events;
  std::vector<support::StreamContinuation<domain::SyncEvent>> taken;
  {
    std::lock_guard lock(lock_);
    disconnectInitiated_ = true;
    events = std::exchange(eventsClient_, nullptr);
    for (auto& [id, continuation] : subscribers_) taken.push_back(continuation);
    subscribers_.clear();
  }
  if (events) events->disconnect();
  for (auto& continuation : taken) continuation.finish();
  setState(ConnectionState::offline);
  co_return;
}

std::optional<HerdrStatusEvent> HerdrHostConnection::statusEventOf(const Json& message) {
  if (!message.is_object() || message.empty() || message.contains("id")) return std::nullopt;
  if (stringMember(message, "event") != "pane.agent_status_changed") return std::nullopt;
  const auto data = message.find("data");
  if (data == message.end() || !data->is_object()) return std::nullopt;
  HerdrStatusEvent event;
  event.paneID = stringMember(*data, "pane_id");
  event.agent = stringMember(*data, "agent");
  const std::optional<std::string> status = stringMember(*data, "agent_status");
  event.status = status ? statusOf(*status) : AgentStatus::unknown;
  return event;
}

void HerdrHostConnection::handleStatusEvent(const Json& message) {
  const std::optional<HerdrStatusEvent> event = statusEventOf(message);
  if (!event) return;
  const std::optional<std::string>& pane = event->paneID;
  const std::optional<std::string>& agentName = event->agent;
  domain::AgentSummary summary;
  bool found = false;
  {
    std::lock_guard lock(lock_);
    if (agentName) {
      for (const auto& [paneID, known] : agentsByPane_) {
        if (known.id == *agentName) {
          summary = known;
          found = true;
          break;
        }
      }
    } else if (pane) {
      if (const auto it = agentsByPane_.find(*pane); it != agentsByPane_.end()) {
        summary = it->second;
        found = true;
      }
    }
  }
  if (!found) {
    summary.id = agentName.value_or(pane.value_or("?"));
    summary.hostID = descriptor_.id;
    summary.title = agentName.value_or(pane.value_or("(untitled)"));
  }
  summary.status = event->status;
  summary.updatedAt = clock_->now();
  if (pane) {
    std::lock_guard lock(lock_);
    if (agentsByPane_.size() < maxAgents || agentsByPane_.contains(*pane)) agentsByPane_.insert_or_assign(*pane, summary);
  }
  emit(domain::sync_event::AgentChanged{summary});
}

void HerdrHostConnection::handleEventsLost() {
  bool wasOnline;
  {
    std::lock_guard lock(lock_);
    eventsClient_.reset();
    if (disconnectInitiated_) return;
    const ConnectionState now = state_.get();
    wasOnline = now == ConnectionState::online || now == ConnectionState::degraded;
  }
  if (wasOnline) setState(ConnectionState::offline);
}

void HerdrHostConnection::scheduleReseed() {
  {
    std::lock_guard lock(lock_);
    if (disconnectInitiated_ || reseedInFlight_) return;
    const support::Instant now = clock_->monotonicNow();
    if (lastReseedAt_ && now - *lastReseedAt_ < reseedInterval_) return;
    lastReseedAt_ = now;
    reseedInFlight_ = true;
  }
  support::spawnWeak(executor_, weak_from_this(), [](std::weak_ptr<HerdrHostConnection> weak) -> Task<void> {
    std::shared_ptr<HerdrClient> events;
    {
      auto self = weak.lock();
      if (!self) co_return;
      std::lock_guard lock(self->lock_);
      if (!self->disconnectInitiated_) events = std::exchange(self->eventsClient_, nullptr);
    }
    if (events) {
      // This client's close is ours: its loss must not count as herdr's.
      events->setOnDisconnect({});
      events->disconnect();
      auto self = weak.lock();
      if (self) {
        try {
          co_await self->connect();
        } catch (const std::exception& error) {
          if (support::isCancellation(error)) throw;
          // The host is offline now; the owner decides about a new connect.
        }
      }
    }
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->lock_);
      self->reseedInFlight_ = false;
    }
  });
}

Task<domain::TolmSnapshot> HerdrHostConnection::bootstrap() { co_return domain::TolmSnapshot{}; }

Task<domain::TolmSnapshot> HerdrHostConnection::resync(std::optional<domain::SyncCursor> after) {
  (void)after;  // no incremental sync: the same empty snapshot
  co_return domain::TolmSnapshot{};
}

support::AsyncStream<domain::SyncEvent> HerdrHostConnection::events() {
  auto [stream, continuation] =
      support::makeAsyncStream<domain::SyncEvent>(support::StreamBuffering::oldest(maxSubscriberBacklog));
  const support::Uuid id = support::Uuid::random();
  continuation.setOnTermination([weak = weak_from_this(), id](support::StreamTermination) {
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->lock_);
      self->subscribers_.erase(id);
    }
  });
  {
    std::lock_guard lock(lock_);
    subscribers_.emplace(id, continuation);
  }
  return std::move(stream);
}

void HerdrHostConnection::emit(const domain::SyncEvent& event) {
  std::vector<support::StreamContinuation<domain::SyncEvent>> targets;
  {
    std::lock_guard lock(lock_);
    for (const auto& [id, continuation] : subscribers_) targets.push_back(continuation);
  }
  for (auto& continuation : targets) {
    if (std::holds_alternative<support::YieldDropped<domain::SyncEvent>>(continuation.yield(event))) {
      continuation.finish();  // too far behind: its owner resubscribes
    }
  }
}

const std::string& HerdrHostConnection::refusalText(const domain::DomainCommand& command) {
  static const std::string images = "image attachments unsupported: herdr has no image channel (no silent text-only fallback)";
  // The device shows these: English, as the device's other texts default to.
  static const std::string message = "herdr is read-only: messages cannot be sent (type into the pane instead)";
  static const std::string permission = "herdr is read-only: permission requests cannot be answered";
  static const std::string interrupt = "herdr is read-only: turns cannot be interrupted (type into the pane instead)";
  if (const auto* send = std::get_if<domain::SendMessageCommand>(&command)) {
    return send->attachments.empty() ? message : images;
  }
  if (std::holds_alternative<domain::RespondToPermissionCommand>(command)) return permission;
  return interrupt;
}

HerdrHostError::HerdrHostError(std::string description)
    : support::Error(HerdrHostErrorCode::unsupportedCommand, std::move(description)) {}

HerdrHostError HerdrHostError::unsupportedCommand(const std::string& reason) {
  return HerdrHostError("herdr command unsupported: " + reason);
}

namespace {

[[noreturn]] void refuseCommand(const std::string& why) { throw HerdrHostError::unsupportedCommand(why); }

}  // namespace

Task<domain::CommandReceipt> HerdrHostConnection::send(domain::DomainCommand command) {
  refuseCommand(refusalText(command));
  co_return domain::CommandReceipt{};
}

Task<domain::CommandReceipt> HerdrHostConnection::sendInterrupt(std::string agentID, std::string expectedTurnID) {
  (void)expectedTurnID;
  const domain::DomainCommand command = domain::InterruptCommand{std::move(agentID)};
  refuseCommand(refusalText(command));
  co_return domain::CommandReceipt{};
}

}  // namespace varn::herdr
