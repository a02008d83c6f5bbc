// Older pages at the timeline's top: the loads, the indicator, the
// reader's place and hand they are asked from.
#include "ui/conversation/timeline/timeline_older_loads.h"

#include <cmath>
#include <exception>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "observability/caught_error.h"
#include "observability/logger.h"
#include "timeline/older_refresh_gate.h"
#include "timeline/timeline_follow.h"
#include "timeline/timeline_rows.h"

namespace varn::ui::conversation {

namespace {

const observability::Logger kOlderLoadsLog{"ui.timeline"};

}  // namespace

std::shared_ptr<TimelineOlderLoads> TimelineOlderLoads::make(Options options) {
  if (!options.model || !options.rows || !options.follow || !options.clock || !options.refresh ||
      !options.holdsRows || !options.changed || !options.measure || !options.later) {
    throw std::invalid_argument("TimelineOlderLoads needs the model, rows, follow state, a clock and its hooks");
  }
  std::shared_ptr<TimelineOlderLoads> loads(new TimelineOlderLoads(std::move(options)));
  if (!loads->options_.main) return loads;
  const std::weak_ptr<TimelineOlderLoads> weak = loads;
  timeline::TimelineOlderPages::Options older;
  older.model = loads->options_.model;
  older.context = loads->options_.context;
  older.gate = timeline::TimelineOlderRefreshGate::make(*loads->options_.main);
  older.clock = loads->options_.clock;
  older.canLoadOlder = loads->options_.canLoadOlder;
  older.firstRowID = [weak]() -> std::optional<std::string> {
    const auto self = weak.lock();
    if (!self) return std::nullopt;
    // Asked right after the page was presented: the rows take the model's
    // change now rather than at their queued refresh.
    self->options_.refresh();
    const timeline::TimelineRows& rows = *self->options_.rows;
    if (rows.rowCount() == 0) return std::nullopt;
    return rows.row(0).messageID;
  };
  older.displayOwners = [weak] {
    const auto self = weak.lock();
    return self ? self->options_.rows->displayOwners() : std::map<std::string, std::string>{};
  };
  older.isShownRow = [weak](const std::string& id) {
    const auto self = weak.lock();
    return self && self->options_.rows->indexOf(id).has_value();
  };
  older.changed = [weak] {
    const auto self = weak.lock();
    if (!self) return;
    self->updateIndicator();
    self->options_.changed();
  };
  older.readerScrolls = [weak] {
    const auto self = weak.lock();
    return self && !self->rowsMayGoInAbove();
  };
  // The frames the view reports once per event-loop turn may lag a scroll
  // made in this one: the rows are measured again where they stand.
  older.measure = [weak] {
    if (const auto self = weak.lock()) self->options_.measure();
  };
  loads->pages_ = timeline::TimelineOlderPages::make(std::move(older));
  return loads;
}

TimelineOlderLoads::TimelineOlderLoads(Options options) : options_(std::move(options)) {}

TimelineOlderLoads::~TimelineOlderLoads() = default;

void TimelineOlderLoads::updateIndicator() {
  const bool shows = pages_ && pages_->showsIndicator(options_.rows->rowCount() > 0, offersOlderPages());
  if (shows == showsIndicator_) return;
  showsIndicator_ = shows;
  options_.changed();
}

void TimelineOlderLoads::contentTopIs(double distanceToTop, double viewportHeight) {
  distanceToTop_ = distanceToTop;
  topViewport_ = viewportHeight;
  // A page that waited for the hand may go in now.
  if (userScrolling_ && pages_ && rowsMayGoInAbove()) pages_->readerRests();
  loadNearTop();
}

bool TimelineOlderLoads::scrollingIs(bool scrolling) {
  const bool began = scrolling && !userScrolling_;
  const bool rested = !scrolling && userScrolling_;
  userScrolling_ = scrolling;
  if (began && pages_) pages_->noteDragBegan();
  return rested;
}

void TimelineOlderLoads::rested() {
  if (pages_) pages_->readerRests();
}

bool TimelineOlderLoads::rowsMayGoInAbove() const {
  // A list the hand moves corrects no place: rows may go in above only where
  // the list keeps the rows it shows as they do (none of them its first),
  // and where the drag, bounded by the top it had as it began, is a screen
  // short of it. A place not measured yet counts as near the top.
  return !userScrolling_ || (std::isfinite(distanceToTop_) && topViewport_ > 0 && distanceToTop_ >= topViewport_);
}

void TimelineOlderLoads::loadNearTop() {
  // Not while the list opens (it shows nothing yet), nor over no rows, nor
  // while the last page still goes in (the reader's place counts its rows).
  if (!pages_ || !options_.loadOlder || loadingNearTop_ || options_.holdsRows() || !options_.follow->tailShown() ||
      options_.rows->rowCount() == 0) {
    return;
  }
  if (!pages_->wantsPageNearTop(distanceToTop_, topViewport_)) return;
  loadingNearTop_ = true;
  const std::weak_ptr<TimelineOlderLoads> weak = weak_from_this();
  nearTopLoad_ = support::ScopedTask<void>(
      support::spawn(*options_.main, [weak, pages = pages_, load = options_.loadOlder]() -> support::Task<void> {
        std::exception_ptr failure;
        try {
          co_await pages->retryOlderPage(load);
        } catch (...) {
          failure = std::current_exception();
        }
        // A failed fetch is the owner's to report (its banner), and is
        // logged here; the next drag at the top tries again.
        if (failure && !support::isCancellation(failure)) {
          observability::logCaughtError(kOlderLoadsLog, "an older page was not loaded",
                                        "TimelineOlderLoads.loadNearTop", failure);
        }
        const auto self = weak.lock();
        if (!self) co_return;
        self->loadingNearTop_ = false;
        // The page may have left the reader within a screen of the top
        // still: the next one comes.
        self->options_.later([weak] {
          if (const auto next = weak.lock()) next->loadNearTop();
        });
      }));
}

void TimelineOlderLoads::cancel() {
  if (pages_) pages_->cancel();
}

}  // namespace varn::ui::conversation
