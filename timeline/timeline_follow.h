#pragma once
// Whether the timeline follows its newest output or leaves the reader where
// they are: the follow state of one timeline on screen and every transition
// between opening (invisible until the tail has settled), following,
// dragging, suspended following, browsing and the held states of a reading
// restore or a manual layout. The view reports what it measures (content and
// tail bottoms, the viewport, user drags, new frames, restores) and scrolls
// when told through `Host`; what the presentation context must know of the
// reader leaving or returning to the tail is told to it here.
//
// Measured in the list's own coordinate space, in points, y growing
// downward. Main thread only; the opening settle loop is a task on the main
// executor that sleeps on the injected clock.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diff/tool_group_disclosure.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::domain {
struct TranscriptIdentityMerge;
}
namespace varn::session {
struct ThreadReadingState;
}

namespace varn::timeline {

class ConversationPresentationContext;
class TimelineListModel;

// The tail element's bottom while the list opens.
struct TimelineOpeningTail {
  std::optional<double> visibleBottom;  // while the tail's bottom lies in the viewport
  bool wasSampled = false;              // the opening loop has seen this bottom once
  // A bottom in the viewport (or at most 40 points below it) is kept; any
  // move restarts the two-sample test.
  void update(std::optional<double> bottom, double viewportHeight);
  friend bool operator==(const TimelineOpeningTail&, const TimelineOpeningTail&) = default;
};

struct TimelineFollowState {
  std::int64_t lastPresentedFrame = -1;
  std::optional<std::int64_t> manualFrame;  // a manual layout owns positioning at this frame
  bool blocksGeometryResume = false;        // reaching the bottom again does not resume following
  diff::FollowGate gate;                    // suspended: the reader left the tail
  TimelineOpeningTail openingTail;
  double distance = 0;  // the content bottom below the viewport bottom
};

// Whether a scroll view is being scrolled: tracked, dragged or
// decelerating, for a view that reports the three apart.
struct ScrollActivityMonitor {
  bool isActive = false;
  explicit ScrollActivityMonitor(bool initiallyActive = false) : isActive(initiallyActive) {}
  // True when the activity changed with this report.
  bool update(bool isTracking, bool isDragging, bool isDecelerating) {
    const bool active = isTracking || isDragging || isDecelerating;
    if (active == isActive) return false;
    isActive = active;
    return true;
  }
};

class TimelineFollow : public std::enable_shared_from_this<TimelineFollow> {
 public:
  enum class PositionOrigin {
    initialSettle,
    openingPass,
    frameAdvance,
    deferredFollow,
    viewportResize,
    insetChange,
    restoreToTail,
  };

  // Scrolls the view; the view owns the list.
  struct Host {
    // Brings the element `target` to the bottom of the viewport, in an
    // ease-out animation of 0.35 s when `animated`.
    std::function<void(const std::string& target, bool animated)> scrollToTail;
    // Brings the element `target` to the top of the viewport, at once.
    std::function<void(const std::string& target)> scrollToTop;
    // Brings the row `target`'s end to the bottom of the viewport, at once.
    std::function<void(const std::string& target)> scrollToEnd;
    // The element a pin aims at now (the bottom accessory, the typing row,
    // the last row or the bottom anchor).
    std::function<std::string()> tailScrollID;
    // Called after `isBrowsing` or `tailShown` changed, for the view to redraw.
    std::function<void()> changed;
  };
  // A browsing flag the embedding screen owns (a dock's): read and written
  // there; the list then shows no jump button.
  struct BrowsingBinding {
    std::function<bool()> get;
    std::function<void(bool)> set;
  };
  struct Options {
    TimelineListModel* model = nullptr;                         // required; outlives this
    std::shared_ptr<ConversationPresentationContext> context;  // optional
    std::shared_ptr<support::Clock> clock;                     // required (it sleeps)
    Host host;
    std::optional<BrowsingBinding> dockBrowsing;
    bool hasBottomAccessory = false;
    bool reduceMotion = false;
  };

  // Pins after browsing ends are animated for this long.
  static constexpr double kLandingSeconds = 0.35;
  // While dragging: farther than this below the bottom starts browsing, and
  // nearer than `kLeaveBrowsing` ends it again.
  static constexpr double kEnterBrowsing = 140;
  static constexpr double kLeaveBrowsing = 40;
  static constexpr auto kOpeningPassInterval = std::chrono::milliseconds(40);
  static constexpr int kOpeningPasses = 9;

  // Opens at the tail unless the model is anchored at a message or the
  // context holds a restore; throws std::invalid_argument without a model or
  // a clock.
  static std::shared_ptr<TimelineFollow> make(Options options);
  ~TimelineFollow();
  TimelineFollow(const TimelineFollow&) = delete;
  TimelineFollow& operator=(const TimelineFollow&) = delete;

  // --- state ---
  const TimelineFollowState& followState() const { return state_; }
  bool isBrowsing() const;
  // Runs the browsing start or end when the value changes.
  void setBrowsing(bool browsing);
  // The embedding screen changed its browsing flag.
  void dockBrowsingChanged(bool previous);
  bool hasDockBrowsing() const { return options_.dockBrowsing.has_value(); }
  bool userDragged() const { return userDragged_; }
  bool didInitialAnchor() const { return didInitialAnchor_; }
  bool yieldedOpeningAnchor() const { return yieldedOpeningAnchor_; }
  bool opensAtTail() const { return opensAtTail_; }
  bool tailShown() const { return tailShown_; }
  bool localJumpRequested() const { return localJumpRequested_; }
  const std::optional<support::Date>& animatedPinDeadline() const { return animatedPinDeadline_; }
  void setReduceMotion(bool reduce) { options_.reduceMotion = reduce; }
  // Whether the scroll view keeps its bottom while sizes change: while the
  // list opens at its tail and nobody took over, and while it follows the
  // tail it was last brought to, until the reader scrolls. A list makes its
  // rows at estimated heights and lays their text out after they appear, so
  // a row that takes its real size after a pin (a reply coming in, every row
  // made anew after a history replacement) would otherwise push the tail
  // out of view.
  bool anchorsOpeningSizeChanges() const;

  // --- following ---
  bool canFollowTail() const;
  void scrollToTail(PositionOrigin origin);
  void settleInitialTail();
  // Until the tail has been seen at one place twice 40 ms apart, or nine
  // passes; a no-op unless the list opens at its tail.
  support::Task<void> openingSettleLoop();

  // --- what the view measures and reports ---
  void frameAdvanced(std::int64_t frame);
  void tailAnchorChanged(std::optional<double> tailBottom, double viewportHeight);
  void contentBottomChanged(double contentBottom, double viewportHeight);
  void viewportResized();
  void bottomInsetChanged();
  // A user scroll began (true) or ended (false).
  void updateUserScrollPhase(bool scrolling);
  // The context's restore changed to `restore` (none does nothing); `owners`
  // maps a message folded into another row to that row, and `merges` are
  // the model's identity merges the rows were derived with.
  void restoreChanged(const std::optional<session::ThreadReadingState>& restore,
                      const std::map<std::string, std::string>& owners,
                      const std::vector<domain::TranscriptIdentityMerge>& merges);

  // --- jumps ---
  // The jump button's request (after the owner's preparation said yes).
  void requestJump();
  // Carries out a pending jump unless a drag is in progress; the view calls
  // it when the context's request changes and after a drag ends.
  void jumpSignalMayHaveChanged();

  // --- layout changes the reader should not feel ---
  // Runs `body` as a change of row heights around the reader (a disclosure
  // opening or closing): with a context, the context holds the reading
  // position and, when it reports that following must give way, the list
  // browses from `readingMessageID` on.
  void performManualLayout(const std::optional<std::string>& readingMessageID, const std::function<void()>& body);

  // The list left the screen: a jump waiting for a drag is dropped.
  void disappeared();

 private:
  explicit TimelineFollow(Options options);
  void browsingChanged(bool browsing);
  void pin(bool animatedWindow);
  void setScrollMode(bool followBottom, const std::string& anchoredMessageID = {});
  bool followsBottomMode() const;
  bool jumpPending() const;
  void tell();
  support::Date now() const;

  Options options_;
  TimelineFollowState state_;
  bool localBrowsing_ = false;
  bool userDragged_ = false;
  bool didInitialAnchor_ = false;
  bool yieldedOpeningAnchor_ = false;
  bool keepsTailBottom_ = false;  // brought to the tail since the reader last scrolled
  bool opensAtTail_ = false;
  bool tailShown_ = false;
  bool localJumpRequested_ = false;
  bool jumpSignal_ = false;
  std::optional<support::Date> animatedPinDeadline_;
  std::optional<std::int64_t> lastPinnedFrame_;  // one pin per frame in measured mode
};

}  // namespace varn::timeline
