#pragma once
// The subscribers of a Paseo bridge's events: each `subscribe` is a stream
// of its own with a buffer of `buffer` events; an event reaches every
// subscriber, and one that fell a whole buffer behind loses its oldest
// events and gets a `resyncRequired` after the event, so that it reads the
// host's state again. A subscriber whose stream ends is forgotten.
//
// Thread-safe: one mutex guards the subscribers, held only while they are
// read or changed, never while a stream is yielded to or finished; the
// bridge may take them all under its own mutex (`takeAll`) and finish them
// once it has let go of it.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

#include "domain/sync_event.h"
#include "support/async_stream.h"
#include "support/uuid.h"

namespace varn::paseo {

class PaseoSubscribers {
 public:
  using Taken = std::map<support::Uuid, support::StreamContinuation<domain::SyncEvent>>;

  explicit PaseoSubscribers(std::size_t buffer);

  support::AsyncStream<domain::SyncEvent> subscribe();
  void emit(const domain::SyncEvent& event);
  // Every subscriber, taken away; the caller finishes them.
  Taken takeAll();

 private:
  struct State {
    std::mutex mutex;
    Taken subscribers;
  };

  const std::size_t buffer_;
  // Shared with each stream's end, which may come after the bridge is gone.
  const std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace varn::paseo
