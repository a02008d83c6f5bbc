#pragma once
// Motion traces: how the UI moved, as a list of timed events (an element's
// frame, the keyboard's top edge, an animation's parameters, whether it
// settled, display-frame timestamps, further measurements), written by the
// automation channel for `dumpUIMotionTrace`; and the bounded recorder that
// keeps the latest events in a ring and turns them into a trace.
//
// JSON follows the channel's document rules (observability/automation/
// semantic_action.h); a number is a double, and a non-finite one cannot be
// written. The recording side defines the vocabularies (`kind`, `role`,
// `state`, `sampleSource`, `sampleID`), the `properties` names, the units of
// `duration` and `lift`, the clock of the three timestamps and the `curve`
// codes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "observability/automation/ui_observation.h"
#include "support/date.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::observability {

struct UIMotionTraceEvent {
  std::int64_t t = 0;  // whole milliseconds after the trace's origin
  std::string kind{};
  std::optional<std::string> role{};
  std::optional<UIObservationFrame> frame{};
  std::optional<double> keyboardMinY{};
  std::optional<double> duration{};
  std::optional<std::int64_t> curve{};
  std::optional<double> lift{};
  std::optional<bool> reduceMotion{};
  std::optional<bool> settled{};
  std::optional<double> displayIntervalMs{};
  std::optional<std::string> state{};
  std::optional<std::string> sampleSource{};
  std::optional<std::string> sampleID{};
  std::optional<double> observedAtMs{};
  std::optional<double> displayTimestampMs{};
  std::optional<double> targetTimestampMs{};
  std::optional<std::map<std::string, double>> properties{};  // absent and empty differ

  friend bool operator==(const UIMotionTraceEvent&, const UIMotionTraceEvent&) = default;
  template <class S = UIMotionTraceEvent>
  static auto jsonFields() {
    return support::FieldTable{support::field("t", &S::t),
                               support::field("kind", &S::kind),
                               support::field("role", &S::role),
                               support::field("frame", &S::frame),
                               support::field("keyboardMinY", &S::keyboardMinY),
                               support::field("duration", &S::duration),
                               support::field("curve", &S::curve),
                               support::field("lift", &S::lift),
                               support::field("reduceMotion", &S::reduceMotion),
                               support::field("settled", &S::settled),
                               support::field("displayIntervalMs", &S::displayIntervalMs),
                               support::field("state", &S::state),
                               support::field("sampleSource", &S::sampleSource),
                               support::field("sampleID", &S::sampleID),
                               support::field("observedAtMs", &S::observedAtMs),
                               support::field("displayTimestampMs", &S::displayTimestampMs),
                               support::field("targetTimestampMs", &S::targetTimestampMs),
                               support::field("properties", &S::properties)};
  }
};

// Every field is required.
struct UIMotionTrace {
  static constexpr std::string_view schemaValue = "varn.ui-motion-trace/v1";

  std::string schema{schemaValue};  // kept as read
  support::Date capturedAt{};
  std::int64_t originEpochMs = 0;  // milliseconds since 1970; every event's `t` counts from it
  UIObservationSnapshot::BuildInfo build{};
  UIObservationSnapshot::Route route{};
  std::vector<UIMotionTraceEvent> events{};  // oldest first

  friend bool operator==(const UIMotionTrace&, const UIMotionTrace&) = default;
  template <class S = UIMotionTrace>
  static auto jsonFields() {
    return support::FieldTable{support::field("schema", &S::schema),
                               support::field("capturedAt", &S::capturedAt),
                               support::field("originEpochMs", &S::originEpochMs),
                               support::field("build", &S::build),
                               support::field("route", &S::route),
                               support::field("events", &S::events)};
  }

  // Throws `Error(JsonWriteError)` when a number of an event (its own, its
  // frame's or its properties') is not finite.
  std::string wireJSON() const;
  static UIMotionTrace fromWireJSON(std::string_view text);
};

VARN_DECLARE_JSON(UIMotionTrace)

// Milliseconds since 1970-01-01T00:00:00Z, rounded to the nearest whole
// number with halves away from zero; held at the ends of the 64-bit range,
// and 0 for a date that is not a number.
std::int64_t epochMilliseconds(support::Date date);

// Keeps the last `capacity` events offered, in a ring that replaces one slot
// per event once full, so memory stays bounded however long it records.
// Takes no lock: its owner makes every call from one thread at a time.
class UIMotionTraceRecorder {
 public:
  // `now` fixes the origin of every trace; a capacity of 0 or less keeps nothing.
  UIMotionTraceRecorder(std::int64_t capacity, support::Date now);

  // Milliseconds from the origin to `now`, the value of an event's `t`;
  // negative before the origin.
  std::int64_t elapsedMs(support::Date now) const;

  // Offers one event; once the ring is full the oldest one is lost.
  void record(UIMotionTraceEvent event);

  // The kept events, oldest first (a copy of exactly that many).
  std::vector<UIMotionTraceEvent> events() const;

  // A trace of the kept events; changes nothing.
  UIMotionTrace trace(UIObservationSnapshot::Route route, UIObservationSnapshot::BuildInfo build,
                      support::Date capturedAt) const;

  std::int64_t capacity() const { return capacity_; }
  std::int64_t originEpochMs() const { return originEpochMs_; }
  // Events offered, kept or not.
  std::int64_t recordedCount() const { return recordedCount_; }
  // Events lost: overwritten in the ring, or refused for want of capacity.
  std::int64_t evictedCount() const { return evictedCount_; }

 private:
  std::int64_t capacity_;
  std::int64_t originEpochMs_;
  std::vector<UIMotionTraceEvent> storage_;
  std::size_t oldestIndex_ = 0;  // 0 until the ring is full
  std::int64_t recordedCount_ = 0;
  std::int64_t evictedCount_ = 0;
};

}  // namespace varn::observability
