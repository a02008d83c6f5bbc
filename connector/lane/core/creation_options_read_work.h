#pragma once
// The creation-options reads under way, one task per session generation and
// request id, so that a request read again while its read runs is not read
// twice, and the reads of a session that ended are cancelled.
//
// An engine service (connector/engine/engine_service.h), added with
// `CreationOptionsReadWork::maker()`: its own ranked mutex, taken inside the
// engine's state lock where a read starts (their ranks' order). When sessions
// end it cancels the reads of sessions that no longer exist; when the engine
// stops it cancels them all and starts no other.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "connector/engine/engine_service.h"
#include "support/ranked_mutex.h"
#include "support/task_handle.h"
#include "support/uuid.h"

namespace varn::connector {


// One creation-options read of one session generation.
struct CreationOptionsReadKey {
  support::Uuid connID;
  support::Uuid generation;
  std::string requestID;
  friend bool operator==(const CreationOptionsReadKey&, const CreationOptionsReadKey&) = default;
};

struct CreationOptionsReadKeyHash {
  std::size_t operator()(const CreationOptionsReadKey& key) const noexcept;
};

class CreationOptionsReadWork final : public EngineService {
 public:
  struct Reads {
    std::unordered_map<CreationOptionsReadKey, support::TaskHandle<void>, CreationOptionsReadKeyHash> tasks;
    bool stopped = false;  // set by the engine's stop: no read starts after it
  };

  explicit CreationOptionsReadWork(EngineSessions& sessions) : sessions_(sessions) {}
  static ServiceMaker<CreationOptionsReadWork> maker();

  // Runs `body` on the reads under the lock; a short section that never calls
  // out.
  template <class F>
  decltype(auto) with(F&& body) {
    std::lock_guard guard(lock_);
    return std::forward<F>(body)(reads_);
  }

  // Cancels the reads of sessions that no longer exist.
  void sessionsEnded() override;
  // Cancels every read and starts no other.
  void stop() override;

 private:
  EngineSessions& sessions_;
  support::RankedMutex lock_{support::LockRank::engineConcern, "CreationOptionsReadWork"};
  Reads reads_;  // guarded by lock_
};

}  // namespace varn::connector
