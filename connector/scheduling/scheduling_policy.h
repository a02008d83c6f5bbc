#pragma once
// The limits of inbound device work: slots per lane, the one deadline of all
// queued and running work, retained-byte budgets, the largest frame, and the
// burst limits of the outbound send order.
//
// `SchedulingPolicy::production()` is the only policy the connector builds;
// tests build smaller ones. A plain value: equality compares every field.

#include <chrono>
#include <cstdint>

#include "support/clock.h"

namespace varn::connector {

struct SchedulingPolicy {
  std::int64_t businessSlots = 4;   // business records running at once
  std::int64_t cancelSlots = 2;     // cancel works running at once
  std::int64_t helloSlots = 2;      // hello bodies running at once
  // Deadline of all inbound work, queued or running, counted from the instant
  // its frame was read off the leg (`enqueuedAt`).
  support::Duration queueDeadline = std::chrono::seconds(30);
  // Time limit of a single frame write to a relay leg (the downlink reads it).
  support::Duration writeDeadline = std::chrono::seconds(10);
  std::int64_t sessionRetainedBytes = 8'388'608;   // 8 MiB per device session
  std::int64_t processRetainedBytes = 33'554'432;  // 32 MiB for the process
  std::int64_t maxFrameBytes = 33'554'432;         // largest raw frame payload accepted
  std::int64_t controlBurst = 2;   // consecutive control picks of the send order while other work waits
  std::int64_t responseBurst = 4;  // consecutive response picks while state work waits
  // A body still running this long after its deadline is cancelled, so that
  // hung bodies cannot hold every slot: its reply can no longer be sent (or,
  // when claimed in time, has had a whole write deadline to leave).
  support::Duration hungBodyGrace = std::chrono::seconds(10);
  // Hellos arrive before any authentication and all wait for one serializer;
  // beyond this many waiting for a hello slot, new ones are dropped.
  std::int64_t maxQueuedHellos = 64;

  static SchedulingPolicy production() { return SchedulingPolicy{}; }

  friend bool operator==(const SchedulingPolicy&, const SchedulingPolicy&) = default;
};

}  // namespace varn::connector
