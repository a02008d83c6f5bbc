#pragma once
// The one reader of the engine's resync signal stream.
//
// `ResyncSignalBroadcaster` copies each signal into every subscriber stream
// (each keeps its newest `bufferSize` signals not yet delivered) and books
// the work still owed: for each device connection one pending and one active
// recovery at most, overlapping gaps merged, and one flag for a pending
// periodic resync. Subscribers take a signal only as a wake-up and ask the
// book what to do (`takePendingRecoveries`, `finishRecovery`,
// `takePendingPeriodic`), so a subscriber that lags still does every
// recovery owed. A connection that lost its session loses its recoveries at
// the next signal.
//
// `ResyncSuppressionBinder` extends the engine's push suppression by its
// window at every signal, so a burst of rebuilt state raises no pushes.
//
// Thread-safe: one mutex guards the book, held only for bookkeeping; stream
// creation, yields, finishing streams, the engine's session read and
// cancelling the pump happen outside it (the engine's state lock and this
// one are never held together).

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "connector/model/engine_values.h"
#include "support/async_stream.h"
#include "support/task_handle.h"
#include "support/uuid.h"

namespace varn::connector {

class EngineCore;

class ResyncSignalBroadcaster : public std::enable_shared_from_this<ResyncSignalBroadcaster> {
 public:
  static constexpr std::int64_t defaultBufferSize = 16;

  // A buffer size below 1 is raised to 1.
  static std::shared_ptr<ResyncSignalBroadcaster> make(std::shared_ptr<EngineCore> engine, std::int64_t bufferSize);

  // A new subscription; born finished after `stop()`.
  support::AsyncStream<ResyncSignal> subscribers();
  // Starts the pump once (not after `stop()`).
  void start();
  // Ends everything for good: the pump, every subscription, the book.
  void stop();
  // Moves the pending recoveries of connections without an active one to
  // active, ordered by the connection ids' text.
  std::vector<ResyncSignal> takePendingRecoveries();
  // Ends the connection's active recovery when it equals `signal`.
  void finishRecovery(const ResyncSignal& signal);
  // Whether a periodic resync is owed; clears the flag.
  bool takePendingPeriodic();

  std::size_t bufferSize() const { return bufferSize_; }
  const std::shared_ptr<EngineCore>& engine() const { return engine_; }
  // The book of one connection, for tests.
  std::optional<ResyncSignal> pendingRecovery(const support::Uuid& connID) const;
  std::optional<ResyncSignal> activeRecovery(const support::Uuid& connID) const;

  struct Token {};
  ResyncSignalBroadcaster(Token, std::shared_ptr<EngineCore> engine, std::size_t bufferSize);

  // Books one signal and copies it to every subscriber (the pump's step).
  void fanOut(const ResyncSignal& signal);

 private:
  const std::shared_ptr<EngineCore> engine_;
  const std::size_t bufferSize_;
  mutable std::mutex mutex_;  // guards everything below
  std::map<support::Uuid, support::StreamContinuation<ResyncSignal>> subscribers_;
  std::map<support::Uuid, ResyncSignal> pending_;
  std::map<support::Uuid, ResyncSignal> active_;
  bool periodicPending_ = false;
  bool started_ = false;
  bool stopped_ = false;
  std::optional<support::TaskHandle<void>> pump_;
};

class ResyncSuppressionBinder {
 public:
  // Subscribes at once; every signal extends the engine's push suppression
  // by `window` seconds.
  ResyncSuppressionBinder(const std::shared_ptr<ResyncSignalBroadcaster>& broadcaster, double window);
  ~ResyncSuppressionBinder();
  ResyncSuppressionBinder(const ResyncSuppressionBinder&) = delete;
  ResyncSuppressionBinder& operator=(const ResyncSuppressionBinder&) = delete;
  void stop();

 private:
  support::TaskHandle<void> task_;
};

}  // namespace varn::connector
