/*
 * Recognises the relay client's stage events and turns their times into the length of each stage.
 * emit passes an event to the calling thread's listener; an AccessListener filters it by module,
 * maps it with stageOf and records it in a Ring. Later takeMeasurement copies the process ring's
 * entries and durations works out the stages for one time window. Recording threads and measuring
 * threads share the Ring, which has its own mutex, while ringMutex covers just the pointer to it.
 * The ring must have been created before a measurement can find anything.
 */
#include "peer-transport/relay_trace.h"

#include <cstring>
#include <mutex>

namespace varn::peer_transport::trace {

namespace {

thread_local std::shared_ptr<Listener> threadListener;

struct StageEvent {
  Stage stage;
  std::string_view module;
  std::string_view message;
};

// Three stages share the TLS module, so the message tells them apart.
constexpr StageEvent kStages[] = {
    {Stage::dialStart, kRelayModule, kDialStartMessage},
    {Stage::beforeFirstTcp, kTlsModule, kTcpStartMessage},
    {Stage::tcpConnected, kTlsModule, kTcpConnectedMessage},
    {Stage::tlsDone, kTlsModule, kTlsDoneMessage},
    {Stage::upgradeDone, kConnectionModule, kHandshakeStartMessage},
    {Stage::relayAuthenticated, kConnectionModule, kHandshakeDoneMessage},
};

std::uint64_t wholeMilliseconds(support::Duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // Part milliseconds are cut, so 1.9 ms counts as 1 and the stages can add up to slightly less
  // than the real total. A negative span gives 0 instead of wrapping to a huge number.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

class AccessListener final : public Listener {
 public:
  explicit AccessListener(std::shared_ptr<Ring> ring) : ring_(std::move(ring)) {}
  void event(const Event& event) override {
    if (event.module != kRelayModule && event.module != kTlsModule && event.module != kConnectionModule) return;
    // The clock is read after the event has matched, so other events from these modules cost no
    // clock reading.
    if (const auto stage = stageOf(event)) ring_->record(*stage, support::ContinuousClock::now());
  }

 private:
  std::shared_ptr<Ring> ring_;
};

std::mutex ringMutex;  // guards theRing
std::shared_ptr<Ring> theRing;

}  // namespace

void emit(const Event& event) {
  if (threadListener) threadListener->event(event);
}

void setThreadListener(std::shared_ptr<Listener> listener) { threadListener = std::move(listener); }

std::optional<Stage> stageOf(const Event& event) {
  for (const auto& candidate : kStages) {
    if (event.module != candidate.module || event.message != candidate.message) continue;
    if (candidate.stage == Stage::tcpConnected && event.level != Level::debug) return std::nullopt;
    return candidate.stage;
  }
  return std::nullopt;
}

std::optional<RelayAccessStages> durations(const std::vector<Entry>& entries, support::Instant start,
                                           support::Instant end) {
  std::vector<Entry> window;
  for (const auto& entry : entries) {
    if (entry.first < start || entry.first > end) continue;
    // The comparison is with the last kept entry, so a TCP start that follows a different stage is
    // kept and makes the sequence check below fail.
    if (entry.second == Stage::beforeFirstTcp && !window.empty() && window.back().second == Stage::beforeFirstTcp) {
      continue;  // repeated TCP attempts count from the first
    }
    window.push_back(entry);
  }
  // Overlapping dials, or entries already pushed out of the ring, break the count or the order and
  // give no result instead of mixed figures.
  if (window.size() != 6) return std::nullopt;
  for (std::size_t i = 0; i < window.size(); ++i) {
    // Relies on the Stage enumerators being numbered from 0 in the order the stages happen.
    if (window[i].second != static_cast<Stage>(i)) return std::nullopt;
  }
  // With start at 0 and events at 2, 5, 9 (a repeated TCP start), 30, 50, 60 and 75 ms, the 9 is
  // dropped and the stages are 2, 3, 25, 20, 10 and 15 ms. Time between the last event and end is
  // not counted.
  RelayAccessStages stages;
  stages.dialStartMs = wholeMilliseconds(window[0].first - start);
  stages.beforeFirstTcpMs = wholeMilliseconds(window[1].first - window[0].first);
  stages.tcpConnectMs = wholeMilliseconds(window[2].first - window[1].first);
  stages.tlsMs = wholeMilliseconds(window[3].first - window[2].first);
  stages.upgradeMs = wholeMilliseconds(window[4].first - window[3].first);
  stages.relayAuthMs = wholeMilliseconds(window[5].first - window[4].first);
  return stages;
}

bool switchedOn(const char* value) { return value != nullptr && std::strcmp(value, "1") == 0; }

std::shared_ptr<Ring> processRing(bool create) {
  std::lock_guard lock(ringMutex);
  if (!theRing && create) theRing = std::make_shared<Ring>();
  // The caller gets its own share of the ring, which stays valid after the lock is released.
  return theRing;
}

void Ring::record(Stage stage, support::Instant now) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;  // busy: the event is lost, the emitter never waits
  // Dropping the oldest entry before appending keeps the size at or below the capacity.
  if (entries_.size() >= kRingCapacity) entries_.pop_front();
  entries_.emplace_back(now, stage);
}

std::vector<Entry> Ring::entries() const {
  std::lock_guard lock(mutex_);
  // Copying under the lock lets durations work on a fixed list while recording goes on.
  return std::vector<Entry>(entries_.begin(), entries_.end());
}

std::shared_ptr<Listener> accessListener(std::shared_ptr<Ring> ring) {
  return std::make_shared<AccessListener>(std::move(ring));
}

std::optional<RelayAccessStages> takeMeasurement(support::Instant start, support::Instant end) {
  const auto ring = processRing();
  if (!ring) return std::nullopt;
  return durations(ring->entries(), start, end);
}

}  // namespace varn::peer_transport::trace
