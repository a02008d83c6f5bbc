// The session lifecycle (attach, the session loop, connection states, detach,
// seeding), the feed step with records, refresh coalescing, and history
// paging.

#include <algorithm>

#include "store/snapshot_message_merge.h"
#include "store/tolm_store.h"
#include "store/tolm_store_impl.h"
#include "support/task_group.h"
#include "support/task_handle.h"

namespace varn::store {

// Each limit is declared once in the ledger and once on the store. Changing either side alone
// stops the build here, so the two must be edited together.
static_assert(SyncFeedLedger::rememberedRecordIDs == TolmStore::kSeenRecordCapacity);
static_assert(SyncFeedLedger::rememberedPositions == TolmStore::kSeenSequenceCapacity);
static_assert(SyncFeedLedger::maxRecordEvents == TolmStore::kMaxRecordEvents);

using support::Task;
using support::Uuid;

namespace {

std::string errorText(const std::exception& error) { return error.what(); }

}  // namespace

// --- attach and detach ------------------------------------------------------------------

Task<void> TolmStore::attach(HostSession session) {
  return impl_->onStrandSync(
      [impl = impl_.get(), session = std::move(session)]() mutable { impl->attachOnStrand(std::move(session)); });
}

Task<void> TolmStore::detach() {
  return impl_->onStrandSync([impl = impl_.get()] { impl->detachOnStrand(); });
}

// Detaching first ends the streams of an earlier session and draws a new generation_ before
// anything below copies it. The state handler and the session loop both carry that copy, so work
// left over from an earlier attach can be told apart and dropped.
void TolmStore::Impl::attachOnStrand(HostSession session) {
  detachOnStrand();
  activeSession_ = session;
  hosts_ = {session.connection->descriptor()};
  // Taken over without publishing a ConnectionChanged; only later reports go through
  // handleConnectionState, which does publish.
  connectionState_ = session.connection->state();
  const Uuid generation = generation_;

  // State reports arrive on the connection's threads; each reaches the store
  // in a task of its own, which holds the store weakly.
  HostConnection::StateHandler previous = session.connection->onStateChange();
  // The handler installed earlier is kept and called first, on the reporting thread, whether or
  // not the store still exists. The store adds itself to the chain instead of replacing it.
  session.connection->setOnStateChange(
      [previous = std::move(previous), weak = weakSelf(), strand = strand(), generation](ConnectionState state) {
        if (previous) previous(state);
        // Only saves a pointless post. The lock inside the posted task decides, since the store
        // can go away in between.
        if (weak.expired()) return;
        boost::asio::post(strand, [weak, state, generation] {
          if (auto store = weak.lock()) store->handleConnectionState(state, generation);
        });
      });

  // The session loop keeps the store alive until it returns or is cancelled.
  eventTask_ = support::spawn(strand(), [store = self(), session = std::move(session), generation]() -> Task<void> {
    co_await store->runSession(session, generation);
  });
}

// Also runs at the start of every attach, so it has to work with nothing attached. The cancelled
// session task is not waited for; the new generation_ is what makes its late results count for
// nothing. This method does not itself clear snapshot_ or messages_.
void TolmStore::Impl::detachOnStrand() {
  eventTask_.cancel();
  eventTask_ = {};
  activeSession_.reset();
  // Readers see their streams end here and have to open a new timeline to follow the agent again.
  for (auto& [id, subscription] : timelineContinuations_) subscription.output.finish();
  timelineContinuations_.clear();
  fanOut_.resetHostTranscript();
  for (auto& [id, follower] : directoryContinuations_) follower.output.finish();
  directoryContinuations_.clear();
  publishedApprovals_.clear();
  receivedApprovals_.clear();
  retiredApprovalSources_.clear();
  // Can restart at 0 because an approval revision pairs this number with generation_: revision 1
  // before a detach and revision 1 after it still differ.
  approvalSequence_ = 0;
  // Everything that waits compares its copy with this value. A state report posted under the old
  // generation that runs after this line finds a mismatch and returns without touching the store.
  generation_ = Uuid::random();
  controlMutation_ = Uuid::random();
  controls_.clear();
  directoryReadCompleted_ = false;
  persistence_.forgetPending();
  openReadRequests_.clear();
}

// --- the session loop ----------------------------------------------------------------------

Task<void> TolmStore::Impl::runSession(HostSession session, Uuid generation) {
  // The stream first, so no event between connecting and reading is lost.
  support::AsyncStream<SyncEvent> events = session.feed->events();

  // A failed connect does not end the session. The text goes to lastError_, no initial snapshot is
  // read, and the event loop below still runs on whatever the stream delivers.
  std::optional<std::string> connectError;
  try {
    co_await session.connection->connect();
  } catch (const std::exception& error) {
    if (support::isCancellation(error)) co_return;
    connectError = errorText(error);
  }
  // Other strand work, a detach included, can run while connect is awaited, so cancellation and
  // generation are both checked before any store state is touched.
  const bool cancelledAfterConnect = support::isCancelled(co_await support::cancellationState);
  if (cancelledAfterConnect || generation_ != generation) co_return;

  support::TaskGroup<void> children(strand());
  if (connectError) {
    lastError_ = std::move(connectError);
  } else {
    // Opened before the first event is applied, so the merge keeps what
    // events change while the host answers.
    SnapshotRead read = makeSnapshotRead(true);
    // Runs beside the event loop instead of before it, so events are applied while the bootstrap
    // is still pending. The child holds the store and the feed itself and can outlast this
    // function.
    children.spawn([store = self(), feed = session.feed, read = std::move(read)]() -> Task<void> {
      co_await store->applyInitialSnapshot(feed, read);
    });
  }

  try {
    while (auto event = co_await events.next()) {
      const bool cancelled = support::isCancelled(co_await support::cancellationState);
      // Checked for every event: one that was already waiting when a detach ran would otherwise be
      // applied to the state of the next session.
      if (cancelled || generation_ != generation) break;
      feedEvent(*event, session.feed);
    }
  } catch (const std::exception& error) {
    if (!support::isCancellation(error)) throw;
  }

  // The loop ends either because the session is over or because the stream ran out. Only in the
  // second case is the initial snapshot still wanted.
  const bool stopped = support::isCancelled(co_await support::cancellationState);
  if (stopped || generation_ != generation) {
    children.cancelAll();  // the children own what they use; nothing waits for them
    co_return;
  }
  // With the stream ended but the session still current, the children are drained so that a slow
  // bootstrap can still be merged. A child that ended by cancellation counts as one finished and
  // the loop goes on; any other error leaves the session.
  for (;;) {
    bool more = false;
    try {
      more = co_await children.next();
    } catch (const std::exception& error) {
      if (!support::isCancellation(error)) throw;
      more = true;
    }
    if (!more) break;
  }
}

// The outcome is first kept in locals and written to the store only after the generation check, so
// neither a late snapshot nor a late error of an old session reaches the current one. A cancelled
// bootstrap leaves both locals empty, and then nothing is applied or recorded.
Task<void> TolmStore::Impl::applyInitialSnapshot(std::shared_ptr<SyncFeed> feed, SnapshotRead read) {
  std::optional<TolmSnapshot> snapshot;
  std::optional<std::string> failure;
  try {
    snapshot = co_await feed->bootstrap();
  } catch (const std::exception& error) {
    if (!support::isCancellation(error)) failure = errorText(error);
  }
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  if (!cancelled && read.generation == generation_) {
    if (snapshot) {
      applySnapshotOnStrand(*snapshot, read, false, false, MessageSource::history, {}, std::nullopt);
    } else if (failure) {
      lastError_ = std::move(failure);
    }
  }
  // Reached on success, failure and stale results alike; without it the request would count as
  // open until the next detach. After a detach the set is already empty and the erase does
  // nothing.
  openReadRequests_.erase(read.requestID);
}

// --- connection states ------------------------------------------------------------------------

void TolmStore::Impl::handleConnectionState(ConnectionState state, const Uuid& generation) {
  if (generation != generation_) return;
  // Reports are posted, so they can run late. If the connection went from connecting to online
  // before the connecting report runs, state() already answers online; taking the old report would
  // clear the controls and publish a step backwards. States other than idle and connecting are
  // taken as reported.
  if ((state == ConnectionState::idle || state == ConnectionState::connecting) && activeSession_ &&
      activeSession_->connection->state() == ConnectionState::online) {
    return;  // a stale report: the connection is online now
  }
  // Control states are kept only while online. approvalProjection and timelineHeadOnStrand read
  // controls_, so heads built after this carry no runtime and no permissions until new control
  // states arrive.
  if (state != ConnectionState::online) {
    controls_.clear();
    controlMutation_ = Uuid::random();
  }
  connectionState_ = state;
  yieldChange(change::ConnectionChanged{state});
}

Task<void> TolmStore::updateStandaloneConnection(ConnectionState state) {
  return impl_->onStrandSync([impl = impl_.get(), state] {
    // For a store without a session; with one attached the call does nothing. Repeats are dropped
    // here because handleConnectionState would publish them again. The current generation is
    // passed so that its check lets the state through.
    if (impl->activeSession_ || state == impl->connectionState_) return;
    impl->handleConnectionState(state, impl->generation_);
  });
}

// --- seeding ----------------------------------------------------------------------------------

Task<void> TolmStore::seed(TolmSnapshot snapshot) {
  return impl_->onStrandSync([impl = impl_.get(), snapshot = std::move(snapshot)] {
    impl->applySnapshotOnStrand(snapshot, std::nullopt, true, false, MessageSource::history, {}, std::nullopt);
  });
}

// Adds only what the store lacks. Of a stored user image, an assistant message and an unknown user
// image, just the last is seeded. Messages whose id is already indexed are left out, so their
// stored copies are not merged again.
Task<void> TolmStore::seedMissingImageInputs(std::vector<ChatMessage> messages) {
  return impl_->onStrandSync([impl = impl_.get(), messages = std::move(messages)] {
    TolmSnapshot view;
    for (const ChatMessage& message : messages) {
      if (message.role == MessageRole::user && message.hasInlineImage() && !impl->indexOf(message.id)) {
        view.messages.push_back(message);
      }
    }
    if (view.messages.empty()) return;
    impl->applySnapshotOnStrand(view, std::nullopt, true, false, MessageSource::history, {}, std::nullopt);
  });
}

Task<void> TolmStore::applySnapshot(TolmSnapshot snapshot, std::optional<SnapshotRead> read, bool seed,
                                    bool replacesSeeds) {
  return impl_->onStrandSync(
      [impl = impl_.get(), snapshot = std::move(snapshot), read = std::move(read), seed, replacesSeeds]() mutable {
        impl->applySnapshotOnStrand(snapshot, read, seed, replacesSeeds, MessageSource::history, {}, std::nullopt);
        releaseMessages(snapshot.messages);
      });
}

// --- the feed step ----------------------------------------------------------------------------

Task<void> TolmStore::apply(SyncEvent event, std::shared_ptr<SyncFeed> feed) {
  return impl_->onStrandSync(
      [impl = impl_.get(), event = std::move(event), feed = std::move(feed)] { impl->feedEvent(event, feed); });
}

void TolmStore::Impl::feedEvent(const SyncEvent& event, const std::shared_ptr<SyncFeed>& feed) {
  // A null feed is allowed, as with apply; the order is then taken to be afterEvents.
  const SyncPositionOrder order = feed ? feed->positionOrder() : SyncPositionOrder::afterEvents;
  // Asked before the step opens, so a replayed event neither opens nor closes a persistence step.
  if (!ledger_.admit(event, order)) return;  // a replayed event
  feedStep(event, feed);
}

// One event is one persistence step: open, apply, close. The checkpoint stays empty for a plain
// event and for a record that was not applied. Whether something was rejected is asked last, since
// applying is what can cause it.
void TolmStore::Impl::feedStep(const SyncEvent& event, const std::shared_ptr<SyncFeed>& feed) {
  persistence_.open();
  std::optional<SyncCursor> checkpoint;
  if (const auto* record = event.as<sync_event::Record>()) {
    checkpoint = applyRecord(record->record);
  } else {
    applyPayload(event, feed);
  }
  closeStep(checkpoint, persistence_.hasRejection());
}

// A record is admitted or refused as a whole. A refused one gives no checkpoint; an invalid one
// also leaves an identity conflict, so a record with id r7 is remembered under "record:r7".
std::optional<SyncCursor> TolmStore::Impl::applyRecord(const SyncRecord& record) {
  switch (ledger_.admitRecord(record)) {
    case SyncRecordAdmission::invalid:
      remember(TranscriptSyncError::identityConflict, "record:" + record.id, std::nullopt);
      return std::nullopt;
    case SyncRecordAdmission::duplicate:
      return std::nullopt;
    case SyncRecordAdmission::apply:
      break;
  }
  for (const SyncEvent& event : record.events) {
    // Events inside a record do not pass through ledger_.admit, so the ledger is told of each one
    // here, just before it is applied.
    ledger_.observeInRecord(event);
    applyPayload(event, nullptr);  // without the feed: no re-read from inside a record
  }
  // Handed back only once every event of the record has been applied, so a checkpoint does not run
  // ahead of its contents.
  return record.checkpoint;
}

// --- refresh ----------------------------------------------------------------------------------

Task<void> TolmStore::refresh(std::shared_ptr<SyncFeed> feed, bool replacesSeeds) {
  return impl_->onStrand([impl = impl_.get(), feed = std::move(feed), replacesSeeds]() -> Task<void> {
    co_await impl->refreshOnStrand(feed, replacesSeeds);
  });
}

// A refresh that a feed event asks for runs in a task of its own that holds
// the store weakly between its steps.
void TolmStore::Impl::requestRefresh(const std::shared_ptr<SyncFeed>& feed, bool replacesSeeds) {
  support::spawnWeak(strand(), weakSelf(), [feed, replacesSeeds](std::weak_ptr<Impl> weak) -> Task<void> {
    {
      // The braces end this strong reference before the first await. Held across performRefresh,
      // it would keep the store alive for as long as the host takes to answer.
      auto store = weak.lock();
      if (!store) co_return;
      // Requests made during a running refresh are folded together. Three of them lead to one
      // further pass, and if a single one asked to replace seeds, that pass does so.
      if (store->refreshInFlight_) {
        store->refreshPending_ = true;
        if (replacesSeeds) store->refreshPendingReplacesSeeds_ = true;
        co_return;
      }
      store->refreshInFlight_ = true;
    }
    bool replaces = replacesSeeds;
    for (;;) {
      co_await performRefresh(weak, feed, replaces);
      // Locked anew after each wait and released at the end of each turn, before the next wait
      // begins.
      auto store = weak.lock();
      if (!store) co_return;
      if (!store->refreshPending_) {
        store->refreshInFlight_ = false;
        co_return;
      }
      // Cleared before the next pass starts, so a request arriving during that pass is noticed and
      // earns another one.
      store->refreshPending_ = false;
      replaces = std::exchange(store->refreshPendingReplacesSeeds_, false);
    }
  });
}

// The same loop as in requestRefresh, but awaited by the caller. A call that finds a refresh
// running leaves its request behind and returns at once, without waiting for the pass that will
// serve it.
Task<void> TolmStore::Impl::refreshOnStrand(std::shared_ptr<SyncFeed> feed, bool replacesSeeds) {
  if (refreshInFlight_) {
    refreshPending_ = true;
    if (replacesSeeds) refreshPendingReplacesSeeds_ = true;
    co_return;
  }
  refreshInFlight_ = true;
  bool replaces = replacesSeeds;
  for (;;) {
    co_await performRefresh(weakSelf(), feed, replaces);
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled) {
      // The caller went away: a refresh asked for meanwhile still runs, in a task of its own.
      refreshInFlight_ = false;
      // Must come after the in-flight flag is cleared. Otherwise the new task would find a refresh
      // in flight, mark itself pending and leave, with nobody left to run it.
      if (std::exchange(refreshPending_, false)) {
        requestRefresh(feed, std::exchange(refreshPendingReplacesSeeds_, false));
      }
      co_return;
    }
    if (!refreshPending_) break;
    refreshPending_ = false;
    replaces = std::exchange(refreshPendingReplacesSeeds_, false);
  }
  refreshInFlight_ = false;
}

// One refresh: reads a snapshot after the stored cursor and merges it under a
// read that grants a checkpoint. Never fails; a cancelled or stale result is
// dropped, and the read is closed in every case.
Task<void> TolmStore::Impl::performRefresh(std::weak_ptr<Impl> weak, std::shared_ptr<SyncFeed> feed,
                                     bool replacesSeeds) {
  SnapshotRead read;
  std::optional<SyncCursor> cursor;
  {
    auto store = weak.lock();
    if (!store) co_return;
    // The read is opened and the cursor copied without an await in between, so both describe the
    // same moment of the store. The strong reference ends with the block, before the host is
    // asked.
    read = store->makeSnapshotRead(true);
    cursor = store->snapshot_.cursor;
  }
  std::optional<TolmSnapshot> snapshot;
  std::optional<std::string> failure;
  try {
    snapshot = co_await feed->resync(cursor);
  } catch (const std::exception& error) {
    if (!support::isCancellation(error)) failure = errorText(error);
  }
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  auto store = weak.lock();
  if (!store) co_return;
  if (!cancelled && read.generation == store->generation_) {
    if (snapshot) {
      store->applySnapshotOnStrand(*snapshot, read, false, replacesSeeds, MessageSource::history, {}, std::nullopt);
      // A good refresh also clears an error left by a failed connect or bootstrap.
      store->lastError_.reset();
    } else if (failure) {
      store->lastError_ = std::move(failure);
    }
  }
  store->openReadRequests_.erase(read.requestID);
}

// --- history paging -----------------------------------------------------------------------------

Task<HistoryPage> TolmStore::loadHistory(std::shared_ptr<TimelineSource> source, HistoryRequest request) {
  return impl_->onStrand(
      [impl = impl_.get(), source = std::move(source), request = std::move(request)]() -> Task<HistoryPage> {
        // An older page says nothing about how far the live feed has come, so this read grants no
        // checkpoint.
        const SnapshotRead read = impl->makeSnapshotRead(false);
        HistoryPage page;
        try {
          page = co_await source->history(request);
        } catch (...) {
          impl->openReadRequests_.erase(read.requestID);
          throw;
        }
        // Checked first, as such a page belongs to a transcript that no longer stands. It is
        // neither merged nor returned; the caller sees a cancellation instead of a failure.
        if (!stampUnchanged(&read.transcriptReplacements, impl->transcriptReplacementMutations_, request.agentID)) {
          // A transcript replacement for this agent landed during the page read.
          impl->openReadRequests_.erase(read.requestID);
          support::throwCancellation();
        }
        HistoryPage answer;
        answer.issue = page.issue;
        answer.availability = page.availability;
        const bool cancelled = support::isCancelled(co_await support::cancellationState);
        // The issue and availability still reach the caller, but the messages stay empty and the
        // store is not changed.
        if (cancelled || read.generation != impl->generation_) {
          impl->openReadRequests_.erase(read.requestID);
          co_return answer;
        }

        TolmSnapshot view;
        view.messages = page.messages;
        const Impl::IdMap<ChatMessage> folded =
            impl->applySnapshotOnStrand(view, read, false, false, MessageSource::historyPage, {}, std::nullopt);

        Impl::IdSet answered;
        // The answer is built from stored copies, not from the page, so the caller gets what the
        // merge made of each message. A page message without a matching stored copy is left out.
        for (const ChatMessage& message : page.messages) {
          const ChatMessage* stored = nullptr;
          if (auto mapped = folded.find(message.id); mapped != folded.end()) {
            const std::optional<std::size_t> index = impl->indexOf(mapped->second.id);
            // A folded message counts only while the store holds exactly that result under its id.
            if (index && impl->messages_[*index] == mapped->second) stored = &impl->messages_[*index];
          } else {
            // A message that was not folded may still be named by an earlier merge. If b was
            // merged into a for the same agent, the lookup moves from b to a, and answersFor then
            // decides whether a stands for it.
            std::string_view lookup = message.id;
            for (const LocalMessageIndex::MergeRef& ref : impl->messageIndex_.mergesNaming(message.id)) {
              if (textEquals(ref.merge->agentID, message.agentID) && ref.merge->sourcePosition(message.id)) {
                lookup = ref.merge->canonicalMessageID;
                break;
              }
            }
            const std::optional<std::size_t> index = impl->indexOf(lookup);
            if (index && impl->answersFor(message, impl->messages_[*index])) stored = &impl->messages_[*index];
          }
          // Two page messages that lead to the same stored message give one answer, at the place
          // of the first.
          if (stored != nullptr && answered.insert(stored->id).second) answer.messages.push_back(*stored);
        }
        impl->openReadRequests_.erase(read.requestID);
        co_return answer;
      });
}

// Whether the stored copy of a page message stands for it.
bool TolmStore::Impl::answersFor(const ChatMessage& pageMessage, const ChatMessage& stored) {
  if (stored.position) {
    ChatMessage aligned = pageMessage;
    aligned.createdAt = stored.createdAt;  // creation times are not compared for positioned messages
    if (aligned == stored) return true;
  } else if (pageMessage == stored) {
    return true;
  }
  // Different contents are accepted only if both sides carry a valid merge and the stored merge
  // covers the one on the page.
  if (!pageMessage.identityMerge || !pageMessage.identityMerge->validatesCanonical(pageMessage)) return false;
  if (!stored.identityMerge || !stored.identityMerge->validatesCanonical(stored) ||
      !stored.identityMerge->covers(*pageMessage.identityMerge)) {
    return false;
  }
  if (!pageMessage.version || !stored.version || !textEquals(pageMessage.version->scope, stored.version->scope)) {
    return false;
  }
  // Versions are compared within one scope only. With page version 3 and stored version 5 the
  // stored copy answers; with 5 on both sides the parts must also match; with 4 stored against 5
  // it does not answer.
  return pageMessage.version->value < stored.version->value ||
         (pageMessage.version->value == stored.version->value && pageMessage.parts == stored.parts);
}

}  // namespace varn::store
