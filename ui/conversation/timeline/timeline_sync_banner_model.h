#pragma once
// The banner over the timeline while its transcript is not fully
// synchronised or was not saved: which issue it shows (the owner's first
// issue that concerns this agent or none, else one found locally), where
// (right above the row of the message the issue names, else above every
// row), its text and whether it offers a retry. The rules are
// `timeline::TimelineSyncIssueBanner`; this holds their state for the list.
//
// A retry runs one at a time: a tap while one runs does nothing. It retries
// a failed older page first (the timeline's `loadOlder`, through the
// timeline's older pages: the only way an older page is loaded), else the
// owner's synchronisation. The banner stays until the owner stops reporting
// the issue.
//
// Main thread only; the retry runs on the main executor and writes nothing
// once this is gone.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/synchronization_issue.h"
#include "support/task_handle.h"
#include "timeline/older_pages.h"
#include "timeline/timeline_texts.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation {

class TimelineViewModel;

class TimelineSyncBannerModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
  Q_PROPERTY(QString text READ text NOTIFY changed)
  Q_PROPERTY(bool offersRetry READ offersRetry NOTIFY changed)
  Q_PROPERTY(QString retryText READ retryText CONSTANT)
  // The message whose row the banner sits right above; empty: above every row.
  Q_PROPERTY(QString inlineMessageID READ inlineMessageID NOTIFY changed)
  Q_PROPERTY(bool retrying READ retrying NOTIFY changed)

 public:
  // What the timeline's owner offers; each may be empty. Its older pages
  // are the timeline's.
  struct Owner {
    std::function<support::Task<void>()> retrySync;
    // Asked at each refresh.
    std::function<std::optional<domain::TranscriptSyncError>()> localIssue;
  };

  struct Options {
    TimelineViewModel* timeline = nullptr;  // required; outlives this
    std::optional<std::string> agentID;
    timeline::TextLookup texts;  // required
    ViewTasks tasks;             // required: the main executor and the clock
    Owner owner;
  };

  explicit TimelineSyncBannerModel(Options options, QObject* parent = nullptr);
  ~TimelineSyncBannerModel() override;

  bool shown() const { return issue_.has_value(); }
  QString text() const;
  bool offersRetry() const { return shown() && retry_->offered(); }
  QString retryText() const;
  QString inlineMessageID() const { return inlineID_; }
  bool retrying() const { return running_; }
  const std::optional<domain::SynchronizationIssue>& issue() const { return issue_; }

  // The issues the owner reports now.
  void setSyncIssues(std::vector<domain::SynchronizationIssue> issues);
  // Asks for the local issue again and places the banner over the rows as
  // they stand (the rows' changes do it by themselves).
  void refresh();
  // The banner's retry button.
  Q_INVOKABLE void retry();

 Q_SIGNALS:
  void changed();

 private:
  static const Options& checked(const Options& options);

  Options options_;
  std::vector<domain::SynchronizationIssue> syncIssues_;
  std::shared_ptr<timeline::TimelineSyncIssueBanner::Retry> retry_;
  std::optional<domain::SynchronizationIssue> issue_;
  QString inlineID_;
  bool running_ = false;  // from the tap until the retry has ended
  support::ScopedTask<void> retryTask_;
};

}  // namespace varn::ui::conversation
