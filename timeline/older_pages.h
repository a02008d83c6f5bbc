#pragma once
// Loading one older page at the top of the timeline: admitted through the
// list's older-refresh gate (one load at a time), shown loading for at least
// 0.45 s, presented, classified by whether the first row changed, released,
// and followed by the reading anchor that keeps the text the reader looked
// at in place; a page fetched while the reader's hand moves the list waits
// until the list rests, where the text can be kept. Two ways in: the reader
// coming within a few screens of the top (`wantsPageNearTop`, one page after
// another while more may come), and the sync banner's retry (see
// `TimelineSyncIssueBanner`). A load that brought nothing, or did not end,
// is tried again from the top only after the reader's next drag, so that a
// failing read is not asked again and again.
//
// Main executor only; the minimum duration sleeps on the injected clock, and
// every step after a suspension checks for cancellation first, so a page
// fetched by a load that was cancelled is dropped unpresented.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/synchronization_issue.h"
#include "domain/transcript_vocabulary.h"
#include "support/async_stream.h"
#include "support/clock.h"
#include "support/task.h"
#include "timeline/older_refresh_gate.h"

namespace varn::timeline {

class ConversationPresentationContext;
class TimelineListModel;

class TimelineOlderPages : public std::enable_shared_from_this<TimelineOlderPages> {
 public:
  // Fetches the next older page; the action it answers (may be empty)
  // presents the page in the model.
  using LoadOlder = std::function<support::Task<std::function<void()>>()>;

  struct Options {
    TimelineListModel* model = nullptr;  // required; outlives this
    std::shared_ptr<ConversationPresentationContext> context;  // optional
    std::shared_ptr<TimelineOlderRefreshGate> gate;           // required
    std::shared_ptr<support::Clock> clock;                    // required (it sleeps)
    std::function<bool()> canLoadOlder;                       // empty: more may come
    // The rows as they stand now: the first row's message id, and for every
    // message folded into a group row that row.
    std::function<std::optional<std::string>()> firstRowID;
    std::function<std::map<std::string, std::string>()> displayOwners;
    std::function<bool(const std::string&)> isShownRow;
    std::function<void()> changed;  // `showsOlderLoading` changed
    // Whether the reader's hand moves the list now (a drag, or the flick it
    // let go) where rows going in above would move what it shows: a page
    // fetched meanwhile waits for `readerRests` to be presented. Empty:
    // never.
    std::function<bool()> readerScrolls;
    // Brings the context's frames up to what the view shows now, before the
    // reader's place is taken from them (as the fetch starts, and before the
    // page is presented). Empty: the frames are always current.
    std::function<void()> measure;
  };

  // The loading state lasts at least this long from the start of the fetch.
  static constexpr auto kMinimumLoading = std::chrono::milliseconds(450);

  static std::shared_ptr<TimelineOlderPages> make(Options options);

  bool showsOlderLoading() const { return showsOlderLoading_; }
  const TimelineOlderRefreshGate& gate() const { return *options_.gate; }
  // The outcome of the last refresh that ran to its end.
  const std::optional<TimelineOlderRefreshGate::Result>& lastResult() const { return lastResult_; }

  // Admits one refresh and runs it; returns at once while one runs or when
  // no older content may exist.
  support::Task<void> retryOlderPage(LoadOlder load);
  // The list left the screen: the running load stops at its next check.
  void cancel();

  // The older-history indicator at the top: with rows, while loading or
  // while more may be loaded.
  bool showsIndicator(bool hasRows, bool hasLoadOlder) const;

  // How many screens above the reader the next page is asked for: a finger
  // climbing fast covers about that while a page is fetched and goes in,
  // so it lands before the reader reaches the top.
  static constexpr double kScreensAhead = 3;
  // The reader's place, as the view measures it: how far the viewport's top
  // stands below the content's top, and the viewport's height. True when
  // the next older page is to be loaded now (`retryOlderPage`): at the top
  // or within `kScreensAhead` screens of it, while more may come and none
  // loads, unless the last load brought nothing or did not end and no drag
  // began since.
  bool wantsPageNearTop(double distanceToTop, double viewportHeight) const;
  // A drag of the reader's began on the list (the gate's next gesture).
  void noteDragBegan();
  // The list the reader moved rests, or the hand took it where a page may
  // go in: a page that waited is presented once `readerScrolls` says no.
  void readerRests();

 private:
  explicit TimelineOlderPages(Options options) : options_(std::move(options)) {}
  support::Task<void> performOlderRefresh(LoadOlder load);
  void setLoading(bool loading);
  void finishCancelled();
  void retainAnchor(TimelineOlderRefreshGate::Result result, const std::vector<ReadingPoint>& points,
                    const std::optional<support::Uuid>& generation, std::uint64_t revision);

  Options options_;
  bool showsOlderLoading_ = false;
  std::optional<TimelineOlderRefreshGate::Result> lastResult_;
  // A fetched page's wait for the list to rest.
  std::optional<support::StreamContinuation<bool>> rests_;
};

// Which synchronisation issue the timeline's banner shows, and its retry.
namespace TimelineSyncIssueBanner {

// The first issue of the timeline's agent (or of none), else the local one.
std::optional<domain::SynchronizationIssue> visibleIssue(const std::vector<domain::SynchronizationIssue>& syncIssues,
                                                         const std::optional<std::string>& agentID,
                                                         const std::optional<domain::TranscriptSyncError>& localIssue);
// "timeline.sync.unsaved" for a transcript that could not be saved, else
// "timeline.sync.incomplete".
std::string_view textKey(domain::TranscriptSyncError code);

// The banner's retry: a failed older load is retried first, then the
// owner's synchronisation. One retry runs at a time: a tap while one runs
// does nothing, so taps cannot stack up loads.
class Retry {
 public:
  struct Options {
    std::function<support::Task<void>()> retrySync;  // empty: none offered
    TimelineOlderPages::LoadOlder loadOlder;         // empty: none offered
    std::function<bool()> didFailLoadingOlder;       // empty: never failed
    std::shared_ptr<TimelineOlderPages> olderPages;  // required with loadOlder
  };
  explicit Retry(Options options) : options_(std::move(options)) {}
  // The banner has a retry button.
  bool offered() const { return static_cast<bool>(options_.retrySync) || static_cast<bool>(options_.loadOlder); }
  bool running() const { return *running_; }
  // Runs the retry unless one runs already.
  support::Task<void> run();

 private:
  Options options_;
  std::shared_ptr<bool> running_ = std::make_shared<bool>(false);
};

}  // namespace TimelineSyncIssueBanner

}  // namespace varn::timeline
