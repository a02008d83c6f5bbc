#pragma once
// The eleven lanes of the relay's read mailbox and every per-lane property.
//
// A lane is a mailbox of its own: its raw value is its path segment in the
// read channel's URLs, its consumer target name and the variable part of its
// cipher label, so every lane has its own key. Declaration order is the
// order of `allCases` (per-lane tables are indexed by it):
//
// | lane       | max request | max reply | header backup | default read time-out | recovery |
// | provider   |      2,048  |    65,536 | no            | 10 s                  | no       |
// | history    |      8,192  | 1,048,576 | no            | 36 s                  | yes      |
// | catalog    |      8,192  | 1,048,576 | no            | 36 s                  | yes      |
// | options    |      8,192  |   262,144 | no            | 10 s                  | no       |
// | transcript |      8,192  | 1,048,576 | no            | 36 s                  | yes      |
// | pairing    |      1,024  |     1,024 | no            | 10 s                  | no       |
// | foreground |      8,192  | 1,048,576 | yes           | 36 s                  | yes      |
// | live       |      8,192  | 1,048,576 | yes           | 36 s                  | yes      |
// | projects   |      8,192  | 1,048,576 | yes           | 36 s                  | yes      |
// | home       |      8,192  | 1,048,576 | no            | 36 s                  | yes      |
// | pages      |      8,192  | 1,048,576 | no            | 36 s                  | yes      |
//
// `maxRequestBytes` bounds a sealed read request (what a device posts and a
// claim returns); `maxReplyBytes` a sealed reply (what the connector
// publishes and a device accepts); the compression limit is the reply limit
// less the 28 bytes sealing adds. Recovery lanes have recovery sessions for
// device reads, publishes and unpipelined claims, and ask the relay to answer
// asynchronously.

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "support/enum_names.h"

namespace varn::relay {

enum class RelayReadLane {
  provider,
  history,
  catalog,
  options,
  transcript,
  pairing,
  foreground,
  live,
  projects,
  home,
  pages
};
VARN_ENUM_NAMES(RelayReadLane, provider, history, catalog, options, transcript, pairing, foreground, live, projects,
                home, pages)

inline constexpr std::array<RelayReadLane, 11> allReadLanes = support::allCases<RelayReadLane>();

// The lane whose raw value is exactly `raw` (letter case included).
constexpr std::optional<RelayReadLane> relayReadLane(std::string_view raw) {
  return support::enumFromRaw<RelayReadLane>(raw);
}

constexpr std::size_t maxRequestBytes(RelayReadLane lane) {
  switch (lane) {
    case RelayReadLane::provider:
      return 2'048;
    case RelayReadLane::pairing:
      return 1'024;
    default:
      return 8'192;
  }
}

constexpr std::size_t maxReplyBytes(RelayReadLane lane) {
  switch (lane) {
    case RelayReadLane::provider:
      return 65'536;
    case RelayReadLane::options:
      return 262'144;
    case RelayReadLane::pairing:
      return 1'024;
    default:
      return 1'048'576;
  }
}

constexpr bool usesHeaderBackup(RelayReadLane lane) {
  return lane == RelayReadLane::foreground || lane == RelayReadLane::live || lane == RelayReadLane::projects;
}

constexpr bool isRecoveryLane(RelayReadLane lane) {
  return lane != RelayReadLane::provider && lane != RelayReadLane::options && lane != RelayReadLane::pairing;
}

// The time-out of a device read that was given none.
constexpr std::chrono::seconds defaultReadTimeout(RelayReadLane lane) {
  return std::chrono::seconds(isRecoveryLane(lane) ? 36 : 10);
}

// The largest body snapshot compression produces or accepts on the lane.
constexpr std::size_t compressionLimit(RelayReadLane lane) { return maxReplyBytes(lane) - 28; }

}  // namespace varn::relay
