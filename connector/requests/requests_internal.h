#pragma once
// Helpers the request handlers' sources share (private to the library): the
// description of an error, whole milliseconds between two engine dates, the
// "creationError" record, and one timed call on a source. Include only in
// .cpp files: the coroutine template is instantiated where it is used.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "connector/model/ecosystem.h"
#include "support/date.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::connector {
class EngineLogging;
}

namespace varn::connector::requests_detail {

// The description of an error in record messages ("unknown error" for one
// that is no std::exception).
std::string errorDescription(const std::exception_ptr& error);

// Whole milliseconds from `from` to `to`, truncated toward zero (negative
// when `to` is earlier). Dates are seconds in a double, so 40 ms may read as
// 39.99999 ms: whole microseconds are counted first.
std::int64_t wholeMilliseconds(support::Date from, support::Date to);

support::Date engineNow(const EngineLogging& engine);

// "creation sourcing failed: <description>" (error, "relay.data",
// "creationError", corr the connID's text, fields "eco" and "kind").
void writeCreationError(const EngineLogging& engine, Ecosystem eco, std::string_view kind, const support::Uuid& connID,
                        const std::exception_ptr& error);

// What one source call gave: its value, or the error it threw, or that the
// request's task was cancelled (then nothing more is answered).
template <class T>
struct SourceOutcome {
  std::optional<T> value;
  std::exception_ptr error;  // never a cancellation
  bool cancelled = false;
  std::int64_t sourceMs = 0;  // on the engine's wall clock
};

template <class T, class Call>
support::Task<SourceOutcome<T>> timedSourceCall(const EngineLogging& engine, Call call) {
  SourceOutcome<T> outcome;
  const support::Date start = engineNow(engine);
  try {
    outcome.value.emplace(co_await call());
  } catch (...) {
    outcome.error = std::current_exception();
  }
  outcome.sourceMs = wholeMilliseconds(start, engineNow(engine));
  if (outcome.error && support::isCancellation(outcome.error)) {
    outcome.cancelled = true;
    outcome.error = nullptr;
  }
  co_return outcome;
}

}  // namespace varn::connector::requests_detail
