#pragma once
// The business gate of one start attempt of the Kiv listener: the listener
// may be bound before the connector engine exists, so the pairing session
// takes the engine it hands a request handler from here, waiting for the
// engine the application attaches.
//
//   attach   the first engine wins; a closed gate takes none. Passes on the
//            push host id when it is known, calls `onReady` once and wakes
//            every waiter.
//   wait     the engine: at once when attached; else it waits, at most
//            `waitLimit` (10 s by default). A closed gate, or one that closes
//            during the wait, and a cancelled caller fail with the
//            cancellation error; a wait past the limit fails with
//            KivServiceError::businessUnavailable, so no request is held for
//            ever by an engine that never comes.
//   close    for good: drops the engine; every waiter fails at once.
//
// The push host id reaches the engine whichever comes first: the attachment
// (the gate passes on a known id) or the id (set on an attached engine).
//
// Thread-safe: one mutex for short sections; nothing is called while it is
// held. Waiters resume on their own executors.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "support/clock.h"
#include "support/enum_names.h"
#include "support/go.h"
#include "support/task.h"

namespace varn::peer_engine {
class PeerEngine;
}

namespace varn::peer_listener {

// A request that waited for the engine past the gate's limit.
VARN_ENUM(KivServiceError, businessUnavailable)

class KivBusinessEngine {
 public:
  KivBusinessEngine(std::shared_ptr<support::Clock> clock, support::Duration waitLimit, std::function<void()> onReady);

  void attach(std::shared_ptr<peer_engine::PeerEngine> engine);
  void setPushHostID(std::string hostID);
  support::Task<std::shared_ptr<peer_engine::PeerEngine>> wait() const;
  void close();

  bool isClosed() const;
  bool hasEngine() const;
  // Opened once the gate is attached or closed.
  const support::Go& settled() const { return settled_; }

 private:
  const std::shared_ptr<support::Clock> clock_;
  const support::Duration waitLimit_;
  const std::function<void()> onReady_;
  const support::Go settled_;
  mutable std::mutex mutex_;
  std::shared_ptr<peer_engine::PeerEngine> engine_;   // guarded by mutex_
  std::optional<std::string> pushHostID_;  // guarded by mutex_
  bool closed_ = false;                     // guarded by mutex_
};

}  // namespace varn::peer_listener
