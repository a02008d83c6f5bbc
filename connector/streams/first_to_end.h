#pragma once
// Runs pumps side by side until the first of them ends (whatever the reason:
// its source ended, it stopped on its own, it failed), then cancels the
// others and waits until they have ended too. Cancelling the caller cancels
// every pump (the cancellation error then comes out once they ended).
// Nothing runs for no pumps; a pump's own failure is not passed on.

#include <functional>
#include <vector>

#include "support/task.h"

namespace varn::connector {

support::Task<void> untilFirstEnds(std::vector<std::function<support::Task<void>()>> pumps);

}  // namespace varn::connector
