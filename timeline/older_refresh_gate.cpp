/*
 * Keeps the page-load task and the flags around it. `startPageLoad` spawns the task, `runPageLoad`
 * also awaits it, and `cancelPageLoad` asks it to stop. `inFlight` is not set here: the caller
 * sets it before starting a load, and `finish` or `finishCancelled` clears it, each doing nothing
 * if it is already clear, so only the first release of a load counts. `gestureRevision` links the
 * scroll side to the anchor side, since an anchor is refused once a newer drag has advanced it.
 */
#include "timeline/older_refresh_gate.h"

#include <exception>
#include <utility>

#include "support/task_handle.h"

namespace varn::timeline {

std::shared_ptr<TimelineOlderRefreshGate> TimelineOlderRefreshGate::make(support::Executor mainExecutor) {
  return std::shared_ptr<TimelineOlderRefreshGate>(new TimelineOlderRefreshGate(std::move(mainExecutor)));
}

TimelineOlderRefreshGate::TimelineOlderRefreshGate(support::Executor mainExecutor)
    : executor_(std::move(mainExecutor)) {}

// Defined here because the header only declares `TaskHandle`, and the `unique_ptr` needs the full
// type to delete it.
TimelineOlderRefreshGate::~TimelineOlderRefreshGate() = default;

bool TimelineOlderRefreshGate::hasPageLoad() const { return pageLoad_ != nullptr; }

void TimelineOlderRefreshGate::startPageLoad(std::function<support::Task<void>()> load,
                                             std::function<void()> onComplete) {
  // If load 2 starts while load 1 runs, the serial is 2 when load 1 ends, so load 1 leaves the
  // handle alone.
  const std::uint64_t serial = ++pageLoadSerial_;
  const std::weak_ptr<TimelineOlderRefreshGate> weak = weak_from_this();
  auto run = [weak, serial, load = std::move(load), onComplete = std::move(onComplete)]() -> support::Task<void> {
    std::exception_ptr failure;
    try {
      co_await load();
    } catch (...) {
      failure = std::current_exception();
    }
    // The handle is dropped only while it is still this load's: a load that
    // started meanwhile stays cancellable.
    if (const auto self = weak.lock(); self && self->pageLoadSerial_ == serial) self->pageLoad_.reset();
    // Runs after the handle is dropped and before any error goes on, so a failed load reports its
    // completion too.
    onComplete();
    // A cancelled load has stopped as it was asked to.
    if (failure && !support::isCancellation(failure)) std::rethrow_exception(failure);
  };
  pageLoad_ = std::make_unique<support::TaskHandle<void>>(support::spawn(executor_, std::move(run)));
}

support::Task<void> TimelineOlderRefreshGate::runPageLoad(std::function<support::Task<void>()> load) {
  startPageLoad(std::move(load), [] {});
  // A copy, because the task's end resets `pageLoad_` while this still awaits it.
  const support::TaskHandle<void> task = *pageLoad_;
  co_await task.value();
}

void TimelineOlderRefreshGate::cancelPageLoad() {
  // Emptied before it is called, so the presentation cannot run twice. The anchor is dropped
  // afterwards, including one the presentation may have set.
  if (std::function<void()> presentation = std::exchange(pendingPagePresentation, nullptr)) presentation();
  pendingReadingAnchor.reset();
  if (pageLoad_) pageLoad_->cancel();
}

TimelineOlderRefreshGate::Result TimelineOlderRefreshGate::classify(const std::optional<std::string>& firstRowBefore,
                                                                    const std::optional<std::string>& firstRowAfter,
                                                                    std::optional<bool> canLoadOlder) {
  // From "m40" to "m20" is `loaded`. With "m40" both times, false gives `exhausted`, while true or
  // no answer gives `retry`.
  if (firstRowBefore != firstRowAfter) return Result::loaded;
  return canLoadOlder.value_or(true) ? Result::retry : Result::exhausted;
}

void TimelineOlderRefreshGate::finish(Result result) {
  if (!inFlight) return;
  inFlight = false;
  consumed = true;
  // Also clears an older retry when the result is `loaded` or `exhausted`.
  retryOnNextGesture = result == Result::retry;
}

void TimelineOlderRefreshGate::finishCancelled() {
  if (!inFlight) return;
  inFlight = false;
  consumed = true;
  retryOnNextGesture = true;
}

void TimelineOlderRefreshGate::retainAnchor(Result result, const std::vector<ReadingPoint>& points,
                                            const std::optional<support::Uuid>& measuredIn,
                                            const support::Uuid& currentGeneration, std::uint64_t revision,
                                            const std::function<std::string(const std::string&)>& ownerOf,
                                            const std::function<bool(const std::string&)>& isShownRow,
                                            std::int64_t frameVersion) {
  if (result != Result::loaded || points.empty()) return;
  // No generation means that no points were measured in a known screenful, so there is nothing to
  // trust them against.
  if (!measuredIn || !(*measuredIn == currentGeneration)) return;
  if (gestureRevision != revision) return;  // the reader has moved on by hand
  // Points are tried in the order given: if the first one's row is hidden, the second is taken. If
  // none is shown, an earlier pending anchor stays.
  for (const ReadingPoint& point : points) {
    const std::string owner = ownerOf(point.id);
    if (!isShownRow(owner)) continue;
    pendingReadingAnchor = ReadingAnchor{owner, point.offset, currentGeneration, revision, frameVersion};
    return;
  }
}

std::optional<TimelineOlderRefreshGate::ReadingAnchor> TimelineOlderRefreshGate::anchorFor(
    const support::Uuid& currentGeneration) const {
  // An anchor from another screenful is withheld but not erased.
  if (!pendingReadingAnchor || !(pendingReadingAnchor->visibleGeneration == currentGeneration)) return std::nullopt;
  return pendingReadingAnchor;
}

bool TimelineOlderRefreshGate::noteScroll(const TimelineOlderScrollSample& sample) {
  if (!sample.userDriven || !sample.gestureBegan) return false;
  // Counted even while a load runs, because that load compares revisions to learn of the drag. A
  // retry that is due stays due until a drag comes with no load running.
  ++gestureRevision;
  if (!retryOnNextGesture || inFlight) return false;
  retryOnNextGesture = false;
  return true;
}

}  // namespace varn::timeline
