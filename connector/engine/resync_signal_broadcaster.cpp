#include "connector/engine/resync_signal_broadcaster.h"

#include <algorithm>
#include <set>

#include "connector/engine/engine_core.h"
#include "connector/engine/engine_queries.h"
#include "connector/push/push_desk.h"

namespace varn::connector {

std::shared_ptr<ResyncSignalBroadcaster> ResyncSignalBroadcaster::make(std::shared_ptr<EngineCore> engine,
                                                                       std::int64_t bufferSize) {
  const std::size_t size = bufferSize < 1 ? 1 : static_cast<std::size_t>(bufferSize);
  return std::make_shared<ResyncSignalBroadcaster>(Token{}, std::move(engine), size);
}

ResyncSignalBroadcaster::ResyncSignalBroadcaster(Token, std::shared_ptr<EngineCore> engine, std::size_t bufferSize)
    : engine_(std::move(engine)), bufferSize_(bufferSize) {}

support::AsyncStream<ResyncSignal> ResyncSignalBroadcaster::subscribers() {
  auto [stream, input] = support::makeAsyncStream<ResyncSignal>(support::StreamBuffering::newest(bufferSize_));
  bool stopped = false;
  {
    std::lock_guard lock(mutex_);
    stopped = stopped_;
    if (!stopped) subscribers_.emplace(support::Uuid::random(), input);
  }
  if (stopped) input.finish();
  return std::move(stream);
}

namespace {

support::Task<void> pumpSignals(std::weak_ptr<ResyncSignalBroadcaster> weak, std::shared_ptr<EngineCore> engine) {
  auto self = weak.lock();  // kept while the pump reads
  if (!self) co_return;
  support::AsyncStream<ResyncSignal> signals = engine->takeResyncSignals();
  for (;;) {
    std::optional<ResyncSignal> signal = co_await signals.next();
    if (!signal) co_return;
    self->fanOut(*signal);
  }
}

}  // namespace

void ResyncSignalBroadcaster::start() {
  std::lock_guard lock(mutex_);
  if (started_ || stopped_) return;
  started_ = true;
  pump_ = engine_->launch([weak = weak_from_this(), engine = engine_] { return pumpSignals(weak, engine); });
}

void ResyncSignalBroadcaster::stop() {
  std::optional<support::TaskHandle<void>> pump;
  std::map<support::Uuid, support::StreamContinuation<ResyncSignal>> taken;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    pump = std::exchange(pump_, std::nullopt);
    taken.swap(subscribers_);
    pending_.clear();
    active_.clear();
    periodicPending_ = false;
  }
  if (pump) pump->cancel();
  for (auto& [id, input] : taken) input.finish();
}

void ResyncSignalBroadcaster::fanOut(const ResyncSignal& signal) {
  std::set<support::Uuid> live;
  for (const auto& summary : engine_->queries().sessionSummaries()) live.insert(summary.connID);
  std::vector<support::StreamContinuation<ResyncSignal>> targets;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    std::erase_if(pending_, [&](const auto& entry) { return live.count(entry.first) == 0; });
    std::erase_if(active_, [&](const auto& entry) { return live.count(entry.first) == 0; });
    if (std::holds_alternative<resync_trigger::Periodic>(signal.trigger)) {
      periodicPending_ = true;
    } else if (signal.connID && live.count(*signal.connID) != 0) {
      const support::Uuid& conn = *signal.connID;
      if (const auto* gap = std::get_if<resync_trigger::SeqGap>(&signal.trigger)) {
        auto active = active_.find(conn);
        const auto* activeGap =
            active == active_.end() ? nullptr : std::get_if<resync_trigger::SeqGap>(&active->second.trigger);
        const bool covered = activeGap && activeGap->first <= gap->first && gap->last <= activeGap->last;
        if (!covered) {
          auto pending = pending_.find(conn);
          const auto* pendingGap =
              pending == pending_.end() ? nullptr : std::get_if<resync_trigger::SeqGap>(&pending->second.trigger);
          if (!pendingGap) {
            pending_.insert_or_assign(conn, signal);
          } else {
            pending->second = ResyncSignal{conn, resync_trigger::SeqGap{std::min(pendingGap->first, gap->first),
                                                                        std::max(pendingGap->last, gap->last)}};
          }
        }
      } else if (active_.count(conn) == 0 && pending_.count(conn) == 0) {
        pending_.emplace(conn, signal);
      }
    }
    for (const auto& [id, input] : subscribers_) targets.push_back(input);
  }
  for (const auto& target : targets) target.yield(signal);
}

std::vector<ResyncSignal> ResyncSignalBroadcaster::takePendingRecoveries() {
  std::lock_guard lock(mutex_);
  std::vector<support::Uuid> owed;
  for (const auto& [conn, signal] : pending_) {
    if (active_.count(conn) == 0) owed.push_back(conn);
  }
  // Ascending by the ids' text, which is their byte order.
  std::sort(owed.begin(), owed.end());
  std::vector<ResyncSignal> out;
  for (const auto& conn : owed) {
    auto it = pending_.find(conn);
    out.push_back(it->second);
    active_.insert_or_assign(conn, it->second);
    pending_.erase(it);
  }
  return out;
}

void ResyncSignalBroadcaster::finishRecovery(const ResyncSignal& signal) {
  if (!signal.connID) return;
  std::lock_guard lock(mutex_);
  auto it = active_.find(*signal.connID);
  if (it != active_.end() && it->second == signal) active_.erase(it);
}

bool ResyncSignalBroadcaster::takePendingPeriodic() {
  std::lock_guard lock(mutex_);
  return std::exchange(periodicPending_, false);
}

std::optional<ResyncSignal> ResyncSignalBroadcaster::pendingRecovery(const support::Uuid& connID) const {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(connID);
  if (it == pending_.end()) return std::nullopt;
  return it->second;
}

std::optional<ResyncSignal> ResyncSignalBroadcaster::activeRecovery(const support::Uuid& connID) const {
  std::lock_guard lock(mutex_);
  auto it = active_.find(connID);
  if (it == active_.end()) return std::nullopt;
  return it->second;
}

namespace {

support::Task<void> bindSuppression(support::AsyncStream<ResyncSignal> signals, std::weak_ptr<EngineCore> weak,
                                    double window) {
  for (;;) {
    std::optional<ResyncSignal> signal = co_await signals.next();
    if (!signal) co_return;
    auto engine = weak.lock();
    if (!engine) co_return;
    engine->push().beginSuppression(window);
  }
}

}  // namespace

ResyncSuppressionBinder::ResyncSuppressionBinder(const std::shared_ptr<ResyncSignalBroadcaster>& broadcaster,
                                                 double window) {
  const std::shared_ptr<EngineCore>& engine = broadcaster->engine();
  // The subscription is taken now, so no signal fanned out after this returns is missed.
  auto shared = std::make_shared<support::AsyncStream<ResyncSignal>>(broadcaster->subscribers());
  std::weak_ptr<EngineCore> weak = engine;
  task_ = engine->launch([shared, weak, window] { return bindSuppression(std::move(*shared), weak, window); });
}

ResyncSuppressionBinder::~ResyncSuppressionBinder() { task_.cancel(); }

void ResyncSuppressionBinder::stop() { task_.cancel(); }

}  // namespace varn::connector
