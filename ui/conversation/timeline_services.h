#pragma once
// What the timeline list model and its frame gateway need of the toolkit:
// the frame timer (a precise Qt timer, which also fires while the user drags
// or scrolls, unlike the main executor's pump) and the localised texts of its
// rules, from the localisation tables. Main thread only.

#include <memory>

#include "timeline/frame_gateway.h"
#include "timeline/timeline_texts.h"

namespace varn::ui::conversation {

// Frame timers on the main thread's event loop. Qt counts timer intervals in
// whole milliseconds: a frame interval of 1/60 s runs every 16 ms.
class QtFrameTimerSource final : public timeline::FrameTimerSource {
 public:
  std::unique_ptr<timeline::FrameTimer> startRepeating(std::chrono::nanoseconds interval,
                                                       std::function<void()> fire) override;
};

// The timeline's texts through TolmL10n.
timeline::TextLookup timelineTexts();

}  // namespace varn::ui::conversation
