/*
 * Each save records its state as unsaved at once, then spawns a task that waits for the previous
 * save's handle before it writes to the store. When the write succeeds, the unsaved entry goes
 * only if it still equals what was written, so a newer state outlives the end of an older save.
 * Reads first await the latest handle, which stays in place after its task has ended. Restoring
 * the home list touches none of this state and works on its arguments alone.
 */
#include "session/navigation_state_coordinator.h"

#include <algorithm>

#include "session/session_store.h"
#include "support/error.h"

namespace varn::session {

std::shared_ptr<NavigationStateCoordinator> NavigationStateCoordinator::make(std::shared_ptr<SessionStore> cache,
                                                                             support::Executor mainExecutor) {
  // The constructor is private, so `std::make_shared` cannot reach it. Shared ownership has to
  // exist before the first save, which calls `shared_from_this`.
  return std::shared_ptr<NavigationStateCoordinator>(
      new NavigationStateCoordinator(std::move(cache), std::move(mainExecutor)));
}

NavigationStateCoordinator::NavigationStateCoordinator(std::shared_ptr<SessionStore> cache,
                                                       support::Executor mainExecutor)
    : cache_(std::move(cache)), main_(std::move(mainExecutor)), restorationToken_(support::Uuid::random()) {}

void NavigationStateCoordinator::publish(Member member) {
  for (const auto& observer : observers_) observer(member);
}

support::TaskHandle<void> NavigationStateCoordinator::failing(NavigationStateError code) {
  return support::spawn(main_, [code]() -> support::Task<void> {
    support::raise(code, "navigation state save refused");
    // Makes the lambda a coroutine; without it the body would be a plain function that returns no
    // task.
    co_return;
  });
}

support::TaskHandle<void> NavigationStateCoordinator::saveHome(HomeNavigationState state) {
  // With revision 7 unsaved, a state of revision 6 starts no write and shares the save of 7. Once
  // 7 is stored nothing is unsaved, so a late 6 passes these checks and goes on to the store.
  if (unsavedHome_ && state.revision < unsavedHome_->revision) {
    return homeSave_ ? *homeSave_ : failing(NavigationStateError::invalidState);
  }
  if (unsavedHome_ && state.revision == unsavedHome_->revision && !(*unsavedHome_ == state)) {
    return failing(NavigationStateError::revisionConflict);
  }
  // An equal state, as when a failed save is repeated, is queued again without telling the
  // observers.
  if (!(unsavedHome_ == std::optional<HomeNavigationState>(state))) {
    unsavedHome_ = state;
    publish(Member::unsavedHome);
  }
  auto previous = homeSave_;
  auto task = support::spawn(main_, [self = shared_from_this(), previous, state]() -> support::Task<void> {
    if (previous) {
      try {
        co_await previous->value();
      } catch (...) {
        // The outcome of the save before does not concern this one.
      }
    }
    // A throw here skips the cleanup below: the state stays in `unsavedHome_` and the error
    // reaches whoever awaits the handle.
    co_await self->cache_->saveHomeNavigationState(state);
    if (self->unsavedHome_ == std::optional<HomeNavigationState>(state)) {
      self->unsavedHome_.reset();
      self->publish(Member::unsavedHome);
    }
  });
  homeSave_ = task;
  return task;
}

support::TaskHandle<void> NavigationStateCoordinator::saveReading(ThreadReadingState state) {
  const domain::ConversationKey key = state.key;
  const auto unsaved = unsavedReading_.find(key);
  if (unsaved != unsavedReading_.end() && state.revision < unsaved->second.revision) {
    const auto save = readingSaves_.find(key);
    return save != readingSaves_.end() ? save->second : failing(NavigationStateError::invalidState);
  }
  if (unsaved != unsavedReading_.end() && state.revision == unsaved->second.revision && !(unsaved->second == state)) {
    return failing(NavigationStateError::revisionConflict);
  }
  // Unlike the home state, this is told for every accepted save, one with equal contents included.
  unsavedReading_.insert_or_assign(key, state);
  publish(Member::unsavedReading);
  std::optional<support::TaskHandle<void>> previous;
  if (const auto found = readingSaves_.find(key); found != readingSaves_.end()) previous = found->second;
  auto task = support::spawn(main_, [self = shared_from_this(), previous, state, key]() -> support::Task<void> {
    if (previous) {
      try {
        co_await previous->value();
      } catch (...) {
        // The outcome of the save before does not concern this one.
      }
    }
    std::exception_ptr failure;
    try {
      co_await self->cache_->saveThreadReadingState(state);
    } catch (...) {
      failure = std::current_exception();
    }
    // Looked up afresh, since the map may have changed during the waits above. If revision 4
    // arrived while 3 was being written, the entry is 4: a failure of 3 is not recorded, and its
    // success leaves 4 unsaved.
    const auto newest = self->unsavedReading_.find(key);
    const bool stillNewest = newest != self->unsavedReading_.end() && newest->second == state;
    if (failure) {
      if (stillNewest && self->readingSaveErrors_.insert(key).second) self->publish(Member::readingSaveErrors);
      std::rethrow_exception(failure);
    }
    if (stillNewest) {
      self->unsavedReading_.erase(newest);
      self->publish(Member::unsavedReading);
      // A recorded error lasts until the newest state is stored, so the conversation still counts
      // as failed while a retry runs.
      if (self->readingSaveErrors_.erase(key) > 0) self->publish(Member::readingSaveErrors);
    }
  });
  readingSaves_.insert_or_assign(key, task);
  return task;
}

support::Task<std::optional<HomeNavigationState>> NavigationStateCoordinator::homeState() {
  if (homeSave_) {
    // The handle is copied because a save made during the wait replaces `homeSave_`; that later
    // save is not waited for. If the awaited save failed, its error ends this read before the
    // store is asked.
    const auto save = *homeSave_;
    co_await save.value();
  }
  co_return co_await cache_->homeNavigationState();
}

support::Task<std::optional<ThreadReadingState>> NavigationStateCoordinator::readingState(domain::ConversationKey key) {
  if (const auto found = readingSaves_.find(key); found != readingSaves_.end()) {
    const auto save = found->second;
    co_await save.value();
  }
  co_return co_await cache_->threadReadingState(key);
}

support::Task<void> NavigationStateCoordinator::retryReadingSave(domain::ConversationKey key) {
  const auto unsaved = unsavedReading_.find(key);
  if (unsaved == unsavedReading_.end()) co_return;
  // The same revision with equal contents passes the checks in `saveReading`, so a new write is
  // queued behind the failed one. Its failure, too, reaches the caller.
  const auto save = saveReading(unsaved->second);
  co_await save.value();
}

void NavigationStateCoordinator::invalidateRestoration() {
  restorationToken_ = support::Uuid::random();
  publish(Member::restorationToken);
}

HomeRestoration NavigationStateCoordinator::restoreHome(const HomeNavigationState& state,
                                                        const std::vector<HomeRowID>& visibleRows,
                                                        const std::unordered_set<HomeRowID>& unavailableRows,
                                                        bool directoryComplete) {
  const std::unordered_set<HomeRowID> visible(visibleRows.begin(), visibleRows.end());
  if (state.anchor) {
    const HomeRowID& anchor = *state.anchor;
    if (visible.contains(anchor)) return restoration::Row{anchor, state.offset};
    // Neither shown nor known to be unavailable, the anchor may still load, so no fallback is
    // tried yet.
    if (!unavailableRows.contains(anchor)) return restoration::NeedsLoad{anchor};
    std::vector<HomeRowID> fallbacks;
    if (auto group = state.originalGroup ? state.originalGroup : anchor.group()) {
      fallbacks.push_back(HomeRowID::projectHeader(std::move(*group)));
    }
    if (state.nextRow) fallbacks.push_back(*state.nextRow);
    if (state.previousRow) fallbacks.push_back(*state.previousRow);
    // The first fallback not known to be unavailable decides. With the header unavailable and the
    // next row visible, the next row is answered at offset 0 and the previous row is not looked
    // at; the saved offset applies to the anchor alone.
    for (const auto& fallback : fallbacks) {
      if (visible.contains(fallback)) return restoration::Row{fallback, 0};
      if (!unavailableRows.contains(fallback)) return restoration::NeedsLoad{fallback};
    }
  }
  // Reached without an anchor, or when the anchor and its fallbacks are all unavailable. The rows
  // need not come sorted, so the smallest key is searched for.
  if (!visibleRows.empty()) {
    const HomeRowID* first = &visibleRows.front();
    std::string firstKey = first->sortKey();
    for (const auto& row : visibleRows) {
      std::string key = row.sortKey();
      if (sortKeyBefore(key, firstKey)) {
        first = &row;
        firstKey = std::move(key);
      }
    }
    return restoration::Row{*first, 0};
  }
  if (directoryComplete) return restoration::Empty{};
  if (state.anchor) return restoration::NeedsLoad{*state.anchor};
  return restoration::NeedsDirectory{};
}

}  // namespace varn::session
