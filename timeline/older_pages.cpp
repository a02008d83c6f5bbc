/*
 * Carries one older page from admission to the reading anchor. `retryOlderPage` claims the shared
 * gate and runs `performOlderRefresh` as the gate's task, which fetches, waits, presents,
 * classifies and releases in that order. The gate's `inFlight` is the lock: until `finish` or
 * `finishCancelled` clears it, no further page is admitted. The banner's `Retry` goes through the
 * same admission, so it cannot start a second load beside one begun near the top.
 */
#include "timeline/older_pages.h"

#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

#include "timeline/conversation_presentation_context.h"
#include "timeline/timeline_list_model.h"

namespace varn::timeline {

// Only these four are checked here. The other options may be left empty and are tested where they
// are used.
std::shared_ptr<TimelineOlderPages> TimelineOlderPages::make(Options options) {
  if (!options.model || !options.gate || !options.clock || !options.firstRowID) {
    throw std::invalid_argument("TimelineOlderPages needs a model, a gate, a clock and the rows");
  }
  // The constructor is private, which rules out `make_shared`. Shared ownership is required, since
  // the load relies on `weak_from_this` and `shared_from_this`.
  return std::shared_ptr<TimelineOlderPages>(new TimelineOlderPages(std::move(options)));
}

void TimelineOlderPages::setLoading(bool loading) {
  if (showsOlderLoading_ == loading) return;
  // Set before the callback, so that `changed` reads the new value.
  showsOlderLoading_ = loading;
  if (options_.changed) options_.changed();
}

void TimelineOlderPages::finishCancelled() {
  // The gate is released first, so that `changed`, called through `setLoading`, already finds it
  // free.
  options_.gate->finishCancelled();
  setLoading(false);
}

bool TimelineOlderPages::showsIndicator(bool hasRows, bool hasLoadOlder) const {
  if (!hasRows) return false;
  return showsOlderLoading_ || (hasLoadOlder && (!options_.canLoadOlder || options_.canLoadOlder()));
}

void TimelineOlderPages::cancel() { options_.gate->cancelPageLoad(); }

bool TimelineOlderPages::wantsPageNearTop(double distanceToTop, double viewportHeight) const {
  // NaN has to be refused here: its comparison below would be false and the page would be asked
  // for.
  if (!std::isfinite(distanceToTop) || !std::isfinite(viewportHeight) || viewportHeight <= 0) return false;
  // With a viewport of 800 the limit is 2400: a distance of 2400 still asks, 2401 does not. A
  // negative distance, above the content's top, asks too.
  if (distanceToTop > kScreensAhead * viewportHeight) return false;
  const TimelineOlderRefreshGate& gate = *options_.gate;
  if (gate.inFlight || gate.retryOnNextGesture) return false;
  return !options_.canLoadOlder || options_.canLoadOlder();
}

void TimelineOlderPages::readerRests() {
  // Set only while a fetched page waits; at other times a rest has nothing to wake.
  if (rests_) rests_->yield(true);
}

void TimelineOlderPages::noteDragBegan() {
  TimelineOlderScrollSample sample;
  // Both flags are needed, as the gate ignores a sample without either. The call advances the
  // gesture revision, by which a running refresh notices the drag, and with no load running it
  // clears `retryOnNextGesture`, so that `wantsPageNearTop` can say yes again.
  sample.userDriven = true;
  sample.gestureBegan = true;
  // A retry it makes due is the next top's to start.
  options_.gate->noteScroll(sample);
}

support::Task<void> TimelineOlderPages::retryOlderPage(LoadOlder load) {
  if (options_.canLoadOlder && !options_.canLoadOlder()) co_return;
  TimelineOlderRefreshGate& gate = *options_.gate;
  // There is no suspension between this test and the claim below, so two calls on the main
  // executor cannot both get through.
  if (gate.inFlight) co_return;
  gate.inFlight = true;
  const std::weak_ptr<TimelineOlderPages> weak = weak_from_this();
  // Keeps the gate alive across the await even if this object goes away meanwhile.
  const std::shared_ptr<TimelineOlderRefreshGate> held = options_.gate;
  // Shared, not moved into the task's callable: the callable may be copied
  // and outlive this frame.
  const auto fetch = std::make_shared<const LoadOlder>(load);
  // A fetch that fails ends the refresh as a cancelled one would
  // (performOlderRefresh), and its error comes out of here.
  // Named, not a temporary of the awaited call: g++ 12 destroys such
  // temporaries twice.
  std::function<support::Task<void>()> body = [weak, fetch]() -> support::Task<void> {
    const auto self = weak.lock();
    if (!self) co_return;
    co_await self->performOlderRefresh(*fetch);
  };
  co_await held->runPageLoad(body);
}

support::Task<void> TimelineOlderPages::performOlderRefresh(LoadOlder load) {
  // Holds the object until the refresh has ended, whatever its owner does during the suspensions.
  const std::shared_ptr<TimelineOlderPages> self = shared_from_this();
  {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled) {
      finishCancelled();
      co_return;
    }
  }
  setLoading(true);
  // Read before the fetch and compared with the first row after presenting; that difference alone
  // decides whether the page brought rows.
  const std::optional<std::string> firstBefore = options_.firstRowID();
  std::vector<ReadingPoint> points;
  std::optional<support::Uuid> generation;
  const auto& context = options_.context;
  TimelineOlderRefreshGate& gate = *options_.gate;
  if (context) {
    if (options_.measure) options_.measure();
    context->preserveAnchor();
    points = context->olderPageReadingPoints(gate.pullMinimumOffsetY);
    generation = context->visibleGeneration();
  }
  // Taken together with the points, to tell later whether a drag has made them stale.
  const std::uint64_t startRevision = gate.gestureRevision;
  const support::Instant start = options_.clock->monotonicNow();

  // Errors are taken out of the catch before anything else runs: g++ 12
  // destroys a coroutine's locals twice when a catch block rethrows.
  std::function<void()> presentation;
  std::exception_ptr failure;
  try {
    // The fetch only hands back an action; the model shows nothing new until that action runs
    // further down.
    presentation = co_await load();
    const support::Instant end = options_.clock->monotonicNow();
    const auto elapsed = end - start;
    // A fetch of 120 ms sleeps another 330 ms, one of 600 ms not at all. The sleep is inside the
    // try, so an error from it also ends in `finishCancelled`.
    if (elapsed < kMinimumLoading) co_await options_.clock->sleep(kMinimumLoading - elapsed);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The fetched page, if any, is dropped unpresented.
    finishCancelled();
    // A cancellation ends quietly; any other error reaches the caller, by now with the gate
    // released.
    if (!support::isCancellation(failure)) std::rethrow_exception(failure);
    co_return;
  }
  {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled) {
      finishCancelled();
      co_return;
    }
  }
  // Not under the reader's moving hand: a drag follows the finger from
  // where it began and would take the list back from any correction, so the
  // page goes in once the list rests, where its text can be kept.
  while (options_.readerScrolls && options_.readerScrolls()) {
    // A new stream for each round: being woken does not prove that the list rests, so the loop
    // asks `readerScrolls` again and may have to wait once more.
    std::pair<support::AsyncStream<bool>, support::StreamContinuation<bool>> rested =
        support::makeAsyncStream<bool>(support::StreamBuffering::newest(1));
    rests_ = rested.second;
    co_await rested.first.next();
    rests_.reset();
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled) {
      finishCancelled();
      co_return;
    }
  }
  if (context && options_.measure) options_.measure();
  // If the revision went from 4 to 5 during the fetch, the points are read again from the current
  // frames, without the pull's minimum offset. `generation` stays as it was at the start, so the
  // gate still refuses the points if the screenful has changed.
  if (gate.gestureRevision != startRevision) {
    points = context ? context->olderPageReadingPoints(std::nullopt) : std::vector<ReadingPoint>{};
  }
  // Has to run after the points are taken, which describe the list before the rows go in, and
  // before the first row is read again.
  if (presentation) presentation();
  const std::optional<std::string> firstAfter = options_.firstRowID();
  std::optional<bool> canLoadOlder;
  if (options_.canLoadOlder) canLoadOlder = options_.canLoadOlder();
  const TimelineOlderRefreshGate::Result result = TimelineOlderRefreshGate::classify(firstBefore, firstAfter, canLoadOlder);
  gate.finish(result);
  setLoading(false);
  lastResult_ = result;
  retainAnchor(result, points, generation, gate.gestureRevision);
}

void TimelineOlderPages::retainAnchor(TimelineOlderRefreshGate::Result result, const std::vector<ReadingPoint>& points,
                                      const std::optional<support::Uuid>& generation, std::uint64_t revision) {
  const auto& context = options_.context;
  if (result != TimelineOlderRefreshGate::Result::loaded || points.empty() || !context) return;
  const TimelineListModel& model = *options_.model;
  // The place is preserved while the context still holds the old merge count, and only then is the
  // count updated. An anchor already pending is kept. The display owners below follow the same
  // order.
  if (model.identityMerges() != context->identityMerges()) {
    if (!context->pendingAnchor()) context->preserveAnchor();
    context->setIdentityMerges(model.identityMerges());
  }
  if (options_.displayOwners) {
    std::map<std::string, std::string> owners = options_.displayOwners();
    if (owners != context->displayOwners()) {
      if (!context->pendingAnchor()) context->preserveAnchor();
      context->setDisplayOwners(std::move(owners));
    }
  }
  const std::weak_ptr<ConversationPresentationContext> weak = context;
  // If the context is gone, a message counts as its own row. Without `isShownRow` no row counts as
  // shown, and no anchor is kept.
  options_.gate->retainAnchor(
      result, points, generation, context->visibleGeneration(), revision,
      [weak](const std::string& id) {
        const auto context = weak.lock();
        return context ? context->displayOwner(id) : id;
      },
      options_.isShownRow ? options_.isShownRow : [](const std::string&) { return false; }, model.frameVersion());
}

namespace TimelineSyncIssueBanner {

std::optional<domain::SynchronizationIssue> visibleIssue(const std::vector<domain::SynchronizationIssue>& syncIssues,
                                                         const std::optional<std::string>& agentID,
                                                         const std::optional<domain::TranscriptSyncError>& localIssue) {
  for (const domain::SynchronizationIssue& issue : syncIssues) {
    // An issue without an agent matches any timeline. For agent "a" and issues of "b", none and
    // "a", in that order, the second is answered.
    if (!issue.agentID || issue.agentID == agentID) return issue;
  }
  if (localIssue) return domain::SynchronizationIssue{agentID, std::nullopt, *localIssue};
  return std::nullopt;
}

std::string_view textKey(domain::TranscriptSyncError code) {
  return code == domain::TranscriptSyncError::persistenceFailed ? "timeline.sync.unsaved" : "timeline.sync.incomplete";
}

support::Task<void> Retry::run() {
  if (*running_) co_return;
  // The flag is shared so that it can still be cleared if the `Retry` is destroyed while the load
  // runs.
  const std::shared_ptr<bool> running = running_;
  *running = true;
  struct Release {
    std::shared_ptr<bool> flag;
    // Clears the flag on each way out, also when an awaited load throws; otherwise the button
    // would stay dead.
    ~Release() { *flag = false; }
  } release{running};
  // Copied before the first suspension, so nothing after it reads the members.
  const Options options = options_;
  const bool olderFailed = options.didFailLoadingOlder && options.didFailLoadingOlder();
  // One tap runs one of the two. With both offered, the older page goes first only if its load had
  // failed; without `retrySync` it goes in any case.
  if (options.loadOlder && options.olderPages && (olderFailed || !options.retrySync)) {
    co_await options.olderPages->retryOlderPage(options.loadOlder);
  } else if (options.retrySync) {
    co_await options.retrySync();
  }
}

}  // namespace TimelineSyncIssueBanner

}  // namespace varn::timeline
