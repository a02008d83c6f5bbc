// The context's activity, geometry, display owners and the native anchor
// registry.

#include <stdexcept>
#include <utility>

#include "timeline/conversation_presentation_context.h"

namespace varn::timeline {

// The clock is checked here because the constructor does not check it, and the constructor is
// private, so every context starts out owned by a shared_ptr, as enable_shared_from_this needs.
// std::make_shared could not reach that constructor, hence the plain new.
std::shared_ptr<ConversationPresentationContext> ConversationPresentationContext::make(
    domain::ConversationKey key, std::shared_ptr<const support::Clock> clock) {
  if (!clock) throw std::invalid_argument("a presentation context needs a clock");
  return std::shared_ptr<ConversationPresentationContext>(
      new ConversationPresentationContext(std::move(key), std::move(clock)));
}

ConversationPresentationContext::ConversationPresentationContext(domain::ConversationKey key,
                                                                 std::shared_ptr<const support::Clock> clock)
    : key_(std::move(key)), clock_(std::move(clock)), visibleGeneration_(support::Uuid::random()) {}

ConversationPresentationContext::~ConversationPresentationContext() = default;

// The value is stored before observers are told, so one that reads it back sees the new value, and
// one that writes the same value again causes no second notice. The two setters below work alike.
void ConversationPresentationContext::setVisibleGeneration(Generation generation) {
  if (generation == visibleGeneration_) return;
  visibleGeneration_ = generation;
  notify(Member::visibleGeneration);
}

void ConversationPresentationContext::setHoldsUserReadingAnchor(bool holds) {
  if (holds == holdsUserReadingAnchor_) return;
  holdsUserReadingAnchor_ = holds;
  notify(Member::holdsUserReadingAnchor);
}

void ConversationPresentationContext::setLatestJumpRequested(bool requested) {
  if (requested == latestJumpRequested_) return;
  latestJumpRequested_ = requested;
  notify(Member::latestJumpRequested);
}

// Setting the present value again returns at once and keeps the generation. On a real change the
// intents are dropped first, so an observer of latestJumpRequested still sees the old isActive,
// and an observer of isActive still sees the old generation.
void ConversationPresentationContext::setActive(bool active) {
  if (active == isActive_) return;
  setLatestJumpRequested(false);
  manualLayout_.reset();
  contentFollow_.reset();
  tailLanding_.reset();
  cancelQueuedTailCorrection();
  cancelUserReadingPosition();
  isActive_ = active;
  notify(Member::isActive);
  // Leaving the screen also draws a new generation, so read geometry stamped with the earlier one
  // no longer matches the current one.
  setVisibleGeneration(support::Uuid::random());
  if (active) {
    correctAnchor(false);
    if (onGeometry) onGeometry();
  }
}

void ConversationPresentationContext::update(std::map<std::string, Rect> messages,
                                             std::map<std::string, std::vector<Rect>> readable, Rect viewport,
                                             bool readableGeometryUpdated) {
  // A resize reflows every row: the place to keep is taken from the old
  // layout, before the new one replaces it.
  const bool resized = viewport.width != viewport_.width || viewport.height != viewport_.height;
  // Only a change of size counts: going from 400x600 to 300x600 keeps the place, while a viewport
  // that merely moved does not. An empty old viewport has no place to keep, and an anchor already
  // pending is not taken again.
  if (isActive_ && resized && !viewport_.isEmpty() && !pendingAnchor_) preserveAnchor();
  if (readableGeometryUpdated) {
    ordinaryReadGeometryGeneration_ = isActive_ ? std::optional<Generation>(visibleGeneration_) : std::nullopt;
  } else if (!(viewport == viewport_)) {
    // The stamp falls with the first bare viewport change and returns with the next real layout
    // pass. A call that changes neither the readable geometry nor the viewport leaves it standing.
    ordinaryReadGeometryGeneration_.reset();
  }
  messageFrames_ = std::move(messages);
  readableFrames_ = std::move(readable);
  viewport_ = viewport;
  // This must follow the three assignments, so that the anchor is measured against the new layout.
  // The onGeometry hook runs last and sees the corrected state.
  correctAnchor(false);
  if (onGeometry) onGeometry();
}

// The active check lives here alone; setLatestJumpRequested itself accepts true at any time.
void ConversationPresentationContext::requestJumpToLatest() {
  if (isActive_) setLatestJumpRequested(true);
}

void ConversationPresentationContext::userScrolled() {
  setLatestJumpRequested(false);
  manualLayout_.reset();
  setRestore(std::nullopt);
  pendingAnchor_.reset();
  lastCorrection_.reset();
  if (onUserScroll) onUserScroll();
}

// With the viewport's top at 100 and visible rows starting at 40 and 160, the row at 40 wins with
// offset 60. If only the row at 160 is visible, the offset is -60. Of rows with equal tops, the
// smaller id wins, since the map is walked in key order.
std::optional<ReadingAnchor> ConversationPresentationContext::firstVisible() const {
  const std::pair<const std::string, Rect>* best = nullptr;
  for (const auto& entry : messageFrames_) {
    if (!entry.second.meets(viewport_)) continue;
    if (!best || entry.second.top() < best->second.top()) best = &entry;
  }
  if (!best) return std::nullopt;
  return ReadingAnchor{best->first, viewport_.top() - best->second.top()};
}

// The merge is resolved first and the drawn-inside lookup then uses its result: if m2 merges into
// m1 and m1 is drawn inside m0, the answer is m0. Each step is taken once, so neither merges nor
// owners are followed as chains, and an unknown id is returned unchanged.
std::string ConversationPresentationContext::displayOwner(const std::string& messageID) const {
  std::string id = messageID;
  for (const domain::TranscriptIdentityMerge& merge : identityMerges_) {
    if (merge.sourcePosition(messageID)) {
      id = merge.canonicalMessageID;
      break;
    }
  }
  const auto owner = displayOwners_.find(id);
  return owner == displayOwners_.end() ? id : owner->second;
}

void ConversationPresentationContext::setIdentityMerges(std::vector<domain::TranscriptIdentityMerge> merges) {
  if (merges == identityMerges_) return;
  // Rows regroup under the new owners: keep the place from the old grouping.
  if (!pendingAnchor_) preserveAnchor();
  identityMerges_ = std::move(merges);
}

void ConversationPresentationContext::setDisplayOwners(std::map<std::string, std::string> owners) {
  if (owners == displayOwners_) return;
  // When both groupings change before the next layout, an anchor left pending by the first change
  // is kept for the second.
  if (!pendingAnchor_) preserveAnchor();
  displayOwners_ = std::move(owners);
}

// --- native scroll hosts ---

void ConversationPresentationContext::registerNativeAnchor(const NativeAnchorTarget& target,
                                                           const std::optional<ScrollIdentity>& scrollID,
                                                           HostToken token, NativeRead read) {
  // The newest registration wins whatever token held the slot. A missing scroll id is a key of its
  // own, not a match for every scroll view.
  nativeAnchors_[target].insert_or_assign(scrollID, Registration{token, std::move(read)});
}

void ConversationPresentationContext::unregisterNativeAnchor(const NativeAnchorTarget& target,
                                                             const std::optional<ScrollIdentity>& scrollID,
                                                             HostToken token) {
  const auto entry = nativeAnchors_.find(target);
  if (entry == nativeAnchors_.end()) return;
  const auto registered = entry->second.find(scrollID);
  // A host that re-registered meanwhile keeps its newer registration.
  if (registered == entry->second.end() || !(registered->second.token == token)) return;
  entry->second.erase(registered);
  if (entry->second.empty()) nativeAnchors_.erase(entry);
}

void ConversationPresentationContext::claimNativeScroll(HostToken token, std::optional<ScrollIdentity> scrollID,
                                                        bool commitsReading) {
  nativeScrollOwner_ = token;
  nativeScrollID_ = std::move(scrollID);
  if (commitsReading) {
    nativeReadingCommitOwner_ = token;
  } else if (nativeReadingCommitOwner_ == token) {
    // A claim without commitsReading gives up only the claimant's own commit role. If A claims
    // with it and B then claims without it, B owns scrolling while A remains the commit owner.
    nativeReadingCommitOwner_.reset();
  }
}

void ConversationPresentationContext::releaseNativeScroll(HostToken token) {
  // Checked before scroll ownership because a host can hold this role alone, as A does after B's
  // claim; A's release then leaves B's scrolling untouched.
  if (nativeReadingCommitOwner_ == token) nativeReadingCommitOwner_.reset();
  if (nativeScrollOwner_ != token) return;
  nativeScrollOwner_.reset();
  nativeScrollID_.reset();
}

const ConversationPresentationContext::Registration* ConversationPresentationContext::registration(
    const NativeAnchorTarget& target) const {
  const auto entry = nativeAnchors_.find(target);
  if (entry == nativeAnchors_.end()) return nullptr;
  // With no scroll owner the id is empty, so only a registration made without a scroll id is
  // found. The returned pointer lasts only until that registration is removed.
  const auto registered = entry->second.find(nativeScrollID_);
  return registered == entry->second.end() ? nullptr : &registered->second;
}

// A message's own row is asked first; if it is not registered or its read yields nothing, the row
// that displays it is asked instead.
std::optional<NativeAnchorGeometry> ConversationPresentationContext::nativeGeometry(const std::string& messageID) const {
  if (const Registration* own = registration(NativeAnchorTarget::message(messageID)); own && own->read) {
    if (auto geometry = own->read()) return geometry;
  }
  if (const Registration* owner = registration(NativeAnchorTarget::message(displayOwner(messageID)));
      owner && owner->read) {
    return owner->read();
  }
  return std::nullopt;
}

void ConversationPresentationContext::queueTailCorrection(std::function<void()> cancel, NativeAnchorGeometry geometry) {
  // The earlier correction is cancelled before the new one is stored, so a cancel that calls back
  // in cannot hit the new one.
  cancelQueuedTailCorrection();
  queuedTailCorrection_ = std::move(cancel);
  queuedTailGeometry_ = std::move(geometry);
}

void ConversationPresentationContext::cancelQueuedTailCorrection() {
  // Taken out first: the cancel may reach back into the context.
  std::function<void()> cancel = std::exchange(queuedTailCorrection_, nullptr);
  queuedTailGeometry_.reset();
  if (cancel) cancel();
}

}  // namespace varn::timeline
