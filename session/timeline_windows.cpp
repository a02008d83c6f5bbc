// The timeline's windows: the latest window, older pages from the cache and
// the host, and the openers.

#include <algorithm>
#include <limits>

#include "domain/history_page.h"
#include "domain/tolm_snapshot.h"
#include "domain/transcript_ordering.h"
#include "session/conversation_timeline.h"
#include "session/session_store.h"
#include "support/actor.h"
#include "support/error.h"
#include "support/task_handle.h"

namespace varn::session {

namespace {

using domain::ChatMessage;
using domain::HistoryPage;

// What the timeline reports for a window that came from the cache, before the host has answered
// for it.
domain::HistoryAvailability orderUnavailableAvailability() {
  return domain::availability::Unavailable{domain::TranscriptSyncError::orderUnavailable};
}

// The mark a refresh compares: the version, else (for the incoming message
// only when it carries a proof) the position.
std::optional<domain::TranscriptCoordinate> incomingMark(const ChatMessage& message) {
  if (message.version) return message.version;
  if (message.fileDenialAlias()) return message.position;
  return std::nullopt;
}

// The shown message needs no proof for its position to count, unlike the incoming one.
std::optional<domain::TranscriptCoordinate> previousMark(const ChatMessage& message) {
  return message.version ? message.version : message.position;
}

// Decides whether an incoming copy of a shown message may replace it. The sole change allowed is
// to a failed apply_patch call in the same turn, at the same position and with the same call id.
bool refreshes(const ChatMessage& incoming, const ChatMessage& old) {
  if (!incoming.turnID || incoming.turnID->empty() || old.turnID != incoming.turnID) return false;
  if (!incoming.position || !old.position || *incoming.position != *old.position) return false;
  const auto mark = incomingMark(incoming);
  // Marks compare only within one scope and may not run backwards. At position 10 an incoming mark
  // of 9 is refused; a mark of 12 passes here, but is refused below if the old mark is 13. Equal
  // marks pass both tests.
  if (!mark || mark->scope != incoming.position->scope || mark->value < incoming.position->value) return false;
  const auto oldMark = previousMark(old);
  if (!oldMark || oldMark->scope != mark->scope || oldMark->value > mark->value) return false;
  const auto* call = incoming.singleToolCall();
  if (call == nullptr || call->name != "apply_patch" || call->state != domain::ToolCallState::failed ||
      call->callID.empty()) {
    return false;
  }
  const auto* oldCall = old.singleToolCall();
  if (oldCall == nullptr || oldCall->name != call->name || oldCall->callID != call->callID) return false;
  switch (oldCall->state) {
    case domain::ToolCallState::running: return true;
    // A finished call turns into a failed one only if the proof names the exact mark of the shown
    // copy as its running observation.
    case domain::ToolCallState::done: {
      const auto proof = incoming.fileDenialAlias();
      return proof && proof->runningObservation && *proof->runningObservation == *oldMark;
    }
    // Between two failures the description must be equal, and canFill must allow both the summary
    // and the body to change.
    case domain::ToolCallState::failed:
      return oldCall->description == call->description &&
             domain::ToolCallPart::canFill(oldCall->argsSummary, call->argsSummary) &&
             domain::ToolCallPart::canFill(oldCall->body, call->body);
    case domain::ToolCallState::interrupted: return false;
  }
  // Reached only by a state value that matches none of the cases.
  return false;
}

}  // namespace

// A page and its turns, read together before any member is changed.
struct ConversationTimeline::Seed {
  HistoryPage page;
  std::vector<domain::ChatTurn> turns;
};

// --- the latest window -----------------------------------------------------------

void ConversationTimeline::finishSelectingLatestWindow(const HistoryPage& page, std::vector<domain::ChatTurn> turns) {
  // Everything in this method runs without suspending, so callers check cancellation and their
  // token or generation just before the call. Live messages are saved first because the new slice
  // replaces the old list.
  std::vector<ChatMessage> keptLive;
  for (const auto& m : slice_.messages) {
    if (offTailLiveIDs_.contains(m.id)) keptLive.push_back(m);
  }
  std::vector<ChatMessage> messages;
  // Once a retired message was dropped, the page's cursor is discarded too. The next older load
  // then skips the cache and asks the host, if there is a loader.
  bool droppedRetired = false;
  for (const auto& m : page.messages) {
    if (isRetired(m)) {
      droppedRetired = true;
      continue;
    }
    // A message retracted while the window was off the tail may still be in the page that was
    // read, and must not come back with it.
    if (offTailRetractedIDs_.contains(m.id)) continue;
    messages.push_back(m);
  }
  std::erase_if(turns, [&](const domain::ChatTurn& t) { return isRetired(t); });
  assign(slice_,
         TimelineSlice(key_, std::move(messages), std::move(turns),
                       droppedRetired ? std::nullopt : page.nextOlder, true),
         Member::slice);
  // Must follow the slice assignment, which would otherwise overwrite the kept messages.
  for (auto& m : keptLive) upsert(std::move(m));
  // Resets the remote fields to those of a cached window. A caller that got its page from the host
  // has to set them after this call.
  assign(hasRemoteProgress_, false, Member::hasRemoteProgress);
  assign(remoteAvailability_, orderUnavailableAvailability(), Member::remoteAvailability);
  assign(lastRemoteCursor_, std::optional<std::string>{}, Member::lastRemoteCursor);
  assign(syncIssue_, page.issue, Member::syncIssue);
  assign(didFailLoadingOlder_, false, Member::didFailLoadingOlder);
  assign(restorationError_, std::optional<NavigationStateError>{}, Member::restorationError);
  // Both sets are cleared only after the loops above have used them. They describe the time away
  // from the tail, which ends here.
  offTailLiveIDs_.clear();
  offTailRetractedIDs_.clear();
  assign(needsLatestWindow_, false, Member::needsLatestWindow);
}

// Gives true once the window is in place and false if cancelled or superseded, in which case
// nothing was changed. Raises targetUnavailable if a timeline away from its tail finds no newest
// page.
support::Task<bool> ConversationTimeline::selectLatestWindow(support::Uuid token) {
  const std::optional<domain::TimelineCursor> newest;
  const HistoryPage latest = co_await cache_->history(key_.hostID, key_.agentID, newest, pageSize_);
  const bool currentCancelled = support::isCancelled(co_await support::cancellationState);
  const bool current = !currentCancelled && restorationGeneration_ == token;
  if (!current) co_return false;
  // The host is asked only when the window is away from the tail and the cache cannot order its
  // messages. A timeline already at the tail takes the cached page as it is.
  if (needsLatestWindow_ && latest.issue == domain::TranscriptSyncError::orderUnavailable && loadRemote_) {
    const domain::HistoryRequest request{key_.agentID, std::nullopt, std::nullopt, std::nullopt, pageSize_};
    const HistoryPage remote = co_await (*loadRemote_)(request);
    const bool stillCurrentCancelled = support::isCancelled(co_await support::cancellationState);
    const bool stillCurrent = !stillCurrentCancelled && restorationGeneration_ == token;
    if (!stillCurrent) co_return false;
    std::vector<ChatMessage> kept;
    for (const auto& m : remote.messages) {
      if (m.agentID == key_.agentID && !isRetired(m)) kept.push_back(m);
    }
    // Raised before the slice is touched, so the window the reader was looking at remains.
    if (remote.issue || kept.empty()) support::raise(NavigationStateError::targetUnavailable, "no newest page");
    HistoryPage window;
    // The host's messages are sorted here, as the window is otherwise built in the order given.
    window.messages = domain::TranscriptOrdering::sorted(std::move(kept));
    finishSelectingLatestWindow(window, slice_.turns);
    // These three values come after finishSelectingLatestWindow, which would reset them.
    assign(hasRemoteProgress_, true, Member::hasRemoteProgress);
    assign(remoteAvailability_, remote.availability, Member::remoteAvailability);
    if (const auto* more = std::get_if<domain::availability::More>(&remote.availability)) {
      assign(lastRemoteCursor_, std::optional<std::string>(more->remoteCursor), Member::lastRemoteCursor);
    }
    co_return true;
  }
  // An empty page must not replace a located window. At the tail, an empty cache is accepted and
  // gives an empty window.
  if (needsLatestWindow_ && latest.messages.empty()) {
    support::raise(NavigationStateError::targetUnavailable, "the cached tail is empty");
  }
  finishSelectingLatestWindow(latest, slice_.turns);
  co_return true;
}

// Does not renew the token, so a jump or restore begun during the read supersedes this return and
// the result is false.
support::Task<bool> ConversationTimeline::returnToLatestWindow() {
  if (!needsLatestWindow_) co_return true;
  // Older loads are cancelled first, since their pages belong to the window about to be replaced.
  cancelLoads();
  const support::Uuid token = restorationGeneration_;
  co_return co_await selectLatestWindow(token);
}

// --- older messages ------------------------------------------------------------------

void ConversationTimeline::insertOlder(const std::vector<ChatMessage>& messages) {
  // Merged messages go through upsert before anything else, so that the ids known below reflect
  // the merges.
  for (const auto& m : messages) {
    if (m.agentID == key_.agentID && m.identityMerge) upsert(m);
  }
  for (const auto& m : messages) {
    if (m.agentID != key_.agentID || !m.fileDenialAlias()) continue;
    const auto shown = std::find_if(slice_.messages.begin(), slice_.messages.end(),
                                    [&](const ChatMessage& w) { return w.id == m.id; });
    // A denial is upserted if it is not shown or is shown unchanged. A shown copy that differs is
    // left alone here; refreshKnownFileDenials decides about those.
    if (shown == slice_.messages.end() || *shown == m) upsert(m);
  }
  // Built after both upsert passes, so a message they have added is not inserted a second time.
  std::set<std::string> known;
  for (const auto& m : slice_.messages) known.insert(m.id);
  std::vector<ChatMessage> fresh;
  for (const auto& m : messages) {
    // A page that repeats an id brings it once.
    if (m.agentID != key_.agentID || !known.insert(m.id).second) continue;
    fresh.push_back(m);
  }
  if (fresh.empty()) return;
  // The list is changed in place, without assign, so it has to be published by hand. The sort then
  // settles the order, as a page put in front need not belong wholly before what is shown.
  slice_.messages.insert(slice_.messages.begin(), fresh.begin(), fresh.end());
  publish(Member::slice);
  sortSliceByLogicalOrder();
}

void ConversationTimeline::refreshKnownFileDenials(const std::vector<ChatMessage>& messages,
                                                   const std::vector<ChatMessage>& unchangedFrom) {
  // Holds pointers into unchangedFrom, which the caller must keep alive and unmodified during the
  // call. If an id occurs twice, the first copy counts.
  std::map<std::string, const ChatMessage*> previous;
  for (const auto& m : unchangedFrom) previous.emplace(m.id, &m);
  for (const auto& m : messages) {
    if (m.agentID != key_.agentID) continue;
    const auto old = previous.find(m.id);
    if (old == previous.end() || old->second->agentID != m.agentID) continue;
    const auto shown = std::find_if(slice_.messages.begin(), slice_.messages.end(),
                                    [&](const ChatMessage& w) { return w.id == m.id; });
    // The shown message must still equal the copy taken when the request was sent. If a live
    // update changed it meanwhile, the host's answer may be older and is ignored.
    if (shown == slice_.messages.end() || !(*shown == *old->second)) continue;
    if (refreshes(m, *old->second)) upsert(m);
  }
}

// Extends the slice backwards by one page, from the cache while it has a cursor and then from the
// host. The optional gate is awaited after the read and before the result is applied, so a caller
// can hold the change back or prepare the slice first.
support::Task<void> ConversationTimeline::loadOlderOnMain(Gate waitToApply) {
  // A second call returns at once and does not wait for the load already running.
  if (isLoadingOlder_) co_return;
  assign(isLoadingOlder_, true, Member::isLoadingOlder);
  const support::Uuid generation = loadGeneration_;
  // The last change of a load is to clear the flag, but only while the load
  // is current: a superseded load must not clear the flag of the load that
  // replaced it (that would let a third start beside it).
  struct ClearOnEnd {
    ConversationTimeline& timeline;
    support::Uuid generation;
    // As a destructor it covers each early return as well as an exception leaving the coroutine.
    ~ClearOnEnd() {
      if (timeline.loadGeneration_ == generation) timeline.assign(timeline.isLoadingOlder_, false, Member::isLoadingOlder);
    }
  } clear{*this, generation};

  if (slice_.nextOlder) {
    const std::optional<domain::TimelineCursor> cursor = slice_.nextOlder;
    const HistoryPage page = co_await cache_->history(key_.hostID, key_.agentID, cursor, pageSize_);
    if (waitToApply) co_await waitToApply();
    const bool currentCancelled = support::isCancelled(co_await support::cancellationState);
    // Checked after the gate and not before it, because the gate may suspend long enough for
    // another load to take over.
    const bool current = !currentCancelled && loadGeneration_ == generation;
    if (!current) co_return;
    assign(syncIssue_, page.issue, Member::syncIssue);
    // An empty cached page falls through to the host within the same call, so the reader need not
    // ask twice.
    if (!page.messages.empty()) {
      assign(didFailLoadingOlder_, false, Member::didFailLoadingOlder);
      insertOlder(page.messages);
      // The cursor moves only after the page is inserted. A superseded load returns earlier and
      // leaves it, so the page can be read again.
      slice_.nextOlder = page.nextOlder;
      publish(Member::slice);
      co_return;
    }
  }
  if (loadRemote_) {
    domain::HistoryRequest request{key_.agentID, std::nullopt, std::nullopt, lastRemoteCursor_, pageSize_};
    if (!slice_.messages.empty()) {
      request.beforeMessageID = slice_.messages.front().id;
      request.beforePosition = slice_.messages.front().position;
    }
    // A copy, not a reference: the slice may change while the host answers, and the refresh needs
    // the messages as they were at the request.
    const std::vector<ChatMessage> atRequest = slice_.messages;
    std::optional<HistoryPage> page;
    // The exception is kept and handled below because co_await is not allowed inside a catch
    // handler, and the gate has to be awaited on this path too.
    std::exception_ptr failure;
    try {
      page = co_await (*loadRemote_)(request);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      if (waitToApply) co_await waitToApply();
      const bool currentCancelled = support::isCancelled(co_await support::cancellationState);
      const bool current = !currentCancelled && loadGeneration_ == generation;
      // Only a real failure of the current load is shown to the reader. The exception is rethrown
      // in either case.
      if (current && !support::isCancellation(failure)) {
        assign(didFailLoadingOlder_, true, Member::didFailLoadingOlder);
        assign(syncIssue_, std::optional<domain::TranscriptSyncError>(domain::syncIssueOfFailedRead(failure)),
               Member::syncIssue);
      }
      std::rethrow_exception(failure);
    }
    if (waitToApply) co_await waitToApply();
    const bool currentCancelled = support::isCancelled(co_await support::cancellationState);
    const bool current = !currentCancelled && loadGeneration_ == generation;
    if (!current) co_return;
    assign(didFailLoadingOlder_, false, Member::didFailLoadingOlder);
    assign(syncIssue_, page->issue, Member::syncIssue);
    assign(hasRemoteProgress_, true, Member::hasRemoteProgress);
    assign(remoteAvailability_, page->availability, Member::remoteAvailability);
    if (const auto* more = std::get_if<domain::availability::More>(&page->availability)) {
      // No progress is possible if the host repeats the cursor or sends no messages while claiming
      // more. Asked with "c7" and answered with "c7", the timeline reports invalidCursor and drops
      // the page instead of requesting it forever.
      if ((lastRemoteCursor_ && *lastRemoteCursor_ == more->remoteCursor) || page->messages.empty()) {
        assign(remoteAvailability_,
               domain::HistoryAvailability{domain::availability::Unavailable{domain::TranscriptSyncError::invalidCursor}},
               Member::remoteAvailability);
        co_return;
      }
      assign(lastRemoteCursor_, std::optional<std::string>(more->remoteCursor), Member::lastRemoteCursor);
    }
    if (!page->messages.empty()) {
      // The refresh runs first: insertOlder may upsert shown messages, and they would then no
      // longer equal the copies taken at the request.
      refreshKnownFileDenials(page->messages, atRequest);
      insertOlder(page->messages);
    }
    // The host has confirmed the beginning of the thread, so a cached cursor still held must not
    // start another read.
    if (std::holds_alternative<domain::availability::Exhausted>(page->availability)) {
      slice_.nextOlder.reset();
      publish(Member::slice);
    }
    co_return;
  }
  if (waitToApply) co_await waitToApply();
  const bool currentCancelled = support::isCancelled(co_await support::cancellationState);
  const bool current = !currentCancelled && loadGeneration_ == generation;
  if (!current) co_return;
  // With no loader and no further cached page, nothing older can be reached.
  slice_.nextOlder.reset();
  publish(Member::slice);
}

// Passes an empty gate, so the result is applied as soon as it has been read.
support::Task<void> ConversationTimeline::loadOlder() {
  // Through support's hop, which forwards the caller's cancellation safely
  // (co_spawn's own forwarding can read the caller's freed slot).
  co_await support::onExecutor(main_, [this]() -> support::Task<void> { co_await loadOlderOnMain(nullptr); });
}

// --- openers -------------------------------------------------------------------------

support::Task<ConversationTimeline::Seed> ConversationTimeline::readSeed() {
  const std::optional<domain::TimelineCursor> newest;
  Seed seed;
  seed.page = co_await cache_->history(key_.hostID, key_.agentID, newest, pageSize_);
  bool turnsFailed = false;
  try {
    seed.turns = co_await cache_->turns(key_.hostID, key_.agentID);
  } catch (const std::exception& e) {
    if (support::isCancellation(e)) throw;
    turnsFailed = true;
  }
  if (turnsFailed) seed.turns.clear();
  co_return seed;
}

support::Task<void> ConversationTimeline::loadSeed() {
  const support::Uuid generation = loadGeneration_;
  Seed seed = co_await readSeed();
  co_await support::checkCancellation();
  // Compared with the value taken before the read, so a seed that was overtaken is dropped quietly
  // and does not overwrite the newer window.
  if (loadGeneration_ != generation) co_return;
  finishSelectingLatestWindow(seed.page, std::move(seed.turns));
}

// Opens the timeline only if the whole cached thread fits the limit. A false result leaves the
// slice unchanged, and the caller can open it in another way.
support::Task<bool> ConversationTimeline::loadOpeningSeed(std::int64_t maximumRecords) {
  // The largest value is refused because adding one to it below would overflow a signed integer.
  if (maximumRecords < 1 || maximumRecords == std::numeric_limits<std::int64_t>::max()) co_return false;
  const std::optional<domain::TimelineCursor> newest;
  // One record beyond the limit is requested to detect a longer thread: with a limit of 200 it
  // asks for 201, and receiving 201 means it does not fit.
  const HistoryPage page = co_await cache_->history(key_.hostID, key_.agentID, newest, maximumRecords + 1);
  co_await support::checkCancellation();
  if (static_cast<std::int64_t>(page.messages.size()) > maximumRecords) co_return false;
  std::vector<domain::ChatTurn> turns;
  if (!page.messages.empty()) {
    try {
      turns = co_await cache_->turns(key_.hostID, key_.agentID);
    } catch (const std::exception& e) {
      if (support::isCancellation(e)) throw;
      turns.clear();
    }
  }
  co_await support::checkCancellation();
  // The limit holds for turns separately: 200 messages and 200 turns pass a limit of 200, while
  // 201 turns do not.
  if (static_cast<std::int64_t>(turns.size()) > maximumRecords) co_return false;
  finishSelectingLatestWindow(page, std::move(turns));
  co_return true;
}

// Opens from the cache if it holds messages and otherwise from the host's first page. In both
// cases nothing is shown before waitToPresent has finished.
support::Task<void> ConversationTimeline::loadOpeningWindow(Gate waitToPresent) {
  const support::Uuid generation = loadGeneration_;
  std::optional<HistoryPage> page;
  try {
    const std::optional<domain::TimelineCursor> newest;
    page = co_await cache_->history(key_.hostID, key_.agentID, newest, pageSize_);
  } catch (const std::exception& e) {
    if (support::isCancellation(e)) throw;
    page.reset();  // an unreadable cache opens from the host
  }
  co_await support::checkCancellation();
  // Being superseded ends as a cancellation here, whereas loadSeed simply returns, so the caller
  // cannot mistake it for an opened window.
  if (loadGeneration_ != generation) support::throwCancellation();

  if (page && !page->messages.empty()) {
    std::vector<domain::ChatTurn> turns;
    try {
      turns = co_await cache_->turns(key_.hostID, key_.agentID);
    } catch (const std::exception& e) {
      if (support::isCancellation(e)) throw;
      turns.clear();
    }
    // The turns are read before this wait, so once the screen is ready only the checks remain
    // before the window appears.
    co_await waitToPresent();
    co_await support::checkCancellation();
    if (loadGeneration_ != generation) support::throwCancellation();
    finishSelectingLatestWindow(*page, std::move(turns));
    co_return;
  }

  // Nothing cached: the host's first page opens the window, after the screen
  // is ready and the cache's turns and cursor are in place.
  std::optional<support::TaskHandle<std::vector<domain::ChatTurn>>> turnsTask;
  // The page is present but empty at this point. The turns are read in a task of their own so that
  // they load while the host is being asked. It captures the cache and key by value and does not
  // depend on the timeline.
  if (page) {
    turnsTask = support::spawn(main_, [cache = cache_, key = key_]() -> support::Task<std::vector<domain::ChatTurn>> {
      std::vector<domain::ChatTurn> turns;
      try {
        turns = co_await cache->turns(key.hostID, key.agentID);
      } catch (const std::exception& e) {
        if (support::isCancellation(e)) throw;
        turns.clear();
      }
      co_return turns;
    });
  }
  // loadOlderOnMain awaits this gate after the host has answered and before it applies the page.
  // The seed therefore goes in first and the host's messages are added to it; the other way round,
  // the seed would replace them.
  Gate gate = [this, generation, waitToPresent, page, turnsTask]() -> support::Task<void> {
    co_await waitToPresent();
    co_await support::checkCancellation();
    if (loadGeneration_ != generation) support::throwCancellation();
    // Without a readable cache page there is nothing to seed, and messages that arrived meanwhile
    // must not be replaced by an empty page.
    if (!page || !slice_.messages.empty()) co_return;
    std::vector<domain::ChatTurn> turns;
    if (turnsTask) turns = co_await turnsTask->value();
    co_await support::checkCancellation();
    if (loadGeneration_ != generation) support::throwCancellation();
    // Tested again because awaiting the turns gave live messages another chance to arrive.
    if (slice_.messages.empty()) finishSelectingLatestWindow(*page, std::move(turns));
  };
  std::exception_ptr failure;
  try {
    co_await loadOlderOnMain(std::move(gate));
  } catch (...) {
    // Held back so that the turns task is cancelled on failure as well as on success, then
    // rethrown to the caller.
    failure = std::current_exception();
  }
  if (turnsTask) turnsTask->cancel();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace varn::session
