#pragma once
// Strands for tasks of their own.

#include <optional>

#include "support/task.h"

namespace varn::support {

// A strand of its own for a task over `base`, as `boost::asio::make_strand`
// makes: over the io_context's own executor when `base` is that (such a
// strand is small enough for `Executor` to hold in place, so copying it, and
// every operation's hold on its work, allocates nothing), else over `base`.
Executor taskStrand(const Executor& base);

// The executor under `executor` when it is a strand of either kind that
// `taskStrand` makes; none when it is no such strand.
std::optional<Executor> strandBase(const Executor& executor);

}  // namespace varn::support
