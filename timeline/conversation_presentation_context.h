#pragma once
// How the timeline presents one open conversation. It holds: whether the
// conversation is on screen, and the current screenful ("visible
// generation"); the rows' measured frames and readable parts; the viewport;
// the reading anchor, which holds the user's place as content changes above
// or below; the intents that pin the list to its tail; restoring a stored
// reading position; which plain reads count as seen; and the attention
// records whose "seen" did not save. No transcript: only message ids, frames
// and positions.
//
// Geometry comes in as numbers (`update`, or a native scroll host's reads);
// decisions go out through callbacks (`adjustOffset`, `onGeometry`,
// `onUserScroll`). Positions come from one of two sources: measured mode (the
// default) reads `messageFrames` and `viewport`; native mode reads what a
// native scroll host registers per anchor target (`registerNativeAnchor`),
// and acts on tail intents only while such a host owns scrolling. A Qt list
// view is no native scroll host: the timeline view runs measured mode.
//
// Observation: eight properties are observable (`Member`); observers are told
// when one changes. Everything else is plain state, so writing it redraws
// nothing. Main thread only; no locks. Time for tail landings comes from the
// injected clock's monotonic time.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "domain/attention_fact.h"
#include "domain/conversation_key.h"
#include "domain/transcript_identity_merge.h"
#include "renderer/observers.h"
#include "session/navigation_state.h"
#include "support/clock.h"
#include "support/task.h"
#include "support/uuid.h"
#include "timeline/timeline_geometry.h"

namespace varn::domain {
struct ChatMessage;
struct PermissionRequest;
}  // namespace varn::domain

namespace varn::session {
struct AttentionReason;
}

namespace varn::timeline {

// The edge of a row a place is measured from.
using ReadingEdge = session::ThreadReadingEdge;

// A place to keep: a message and how far the viewport's top lies below the
// message's top (positive when the message starts above the viewport), or
// below its bottom when `edge` says so.
struct ReadingAnchor {
  std::string id;
  double offset = 0;
  ReadingEdge edge = ReadingEdge::top;
  friend bool operator==(const ReadingAnchor&, const ReadingAnchor&) = default;
};

// The y of `frame`'s `edge`.
inline double edgeOf(const Rect& frame, ReadingEdge edge) {
  return edge == ReadingEdge::bottom ? frame.bottom() : frame.top();
}

// The place of a reader at `viewport` over rows measured at `frames` that a
// later layout of the same rows gives back: measured from a row edge whose
// surroundings are laid out for real. A row whose own parts lie beyond the
// viewport may have them only estimated (they are made near the viewport
// alone), so a distance that runs through them changes once they are made,
// and again in a list made anew. Kept: the row whose top stands highest in
// the viewport (the offset not positive); with none, the row that covers the
// viewport's top, by its top when that lies no further above the viewport
// than its bottom lies below it, else by its own bottom; none when no row
// meets the viewport. A place is never kept from a row beyond the one that
// covers the viewport: a list made anew keeps only the rows near what it
// shows, and once the covering row's parts measure taller than it guessed,
// the row after it may lie too far below to be made at all.
std::optional<ReadingAnchor> keptReadingPlace(const std::map<std::string, Rect>& frames, const Rect& viewport);

// A reading point as the older-page gate keeps it.
struct ReadingPoint {
  std::string id;
  double offset = 0;
  friend bool operator==(const ReadingPoint&, const ReadingPoint&) = default;
};

// The scroll view a native scroll host measures in.
using ScrollIdentity = std::string;

// What a native scroll host registers geometry for: a message row, or the
// list's tail by its target id.
struct NativeAnchorTarget {
  enum class Kind { message, tail };
  Kind kind = Kind::message;
  std::string id;
  static NativeAnchorTarget message(std::string id) { return {Kind::message, std::move(id)}; }
  static NativeAnchorTarget tail(std::string id) { return {Kind::tail, std::move(id)}; }
  friend auto operator<=>(const NativeAnchorTarget&, const NativeAnchorTarget&) = default;
};

// What a native scroll host reports for one anchor.
struct NativeAnchorGeometry {
  Rect frame;
  Rect viewport;  // the scroll view's visible area, in the frame's space
  double offsetY = 0;
  double contentHeight = 0;
  double minimumOffsetY = 0;
  double maximumOffsetY = 0;
  std::optional<ScrollIdentity> scrollID;
  std::optional<std::int64_t> layoutFrame;
  friend bool operator==(const NativeAnchorGeometry&, const NativeAnchorGeometry&) = default;
};

class ConversationPresentationContext : public std::enable_shared_from_this<ConversationPresentationContext> {
 public:
  using Generation = support::Uuid;
  using HostToken = support::Uuid;

  enum class Member {
    visibleGeneration,
    isActive,
    visibilitySaveErrors,
    latestJumpRequested,
    readingRestoreInFlight,
    readingRestoreError,
    restore,
    holdsUserReadingAnchor,
  };
  using Observer = std::function<void(Member)>;
  using Token = renderer::Observers<Member>::Token;

  using NativeRead = std::function<std::optional<NativeAnchorGeometry>()>;

  // The intents that keep the list on its tail (native mode only). Their
  // progress is a native scroll host's; the context starts, checks and drops
  // them.
  struct ContentFollowIntent {
    Generation generation;
    std::int64_t frame = 0;  // the layout frame whose layout must be on screen
    std::string target;      // the tail target id
    std::function<bool()> isEligible;
    std::function<void()> materialize;
    bool didMaterialize = false;
  };
  struct ManualLayoutIntent {
    Generation generation;
    std::optional<NativeAnchorGeometry> previous;
    int stableFrames = 0;
    std::function<void(bool)> completion;
  };
  struct TailLanding {
    Generation generation;
    std::int64_t frame = 0;
    std::string target;
    support::Instant earliest;
    std::optional<support::Instant> deadline;  // none while a host commits the reading offset itself
    std::function<bool()> isEligible;
    std::optional<NativeAnchorGeometry> previous;
    int corrections = 0;
    std::optional<NativeAnchorGeometry> lastApplied;
  };

  // A landing that no host commits gives up this long after it is due.
  static constexpr support::Duration kTailLandingDeadline = std::chrono::seconds(2);
  // Smaller corrections are not applied, in points.
  static constexpr double kMinimumCorrection = 0.5;

  // Inactive, following its tail, with a restoration in flight (nothing counts
  // as read before the first one ends). Shared, so that a restoration that
  // outlives the context writes nothing.
  static std::shared_ptr<ConversationPresentationContext> make(domain::ConversationKey key,
                                                               std::shared_ptr<const support::Clock> clock);
  ~ConversationPresentationContext();
  ConversationPresentationContext(const ConversationPresentationContext&) = delete;
  ConversationPresentationContext& operator=(const ConversationPresentationContext&) = delete;

  Token observe(Observer observer) { return observers_.add(std::move(observer)); }
  void unobserve(Token token) { observers_.remove(token); }

  const domain::ConversationKey& key() const { return key_; }

  // --- activity and geometry ---
  const Generation& visibleGeneration() const { return visibleGeneration_; }
  bool isActive() const { return isActive_; }
  // A change opens a new visible generation, clearing all tail intents and
  // the user's reading anchor.
  void setActive(bool active);
  // A layout pass: the frames of the rows and of their readable parts and the
  // viewport, in one space. `readableGeometryUpdated` marks a real layout pass
  // (ordinary reads count from it); a bare viewport change does not.
  void update(std::map<std::string, Rect> messages, std::map<std::string, std::vector<Rect>> readable, Rect viewport,
              bool readableGeometryUpdated);
  const std::map<std::string, Rect>& messageFrames() const { return messageFrames_; }
  const std::map<std::string, std::vector<Rect>>& readableFrames() const { return readableFrames_; }
  const Rect& viewport() const { return viewport_; }
  void requestJumpToLatest();
  bool latestJumpRequested() const { return latestJumpRequested_; }
  void setLatestJumpRequested(bool requested);
  // The user scrolled: the jump, the manual layout, the restoration and the
  // anchor are dropped.
  void userScrolled();
  // The topmost row in the viewport and how far the viewport's top lies below
  // its top.
  std::optional<ReadingAnchor> firstVisible() const;
  // The reading position to keep over what is measured now
  // (`keptReadingPlace`).
  std::optional<ReadingAnchor> readingPlace() const { return keptReadingPlace(messageFrames_, viewport_); }
  // The row that shows a message: its canonical message's row when an identity
  // merge folds it in, or the row it is drawn inside.
  std::string displayOwner(const std::string& messageID) const;
  void setIdentityMerges(std::vector<domain::TranscriptIdentityMerge> merges);
  void setDisplayOwners(std::map<std::string, std::string> owners);
  const std::vector<domain::TranscriptIdentityMerge>& identityMerges() const { return identityMerges_; }
  const std::map<std::string, std::string>& displayOwners() const { return displayOwners_; }

  // --- the host's hooks ---
  std::function<void(double)> adjustOffset;  // scroll the content by a delta; no correction while unset
  std::function<bool()> isUserScrolling;     // unset counts as not scrolling
  std::function<void()> onUserScroll;
  std::function<void()> onGeometry;
  bool followsTail() const { return followsTail_; }
  void setFollowsTail(bool follows) { followsTail_ = follows; }
  const std::optional<ReadingAnchor>& pendingAnchor() const { return pendingAnchor_; }
  void setPendingAnchor(std::optional<ReadingAnchor> anchor) { pendingAnchor_ = std::move(anchor); }
  // Forgets the pending anchor and the correction last applied: the reader
  // went back to the tail.
  void clearReadingAnchor() {
    pendingAnchor_.reset();
    lastCorrection_.reset();
  }
  bool holdsUserReadingAnchor() const { return holdsUserReadingAnchor_; }

  // --- native scroll hosts ---
  bool usesNativeAnchors() const { return usesNativeAnchors_; }
  void setUsesNativeAnchors(bool uses) { usesNativeAnchors_ = uses; }
  // Registers `read` for a target in the scroll view `scrollID` (replacing an
  // earlier registration there); only the registering token removes it.
  void registerNativeAnchor(const NativeAnchorTarget& target, const std::optional<ScrollIdentity>& scrollID,
                            HostToken token, NativeRead read);
  void unregisterNativeAnchor(const NativeAnchorTarget& target, const std::optional<ScrollIdentity>& scrollID,
                              HostToken token);
  // The host `token` drives scrolling of `scrollID` from now on, and, when
  // `commitsReading`, commits the user's reading offset itself.
  void claimNativeScroll(HostToken token, std::optional<ScrollIdentity> scrollID, bool commitsReading);
  // Only the owner's release counts.
  void releaseNativeScroll(HostToken token);
  // A deferred tail correction a native host queued (`cancel` stops it),
  // cancelled with the tail intents; a new one cancels the one before.
  void queueTailCorrection(std::function<void()> cancel, NativeAnchorGeometry geometry);

  // --- reading anchors ---
  void preserveAnchor();
  // The list was scrolled to the anchor's row again: the frames measured
  // there are corrected though an earlier pass measured the same ones (a
  // correction is applied once per layout, and this is a new one).
  void anchorRowShownAgain() { lastCorrection_.reset(); }
  std::vector<ReadingPoint> olderPageReadingPoints(std::optional<double> pullMinimumOffsetY) const;
  void suspendTailFollowingForReading(std::optional<std::string> preferredMessageID);
  void cancelUserReadingPosition();
  void correctAnchor(bool atPresentationCommit);
  bool ownsNativeReadingOffset() const;

  // --- tail intents ---
  void beginExplicitTailLanding(std::int64_t frame, std::string target, support::Duration after,
                                std::function<bool()> isEligible);
  bool beginContentFollow(std::int64_t frame, std::string target, std::function<bool()> isEligible,
                          std::function<void()> materialize);
  bool pinMaterializedContentTail();
  bool beginManualLayout(std::function<void(bool)> completion);
  void cancelTailIntents();
  const std::optional<ContentFollowIntent>& contentFollow() const { return contentFollow_; }
  const std::optional<TailLanding>& tailLanding() const { return tailLanding_; }
  const std::optional<ManualLayoutIntent>& manualLayout() const { return manualLayout_; }
  const std::optional<std::int64_t>& lastContentFollowFrame() const { return lastContentFollowFrame_; }
  bool hasQueuedTailCorrection() const { return static_cast<bool>(queuedTailCorrection_); }

  // --- restoration ---
  const std::optional<session::ThreadReadingState>& restore() const { return restore_; }
  // Every write, also of an equal value, drops the tail intents and the
  // user's reading anchor; observers are told only of a different value.
  void setRestore(std::optional<session::ThreadReadingState> restore);
  void cancelRestoration();
  // Runs `body` under a fresh owner token, unless the context is inactive;
  // only the newest restoration publishes its outcome. Never throws.
  support::Task<void> performReadingRestoration(std::function<support::Task<void>(support::Uuid owner)> body);
  bool acceptsReadingRestoration(const support::Uuid& owner, bool taskCancelled = false) const;
  void cancelReadingRestoration();
  bool readingRestoreInFlight() const { return readingRestoreInFlight_; }
  void setReadingRestoreInFlight(bool inFlight);
  bool readingRestoreError() const { return readingRestoreError_; }
  void setReadingRestoreError(bool error);

  // --- reads and attention ---
  bool isReadable(const Rect& frame, const Rect& viewport, const Generation& generation) const;
  bool isMessageReadable(const std::string& messageID, const Generation& generation) const;
  // The agent messages of this conversation read in an ordinary layout of
  // `generation`: per position scope the one furthest on.
  std::vector<domain::ChatMessage> ordinaryReadTargets(
      const Generation& generation,
      const std::function<std::optional<domain::ChatMessage>(const std::string&)>& message) const;
  void recordVisibilitySaveResult(const domain::AttentionSourceReference& source, bool succeeded);
  bool hasVisibilitySaveErrors() const { return !visibilitySaveErrors_.empty(); }
  const std::unordered_set<domain::AttentionSourceReference>& visibilitySaveErrors() const {
    return visibilitySaveErrors_;
  }
  void setVisibilitySaveErrors(std::unordered_set<domain::AttentionSourceReference> errors);
  // Whether the request is shown at this transcript message: its current,
  // unresolved, uncredited approval fact points to the message's revision.
  static bool permissionIsAssociated(const domain::PermissionRequest& request,
                                     const std::optional<domain::AttentionSourceReference>& source,
                                     const std::vector<session::AttentionReason>& reasons,
                                     const domain::ChatMessage& message);
  // Whether the request stands on its own: that fact points to no message.
  static bool permissionIsUnanchored(const domain::PermissionRequest& request,
                                     const std::optional<domain::AttentionSourceReference>& source,
                                     const std::vector<session::AttentionReason>& reasons);

 private:
  ConversationPresentationContext(domain::ConversationKey key, std::shared_ptr<const support::Clock> clock);

  struct Registration {
    HostToken token;
    NativeRead read;
  };
  struct Correction {
    Generation generation;
    std::string messageID;
    double offset = 0;
    ReadingEdge edge = ReadingEdge::top;
    Rect frame;
    Rect viewport;
    std::optional<NativeAnchorGeometry> nativeGeometry;
    friend bool operator==(const Correction&, const Correction&) = default;
  };

  void notify(Member member) { observers_.notify(member); }
  void setVisibleGeneration(Generation generation);
  void setHoldsUserReadingAnchor(bool holds);
  bool userIsScrolling() const { return isUserScrolling && isUserScrolling(); }
  const Registration* registration(const NativeAnchorTarget& target) const;
  std::optional<NativeAnchorGeometry> nativeGeometry(const std::string& messageID) const;
  void captureUserReadingAnchorIfNeeded();
  std::optional<double> nativeTailCorrection(const NativeAnchorGeometry& geometry) const;
  void cancelQueuedTailCorrection();
  void restoreChanged();

  const domain::ConversationKey key_;
  std::shared_ptr<const support::Clock> clock_;
  Generation visibleGeneration_;
  bool isActive_ = false;
  std::map<std::string, Rect> messageFrames_;
  std::optional<Generation> ordinaryReadGeometryGeneration_;
  std::map<std::string, std::vector<Rect>> readableFrames_;
  Rect viewport_;
  std::map<std::string, std::string> displayOwners_;
  std::vector<domain::TranscriptIdentityMerge> identityMerges_;
  std::unordered_set<domain::AttentionSourceReference> visibilitySaveErrors_;
  bool latestJumpRequested_ = false;
  bool readingRestoreInFlight_ = true;
  bool readingRestoreError_ = false;
  std::optional<support::Uuid> readingRestoreOwner_;
  std::optional<session::ThreadReadingState> restore_;
  bool usesNativeAnchors_ = false;
  std::map<NativeAnchorTarget, std::map<std::optional<ScrollIdentity>, Registration>> nativeAnchors_;
  std::optional<HostToken> nativeScrollOwner_;
  std::optional<ScrollIdentity> nativeScrollID_;
  std::optional<HostToken> nativeReadingCommitOwner_;
  std::optional<ReadingAnchor> pendingAnchor_;
  std::optional<Correction> lastCorrection_;
  bool followsTail_ = true;
  bool needsUserReadingAnchor_ = false;
  std::optional<std::string> preferredUserReadingMessageID_;
  bool holdsUserReadingAnchor_ = false;
  bool correctingAnchor_ = false;
  std::optional<ContentFollowIntent> contentFollow_;
  std::optional<std::int64_t> lastContentFollowFrame_;
  std::optional<TailLanding> tailLanding_;
  std::function<void()> queuedTailCorrection_;  // cancels it
  std::optional<NativeAnchorGeometry> queuedTailGeometry_;
  std::optional<ManualLayoutIntent> manualLayout_;
  renderer::Observers<Member> observers_;
};

}  // namespace varn::timeline
