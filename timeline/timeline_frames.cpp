// One display frame of the model: the reveal buffer moves on and the rows of
// the messages whose reveal moved are rebuilt; with nothing to reveal, a live
// turn still redraws once a second so that its header's timer advances.

#include <cmath>

#include "timeline/timeline_model_state.h"

namespace varn::timeline {

void TimelineListModel::advanceFrame(double now) {
  State& s = *state_;
  const renderer::FrameBatch batch = s.revealBuffer->tick(now);
  if (batch.isIdle) {
    if (s.streamingIDs.empty() && s.activeTurnIDs.empty()) return;
    if (!std::isfinite(now)) return;
    const std::int64_t second = truncatedSeconds(now);
    if (s.idleHeartbeatSecond == second) return;
    s.idleHeartbeatSecond = second;
    notify(Member::idleHeartbeatSecond);
    raiseFrameVersion();
    traceDisplay(s.messageIDs, {});
    return;
  }
  for (const std::string& id : batch.changedMessageIDs) {
    const domain::ChatMessage* message = s.sources.find(id);
    if (!message) continue;  // retracted or superseded since its text arrived
    const std::map<std::int64_t, std::int64_t> cutoffs = currentCutoffs(*message);
    s.display->upsert(*message, cutoffs);
    tellMessage(&id);
    if (s.onDisplayApplied) {
      s.appliedTraceCutoffs[id] = cutoffs;
      notify(Member::appliedTraceCutoffs);
    }
  }
  raiseFrameVersion();
  if (s.idleHeartbeatSecond) {
    s.idleHeartbeatSecond.reset();
    notify(Member::idleHeartbeatSecond);
  }
  // The set is ordered by plain byte comparison already.
  traceDisplay(std::vector<std::string>(batch.changedMessageIDs.begin(), batch.changedMessageIDs.end()), {});
}

}  // namespace varn::timeline
