#pragma once
// The older pages a timeline loads at its top, and the reader's place they
// are asked from: how far the viewport's top stands below the content's
// top, the viewport's height, and whether the reader's hand moves the list.
//
// | the reader                                         | what loads                              |
// | -------------------------------------------------- | --------------------------------------- |
// | within `TimelineOlderPages::kScreensAhead` screens | the next page, one at a time            |
// | still that near once a page went in                | the page after it                       |
// | the list opening, no rows, rows still held         | nothing                                 |
//
// Under the hand rows go in above only where the list keeps the rows it
// shows as they do: a screen or more below the top, as the hand has it
// (`rowsMayGoInAbove`); a place not measured yet counts as near the top.
//
// Without a main executor there are no loads (`pages` is null). Plain C++,
// main thread only; the timeline's view model feeds it.

#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include "support/clock.h"
#include "support/task.h"
#include "support/task_handle.h"
#include "timeline/older_pages.h"

namespace varn::timeline {
class ConversationPresentationContext;
class TimelineFollow;
class TimelineListModel;
class TimelineRows;
}  // namespace varn::timeline

namespace varn::ui::conversation {

class TimelineOlderLoads : public std::enable_shared_from_this<TimelineOlderLoads> {
 public:
  struct Options {
    timeline::TimelineListModel* model = nullptr;  // required; outlives this
    const timeline::TimelineRows* rows = nullptr;  // required; outlives this
    std::shared_ptr<timeline::ConversationPresentationContext> context;
    std::shared_ptr<const timeline::TimelineFollow> follow;  // required
    std::shared_ptr<support::Clock> clock;                   // required
    std::optional<support::Executor> main;                   // none: no loads
    // The owner's fetch of the next page (none: no page loads), whether
    // more may exist (none: yes), and whether the last load failed (none:
    // never).
    timeline::TimelineOlderPages::LoadOlder loadOlder;
    std::function<bool()> canLoadOlder;
    std::function<bool()> didFailLoadingOlder;
    // Brings the rows up to date now.
    std::function<void()> refresh;
    // Prepended rows are still held back from the view.
    std::function<bool()> holdsRows;
    // The loading state or the indicator changed.
    std::function<void()> changed;
    // Report the rows' frames now, as laid out.
    std::function<void()> measure;
    // Runs a call once the current one has returned (the event loop).
    std::function<void(std::function<void()>)> later;
  };

  static std::shared_ptr<TimelineOlderLoads> make(Options options);
  ~TimelineOlderLoads();
  TimelineOlderLoads(const TimelineOlderLoads&) = delete;
  TimelineOlderLoads& operator=(const TimelineOlderLoads&) = delete;

  // The loads and their gate; null without a main executor.
  const std::shared_ptr<timeline::TimelineOlderPages>& pages() const { return pages_; }
  // The owner's fetch and its failure query (each may be empty), for the
  // sync banner's retry, which loads through `pages`.
  const timeline::TimelineOlderPages::LoadOlder& loadOlder() const { return options_.loadOlder; }
  const std::function<bool()>& didFailLoadingOlder() const { return options_.didFailLoadingOlder; }
  // The owner offers older pages.
  bool offersOlderPages() const { return static_cast<bool>(options_.loadOlder) && pages_ != nullptr; }
  // The owner's answer to `canLoadOlder` may have changed.
  void availabilityChanged() { updateIndicator(); }

  bool showsLoading() const { return pages_ && pages_->showsOlderLoading(); }
  bool showsIndicator() const { return showsIndicator_; }
  // The rows told to the view changed: the indicator follows them.
  void updateIndicator();

  // The reader's place from the top.
  void contentTopIs(double distanceToTop, double viewportHeight);
  // Whether the reader's hand moves the list; true when it just came to
  // rest, for `rested` once the follow state took the change.
  bool scrollingIs(bool scrolling);
  void rested();
  bool userScrolling() const { return userScrolling_; }
  // Rows may go in above those told now: the list rests, or the hand moves
  // it a screen or more below its top.
  bool rowsMayGoInAbove() const;

  // Starts the next older page when the reader's place asks for it.
  void loadNearTop();
  // The list leaves the screen: a running load stops at its next check.
  void cancel();

 private:
  explicit TimelineOlderLoads(Options options);

  Options options_;
  std::shared_ptr<timeline::TimelineOlderPages> pages_;
  bool showsIndicator_ = false;  // as last published
  double distanceToTop_ = std::numeric_limits<double>::infinity();
  double topViewport_ = 0;
  bool userScrolling_ = false;
  bool loadingNearTop_ = false;  // the load the top started (one at a time)
  support::ScopedTask<void> nearTopLoad_;
};

}  // namespace varn::ui::conversation
