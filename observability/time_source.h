#pragma once
// Where the logging subsystem reads the current wall-clock time.
//
// Everything here that stamps a time (records, file names, retention, bundle
// names) takes a `NowFunction`, so tests run on a fixed or stepped time.

#include <functional>

#include "support/date.h"

namespace varn::observability {

using NowFunction = std::function<support::Date()>;

// The system's wall-clock time. Thread-safe.
support::Date systemNow();

}  // namespace varn::observability
