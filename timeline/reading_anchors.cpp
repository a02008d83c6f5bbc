// The reading anchor: the place kept while rows above the viewport change,
// pages are inserted and the window is resized, and its correction after each
// geometry update; and the reading points an older-page load keeps.

#include <algorithm>
#include <cmath>

#include "support/scope_exit.h"
#include "timeline/conversation_presentation_context.h"

namespace varn::timeline {

std::optional<ReadingAnchor> keptReadingPlace(const std::map<std::string, Rect>& frames, const Rect& viewport) {
  if (viewport.isEmpty()) return std::nullopt;
  const std::pair<const std::string, Rect>* starting = nullptr;  // the highest top inside the viewport
  const std::pair<const std::string, Rect>* covering = nullptr;  // the topmost row meeting it
  for (const auto& entry : frames) {
    const Rect& frame = entry.second;
    if (!frame.meets(viewport)) continue;
    if (!covering || frame.top() < covering->second.top()) covering = &entry;
    if (frame.top() >= viewport.top() && (!starting || frame.top() < starting->second.top())) starting = &entry;
  }
  if (starting) return ReadingAnchor{starting->first, viewport.top() - starting->second.top()};
  if (!covering) return std::nullopt;
  const Rect& cover = covering->second;
  const double above = viewport.top() - cover.top();
  const double below = cover.bottom() - viewport.bottom();
  // Nearer its bottom: kept from that bottom, which the row's parts in and
  // just under the viewport lay out.
  if (below < above) return ReadingAnchor{covering->first, viewport.top() - cover.bottom(), ReadingEdge::bottom};
  return ReadingAnchor{covering->first, above};
}

void ConversationPresentationContext::preserveAnchor() {
  // A restored place stays the anchor until the reader scrolls: taken again
  // from rows that have not yet taken their sizes, it would lose the place.
  if (holdsUserReadingAnchor_ || followsTail_ || userIsScrolling() || (restore_ && pendingAnchor_)) return;
  pendingAnchor_ = firstVisible();
}

void ConversationPresentationContext::suspendTailFollowingForReading(std::optional<std::string> preferredMessageID) {
  if (!isActive_ || restore_ || manualLayout_) return;
  cancelUserReadingPosition();
  contentFollow_.reset();
  followsTail_ = false;
  preferredUserReadingMessageID_ = std::move(preferredMessageID);
  needsUserReadingAnchor_ = true;
  captureUserReadingAnchorIfNeeded();
}

void ConversationPresentationContext::cancelUserReadingPosition() {
  needsUserReadingAnchor_ = false;
  preferredUserReadingMessageID_.reset();
  if (!holdsUserReadingAnchor_) return;  // a preserved anchor stays
  pendingAnchor_.reset();
  lastCorrection_.reset();
  setHoldsUserReadingAnchor(false);
}

void ConversationPresentationContext::captureUserReadingAnchorIfNeeded() {
  // While it cannot be taken the request stays open; every correction tries
  // again.
  if (!needsUserReadingAnchor_ || !isActive_ || restore_ || manualLayout_ || userIsScrolling()) return;
  std::optional<ReadingAnchor> anchor;
  if (usesNativeAnchors_) {
    std::optional<double> bestTop;
    for (const auto& [target, registrations] : nativeAnchors_) {
      if (target.kind != NativeAnchorTarget::Kind::message) continue;
      const auto registered = registrations.find(nativeScrollID_);
      if (registered == registrations.end() || !registered->second.read) continue;
      const std::optional<NativeAnchorGeometry> geometry = registered->second.read();
      if (!geometry || geometry->scrollID != nativeScrollID_) continue;
      if (geometry->frame.isEmpty() || geometry->viewport.isEmpty()) continue;
      if (!std::isfinite(geometry->frame.top()) || !std::isfinite(geometry->viewport.top()) ||
          !std::isfinite(geometry->offsetY)) {
        continue;
      }
      if (!geometry->frame.meets(geometry->viewport)) continue;
      const ReadingAnchor candidate{target.id, geometry->viewport.top() - geometry->frame.top()};
      if (preferredUserReadingMessageID_ && target.id == *preferredUserReadingMessageID_) {
        anchor = candidate;
        break;
      }
      if (!bestTop || geometry->frame.top() < *bestTop) {
        bestTop = geometry->frame.top();
        anchor = candidate;
      }
    }
  } else {
    anchor = firstVisible();
  }
  if (!anchor) return;
  pendingAnchor_ = std::move(anchor);
  lastCorrection_.reset();
  setHoldsUserReadingAnchor(true);
  needsUserReadingAnchor_ = false;
  preferredUserReadingMessageID_.reset();
}

void ConversationPresentationContext::correctAnchor(bool atPresentationCommit) {
  // A correction's scroll may bring another geometry update within this call.
  if (correctingAnchor_) return;
  correctingAnchor_ = true;
  const support::ScopeExit done([this] { correctingAnchor_ = false; });

  captureUserReadingAnchorIfNeeded();
  // A host that drives scrolling and commits the user's offset itself is
  // corrected only at its presentation commits.
  if (holdsUserReadingAnchor_ && nativeReadingCommitOwner_ && nativeReadingCommitOwner_ == nativeScrollOwner_ &&
      !atPresentationCommit) {
    return;
  }
  if (manualLayout_ || !isActive_ || !pendingAnchor_ || !adjustOffset || userIsScrolling()) return;
  const ReadingAnchor anchor = *pendingAnchor_;

  Rect frame;
  Rect visible;
  std::optional<NativeAnchorGeometry> native;
  if (usesNativeAnchors_) {
    native = nativeGeometry(anchor.id);
    if (!native || native->scrollID != nativeScrollID_) return;
    frame = native->frame;
    visible = native->viewport;
  } else {
    auto found = messageFrames_.find(anchor.id);
    if (found == messageFrames_.end()) found = messageFrames_.find(displayOwner(anchor.id));
    if (found == messageFrames_.end()) return;
    frame = found->second;
    visible = viewport_;
  }
  if (frame.isEmpty() || visible.isEmpty()) return;

  Correction correction{visibleGeneration_, anchor.id, anchor.offset, anchor.edge, frame, visible, native};
  if (lastCorrection_ == correction) return;  // each distinct correction once
  lastCorrection_ = std::move(correction);
  const double delta = anchor.offset + (edgeOf(frame, anchor.edge) - visible.top());
  if (std::abs(delta) >= kMinimumCorrection) adjustOffset(delta);
}

bool ConversationPresentationContext::ownsNativeReadingOffset() const {
  if (!usesNativeAnchors_ || !isActive_ || !holdsUserReadingAnchor_ || restore_ || manualLayout_ ||
      userIsScrolling() || !nativeScrollOwner_ || !pendingAnchor_) {
    return false;
  }
  const std::optional<NativeAnchorGeometry> geometry = nativeGeometry(pendingAnchor_->id);
  return geometry && geometry->scrollID == nativeScrollID_;
}

std::vector<ReadingPoint> ConversationPresentationContext::olderPageReadingPoints(
    std::optional<double> pullMinimumOffsetY) const {
  std::vector<ReadingPoint> points;
  if (usesNativeAnchors_) {
    for (const auto& [target, registrations] : nativeAnchors_) {
      if (target.kind != NativeAnchorTarget::Kind::message) continue;
      const auto registered = registrations.find(nativeScrollID_);
      if (registered == registrations.end() || !registered->second.read) continue;
      const std::optional<NativeAnchorGeometry> geometry = registered->second.read();
      if (!geometry || geometry->scrollID != nativeScrollID_) continue;
      // A pull past the top stretches the content; its overscroll is not a
      // place to keep.
      const double minimum = pullMinimumOffsetY.value_or(geometry->minimumOffsetY);
      const Rect shifted = geometry->frame.offsetBy(std::min(geometry->offsetY - minimum, 0.0));
      if (shifted.meets(geometry->viewport)) {
        points.push_back(ReadingPoint{target.id, geometry->viewport.top() - shifted.top()});
      }
    }
  } else {
    for (const auto& [id, frame] : messageFrames_) {
      if (frame.meets(viewport_)) points.push_back(ReadingPoint{id, viewport_.top() - frame.top()});
    }
  }
  std::stable_sort(points.begin(), points.end(),
                   [](const ReadingPoint& a, const ReadingPoint& b) { return a.offset > b.offset; });
  return points;
}

}  // namespace varn::timeline
