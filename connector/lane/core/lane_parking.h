#pragma once
// Waiting for an ecosystem's creation lane: a park in the engine's
// `CreationWake` raced against the read's deadline, and the sampling loop
// that reads use before they touch the binding; the time left until a cutoff.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "connector/engine/creation_bindings.h"
#include "connector/engine/creation_wake.h"
#include "connector/engine/lane_engine.h"
#include "connector/lane/core/lane_sampling.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::connector {

// Parks until the lane may have become ready (`laneReady`, which takes the
// engine-state lock, is asked under the wake lock once the waiter is
// registered) or `until` passes. True when the lane was signalled or the
// deadline passed; false when the timer was cut short before the deadline.
support::Task<bool> parkUntilLane(std::shared_ptr<CreationWake> wake, std::string eco,
                                  std::function<bool()> laneReady, support::Clock& clock, support::Instant until);

// One look at the lane: its sample once it is ready, nothing yet, or the end
// (`ended`: the engine is gone, no sample will ever come).
struct LaneLook {
  std::optional<CreationSample> sample;
  bool ended = false;
};

// Looks at the lane (`look` runs the engine-state section) until it answers
// a sample, parking between looks: on the wake alone without a deadline,
// raced against `until` with one. The deadline is tested before each look,
// so a read whose time is up takes no sample. None when the task is
// cancelled, the deadline passed or the look ended.
support::Task<std::optional<CreationSample>> sampleWhenReady(std::shared_ptr<CreationWake> wake, std::string eco,
                                                             std::function<LaneLook()> look,
                                                             std::function<bool()> laneReady, support::Clock& clock,
                                                             std::optional<support::Instant> until);

// The same over the engine: samples the ecosystem's creation binding once it
// is ready (and ready for options when `options`), a `missing` sample without
// one. None when the task is cancelled, the deadline passed or the engine is
// gone (also while it waits: it holds the engine weakly).
support::Task<std::optional<CreationSample>> sampleWhenReady(std::weak_ptr<LaneEngine> engine, Ecosystem eco,
                                                             bool options, std::optional<support::Instant> until);

// `sampleWhenReady` over the engine as a read is handed it.
LaneSampling laneSampling(std::weak_ptr<LaneEngine> engine);

// What is left of the time until `cutoff` on `clock`; zero once it passed.
// Bounds a wait that takes a duration (`support::withTimeout`) by a read's cutoff.
support::Duration timeLeft(const support::Clock& clock, support::Instant cutoff);

// Waits for a call of a read no longer than the read's cutoff: no value when
// the cutoff came first (the call is then cancelled and awaited). Without a
// cutoff, or without a clock (the engine is gone), the call takes as long as
// it takes. For source and cache calls that have no limit of their own.
template <class T>
support::Task<std::optional<T>> untilCutoff(std::shared_ptr<support::Clock> clock,
                                            std::optional<support::Instant> cutoff, support::Task<T> call) {
  std::optional<T> result;
  if (cutoff && clock) {
    result = co_await support::withTimeout(*clock, timeLeft(*clock, *cutoff), std::move(call));
  } else {
    result = co_await std::move(call);
  }
  co_return result;
}

}  // namespace varn::connector
