#pragma once
// Helpers the source files of the transports component share.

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
// A callable that runs its action once: when first called, or else when its
// last copy is destroyed. A job that holds it gives back what it took even
// when it is dropped without running or being abandoned (a batch whose
// awaiting task was cancelled before it handed the batch over). Never
// destroy the last copy while holding the lock the action takes. Copies
// share one state by reference count, so the closures of a job that hold
// one copy without allocating.
class OnceAction {
 public:
  void operator()() const;

 private:
  class State;
  explicit OnceAction(std::shared_ptr<State> state) : state_(std::move(state)) {}
  friend OnceAction onceOrWhenDropped(std::function<void()> action);

  std::shared_ptr<State> state_;
};
OnceAction onceOrWhenDropped(std::function<void()> action);
// The component behind the core's interface.
EngineTransports& transportsOf(EngineCore& core);

}  // namespace varn::connector::transports_detail
