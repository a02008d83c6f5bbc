#pragma once
// Saves, through the thread store, the home list's navigation state and
// every conversation's reading position, one save at a time in call order.
// It keeps the newest unsaved state of each, the conversations whose save
// failed, and a retry; reads states back once pending saves are done; and,
// as a pure function, works out how the home list puts a saved position back
// over the rows it holds.
//
// Main-thread model: the operations and the save tasks run on the main
// executor given at construction; no lock is used. Saves of one kind (home)
// or one conversation chain behind each other; nothing cancels a save task,
// and each holds the coordinator until it ends, so the coordinator is made
// with `make` and shared.

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "domain/conversation_key.h"
#include "session/home_identifiers.h"
#include "session/navigation_state.h"
#include "support/task.h"
#include "support/task_handle.h"
#include "support/uuid.h"

namespace varn::session {

class SessionStore;

class NavigationStateCoordinator : public std::enable_shared_from_this<NavigationStateCoordinator> {
 public:
  enum class Member { unsavedHome, readingSaveErrors, unsavedReading, restorationToken };
  using Observer = std::function<void(Member)>;

  static std::shared_ptr<NavigationStateCoordinator> make(std::shared_ptr<SessionStore> cache,
                                                          support::Executor mainExecutor);

  // The save of this state, or: a state older than the newest unsaved one
  // gets that one's save (or a task failing with `invalidState`); the same
  // revision with other contents a task failing with `revisionConflict`.
  support::TaskHandle<void> saveHome(HomeNavigationState state);
  support::TaskHandle<void> saveReading(ThreadReadingState state);
  // The stored state, after the last save ended (failing with its error).
  support::Task<std::optional<HomeNavigationState>> homeState();
  support::Task<std::optional<ThreadReadingState>> readingState(domain::ConversationKey key);
  support::Task<void> retryReadingSave(domain::ConversationKey key);

  void invalidateRestoration();
  bool acceptsRestoration(const support::Uuid& token) const { return token == restorationToken_; }

  // The anchor when shown; else a row to load, a fallback row (its group's
  // header, the next row, the previous row), the first visible row by sort
  // key, or what the list still needs.
  static HomeRestoration restoreHome(const HomeNavigationState& state, const std::vector<HomeRowID>& visibleRows,
                                     const std::unordered_set<HomeRowID>& unavailableRows, bool directoryComplete);

  const std::optional<HomeNavigationState>& unsavedHome() const { return unsavedHome_; }
  const std::unordered_set<domain::ConversationKey>& readingSaveErrors() const { return readingSaveErrors_; }
  const std::unordered_map<domain::ConversationKey, ThreadReadingState>& unsavedReading() const {
    return unsavedReading_;
  }
  const support::Uuid& restorationToken() const { return restorationToken_; }
  void observe(Observer observer) { observers_.push_back(std::move(observer)); }

 private:
  NavigationStateCoordinator(std::shared_ptr<SessionStore> cache, support::Executor mainExecutor);
  support::TaskHandle<void> failing(NavigationStateError code);
  void publish(Member member);

  const std::shared_ptr<SessionStore> cache_;
  const support::Executor main_;
  std::optional<support::TaskHandle<void>> homeSave_;
  std::unordered_map<domain::ConversationKey, support::TaskHandle<void>> readingSaves_;
  std::optional<HomeNavigationState> unsavedHome_;
  std::unordered_set<domain::ConversationKey> readingSaveErrors_;
  std::unordered_map<domain::ConversationKey, ThreadReadingState> unsavedReading_;
  support::Uuid restorationToken_;
  std::vector<Observer> observers_;
};

}  // namespace varn::session
