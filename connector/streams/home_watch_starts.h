#pragma once
// Home-watch starts: a device's home watch is started once per device and
// operation. Every request for the same pair within 90 seconds of the first
// gets the result of that one run of `open` (or its error); a run that fails
// is forgotten at once, so the next request starts afresh. While 256 starts
// are live a request for a new pair is answered with a `capacityExceeded`
// read rejection and nothing is started.
//
// An actor; the run of `open` is a task of its own, so cancelling a waiting
// request leaves the run going. Expired starts are pruned by `reply` only.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "support/actor.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/task.h"
#include "support/task_handle.h"
#include "support/uuid.h"

namespace varn::connector {

class HomeWatchStarts final : public support::Actor {
 public:
  static constexpr std::size_t capacity = 256;
  static constexpr support::Duration hold = std::chrono::seconds(90);

  using Open = std::function<support::Task<support::Bytes>()>;

  HomeWatchStarts(const support::Executor& executor, std::shared_ptr<support::Clock> clock);

  support::Task<support::Bytes> reply(std::string device, support::Uuid operation, Open open);

  // Live starts (for tests).
  support::Task<std::size_t> count();

 private:
  struct Start {
    support::Instant expires;
    support::TaskHandle<support::Bytes> task;
  };
  support::Task<support::Bytes> replyOnStrand(std::string device, support::Uuid operation, Open open);

  support::Executor base_;
  std::shared_ptr<support::Clock> clock_;
  std::map<std::pair<std::string, support::Uuid>, Start> starts_;
};

// The plain JSON of the `capacityExceeded` read rejection, as a home-watch
// start answers it when the starts are full.
support::Bytes capacityRejectionBody();

}  // namespace varn::connector
