/*
 * Holds the one engine of a start attempt and hands it to callers that may ask before it exists.
 * State changes under `mutex_`; calls that follow from a change run after the lock is dropped, on
 * copies taken inside it. `attach` and `close` both open `settled_`, so a woken waiter reads the
 * state again to learn which of them it was.
 */
#include "peer-listener/kiv_business_engine.h"

#include "peer-engine/peer_engine.h"

namespace varn::peer_listener {

KivBusinessEngine::KivBusinessEngine(std::shared_ptr<support::Clock> clock, support::Duration waitLimit,
                                     std::function<void()> onReady)
    : clock_(std::move(clock)), waitLimit_(waitLimit), onReady_(std::move(onReady)) {}

void KivBusinessEngine::attach(std::shared_ptr<peer_engine::PeerEngine> engine) {
  if (!engine) return;
  std::optional<std::string> hostID;
  {
    const std::lock_guard lock(mutex_);
    if (closed_ || engine_) return;
    engine_ = engine;
    hostID = pushHostID_;
  }
  if (hostID) engine->setIrohPushHostID(*hostID);
  // `attach` wakes parked waiters only after this returns, but a new `wait` may already find
  // `engine_` set.
  if (onReady_) onReady_();
  settled_.signal();
}

void KivBusinessEngine::setPushHostID(std::string hostID) {
  std::shared_ptr<peer_engine::PeerEngine> engine;
  {
    const std::lock_guard lock(mutex_);
    pushHostID_ = hostID;
    engine = engine_;
  }
  if (engine) engine->setIrohPushHostID(std::move(hostID));
}

support::Task<std::shared_ptr<peer_engine::PeerEngine>> KivBusinessEngine::wait() const {
  co_await support::checkCancellation();
  {
    const std::lock_guard lock(mutex_);
    if (closed_) support::throwCancellation();
    if (engine_) co_return engine_;
  }
  const support::Go gate = settled_;
  std::function<support::Task<void>()> waiting = [gate]() -> support::Task<void> { co_await gate.waitCancellable(); };
  const bool settled = co_await support::withTimeout(*clock_, waitLimit_, std::move(waiting));
  co_await support::checkCancellation();
  const std::lock_guard lock(mutex_);
  if (closed_) support::throwCancellation();
  // The outcome of the timed wait counts, not the present state: an engine attached just after the
  // limit ran out still ends in this error. The closed test stands before it so that a closed gate
  // reports cancellation instead.
  if (!settled || !engine_) {
    support::raise(KivServiceError::businessUnavailable, "no connector engine was attached in time");
  }
  co_return engine_;
}

void KivBusinessEngine::close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    engine_.reset();
  }
  settled_.signal();
}

bool KivBusinessEngine::isClosed() const {
  const std::lock_guard lock(mutex_);
  return closed_;
}

bool KivBusinessEngine::hasEngine() const {
  const std::lock_guard lock(mutex_);
  return engine_ != nullptr;
}

}  // namespace varn::peer_listener
