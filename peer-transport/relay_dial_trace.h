#pragma once
// What a client records of the relay link while it dials: when a new relay
// connection was seen open, when relay bytes were first seen going out and
// coming in, and whether a relay-only handshake that sent data but heard
// nothing should be abandoned and made once more. Plain values; the dialling
// task owns them.

#include <cstdint>
#include <optional>

#include "peer-transport/peer_types.h"
#include "support/clock.h"

namespace varn::peer_transport {

// A redial needs this much of the time limit left...
inline constexpr std::uint64_t kRedialBudgetLeftMs = 2'000;
// ...and this long since data first went out through the relay with nothing back.
inline constexpr std::uint64_t kRedialSilenceMs = 1'500;

struct RelayMilestones {
  std::optional<std::uint64_t> openMs;
  std::optional<std::uint64_t> firstSendMs;
  std::optional<std::uint64_t> firstReceiveMs;

  // Sets each mark not yet set whose counter has grown past its start value.
  void sample(const RelayCounters& start, const RelayCounters& current, std::uint64_t elapsedMs);
  bool complete() const { return openMs && firstSendMs && firstReceiveMs; }
};

struct RelayDialTrace {
  RelayMilestones milestones;
  std::optional<std::uint64_t> redialMs;
  std::optional<std::uint64_t> budgetMs;  // the dial's time limit, in relay-only mode only
  support::Instant started;
  RelayCounters startCounters;

  // Samples the milestones at `elapsedMs`; true (once) when the dial should be
  // abandoned and made again now.
  bool sample(const RelayCounters& current, std::uint64_t elapsedMs);
};

}  // namespace varn::peer_transport
