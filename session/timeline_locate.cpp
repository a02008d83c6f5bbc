// Moving the timeline's window to a message or a saved reading position.

#include <cmath>
#include <set>

#include "session/conversation_timeline.h"
#include "session/session_store.h"
#include "support/error.h"

namespace varn::session {

namespace {

using domain::ChatMessage;
using domain::HistoryPage;

// The message is the target, the canonical message a merge folded it into,
// or the canonical denial whose proof lists it.
bool standsFor(const ChatMessage& message, const std::string& agentID, const std::string& target) {
  // The agent is checked before any id, so an equal id under another agent is never a match.
  if (message.agentID != agentID) return false;
  if (message.id == target) return true;
  // A merge counts only on the canonical message itself. If "a" was folded into "b", then "b"
  // stands for "a", while another message carrying the same merge record does not.
  if (message.identityMerge && message.identityMerge->canonicalMessageID == message.id &&
      message.identityMerge->sourcePosition(target)) {
    return true;
  }
  const auto proof = message.fileDenialAlias();
  return proof && proof->legacyMessageIDs.contains(target);
}

// Uses the same predicate as the later choice of the found message, so a page accepted here is
// sure to yield a candidate there.
bool anyStandsFor(const HistoryPage& page, const std::string& agentID, const std::string& target) {
  return std::any_of(page.messages.begin(), page.messages.end(),
                     [&](const ChatMessage& m) { return standsFor(m, agentID, target); });
}

}  // namespace

// Replaces the shared token, which makes any jump or restore still suspended stop at its next
// check. No position is expected, so any message standing for the target is accepted.
support::Task<void> ConversationTimeline::jump(std::string target) {
  assign(restorationGeneration_, support::Uuid::random(), Member::restorationGeneration);
  const support::Uuid token = restorationGeneration_;
  const std::optional<ThreadReadingState> none;
  co_await locate(std::move(target), token, none);
}

support::Task<void> ConversationTimeline::restore(ThreadReadingState state) {
  // Rejected before any member changes. The finite check keeps NaN and infinite offsets out of the
  // stored state.
  if (!(state.key == key_) || state.revision < 0 || !std::isfinite(state.offset)) {
    support::raise(NavigationStateError::invalidState, "a reading state this timeline cannot take");
  }
  // With revision 5 held, 4 is dropped silently, 5 is taken again if the state is identical and
  // raises if it differs, and 6 replaces it.
  if (state.revision < readingRevision_) co_return;
  if (state.revision == readingRevision_ && readingRequest_ && !(*readingRequest_ == state)) {
    support::raise(NavigationStateError::revisionConflict, "another state under the same revision");
  }
  if (state.revision > readingRevision_) assign(readingRevision_, state.revision, Member::readingRevision);
  // The request is recorded before the move and readingState_ only after it, so a failed or
  // superseded restore leaves the previous readingState_ in place.
  assign(readingRequest_, std::optional<ThreadReadingState>(state), Member::readingRequest);
  assign(restorationGeneration_, support::Uuid::random(), Member::restorationGeneration);
  const support::Uuid token = restorationGeneration_;
  // Every mode other than history ends at the latest window and needs no message id.
  if (state.mode != ThreadReadingMode::history) {
    const bool selected = co_await selectLatestWindow(token);
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (selected && !cancelled && restorationGeneration_ == token) {
      assign(readingState_, std::optional<ThreadReadingState>(state), Member::readingState);
    }
    co_return;
  }
  if (!state.messageID) support::raise(NavigationStateError::invalidState, "a history position without a message");
  const std::string target = *state.messageID;
  const std::optional<ThreadReadingState> expected = state;
  co_await locate(target, token, expected);
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  // locate also returns normally when it was cancelled or superseded, so its return alone does not
  // prove that the window moved. The token must be compared again before the state is recorded.
  if (!cancelled && restorationGeneration_ == token) {
    assign(readingState_, std::optional<ThreadReadingState>(state), Member::readingState);
  }
}

// Looks for the target in the cache around it, then page by page at the host, and replaces the
// slice with the one page that holds it. Raises targetUnavailable if none does, and returns
// without changes if cancelled or if the token is no longer current.
support::Task<void> ConversationTimeline::locate(std::string target, support::Uuid token,
                                                 std::optional<ThreadReadingState> expected) {
  const HistoryPage around = co_await cache_->historyAround(key_, target, pageSize_);
  {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled || restorationGeneration_ != token) co_return;
  }
  // Points either at the cached page or into remote, so both are declared outside the search block
  // and outlive it.
  const HistoryPage* window = &around;
  std::optional<HistoryPage> remote;
  if (!anyStandsFor(around, key_.agentID, target) && loadRemote_) {
    // The oldest cached page, walked to within a bound: a page read costs
    // more the longer the thread, and the host is asked past this point
    // anyway.
    std::optional<domain::TimelineCursor> cursor;
    HistoryPage last = co_await cache_->history(key_.hostID, key_.agentID, cursor, pageSize_);
    std::set<std::string> seenCached;
    // Counting starts at 1 because the newest page was already read above: a limit of 4 means at
    // most 4 cached pages. A cursor seen before ends the walk, since following it would loop.
    for (std::size_t read = 1; last.nextOlder && read < locateCachedPageLimit; ++read) {
      if (!seenCached.insert(last.nextOlder->opaque).second) break;
      cursor = last.nextOlder;
      last = co_await cache_->history(key_.hostID, key_.agentID, cursor, pageSize_);
      const bool cancelled = support::isCancelled(co_await support::cancellationState);
      if (cancelled || restorationGeneration_ != token) co_return;
    }
    domain::HistoryRequest request{key_.agentID, std::nullopt, std::nullopt, std::nullopt, pageSize_};
    // The host is asked for what lies before the oldest cached message reached. With an empty
    // cache both anchors stay unset.
    if (!last.messages.empty()) {
      request.beforeMessageID = last.messages.front().id;
      request.beforePosition = last.messages.front().position;
    }
    std::set<std::string> seenRemote;
    for (std::size_t read = 0; read < locateRemotePageLimit; ++read) {
      HistoryPage page = co_await (*loadRemote_)(request);
      const bool cancelled = support::isCancelled(co_await support::cancellationState);
      if (cancelled || restorationGeneration_ != token) co_return;
      if (anyStandsFor(page, key_.agentID, target)) {
        // The page must be moved before its address is taken, because the loop's local page dies
        // at the break.
        remote = std::move(page);
        window = &*remote;
        break;
      }
      const auto* more = std::get_if<domain::availability::More>(&page.availability);
      // The empty check also protects the front() calls below. A repeated cursor stops the loop
      // before the limit does.
      if (more == nullptr || page.messages.empty() || !seenRemote.insert(more->remoteCursor).second) break;
      request = domain::HistoryRequest{key_.agentID, page.messages.front().id, page.messages.front().position,
                                       more->remoteCursor, pageSize_};
    }
  }
  {
    // Nothing below suspends, so this one check covers the whole group of assignments that makes
    // up the new window.
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled || restorationGeneration_ != token) co_return;
  }
  const bool fromRemote = remote.has_value();

  const ChatMessage* found = nullptr;
  for (const auto& m : window->messages) {
    if (m.agentID == key_.agentID && m.id == target) {
      found = &m;
      break;
    }
  }
  if (found == nullptr) {
    for (const auto& m : window->messages) {
      if (standsFor(m, key_.agentID, target)) {
        found = &m;
        break;
      }
    }
  }
  bool accepted = found != nullptr;
  // A saved position must still agree with the message found: by its own position, by the position
  // the merge kept for the target, or by the proof's source position if the proof lists the
  // target. A jump, or a state without a position, skips this test.
  if (accepted && expected && expected->position) {
    const auto& wanted = *expected->position;
    const auto proof = found->fileDenialAlias();
    accepted = (found->position && *found->position == wanted) ||
               (found->identityMerge && found->identityMerge->sourcePosition(target) == wanted) ||
               (proof && proof->legacyMessageIDs.contains(target) && proof->sourcePosition == wanted);
  }
  // The slice and the remote fields are still untouched here, so a failed search leaves the old
  // window showing and changes only the error.
  if (!accepted) {
    assign(restorationError_, std::optional<NavigationStateError>(NavigationStateError::targetUnavailable),
           Member::restorationError);
    support::raise(NavigationStateError::targetUnavailable, "the message was not found");
  }

  assign(restorationError_, std::optional<NavigationStateError>{}, Member::restorationError);
  assign(hasRemoteProgress_, fromRemote, Member::hasRemoteProgress);
  assign(remoteAvailability_,
         fromRemote ? window->availability
                    : domain::HistoryAvailability{domain::availability::Unavailable{
                          domain::TranscriptSyncError::orderUnavailable}},
         Member::remoteAvailability);
  // Stays empty unless the host's page offers more, so a cursor belonging to the previous window
  // is not sent with the next older load.
  std::optional<std::string> cursor;
  if (fromRemote) {
    if (const auto* more = std::get_if<domain::availability::More>(&window->availability)) cursor = more->remoteCursor;
  }
  assign(lastRemoteCursor_, cursor, Member::lastRemoteCursor);
  assign(syncIssue_, window->issue, Member::syncIssue);
  // Collected before the slice is replaced, because the assignment below discards the old
  // messages.
  std::vector<ChatMessage> keptLive;
  for (const auto& m : slice_.messages) {
    if (offTailLiveIDs_.contains(m.id)) keptLive.push_back(m);
  }
  std::vector<ChatMessage> messages;
  for (const auto& m : window->messages) {
    if (m.agentID == key_.agentID) messages.push_back(m);
  }
  // The turns are carried over, as a move changes only which messages are shown. The last argument
  // is false here and true for the latest window.
  assign(slice_, TimelineSlice(key_, std::move(messages), slice_.turns, window->nextOlder, false), Member::slice);
  for (auto& m : keptLive) upsert(std::move(m));
  // Marks the window as away from the tail. returnToLatestWindow does nothing unless this is set.
  assign(needsLatestWindow_, true, Member::needsLatestWindow);
}

}  // namespace varn::session
