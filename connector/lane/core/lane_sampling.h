#pragma once
// How a read waits for an ecosystem's creation lane, as a function the read
// is handed (lane_parking.h makes it over the engine).

#include <functional>
#include <optional>

#include "connector/engine/creation_bindings.h"
#include "connector/model/ecosystem.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::connector {

// Waits for the ecosystem's creation lane (ready for options when
// `options`) until `until`: its sample, or none once the task was cancelled,
// the deadline passed or the engine is gone.
using LaneSampling = std::function<support::Task<std::optional<CreationSample>>(Ecosystem eco, bool options,
                                                                                std::optional<support::Instant> until)>;

}  // namespace varn::connector
