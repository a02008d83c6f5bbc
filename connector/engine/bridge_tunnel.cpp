/*
 * Connects one host connection to one conversation store, hands out the store's changes as
 * streams, and sends commands and answers back through the session's sink. Creation attaches the
 * store, then starts a background refresh that holds the store but not the tunnel. Each change
 * stream has its own forwarding task and a record that lets a stop or the destructor end it. The
 * stop flag and these records share one mutex, so a stream being opened during a stop is either
 * found by the stop or sees the flag itself. Stopping ends the consumers first, then detaches the
 * store, then disconnects.
 */
#include "connector/engine/bridge_tunnel.h"

#include <boost/asio/strand.hpp>

#include <algorithm>

#include "domain/tolm_snapshot.h"
#include "store/tolm_store.h"
#include "observability/log_store.h"
#include "support/error.h"

namespace varn::connector {

namespace {

// Writes to the current log store directly, not through the tunnel's sync logger, so the warning
// appears even when the creator supplied no logger.
void warnChangeBacklog(std::size_t buffered) {
  auto store = observability::LogStore::current();
  observability::LogRecord record;
  record.ts = store->now();
  record.level = observability::LogLevel::warning;
  record.category = "relay.data";
  record.message = "bridge change stream backlog past its high-water mark";
  record.event = "bridgeChangeBacklog";
  record.fields = {{"buffered", observability::public_(std::to_string(buffered))}};
  store->write(record);
}

// Forwards one store subscription into a handed-out stream, after the
// catch-up of thread controls.
support::Task<void> forwardChanges(std::shared_ptr<store::TolmStore> store,
                                   support::StreamContinuation<domain::TolmChange> outbound,
                                   BridgeTunnel::SyncLogger logger) {
  try {
    // Subscribing first and reading the controls after it loses no control
    // change: one made in between reaches the catch-up and the subscription.
    support::AsyncStream<domain::TolmChange> subscription = co_await store->changes();
    const auto controls = co_await store->controls();
    std::vector<std::pair<std::string, domain::ThreadControlState>> sorted(controls.begin(), controls.end());
    // Sorting by agent ID gives the catch-up the same order for the same controls, whatever order
    // the store returns them in.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [agentID, state] : sorted) outbound.yield(domain::change::ControlChanged{agentID, state});
    if (logger) logger("bridgeControlCatchup", {{"agents", std::to_string(sorted.size())}});
    bool warned = false;
    for (;;) {
      std::optional<domain::TolmChange> change = co_await subscription.next();
      if (!change) break;
      outbound.yield(std::move(*change));
      // Measured after the yield and strictly above the mark: 10000 unread changes pass silently,
      // 10001 give the warning. The flag limits it to one per stream, even if the backlog drains
      // and grows again.
      if (!warned && outbound.buffered() > BridgeTunnel::changeStreamHighWater) {
        warned = true;
        warnChangeBacklog(outbound.buffered());
      }
    }
  } catch (const std::exception& e) {
    // Cancellation is the normal way for a forwarding task to end, so it falls through to the
    // finish below. Any other error also finishes the stream, so that the reader does not wait
    // forever, and is then rethrown to fail the task.
    if (!support::isCancellation(e)) {
      outbound.finish();
      throw;
    }
  }
  outbound.finish();
}

}  // namespace

BridgeTunnel::BridgeTunnel(Token, support::Executor executor, std::shared_ptr<support::Clock> clock,
                           std::shared_ptr<store::TolmStore> store, std::shared_ptr<domain::HostConnection> connection,
                           domain::HostSession session, SyncLogger syncLogger)
    : executor_(std::move(executor)),
      clock_(std::move(clock)),
      store_(std::move(store)),
      connection_(std::move(connection)),
      session_(std::move(session)),
      syncLogger_(std::move(syncLogger)) {}

support::Task<std::shared_ptr<BridgeTunnel>> BridgeTunnel::make(support::Executor executor,
                                                                std::shared_ptr<support::Clock> clock,
                                                                std::shared_ptr<domain::HostConnection> connection,
                                                                SyncLogger syncLogger) {
  // The session is the same connection seen as feed and command sink; a connection lacking either
  // role gives none and is refused before a store is created.
  std::optional<domain::HostSession> session = domain::HostSession::of(connection);
  if (!session) throw std::invalid_argument("BridgeTunnel: the connection must also be its feed and command sink");
  auto store = varn::store::TolmStore::make(executor, clock, pruneGracePeriod);
  auto tunnel = std::make_shared<BridgeTunnel>(Token{}, executor, clock, store, connection, *session, syncLogger);
  // The store must be attached before the refresh starts, and the refresh handle is stored before
  // the caller gets the tunnel, so no other task can see it half set up.
  co_await store->attach(*session);
  if (syncLogger) syncLogger("bridgeAttach", {{"state", std::string(support::rawValue(connection->state()))}});
  std::shared_ptr<domain::SyncFeed> feed = session->feed;
  // The task captures the store and the feed but not the tunnel. Otherwise a slow refresh would
  // keep the tunnel alive and its destructor could not run to cancel it.
  tunnel->refreshTask_ = support::spawn(boost::asio::make_strand(executor), [store, feed, syncLogger]() -> support::Task<void> {
    co_await store->refresh(feed, false);
    co_await logRefreshPhase(store, syncLogger, "bridgeRefresh", std::nullopt);
    co_await store->markDirectoryReadIfConnected();
  });
  co_return tunnel;
}

// Does the synchronous part of stop(): a destructor cannot await, so the store is not detached and
// the connection not disconnected here. After a stop() the moved-out members are already empty and
// only the refresh is cancelled again.
BridgeTunnel::~BridgeTunnel() {
  std::vector<Pump> pumps;
  std::optional<support::StreamContinuation<std::vector<std::string>>> subscription;
  std::optional<support::TaskHandle<void>> history;
  {
    std::lock_guard lock(mutex_);
    subscription = std::exchange(historySubscription_, std::nullopt);
    history = std::exchange(historyTask_, std::nullopt);
    pumps = std::exchange(pumps_, {});
  }
  if (subscription) subscription->finish();
  if (history) history->cancel();
  for (auto& pump : pumps) {
    pump.outbound.finish();
    pump.task.cancel();
  }
  refreshTask_.cancel();
}

std::shared_ptr<store::TolmStore> BridgeTunnel::timelineStore() const {
  std::lock_guard lock(mutex_);
  return stopped_ ? nullptr : store_;
}

void BridgeTunnel::setOutgoingAgent(std::optional<std::string> agent, std::string sessionID) {
  // A connection without this arm ignores the setting.
  if (auto* arm = connection_->openCodeAgentArm()) arm->setOutgoingAgent(std::move(agent), std::move(sessionID));
}

// The store's own task, handed over (no coroutine around it): the store and
// the sink are the tunnel's, alive as long as it is.
support::Task<domain::CommandReceipt> BridgeTunnel::handle(domain::DomainCommand command) {
  return store_->submit(std::move(command), session_.sink);
}

// Gives a momentary answer: the state may change right after it, so callers ask as late as they
// can. The connection is queried after the mutex is released, which keeps foreign code out of the
// locked section.
bool BridgeTunnel::runningAndOnline() const {
  bool stopped = false;
  {
    std::lock_guard lock(mutex_);
    stopped = stopped_;
  }
  return !stopped && connection_->state() == domain::ConnectionState::online;
}

support::Task<domain::CommandReceipt> BridgeTunnel::handleInterrupt(std::string agentID, std::string expectedTurnID) {
  if (!runningAndOnline()) support::raise(store::TolmError::controlUnavailable, "the host is not online");
  // A caller cancelled by now sends nothing to the host.
  co_await support::checkCancellation();
  co_return co_await store_->submitInterrupt(std::move(agentID), std::move(expectedTurnID), session_.sink);
}

support::Task<domain::CommandReceipt> BridgeTunnel::respondToApproval(domain::PermissionRequest request,
                                                                      domain::AttentionSourceReference source,
                                                                      domain::PermissionAction action) {
  if (!runningAndOnline()) support::raise(store::TolmError::controlUnavailable, "the host is not online");
  co_await support::checkCancellation();
  std::shared_ptr<domain::CommandSink> sink = session_.sink;
  // The closure owns the sink through its own shared pointer, so the store can keep and call it
  // without reaching back into the tunnel.
  store::TolmStore::CommandSend send = [sink](domain::DomainCommand command) { return sink->send(std::move(command)); };
  // The key is copied out first because source is moved in the call below, where the order in
  // which arguments are evaluated is not fixed.
  domain::ConversationKey key = source.id.key;
  co_return co_await store_->submitPermission(std::move(request), std::move(key), std::move(source), std::move(action),
                                              std::nullopt, std::move(send));
}

support::Task<domain::ReceiptState> BridgeTunnel::respondToQuestion(
    domain::PermissionRequest request, domain::AttentionSourceReference source,
    domain::PermissionQuestionResponding::Selections selections) {
  domain::ConversationKey key = source.id.key;
  // Asks the store whether this request is still the open one before anything reaches the host, so
  // an answer to a superseded question ends as stale.
  const bool current = co_await store_->permissionIsCurrent(request, key, source);
  if (!current) co_return domain::ReceiptState::stale;
  // Checked after the store's answer, not before, because the connection may have dropped during
  // that wait.
  if (!runningAndOnline()) co_return domain::ReceiptState::stale;
  domain::PermissionQuestionResponding* responder = connection_->permissionQuestionResponder();
  if (!responder) co_return domain::ReceiptState::stale;
  co_await support::checkCancellation();
  co_return co_await responder->respondToQuestion(std::move(request), std::move(selections));
}

// Builds a stream, starts a task that fills it from the store, and records the pair so that stop()
// can end it. The caller gets a usable stream in every case; on a stopped tunnel it is simply one
// that ends.
support::AsyncStream<domain::TolmChange> BridgeTunnel::changes() {
  // An unbounded buffer means a slow reader loses no change. The price is memory, which is why
  // forwardChanges watches the backlog.
  auto made = support::makeAsyncStream<domain::TolmChange>(support::StreamBuffering::unbounded());
  auto& stream = made.first;
  auto& outbound = made.second;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = ++nextPumpID_;
  }
  auto task = support::spawn(boost::asio::make_strand(executor_), [store = store_, outbound = outbound, logger = syncLogger_] {
    return forwardChanges(store, outbound, logger);
  });
  // A consumer that stops reading ends its forwarding task and its record.
  outbound.setOnTermination([weak = weak_from_this(), id, task](support::StreamTermination) {
    task.cancel();
    if (auto self = weak.lock()) self->removePump(id);
  });
  bool stopped = false;
  {
    std::lock_guard lock(mutex_);
    stopped = stopped_;
    // Reading the flag and adding the record in one section leaves no gap: a later stop() finds
    // the record, and an earlier one is seen here and handled below.
    if (!stopped) pumps_.push_back(Pump{id, task, outbound});
  }
  if (stopped) {
    task.cancel();
    outbound.finish();
  }
  // The name refers to a member of the local pair, so a plain return would try to copy the stream;
  // the move is required.
  return std::move(stream);
}

void BridgeTunnel::removePump(std::uint64_t id) {
  std::optional<Pump> removed;  // destroyed after the lock
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(pumps_.begin(), pumps_.end(), [id](const Pump& pump) { return pump.id == id; });
    // stop() takes the whole list before it finishes the streams, so their handlers arrive here
    // and find nothing to remove.
    if (it == pumps_.end()) return;
    removed = std::move(*it);
    pumps_.erase(it);
  }
}

std::size_t BridgeTunnel::pumpCount() const {
  std::lock_guard lock(mutex_);
  return pumps_.size();
}

// Static and given the store and logger by value, so the initial refresh can use it without
// holding the tunnel.
support::Task<void> BridgeTunnel::logRefreshPhase(std::shared_ptr<store::TolmStore> store, SyncLogger logger,
                                                  std::string event, std::optional<ResyncSignal::Trigger> trigger) {
  const domain::TolmSnapshot snapshot = co_await store->snapshot();
  const std::optional<std::string> lastError = co_await store->lastError();
  std::map<std::string, std::string> fields{
      {"agents", std::to_string(snapshot.agents.size())},
      {"messages", std::to_string(snapshot.messages.size())},
      {"turns", std::to_string(snapshot.turns.size())},
      {"permissions", std::to_string(snapshot.permissions.size())},
  };
  // Only a resync has a trigger; the initial refresh passes none and the field is left out.
  if (trigger) fields["trigger"] = logName(*trigger);
  if (lastError && !lastError->empty()) fields["lastError"] = *lastError;
  if (logger) logger(event, fields);
}

// Repeats the steps of the initial refresh, but awaited by the caller, so a failed refresh reaches
// it and the directory is then not marked as read.
support::Task<void> BridgeTunnel::resync(ResyncSignal::Trigger trigger) {
  co_await store_->refresh(session_.feed, false);
  co_await logRefreshPhase(store_, syncLogger_, "bridgeResync", trigger);
  co_await store_->markDirectoryReadIfConnected();
}

support::Task<domain::TolmSnapshot> BridgeTunnel::snapshot() { co_return co_await store_->snapshot(); }

support::Task<bool> BridgeTunnel::directoryReadCompleted() { co_return co_await store_->directoryReadCompleted(); }

bool BridgeTunnel::isStopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

// Only the first call does the work. A later one returns at once and does not wait for the first
// call's detach and disconnect to complete.
support::Task<void> BridgeTunnel::stop() {
  std::vector<Pump> pumps;
  std::optional<support::StreamContinuation<std::vector<std::string>>> subscription;
  std::optional<support::TaskHandle<void>> history;
  bool alreadyStopped = false;
  {
    std::lock_guard lock(mutex_);
    alreadyStopped = stopped_;
    if (!alreadyStopped) {
      stopped_ = true;
      subscription = std::exchange(historySubscription_, std::nullopt);
      history = std::exchange(historyTask_, std::nullopt);
      // With the epochs gone, a replacement notice still under way no longer finds its agent.
      historyEpochs_.clear();
      pumps = std::exchange(pumps_, {});
    }
  }
  if (alreadyStopped) co_return;
  if (subscription) subscription->finish();
  if (history) history->cancel();
  // The records were moved out under the mutex and are ended without it: the termination handler
  // from changes() takes the same mutex in removePump, and the mutex is not recursive.
  for (auto& pump : pumps) {
    pump.outbound.finish();
    pump.task.cancel();
  }
  refreshTask_.cancel();
  // The store lets go of the session before the connection closes, so it is no longer attached
  // when the disconnect happens.
  co_await store_->detach();
  co_await connection_->disconnect();
}

void BridgeTunnel::logEvent(const std::string& event, const std::map<std::string, std::string>& fields) const {
  if (syncLogger_) syncLogger_(event, fields);
}

// --- Paseo sources ---------------------------------------------------------------------------

std::shared_ptr<domain::PaseoThinkingSource> BridgeTunnel::paseoThinkingSource() const {
  // Unlike the sources below, this one stays available while the connection is offline.
  if (isStopped()) return nullptr;
  return through(connection_->paseoThinkingSource());
}

std::shared_ptr<domain::PaseoPlanExitSource> BridgeTunnel::paseoPlanExitSource() const {
  // The getter is passed as a member pointer so that whileOnline calls it only after its check.
  // The result shares ownership with the connection and keeps it alive for as long as the source
  // is held.
  return whileOnline(&domain::HostConnection::paseoPlanExitSource);
}

std::shared_ptr<domain::PaseoDodivThreadSource> BridgeTunnel::paseoDodivThreadSource() const {
  return whileOnline(&domain::HostConnection::paseoDodivThreadSource);
}

std::shared_ptr<domain::PaseoForkContextSource> BridgeTunnel::paseoForkContextSource() const {
  return whileOnline(&domain::HostConnection::paseoForkContextSource);
}

std::shared_ptr<domain::SessionApprovalSource> BridgeTunnel::paseoPlanModeSource() const {
  // Plan mode has no getter of its own on the connection; it is served by the session approval
  // protocol.
  return whileOnline(&domain::HostConnection::sessionApprovalSource);
}

}  // namespace varn::connector
