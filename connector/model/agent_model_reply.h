#pragma once
// The reply operation of a read that came on the agent/model lane: the
// lane's own write path (or, for a git operation, a capture of the answer)
// that every read handler answers through instead of the main leg's response
// send. Given the reply plaintext, a deadline past which writing it is
// pointless (none: no deadline) and the read it answers, it returns once the
// reply is queued, written or dropped.

#include <functional>
#include <optional>

#include "connector/model/downlink_trace.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::connector {

using AgentModelReply = std::function<support::Task<void>(
    support::Bytes payload, std::optional<support::Instant> cutoff, std::optional<DownlinkReadTrace> read)>;

}  // namespace varn::connector
