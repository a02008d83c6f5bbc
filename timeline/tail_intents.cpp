// The intents that keep the list on its tail while a native scroll host owns
// scrolling: following new content once its layout is on screen, a scripted
// landing on the tail, and a manual layout during which nothing is corrected.
// In measured mode the timeline view scrolls to its tail itself; only the
// once-per-layout-frame rule of content follow applies there.

#include <cmath>

#include "timeline/conversation_presentation_context.h"

namespace varn::timeline {

void ConversationPresentationContext::beginExplicitTailLanding(std::int64_t frame, std::string target,
                                                               support::Duration after,
                                                               std::function<bool()> isEligible) {
  if (!usesNativeAnchors_ || !isActive_ || !nativeScrollOwner_) return;
  tailLanding_.reset();
  cancelQueuedTailCorrection();
  const support::Instant earliest = support::addSaturating(clock_->monotonicNow(), after);
  // A host that commits the reading offset itself lands when it can; without
  // one the landing gives up rather than hold the tail for ever.
  std::optional<support::Instant> deadline;
  if (!nativeReadingCommitOwner_) deadline = support::addSaturating(earliest, kTailLandingDeadline);
  tailLanding_ = TailLanding{visibleGeneration_, frame, std::move(target), earliest, deadline, std::move(isEligible),
                             std::nullopt, 0, std::nullopt};
}

bool ConversationPresentationContext::beginContentFollow(std::int64_t frame, std::string target,
                                                         std::function<bool()> isEligible,
                                                         std::function<void()> materialize) {
  if (lastContentFollowFrame_ == frame) return false;  // one request per layout frame
  lastContentFollowFrame_ = frame;
  contentFollow_.reset();
  if (!usesNativeAnchors_ || !isActive_ || !nativeScrollOwner_ || !followsTail_ || restore_ || pendingAnchor_ ||
      manualLayout_ || userIsScrolling() || !isEligible || !isEligible()) {
    return false;
  }
  contentFollow_ = ContentFollowIntent{visibleGeneration_, frame, std::move(target), std::move(isEligible),
                                       std::move(materialize), false};
  return true;
}

bool ConversationPresentationContext::pinMaterializedContentTail() {
  if (!contentFollow_) return false;
  if (!isActive_ || !(contentFollow_->generation == visibleGeneration_) || !followsTail_ || restore_ ||
      pendingAnchor_ || manualLayout_ || userIsScrolling() || !contentFollow_->isEligible ||
      !contentFollow_->isEligible()) {
    contentFollow_.reset();
    return false;
  }
  if (!adjustOffset) return false;
  const Registration* tail = registration(NativeAnchorTarget::tail(contentFollow_->target));
  if (!tail || !tail->read) return false;
  const std::optional<NativeAnchorGeometry> geometry = tail->read();
  if (!geometry) return false;
  // Not on screen yet: the layout of the intent's frame has not been shown.
  if (geometry->scrollID != nativeScrollID_ || geometry->layoutFrame != contentFollow_->frame) return false;
  const std::optional<double> correction = nativeTailCorrection(*geometry);
  if (!correction) return false;
  contentFollow_.reset();
  if (std::abs(*correction) >= kMinimumCorrection) adjustOffset(*correction);
  return true;
}

std::optional<double> ConversationPresentationContext::nativeTailCorrection(const NativeAnchorGeometry& geometry) const {
  const auto finite = [](double v) { return std::isfinite(v); };
  if (geometry.frame.isEmpty() || geometry.viewport.isEmpty()) return std::nullopt;
  if (!finite(geometry.frame.top()) || !finite(geometry.frame.bottom()) || !finite(geometry.viewport.top()) ||
      !finite(geometry.viewport.bottom()) || !finite(geometry.offsetY) || !finite(geometry.minimumOffsetY) ||
      !finite(geometry.maximumOffsetY)) {
    return std::nullopt;
  }
  Rect visible = geometry.viewport;
  if (!viewport_.isEmpty()) visible = visible.intersection(viewport_);
  if (visible.isEmpty() || !finite(visible.bottom())) return std::nullopt;
  double wanted = geometry.offsetY + (geometry.frame.bottom() - visible.bottom());
  wanted = std::max(wanted, geometry.minimumOffsetY);
  wanted = std::min(wanted, geometry.maximumOffsetY);
  return wanted - geometry.offsetY;
}

bool ConversationPresentationContext::beginManualLayout(std::function<void(bool)> completion) {
  if (!usesNativeAnchors_ || !isActive_ || !nativeScrollOwner_) return false;
  contentFollow_.reset();
  tailLanding_.reset();
  cancelQueuedTailCorrection();
  cancelUserReadingPosition();
  manualLayout_ = ManualLayoutIntent{visibleGeneration_, std::nullopt, 0, std::move(completion)};
  pendingAnchor_.reset();
  lastCorrection_.reset();
  return true;
}

void ConversationPresentationContext::cancelTailIntents() {
  contentFollow_.reset();
  tailLanding_.reset();
  cancelQueuedTailCorrection();
  cancelUserReadingPosition();
}

}  // namespace varn::timeline
