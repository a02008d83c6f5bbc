#pragma once
// One timed call on a source (creation source, history source, pane server),
// for the handlers' .cpp files: its value or its error, and the whole
// milliseconds it took on the engine's wall clock. Include only in .cpp
// files: the coroutine template is instantiated where it is used.

#include <exception>
#include <optional>
#include <utility>

#include "connector/requests/service_delivery.h"
#include "support/task.h"

namespace varn::connector::requests {

template <class T>
struct SourceOutcome {
  std::optional<T> value;
  std::exception_ptr error;  // set when the call threw; never a cancellation
  bool cancelled = false;    // the request's task was cancelled: no reply
  std::int64_t sourceMs = 0;
};

template <class T, class Call>
support::Task<SourceOutcome<T>> timedSourceCall(const ServiceDelivery& delivery, Call call) {
  SourceOutcome<T> outcome;
  const support::Date start = delivery.now();
  try {
    outcome.value.emplace(co_await call());
  } catch (...) {
    outcome.error = std::current_exception();
  }
  outcome.sourceMs = delivery.millisecondsSince(start);
  if (outcome.error && support::isCancellation(outcome.error)) {
    outcome.cancelled = true;
    outcome.error = nullptr;
  }
  co_return outcome;
}

}  // namespace varn::connector::requests
