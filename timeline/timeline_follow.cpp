/*
 * Keeps the timeline scrolled to its tail as content grows, and gives way once the reader scrolls
 * off or a stored position is restored. Frame, geometry and drag reports update a shared set of
 * flags; canFollowTail() reads them before scrollToTail() hands the move to pin() and the host.
 * Switches between following and reading go through browsingChanged(), which rewrites the model's
 * scroll mode and the context's tail state together. The context is optional, and local flags
 * stand in without it. Callbacks given to the context, and the opening loop, hold the object
 * weakly, so it may go away while they are pending.
 */
#include "timeline/timeline_follow.h"

#include <cmath>
#include <stdexcept>

#include "session/navigation_state.h"
#include "timeline/conversation_presentation_context.h"
#include "timeline/timeline_list_model.h"

namespace varn::timeline {

namespace {

bool isAnchored(const renderer::ScrollState& state) {
  return std::holds_alternative<renderer::ScrollState::Anchored>(state.mode);
}

}  // namespace

// Accepts a bottom edge above 0 and at most 40 past the viewport: with a height of 800, 840 counts
// and 841 clears the sample. A changed value also drops wasSampled, so openingSettleLoop() has to
// see one bottom twice before it shows the tail.
void TimelineOpeningTail::update(std::optional<double> bottom, double viewportHeight) {
  if (bottom && viewportHeight > 1 && *bottom > 0 && *bottom <= viewportHeight + 40) {
    if (!visibleBottom || *visibleBottom != *bottom) wasSampled = false;
    visibleBottom = bottom;
    return;
  }
  if (visibleBottom) wasSampled = false;
  visibleBottom.reset();
}

// Creation goes through a shared_ptr because weak_from_this() is used later. The model and clock
// are checked here since the methods dereference them without a test.
std::shared_ptr<TimelineFollow> TimelineFollow::make(Options options) {
  if (!options.model || !options.clock) throw std::invalid_argument("TimelineFollow needs a model and a clock");
  return std::shared_ptr<TimelineFollow>(new TimelineFollow(std::move(options)));
}

// An anchored model starts in browsing with its rows shown at once. One that follows the bottom
// and has no restore waiting starts hidden, with tailShown_ false, until the opening tail has
// settled.
TimelineFollow::TimelineFollow(Options options) : options_(std::move(options)) {
  const bool anchored = isAnchored(options_.model->scroll());
  localBrowsing_ = anchored;
  opensAtTail_ = !anchored && (!options_.context || !options_.context->restore());
  tailShown_ = !opensAtTail_;
}

TimelineFollow::~TimelineFollow() = default;

support::Date TimelineFollow::now() const { return options_.clock->now(); }

void TimelineFollow::tell() {
  if (options_.host.changed) options_.host.changed();
}

// With a dock binding the shared value is the only truth and localBrowsing_ is not read.
bool TimelineFollow::isBrowsing() const {
  return options_.dockBrowsing ? options_.dockBrowsing->get() : localBrowsing_;
}

// Writes the flag before browsingChanged() runs, because the landing check made there reads
// isBrowsing() through canFollowTail(). An unchanged value returns early, so a repeated call
// neither scrolls nor tells the host.
void TimelineFollow::setBrowsing(bool browsing) {
  if (isBrowsing() == browsing) return;
  if (options_.dockBrowsing) {
    options_.dockBrowsing->set(browsing);
  } else {
    localBrowsing_ = browsing;
  }
  browsingChanged(browsing);
  tell();
}

// Takes the earlier value from the caller, since isBrowsing() already reads the new one by this
// time.
void TimelineFollow::dockBrowsingChanged(bool previous) {
  const bool current = isBrowsing();
  if (current == previous) return;
  browsingChanged(current);
  tell();
}

bool TimelineFollow::followsBottomMode() const { return !isAnchored(options_.model->scroll()); }

void TimelineFollow::setScrollMode(bool followBottom, const std::string& anchoredMessageID) {
  options_.model->modifyScroll([&](renderer::ScrollState& state) {
    if (followBottom) {
      state.mode = renderer::ScrollState::FollowBottom{};
    } else {
      state.mode = renderer::ScrollState::Anchored{anchoredMessageID};
    }
  });
}

// Two phases qualify: the opening, until a drag or a restore sets yieldedOpeningAnchor_, and any
// time after a pin or landing, until a drag or browsing clears keepsTailBottom_.
bool TimelineFollow::anchorsOpeningSizeChanges() const {
  return ((opensAtTail_ && !yieldedOpeningAnchor_) || keepsTailBottom_) && canFollowTail();
}

// The gate for every scrollToTail() call. It refuses before the first anchoring, so
// didInitialAnchor_ has to be set before an opening scroll is tried.
bool TimelineFollow::canFollowTail() const {
  if (!didInitialAnchor_ || !followsBottomMode()) return false;
  if (const auto& context = options_.context; context && (context->restore() || context->manualLayout())) return false;
  return !isBrowsing() && !userDragged_ && !state_.gate.suspended;
}

void TimelineFollow::pin(bool /*animatedWindow*/) {
  keepsTailBottom_ = true;
  const std::string target = options_.host.tailScrollID ? options_.host.tailScrollID() : std::string();
  // browsingChanged() sets this deadline when it lands on the tail. Pins inside the window stay
  // animated, so content arriving meanwhile does not cut the landing short with a jump; the first
  // pin after it clears the deadline.
  if (animatedPinDeadline_ && now() < *animatedPinDeadline_) {
    if (options_.host.scrollToTail) options_.host.scrollToTail(target, !options_.reduceMotion);
    return;
  }
  animatedPinDeadline_.reset();
  if (options_.host.scrollToTail) options_.host.scrollToTail(target, false);
}

void TimelineFollow::scrollToTail(PositionOrigin origin) {
  if (!canFollowTail()) return;
  // Nothing feeds a keyboard animation here, so a resize or an inset change
  // takes the ordinary pin.
  if (origin == PositionOrigin::frameAdvance && options_.context) {
    const auto& context = options_.context;
    // While a landing is still animating, a frame advance skips the context's follow and takes the
    // plain pin below, which keeps the animation.
    if (!(animatedPinDeadline_ && now() < *animatedPinDeadline_)) {
      const std::int64_t frame = options_.model->frameVersion();
      const std::string target = options_.host.tailScrollID ? options_.host.tailScrollID() : std::string();
      if (!context->isActive()) return;
      if (context->usesNativeAnchors()) {
        const std::weak_ptr<TimelineFollow> weak = weak_from_this();
        // A follow is valid just for the frame version and tail id it began with. If either moves
        // on, or following stops, the deferred step does nothing.
        const auto stillCurrent = [weak, frame, target]() {
          const auto self = weak.lock();
          if (!self) return false;
          const std::string now = self->options_.host.tailScrollID ? self->options_.host.tailScrollID() : "";
          return self->options_.model->frameVersion() == frame && now == target && self->canFollowTail();
        };
        // The deferred retry uses another origin than frameAdvance, so it goes straight to pin()
        // and does not register a further follow.
        const bool began = context->beginContentFollow(frame, target, stillCurrent, [weak, stillCurrent]() {
          if (!stillCurrent()) return;
          if (const auto self = weak.lock()) self->scrollToTail(PositionOrigin::deferredFollow);
        });
        if (began) context->pinMaterializedContentTail();
        return;
      }
      // Repeated advances for one frame version pin once: a second report of frame 12 returns
      // here.
      if (lastPinnedFrame_ == frame) return;
      lastPinnedFrame_ = frame;
    }
  }
  pin(true);
}

// Runs its course once. An empty timeline without a bottom accessory leaves didInitialAnchor_
// unset, so a later frame or pass can try again.
void TimelineFollow::settleInitialTail() {
  if (!opensAtTail_ || didInitialAnchor_) return;
  if (options_.model->turnSections().empty() && !options_.hasBottomAccessory) return;
  // Set ahead of the scroll, because canFollowTail() refuses until it is true.
  didInitialAnchor_ = true;
  const bool noRestore = !options_.context || !options_.context->restore();
  // On this path tailShown_ stays false: openingSettleLoop() reveals the tail when its position
  // holds still. If following is already off there is nothing to wait for, and the rows are shown
  // below.
  if (!isBrowsing() && followsBottomMode() && noRestore) {
    setScrollMode(true);
    scrollToTail(PositionOrigin::initialSettle);
    return;
  }
  tailShown_ = true;
  tell();
}

// Scrolls, sleeps and looks again until the tail is steady or kOpeningPasses is used up, so the
// rows are shown even if no bottom is ever reported. The strong reference is released before each
// sleep and the clock is held separately, so the wait does not keep this object alive.
support::Task<void> TimelineFollow::openingSettleLoop() {
  const std::weak_ptr<TimelineFollow> weak = weak_from_this();
  std::shared_ptr<support::Clock> clock = options_.clock;
  {
    const auto self = weak.lock();
    if (!self || !self->opensAtTail_) co_return;
  }
  for (int pass = 0;; ++pass) {
    {
      const auto self = weak.lock();
      if (!self || self->tailShown_) co_return;
      self->settleInitialTail();
      if (self->tailShown_) co_return;
      if (self->canFollowTail() && !self->state_.openingTail.visibleBottom) {
        self->scrollToTail(PositionOrigin::openingPass);
      }
    }
    co_await clock->sleep(kOpeningPassInterval);
    const auto self = weak.lock();
    if (!self || self->tailShown_) co_return;
    TimelineOpeningTail& tail = self->state_.openingTail;
    if (tail.visibleBottom) {
      // A bottom of 700 is marked on the first look and shown on the second. If it moves to 720 in
      // between, update() clears the mark and the count starts over.
      if (tail.wasSampled) {
        self->tailShown_ = true;
        self->tell();
        co_return;
      }
      tail.wasSampled = true;
    }
    if (pass + 1 >= kOpeningPasses) {
      self->tailShown_ = true;
      self->tell();
      co_return;
    }
  }
}

void TimelineFollow::frameAdvanced(std::int64_t frame) {
  state_.lastPresentedFrame = frame;
  // The frame left by performManualLayout() must not pull the view to the tail; following resumes
  // once the model's version differs.
  if (state_.manualFrame && *state_.manualFrame == options_.model->frameVersion()) return;
  if (didInitialAnchor_) {
    if (followsBottomMode() && !isBrowsing() && !userDragged_ && !state_.gate.suspended) {
      scrollToTail(PositionOrigin::frameAdvance);
    }
    return;
  }
  if (options_.model->turnSections().empty()) return;
  if (opensAtTail_) {
    settleInitialTail();
  } else {
    // A timeline that does not open at the tail counts as anchored with its first sections,
    // without any scroll.
    didInitialAnchor_ = true;
    tailShown_ = true;
    tell();
  }
}

void TimelineFollow::tailAnchorChanged(std::optional<double> tailBottom, double viewportHeight) {
  if (opensAtTail_ && !tailShown_) state_.openingTail.update(tailBottom, viewportHeight);
}

bool TimelineFollow::jumpPending() const {
  return options_.context ? options_.context->latestJumpRequested() : localJumpRequested_;
}

// The distance is what lies below the viewport: content ending at 1500 in a height of 800 gives
// 700. It may lift the suspension, then updates the model, then decides about browsing.
void TimelineFollow::contentBottomChanged(double contentBottom, double viewportHeight) {
  const double d = contentBottom - viewportHeight;
  state_.distance = d;
  const auto& context = options_.context;
  // During a manual layout, or after one that left the reader in place, reaching the bottom by
  // geometry alone must not resume following.
  if ((!context || !context->manualLayout()) && !state_.blocksGeometryResume) {
    const bool wasSuspended = state_.gate.suspended;
    if (d <= 1) state_.gate.suspended = false;
    if (wasSuspended && !state_.gate.suspended && !isBrowsing() && context && !context->restore()) {
      context->cancelUserReadingPosition();
      context->setFollowsTail(true);
    }
  }
  // The model is written only for moves of more than 0.5, while state_.distance takes each value
  // exactly.
  if (std::fabs(options_.model->scroll().distanceFromBottom - d) > 0.5) {
    options_.model->modifyScroll([&](renderer::ScrollState& state) { state.distanceFromBottom = d; });
  }
  // Needs a drag, so content that merely grows past the threshold does not turn following into
  // browsing.
  if (userDragged_ && !isBrowsing() && d > kEnterBrowsing) {
    setBrowsing(true);
    return;
  }
  if (isBrowsing() && userDragged_ && d < kLeaveBrowsing) {
    // A pending jump is left to jumpSignalMayHaveChanged(), which acts when the drag ends, and a
    // restore still held keeps its own place.
    if (jumpPending() || (context && context->restore())) return;
    setBrowsing(false);
  }
}

// May run while the opening tail is still hidden, but scrollToTail() does nothing until the first
// anchoring is done.
void TimelineFollow::viewportResized() {
  if (followsBottomMode() && !isBrowsing() && !userDragged_ && !state_.gate.suspended && (tailShown_ || opensAtTail_)) {
    scrollToTail(PositionOrigin::viewportResize);
  }
}

void TimelineFollow::bottomInsetChanged() {
  if (followsBottomMode() && !isBrowsing() && !userDragged_ && !state_.gate.suspended && (tailShown_ || opensAtTail_)) {
    scrollToTail(PositionOrigin::insetChange);
  }
}

void TimelineFollow::updateUserScrollPhase(bool scrolling) {
  const auto& context = options_.context;
  if (scrolling) {
    userDragged_ = true;
    yieldedOpeningAnchor_ = true;
    keepsTailBottom_ = false;
    state_.blocksGeometryResume = false;
    if (context) {
      context->cancelTailIntents();
      // From now on the place is the reader's: a restored position, a
      // manual layout and a jump asked for before give way.
      context->userScrolled();
    }
    return;
  }
  // An end without a recorded start changes nothing.
  if (!userDragged_) return;
  // Letting go 30 above the bottom suspends following even if browsing never began, so new content
  // does not pull the reader down. contentBottomChanged() lifts this at a distance of 1 or less.
  if (state_.distance > 1) state_.gate.suspended = true;
  if (context) {
    if (state_.gate.suspended || isBrowsing()) {
      std::optional<std::string> preferred;
      const auto& opened = options_.model->lastOpenedToolMessageID();
      // The last opened tool message is preferred as the reading place only while it still has an
      // open tool.
      if (opened && options_.model->hasOpenTool(*opened)) preferred = opened;
      context->suspendTailFollowingForReading(preferred);
    } else {
      context->cancelUserReadingPosition();
      context->setFollowsTail(true);
    }
  }
  // Cleared before the jump check, since the signal stays low during a drag.
  userDragged_ = false;
  jumpSignalMayHaveChanged();  // a jump asked for during the drag is due now
}

// Entering browsing anchors to the first visible row, else to the last message, else to an empty
// id. Leaving it drops the reading position and restore, then lands on the tail.
void TimelineFollow::browsingChanged(bool browsing) {
  const auto& context = options_.context;
  if (browsing) {
    keepsTailBottom_ = false;
    std::optional<std::string> anchor;
    if (context) {
      context->setFollowsTail(false);
      if (const auto visible = context->firstVisible()) anchor = visible->id;
    }
    if (!anchor) {
      const auto& ids = options_.model->messageIDs();
      anchor = ids.empty() ? std::string() : ids.back();
    }
    setScrollMode(false, *anchor);
    return;
  }
  if (context) {
    context->cancelUserReadingPosition();
    context->setFollowsTail(true);
    context->setRestore(std::nullopt);
    context->clearReadingAnchor();
  }
  setScrollMode(true);
  // When the reader drags back to the bottom, the mode changes but no landing scroll competes with
  // the finger.
  if (userDragged_) return;
  keepsTailBottom_ = true;
  state_.blocksGeometryResume = false;
  // The suspension is lifted before the landing begins, because the landing's validity check calls
  // canFollowTail().
  state_.gate.suspended = false;
  animatedPinDeadline_ = now().addingSeconds(kLandingSeconds);
  const std::string target = options_.host.tailScrollID ? options_.host.tailScrollID() : std::string();
  if (context) {
    const std::int64_t frame = options_.model->frameVersion();
    const std::weak_ptr<TimelineFollow> weak = weak_from_this();
    context->beginExplicitTailLanding(
        frame, target,
        options_.reduceMotion ? support::Duration::zero()
                              : std::chrono::duration_cast<support::Duration>(std::chrono::milliseconds(350)),
        [weak, frame, target]() {
          const auto self = weak.lock();
          if (!self) return false;
          const std::string now = self->options_.host.tailScrollID ? self->options_.host.tailScrollID() : "";
          return self->options_.model->frameVersion() == frame && now == target && self->canFollowTail();
        });
  }
  if (options_.host.scrollToTail) options_.host.scrollToTail(target, !options_.reduceMotion);
}

// A null restore is ignored. History mode browses at the named message, and without a message id
// it merely shows the rows; the other mode returns to the tail.
void TimelineFollow::restoreChanged(const std::optional<session::ThreadReadingState>& restore,
                                    const std::map<std::string, std::string>& owners,
                                    const std::vector<domain::TranscriptIdentityMerge>& merges) {
  if (!restore) return;
  yieldedOpeningAnchor_ = true;
  didInitialAnchor_ = true;
  const bool wasShown = tailShown_;
  tailShown_ = true;
  const auto& context = options_.context;
  if (restore->mode == session::ThreadReadingMode::history) {
    if (!restore->messageID) {
      if (!wasShown) tell();
      return;
    }
    const std::string messageID = *restore->messageID;
    setBrowsing(true);
    // The restore names the message; the browsing start's guess gives way.
    setScrollMode(false, messageID);
    std::string target = messageID;
    const ReadingEdge edge = restore->edge.value_or(ReadingEdge::top);
    if (context) {
      context->setPendingAnchor(ReadingAnchor{messageID, restore->offset, edge});
      // The target is found through the merges and owners the rows show.
      context->setIdentityMerges(merges);
      context->setDisplayOwners(owners);
      target = context->displayOwner(messageID);
    } else if (const auto it = owners.find(messageID); it != owners.end()) {
      target = it->second;
    }
    // The edge the place is kept from comes into view first: the correction
    // then runs through what the viewport lays out.
    if (edge == ReadingEdge::bottom) {
      if (options_.host.scrollToEnd) options_.host.scrollToEnd(target);
    } else if (options_.host.scrollToTop) {
      options_.host.scrollToTop(target);
    }
    // Runs after the host's scroll, as a correction to the pending anchor set above.
    if (context) context->correctAnchor(false);
    tell();
    return;
  }
  if (context) {
    // The restore has to be cleared before scrollToTail() below, as canFollowTail() refuses while
    // one is held.
    context->setRestore(std::nullopt);
    context->clearReadingAnchor();
    context->cancelUserReadingPosition();
    context->setFollowsTail(true);
  }
  state_.blocksGeometryResume = false;
  state_.gate.suspended = false;
  // Set explicitly because setBrowsing(false) does nothing when browsing was already off.
  setScrollMode(true);
  setBrowsing(false);
  scrollToTail(PositionOrigin::restoreToTail);
  tell();
}

// A request made during a drag stays pending until the drag ends.
void TimelineFollow::requestJump() {
  if (options_.context) {
    options_.context->requestJumpToLatest();
  } else {
    localJumpRequested_ = true;
  }
  jumpSignalMayHaveChanged();
}

// Acts on the rise of the signal and consumes the request. jumpSignal_ goes back to false as well,
// or the next request would not count as a rise.
void TimelineFollow::jumpSignalMayHaveChanged() {
  const bool signal = jumpPending() && !userDragged_;
  const bool rose = signal && !jumpSignal_;
  jumpSignal_ = signal;
  if (!rose) return;
  if (options_.context && options_.context->latestJumpRequested()) options_.context->setLatestJumpRequested(false);
  localJumpRequested_ = false;
  jumpSignal_ = false;
  setBrowsing(false);
}

// Lays out under a manual phase begun before body runs. If following was on and the layout
// settles, following stays as it was; otherwise the callback turns to browsing and blocks
// resumption by geometry until a drag, a landing or a restore to the tail.
void TimelineFollow::performManualLayout(const std::optional<std::string>& readingMessageID,
                                         const std::function<void()>& body) {
  const bool wasFollowing = !state_.gate.suspended;
  if (const auto& context = options_.context) {
    const std::weak_ptr<TimelineFollow> weakSelf = weak_from_this();
    const std::weak_ptr<ConversationPresentationContext> weakContext = context;
    context->beginManualLayout([weakSelf, weakContext, wasFollowing, readingMessageID](bool settled) {
      const auto self = weakSelf.lock();
      if (!self || (wasFollowing && settled)) return;
      self->state_.blocksGeometryResume = true;
      self->state_.gate.suspended = true;
      const auto context = weakContext.lock();
      if (context) context->setFollowsTail(false);
      self->setBrowsing(true);
      if (context && readingMessageID) context->suspendTailFollowingForReading(readingMessageID);
    });
  }
  body();
  // Read after body, so that it includes any version body raised and frameAdvanced() can skip that
  // frame.
  state_.manualFrame = options_.model->frameVersion();
}

// Drops the local request; one held by the context remains and can raise the signal again.
void TimelineFollow::disappeared() {
  localJumpRequested_ = false;
  jumpSignal_ = false;
}

}  // namespace varn::timeline
