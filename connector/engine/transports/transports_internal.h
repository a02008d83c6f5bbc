#pragma once
// Helpers the source files of the transports component share.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "connector/engine/transports/engine_transports.h"
#include "observability/log_record.h"
#include "pairing/relay_frame.h"
#include "support/async_stream.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/uuid.h"

namespace varn::connector::transports_detail {

// The failure of a write whose leg generation is gone.
std::exception_ptr legUnavailableError(std::string detail);
// Whether the failure is the leg's own "not submitted in time".
bool isUnsubmittedWriteTimeout(const std::exception_ptr& error);
// The short text of an error for log fields: "cancelled", "NSURLError "
// and the code of a URL-loading error, a relay transport error's case name,
// else the error's type name.
std::string transportErr(const std::exception_ptr& error);
// Whole milliseconds between two instants (0 when `to` is earlier).
std::int64_t wholeMs(support::Instant from, support::Instant to);
std::string decimal(std::int64_t value);
// The next frame of a leg, or none once its frames ended; throws the
// cancellation error when the reading task was cancelled.
support::Task<std::optional<RelayLegFrame>> nextLegFrame(support::AsyncStream<RelayLegFrame>& frames);
// Gives `bytes` of the connection back to the engine's scheduler, while the
// engine is there: the action of a charged write's once-action.
struct RetainRelease {
  std::weak_ptr<EngineCore> engine;
  support::Uuid connID;
  std::int64_t bytes = 0;
  void operator()() const;
};
// The component behind the core's interface.
EngineTransports& transportsOf(EngineCore& core);

}  // namespace varn::connector::transports_detail
