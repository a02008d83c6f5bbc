/*
 * Turns snapshots of the relay counters into first-seen times and a one-time redial decision, both
 * measured against the counters taken at the start.
 */
#include "peer-transport/relay_dial_trace.h"

namespace varn::peer_transport {

void RelayMilestones::sample(const RelayCounters& start, const RelayCounters& current, std::uint64_t elapsedMs) {
  if (current.opened > start.opened && !openMs) openMs = elapsedMs;
  if (current.bytesSubmitted > start.bytesSubmitted && !firstSendMs) firstSendMs = elapsedMs;
  if (current.bytesReceived > start.bytesReceived && !firstReceiveMs) firstReceiveMs = elapsedMs;
}

bool RelayDialTrace::sample(const RelayCounters& current, std::uint64_t elapsedMs) {
  milestones.sample(startCounters, current, elapsedMs);
  if (!budgetMs) return false;
  // Clamped to 0: past a spent budget the unsigned difference would wrap and read as plenty of
  // time left.
  const std::uint64_t left = *budgetMs > elapsedMs ? *budgetMs - elapsedMs : 0;
  // With a budget of 10000 and a first send at 1000, a silent dial can be due from 2500 through
  // 8000.
  const bool due = left >= kRedialBudgetLeftMs && !redialMs && !milestones.firstReceiveMs && milestones.firstSendMs &&
                   elapsedMs - *milestones.firstSendMs >= kRedialSilenceMs && current.opened > current.closed &&
                   current.closed == startCounters.closed && current.failed == startCounters.failed;
  if (due) redialMs = elapsedMs;
  return due;
}

}  // namespace varn::peer_transport
