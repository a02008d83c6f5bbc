#pragma once
// The changed files of the turns a timeline shows: one
// `diff::TurnDiffLoader`, handed the embedding screen's source and, from
// the rows' frames, the (at most two) turns on screen. Turns are sought
// only once the tail has been shown, while the conversation is active and
// the viewport has a size; otherwise none is. What the loader stores
// reaches the rows (their changes cards, a failed read's retry line) at
// the rows' next refresh, queued after the loader's own call.
//
// Without executors there is no loader: nothing is read, and a source is
// refused. Plain C++, main thread only; the timeline's view model feeds it.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "diff/turn_diff.h"
#include "support/task.h"
#include "timeline/timeline_geometry.h"

namespace varn::timeline {
class ConversationPresentationContext;
class TimelineFollow;
class TimelineRows;
struct TimelineRow;
}  // namespace varn::timeline

namespace varn::diff {
class TurnDiffLoader;
}

namespace varn::ui::conversation {

class TimelineTurnDiffs {
 public:
  struct Executors {
    support::Executor main;        // the passes
    support::Executor background;  // the patch split into files
  };
  struct Options {
    timeline::TimelineRows* rows = nullptr;  // required; outlives this
    std::shared_ptr<timeline::ConversationPresentationContext> context;
    std::shared_ptr<const timeline::TimelineFollow> follow;  // required
    std::optional<Executors> executors;                      // none: no loader
    std::optional<diff::TimelineTurnDiffSource> source;
    // Brings the rows up to date now.
    std::function<void()> refresh;
    // Runs a call once the current one has returned (the event loop).
    std::function<void(std::function<void()>)> later;
  };

  explicit TimelineTurnDiffs(Options options);
  ~TimelineTurnDiffs();
  TimelineTurnDiffs(const TimelineTurnDiffs&) = delete;
  TimelineTurnDiffs& operator=(const TimelineTurnDiffs&) = delete;

  // The embedding screen's source changed (another connection, or none).
  // Throws std::invalid_argument for a source without a loader.
  void setSource(std::optional<diff::TimelineTurnDiffSource> source);
  // A frame report's viewport (empty when it has no size), told before
  // the frames, and the rows it measured.
  void viewportIs(const timeline::Rect& viewport) { viewport_ = viewport; }
  void seek(const std::map<std::string, timeline::Rect>& frames);
  // Seeks the turns on screen again from the frames the context holds
  // (the tail shown, the conversation active, the rows refreshed).
  void seek();
  // The retry line of `row`: reads its turn again once.
  void retry(const timeline::TimelineRow& row);

  // Null without executors.
  const diff::TurnDiffLoader* loader() const { return loader_.get(); }

 private:
  void queueRowsRefresh();

  Options options_;
  std::unique_ptr<diff::TurnDiffLoader> loader_;
  timeline::Rect viewport_;  // the one last reported
  bool rowsRefreshQueued_ = false;
};

}  // namespace varn::ui::conversation
