/*
 * Keeps recent motion events in a ring and turns them into a trace that can be written as JSON
 * text and read back. The recorder fixes its origin at construction, and both elapsed times and
 * traces use it. Recording appends until the ring is full, then overwrites at the oldest index;
 * reading starts from that index to restore the order.
 */
#include "observability/automation/ui_motion_trace.h"

#include <cmath>
#include <limits>
#include <utility>

#include "observability/automation/wire_json.h"
#include "support/whole_number.h"

namespace varn::observability {

VARN_DEFINE_FIELDS_JSON(UIMotionTrace)

std::string UIMotionTrace::wireJSON() const { return wire::text(*this); }

UIMotionTrace UIMotionTrace::fromWireJSON(std::string_view text) { return wire::fromText<UIMotionTrace>(text); }

std::int64_t epochMilliseconds(support::Date date) {
  // 0.0625 s gives 62.5 and so 63; -0.0625 s gives -63.
  return support::saturatedInt64(std::round(date.unixSeconds() * 1000.0));  // halves away from zero
}

UIMotionTraceRecorder::UIMotionTraceRecorder(std::int64_t capacity, support::Date now)
    : capacity_(capacity), originEpochMs_(epochMilliseconds(now)) {}

// Both times are rounded before the subtraction: an origin at 0.4 ms and a `now` at 1.6 ms give 2,
// not 1.
std::int64_t UIMotionTraceRecorder::elapsedMs(support::Date now) const {
  // Wraps rather than overflows for dates at the ends of the range.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(epochMilliseconds(now)) -
                                   static_cast<std::uint64_t>(originEpochMs_));
}

void UIMotionTraceRecorder::record(UIMotionTraceEvent event) {
  ++recordedCount_;
  if (capacity_ <= 0) {
    ++evictedCount_;
    return;
  }
  // Capacity is above zero here, so the unsigned cast keeps its value and the modulo below never
  // divides by zero.
  if (storage_.size() < static_cast<std::uint64_t>(capacity_)) {
    storage_.push_back(std::move(event));
    return;
  }
  ++evictedCount_;
  // With a capacity of 3, the fourth event lands in slot 0 and the oldest index becomes 1; the
  // sixth brings it back to 0.
  storage_[oldestIndex_] = std::move(event);
  oldestIndex_ = (oldestIndex_ + 1) % storage_.size();
}

std::vector<UIMotionTraceEvent> UIMotionTraceRecorder::events() const {
  std::vector<UIMotionTraceEvent> ordered;
  ordered.reserve(storage_.size());
  // With slots D, B, C and oldest index 1, this copies B, C and the next insert adds D.
  ordered.insert(ordered.end(), storage_.begin() + static_cast<std::ptrdiff_t>(oldestIndex_), storage_.end());
  ordered.insert(ordered.end(), storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(oldestIndex_));
  return ordered;
}

UIMotionTrace UIMotionTraceRecorder::trace(UIObservationSnapshot::Route route, UIObservationSnapshot::BuildInfo build,
                                           support::Date capturedAt) const {
  UIMotionTrace trace;
  trace.capturedAt = capturedAt;
  trace.originEpochMs = originEpochMs_;
  trace.build = std::move(build);
  trace.route = std::move(route);
  trace.events = events();
  return trace;
}

}  // namespace varn::observability
