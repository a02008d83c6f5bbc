#pragma once
// A timeline's state for loading older pages at its top: is a load running,
// its task, the last load's result and the reading position recorded after
// it. It runs one load as a cancellable task on
// the main executor, and holds the rules around a load that need no view:
// how its outcome is classified and released, which reading anchor it keeps,
// and when a later gesture should try again.
//
// A late page must never move what the reader sees: an anchor is taken only
// in the screenful ("visible generation") its points were measured in and
// only while no new gesture began, and the anchor is answered only while that
// screenful is still the current one.
//
// Main thread only, like the view that keeps it; the load task runs on the
// main executor too.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/task.h"
#include "support/uuid.h"
#include "timeline/conversation_presentation_context.h"

namespace varn::support {
template <class T>
class TaskHandle;
}

namespace varn::timeline {

// One observation of the scroll view while the user pulls.
struct TimelineOlderScrollSample {
  double offsetY = 0;
  std::optional<double> minimumOffsetY;
  double viewportHeight = 0;
  double contentHeight = 0;
  bool userDriven = false;    // the scroll comes from the user
  bool gestureBegan = false;  // a new drag began with this sample
  friend bool operator==(const TimelineOlderScrollSample&, const TimelineOlderScrollSample&) = default;
};

class TimelineOlderRefreshGate : public std::enable_shared_from_this<TimelineOlderRefreshGate> {
 public:
  struct ReadingAnchor {
    std::string id;  // the row that shows the reading point's message
    double offset = 0;
    support::Uuid visibleGeneration;
    std::uint64_t gestureRevision = 0;
    std::int64_t frame = 0;  // the list model's frame version when it was taken
    friend bool operator==(const ReadingAnchor&, const ReadingAnchor&) = default;
  };
  using ReadingPoint = timeline::ReadingPoint;

  enum class Result {
    loaded,     // new rows appeared at the top
    exhausted,  // no new rows, and no more history to load
    retry,      // no new rows, but more history can be loaded
  };

  static std::shared_ptr<TimelineOlderRefreshGate> make(support::Executor mainExecutor);
  ~TimelineOlderRefreshGate();
  TimelineOlderRefreshGate(const TimelineOlderRefreshGate&) = delete;
  TimelineOlderRefreshGate& operator=(const TimelineOlderRefreshGate&) = delete;

  // What the view reads and writes around a load.
  std::optional<ReadingAnchor> pendingReadingAnchor;
  std::function<void()> pendingPagePresentation;  // a deferred presentation of a loaded page
  std::uint64_t gestureRevision = 0;
  std::optional<double> pullMinimumOffsetY;
  bool consumed = false;
  bool inFlight = false;  // a new load may start only while false
  bool retryOnNextGesture = false;

  bool hasPageLoad() const;

  // Runs `load` as the gate's page-load task and returns once the load has
  // returned (cancelling the task makes the load stop at its next await; it
  // does not end this early). An error of the load other than its
  // cancellation comes out of here.
  support::Task<void> runPageLoad(std::function<support::Task<void>()> load);
  // Starts `load` as the page-load task; `onComplete` runs on the main
  // executor once it has returned, also after a cancellation.
  void startPageLoad(std::function<support::Task<void>()> load, std::function<void()> onComplete);
  // Runs the pending presentation, drops the pending anchor and asks the
  // running load to stop; the task is still held until it ends.
  void cancelPageLoad();

  // The outcome of a load that was not cancelled: rows came when the first
  // row changed (two absent first rows are the same); otherwise more may come
  // unless `canLoadOlder` answers false (none: no such query).
  static Result classify(const std::optional<std::string>& firstRowBefore,
                         const std::optional<std::string>& firstRowAfter, std::optional<bool> canLoadOlder);
  // Releases the gate after a load: another may start, and the next gesture
  // retries after `retry`.
  void finish(Result result);
  // Releases the gate after a cancelled load: the next gesture retries.
  void finishCancelled();
  // After a load that brought rows: keeps the first reading point whose row
  // (`ownerOf` its message) is still shown, unless the screenful changed
  // since the points were measured or a gesture began since `revision`. A
  // late page thus never keeps a place from another screenful.
  void retainAnchor(Result result, const std::vector<ReadingPoint>& points,
                    const std::optional<support::Uuid>& measuredIn, const support::Uuid& currentGeneration,
                    std::uint64_t revision, const std::function<std::string(const std::string&)>& ownerOf,
                    const std::function<bool(const std::string&)>& isShownRow, std::int64_t frameVersion);
  // The pending anchor, only while the screenful it was taken in is current.
  std::optional<ReadingAnchor> anchorFor(const support::Uuid& currentGeneration) const;

  // One scroll observation: a user's new drag advances the gesture revision.
  // True when that drag should try the older page again (the last load
  // brought nothing while more may come, or was cancelled, and none runs);
  // the retry is then due only once.
  bool noteScroll(const TimelineOlderScrollSample& sample);

 private:
  explicit TimelineOlderRefreshGate(support::Executor mainExecutor);

  support::Executor executor_;
  std::unique_ptr<support::TaskHandle<void>> pageLoad_;
  std::uint64_t pageLoadSerial_ = 0;  // which load `pageLoad_` holds
};

}  // namespace varn::timeline
