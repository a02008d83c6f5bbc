#pragma once
// The model behind one open conversation: a window (`slice`) over one
// thread's transcript, filled from the thread store's cache and, for history
// older than the cache holds, from the host through a remote loader; kept
// current by the thread's changes; extended backwards page by page; moved to
// a message or a saved reading position and back to the newest messages.
//
// Main-thread model: every operation runs on the main executor given at
// construction (asynchronous ones are awaited from tasks running there; the
// timeline spawns its own tasks there too) and no lock is used. Operations
// suspend only at the cache, the remote loader, gates the screen supplies and
// tasks of their own; after each suspension they go on only while their
// generation is still current and their task is not cancelled, so a newer
// load, jump, restore or history replacement silently supersedes an older
// one still in flight.
//
// Observation: observers are told which member changed. An assignment tells
// them only when the value differs; a change made in place inside `slice`
// always tells them.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "domain/chat_message.h"
#include "domain/chat_turn.h"
#include "domain/conversation_key.h"
#include "domain/history_page.h"
#include "session/navigation_state.h"
#include "session/session_records.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::domain {
struct TolmChange;
struct TolmSnapshot;
struct TranscriptHistoryReplacement;
}  // namespace varn::domain

namespace varn::session {

class TranscriptCache;

class ConversationTimeline {
 public:
  using RemoteLoader = std::function<support::Task<domain::HistoryPage>(domain::HistoryRequest)>;
  using Gate = std::function<support::Task<void>()>;

  enum class Member {
    slice,
    syncIssue,
    didFailLoadingOlder,
    isLoadingOlder,
    remoteAvailability,
    lastRemoteCursor,
    hasRemoteProgress,
    loadGeneration,
    readingState,
    restorationError,
    needsLatestWindow,
    readingRevision,
    readingRequest,
    restorationGeneration,
  };
  using Observer = std::function<void(Member)>;

  // A history batch larger than this is windowed while the window is live.
  static constexpr std::size_t historyBatchWindowingThreshold = 200;
  // Cached pages a locate reads at most while looking for the oldest cached
  // message before it asks the host; remote pages it reads at most.
  static constexpr std::size_t locateCachedPageLimit = 64;
  static constexpr std::size_t locateRemotePageLimit = 1000;

  // `pageSize` must be at least 1.
  ConversationTimeline(domain::ConversationKey key, std::shared_ptr<TranscriptCache> cache,
                       std::optional<RemoteLoader> loadRemote, std::int64_t pageSize, support::Executor mainExecutor);
  ~ConversationTimeline();
  ConversationTimeline(const ConversationTimeline&) = delete;
  ConversationTimeline& operator=(const ConversationTimeline&) = delete;

  // --- what the screens read
  const domain::ConversationKey& key() const { return key_; }
  const TimelineSlice& slice() const { return slice_; }
  const std::optional<domain::TranscriptSyncError>& syncIssue() const { return syncIssue_; }
  bool didFailLoadingOlder() const { return didFailLoadingOlder_; }
  bool isLoadingOlder() const { return isLoadingOlder_; }
  bool canLoadOlder() const;
  const domain::HistoryAvailability& remoteAvailability() const { return remoteAvailability_; }
  const std::optional<ThreadReadingState>& readingState() const { return readingState_; }
  const std::optional<NavigationStateError>& restorationError() const { return restorationError_; }
  bool needsLatestWindow() const { return needsLatestWindow_; }
  // For tests and diagnostics.
  const std::optional<std::string>& lastRemoteCursor() const { return lastRemoteCursor_; }
  bool hasRemoteProgress() const { return hasRemoteProgress_; }
  std::int64_t readingRevision() const { return readingRevision_; }
  const support::Uuid& loadGeneration() const { return loadGeneration_; }
  const support::Uuid& restorationGeneration() const { return restorationGeneration_; }

  // Adds an observer; it stays for the timeline's life.
  void observe(Observer observer);

  // --- shared small operations
  void invalidateRestoration();
  void cancelLoads();
  void setLive(bool live);

  // --- live updates
  void apply(const domain::TolmChange& change);
  domain::TolmSnapshot projectWindow(const domain::TolmSnapshot& snapshot) const;
  domain::TolmSnapshot reconcileWindow(const domain::TolmSnapshot& snapshot,
                                       const std::vector<domain::TranscriptHistoryReplacement>& historyReplacements);
  static bool isWindowedHistoryBatch(const domain::TolmChange& change);

  // --- windows
  // True when no latest window was needed or it is installed; false when
  // superseded. Fails with `NavigationStateError::targetUnavailable` when the
  // latest window cannot be found, or with the cache's or host's error.
  support::Task<bool> returnToLatestWindow();
  // One older page from the cache, or from the host once the cache has none.
  support::Task<void> loadOlder();
  support::Task<void> loadSeed();
  support::Task<bool> loadOpeningSeed(std::int64_t maximumRecords);
  support::Task<void> loadOpeningWindow(Gate waitToPresent);
  // Moves the window to the page holding the message.
  support::Task<void> jump(std::string target);
  // Restores a reading position of this thread.
  support::Task<void> restore(ThreadReadingState state);

 private:
  struct ListIDs;

  bool isRetired(const domain::ChatMessage& message) const;
  bool isRetired(const domain::ChatTurn& turn) const;
  void upsert(domain::ChatMessage message);
  void applyHistoryWindowed(const std::vector<domain::ChatMessage>& messages);
  void applyTurn(const domain::ChatTurn& turn);
  void applyReplacement(const domain::TranscriptHistoryReplacement& replacement);
  bool belongsToWindow(const domain::ChatMessage& candidate, const std::set<std::string>& windowIDs,
                       const std::set<std::string>& lastIDs) const;
  void sortSliceByLogicalOrder();
  void finishSelectingLatestWindow(const domain::HistoryPage& page, std::vector<domain::ChatTurn> turns);
  support::Task<bool> selectLatestWindow(support::Uuid token);
  void insertOlder(const std::vector<domain::ChatMessage>& messages);
  void refreshKnownFileDenials(const std::vector<domain::ChatMessage>& messages,
                               const std::vector<domain::ChatMessage>& unchangedFrom);
  support::Task<void> loadOlderOnMain(Gate waitToApply);
  struct Seed;
  support::Task<Seed> readSeed();
  support::Task<void> locate(std::string target, support::Uuid token, std::optional<ThreadReadingState> expected);

  void publish(Member member);
  // Stores the value and tells the observers when it differs from the old one.
  template <class T>
  void assign(T& field, T value, Member member) {
    if (field == value) return;
    field = std::move(value);
    publish(member);
  }

  const domain::ConversationKey key_;
  const std::shared_ptr<TranscriptCache> cache_;
  const std::optional<RemoteLoader> loadRemote_;
  const std::int64_t pageSize_;
  const support::Executor main_;

  TimelineSlice slice_;
  std::optional<domain::TranscriptSyncError> syncIssue_;
  bool didFailLoadingOlder_ = false;
  bool isLoadingOlder_ = false;
  domain::HistoryAvailability remoteAvailability_;
  std::optional<std::string> lastRemoteCursor_;
  bool hasRemoteProgress_ = false;
  support::Uuid loadGeneration_;
  std::optional<ThreadReadingState> readingState_;
  std::optional<NavigationStateError> restorationError_;
  bool needsLatestWindow_ = false;
  std::set<std::string> offTailLiveIDs_;
  std::set<std::string> offTailRetractedIDs_;
  std::set<std::string> retiredEpochs_;
  std::int64_t readingRevision_ = -1;
  std::optional<ThreadReadingState> readingRequest_;
  support::Uuid restorationGeneration_;
  std::vector<Observer> observers_;
};

}  // namespace varn::session
