// What the list reports of the reader's scrolling and of its own size, which
// the follow state takes; the jump to the latest output and the room the
// jump button and the bottom fade take; the opening settle loop.
#include "ui/conversation/timeline/timeline_view_model.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

namespace varn::ui::conversation {

void TimelineViewModel::reportContentBottom(double contentBottom, double viewportHeight) {
  follow_->contentBottomChanged(contentBottom, viewportHeight);
}

void TimelineViewModel::reportTailBottom(double tailBottom, double viewportHeight) {
  follow_->tailAnchorChanged(tailBottom, viewportHeight);
}

void TimelineViewModel::reportUserScrolling(bool scrolling) {
  if (scrolling) anchor_->readerScrolled();
  const bool rested = older_->scrollingIs(scrolling);
  follow_->updateUserScrollPhase(scrolling);
  if (rested) older_->rested();
}

void TimelineViewModel::reportViewportResized() { follow_->viewportResized(); }

void TimelineViewModel::reportBottomInsetChanged() { follow_->bottomInsetChanged(); }

double TimelineViewModel::bottomFadeHeight(double listHeight, double coveredBottom) {
  const auto length = [](double value) { return std::isfinite(value) ? std::max(value, 0.0) : 0.0; };
  return std::clamp((length(listHeight) - length(coveredBottom)) / 3, 0.0, 168.0);
}

bool TimelineViewModel::jumpButtonFits(double listHeight, double coveredBottom, double side, double gap) {
  const auto length = [](double value) { return std::isfinite(value) ? std::max(value, 0.0) : 0.0; };
  const double fade = bottomFadeHeight(listHeight, coveredBottom);
  return fade > 0 && fade >= length(side) + length(gap);
}

bool TimelineViewModel::jumpButtonInDock(double listHeight, double coveredBottom, double side, double gap,
                                         double bandHeight, double clearWidth) {
  const auto length = [](double value) { return std::isfinite(value) ? std::max(value, 0.0) : 0.0; };
  if (jumpButtonFits(listHeight, coveredBottom, side, gap)) return false;
  const double button = std::max(length(side), 1.0);
  return length(bandHeight) >= button && length(clearWidth) >= button + 2 * length(gap);
}

void TimelineViewModel::jumpToLatest() {
  if (!options_.prepareLatestWindow) {
    follow_->requestJump();
    return;
  }
  if (!options_.tasks) return;
  // Not tied to the list: a preparation that answers after the list went
  // away jumps nothing. One that fails counts as a no.
  const std::weak_ptr<timeline::TimelineFollow> follow = follow_;
  support::spawn(options_.tasks->main,
                 [follow, prepare = options_.prepareLatestWindow]() -> support::Task<void> {
                   bool ready = false;
                   try {
                     ready = co_await prepare();
                   } catch (const std::exception&) {
                     ready = false;  // nothing holds this task to cancel it
                   }
                   if (!ready) co_return;
                   if (const auto held = follow.lock()) held->requestJump();
                 });
}

void TimelineViewModel::timelineTapped() {
  if (options_.onTimelineTap) options_.onTimelineTap();
}

void TimelineViewModel::startOpening() {
  if (!options_.tasks) return;
  const std::weak_ptr<timeline::TimelineFollow> follow = follow_;
  opening_ = support::ScopedTask<void>(support::spawn(options_.tasks->main, [follow]() -> support::Task<void> {
    if (const auto held = follow.lock()) co_await held->openingSettleLoop();
  }));
}

}  // namespace varn::ui::conversation
