#pragma once
// The loop that serves claimed reads. It polls, gives each claimed read to a
// handler, runs budgeted handlers side by side (in order within a serial
// key), keeps each to its deadline, and stops cleanly on request or when its
// task is cancelled. HTTP, ciphers and lanes are the caller's: it passes in
// three functions.
//
//   poll(last scheduled lease)  -> delivery of a claim, idle, or stop
//   serialKey(claim)            -> budgeted claims with equal keys run one after another
//   handle(claim, deadline)     -> serves the read; stops when its task is cancelled
//
// A claim without `remaining` is handled in the loop itself: nothing is polled
// until it returns. A claim with `remaining` gets the deadline now +
// remaining; a repeat of the last scheduled lease is dropped; the handler
// runs in a child task under its key, is not called at all when its deadline
// passed while it waited, and is cancelled at the deadline. `run` returns
// once the loop has ended (stop, its task cancelled before a poll, the group
// refusing a job) and every handler has returned; on stop and cancellation
// the running handlers are cancelled first.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "relay/relay_read_channel.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::relay {

struct RelayReadPipeline {
  struct Delivery {
    RelayReadChannel::Claim claim;
  };
  struct Idle {};
  struct Stop {};
  using Poll = std::variant<Delivery, Idle, Stop>;

  using PollFunction = std::function<support::Task<Poll>(std::optional<support::Uuid> lastScheduledLease)>;
  using SerialKey = std::function<std::optional<std::string>(const RelayReadChannel::Claim&)>;
  using Handle =
      std::function<support::Task<void>(RelayReadChannel::Claim claim, std::optional<support::Instant> deadline)>;

  static support::Task<void> run(std::shared_ptr<support::Clock> clock, PollFunction poll, SerialKey serialKey,
                                 Handle handle);
};

}  // namespace varn::relay
