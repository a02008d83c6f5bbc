/*
 * Holds the banner's state and recomputes it whenever the rows change in count or are reset, the
 * owner hands over issues, or a retry ends. All of these go through refresh(), which picks the
 * issue, places it and signals the view. retry() runs as a task on the main executor and comes
 * back through refresh() too, so the banner then shows what is reported at that moment.
 */
#include "ui/conversation/timeline/timeline_sync_banner_model.h"

#include <QPointer>

#include <exception>
#include <stdexcept>
#include <utility>

#include "observability/caught_error.h"
#include "observability/logger.h"
#include "ui/conversation/timeline/timeline_view_model.h"

namespace varn::ui::conversation {

namespace {

const observability::Logger kSyncBannerLog{"ui.timeline"};

}  // namespace

// Called from the initializer list, so bad options throw before the constructor's body
// dereferences the timeline.
const TimelineSyncBannerModel::Options& TimelineSyncBannerModel::checked(const Options& options) {
  if (!options.timeline || !options.texts || !options.tasks.clock) {
    throw std::invalid_argument("TimelineSyncBannerModel needs the timeline, texts and a clock");
  }
  return options;
}

TimelineSyncBannerModel::TimelineSyncBannerModel(Options options, QObject* parent)
    : QObject(parent), options_(checked(options)) {
  TimelineViewModel* rows = options_.timeline;
  timeline::TimelineSyncIssueBanner::Retry::Options retry;
  retry.retrySync = options_.owner.retrySync;
  // Without older pages these three fields keep their defaults, leaving retrySync as the only
  // thing handed over to retry.
  if (rows->older().offersOlderPages()) {
    retry.loadOlder = rows->older().loadOlder();
    retry.didFailLoadingOlder = rows->older().didFailLoadingOlder();
    retry.olderPages = rows->older().pages();
  }
  retry_ = std::make_shared<timeline::TimelineSyncIssueBanner::Retry>(std::move(retry));
  // Where the banner sits follows the rows.
  connect(rows, &TimelineViewModel::countChanged, this, &TimelineSyncBannerModel::refresh);
  connect(rows, &QAbstractItemModel::modelReset, this, &TimelineSyncBannerModel::refresh);
  refresh();
}

// The task goes first, while the other members still exist.
TimelineSyncBannerModel::~TimelineSyncBannerModel() { retryTask_ = {}; }

QString TimelineSyncBannerModel::text() const {
  if (!issue_) return {};
  return qs(options_.texts(timeline::TimelineSyncIssueBanner::textKey(issue_->code), {}));
}

QString TimelineSyncBannerModel::retryText() const { return qs(options_.texts("common.retry", {})); }

void TimelineSyncBannerModel::setSyncIssues(std::vector<domain::SynchronizationIssue> issues) {
  syncIssues_ = std::move(issues);
  refresh();
}

void TimelineSyncBannerModel::refresh() {
  std::optional<domain::TranscriptSyncError> local;
  if (options_.owner.localIssue) local = options_.owner.localIssue();
  issue_ = timeline::TimelineSyncIssueBanner::visibleIssue(syncIssues_, options_.agentID, local);
  const timeline::TimelineRows& rows = options_.timeline->rows();
  // An issue about a message on screen sits right above its row.
  inlineID_ = issue_ && issue_->objectID && rows.indexOf(*issue_->objectID) ? qs(*issue_->objectID) : QString();
  // Sent on every refresh, even when the issue and its place stay the same.
  Q_EMIT changed();
}

void TimelineSyncBannerModel::retry() {
  if (!offersRetry() || running_) return;  // one retry at a time
  // Set before the task is spawned, so a second call returns early above.
  running_ = true;
  Q_EMIT changed();
  const QPointer<TimelineSyncBannerModel> self(this);
  const std::shared_ptr<timeline::TimelineSyncIssueBanner::Retry> retry = retry_;
  retryTask_ = support::ScopedTask<void>(support::spawn(options_.tasks.main, [self, retry]() -> support::Task<void> {
    // The exception is kept rather than left to escape, so success and failure both reach the
    // lines that clear running_.
    std::exception_ptr failure;
    try {
      co_await retry->run();
    } catch (...) {
      failure = std::current_exception();
    }
    // The banner stays while the issue is reported; a failed retry is the
    // owner's to report, and is logged here.
    if (failure && !support::isCancellation(failure)) {
      observability::logCaughtError(kSyncBannerLog, "the banner's retry failed", "TimelineSyncBannerModel.retry",
                                    failure);
    }
    // The model may have been destroyed during the wait; the QPointer is null then, and no member
    // may be touched.
    if (!self) co_return;
    // Cleared before refresh(), whose single changed() then reports both the ended retry and the
    // current issue.
    self->running_ = false;
    self->refresh();
  }));
}

}  // namespace varn::ui::conversation
