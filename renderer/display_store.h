#pragma once
// One conversation's transcript in rendered form: the display order of its
// messages and an entry per message id holding its current `DisplayMessage`.
// The timeline list model is the only writer; views read entries by id and
// watch each entry's live-refresh mark.
//
// Both classes are observable: observers are told which member changed.
// Assigning a member a value equal to its current one tells nobody, except
// `entries`, whose every write tells. When one message's display form
// changes, just its entry is written and just its readers hear of it; the store's
// own members change only when ids are added, removed or moved. The store
// tells its observers once an operation is complete, one call per write, so
// that each of them sees the order and the entries agree. Main thread only;
// no locks.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "renderer/display_message.h"
#include "renderer/observers.h"
#include "support/clock.h"
#include "support/slot_index.h"

namespace varn::domain {
struct ChatMessage;
}

namespace varn::renderer {

class DisplayEntry {
 public:
  enum class Member { display, reveals, displayWrites, revealWrites, liveRefreshTime };
  using Token = Observers<Member>::Token;

  // A mark is reported by `takeLiveRefresh` while younger than this.
  static constexpr support::Duration kLiveRefreshWindow = std::chrono::seconds(1);

  // `reveals` empty, both counters 0, no live-refresh mark. The clock is the
  // store's; its monotonic time marks live refreshes.
  DisplayEntry(std::string id, DisplayMessage&& display, std::shared_ptr<const support::Clock> clock);
  // The same with the display form of `message` at `revealCutoffs`, made in
  // its place.
  DisplayEntry(const domain::ChatMessage& message, const RevealCutoffs& revealCutoffs,
               std::shared_ptr<const support::Clock> clock);
  ~DisplayEntry();
  DisplayEntry(const DisplayEntry&) = delete;
  DisplayEntry& operator=(const DisplayEntry&) = delete;

  Token observe(Observers<Member>::Observer observer) { return observers_.add(std::move(observer)); }
  void unobserve(Token token) { observers_.remove(token); }

  const std::string& id() const { return id_; }
  const DisplayMessage& display() const { return display_; }
  // Revealed text per part index, set through `setReveal`.
  const std::map<std::int64_t, std::string>& reveals() const { return reveals_; }
  std::int64_t displayWrites() const { return displayWrites_; }
  std::int64_t revealWrites() const { return revealWrites_; }
  const std::optional<support::Instant>& liveRefreshTime() const { return liveRefreshTime_; }

  // Stores a display form that differs from the current one and counts it.
  void updateDisplay(DisplayMessage display);
  // Stores a revealed text that differs from the one stored for the part.
  void setReveal(std::int64_t partIndex, std::string text);
  // Marks the entry as refreshed by live streaming now (a mark moves to now).
  void markLiveRefresh();
  // Consumes the mark: true when there was one younger than a second.
  bool takeLiveRefresh();

 private:
  friend class DisplayStore;
  void clearReveals();

  std::string id_;
  DisplayMessage display_;
  std::map<std::int64_t, std::string> reveals_;
  std::int64_t displayWrites_ = 0;
  std::int64_t revealWrites_ = 0;
  std::optional<support::Instant> liveRefreshTime_;
  std::shared_ptr<const support::Clock> clock_;
  Observers<Member> observers_;
};

class DisplayStore {
 public:
  enum class Member { order, entries, orderWrites };
  using Token = Observers<Member>::Token;

  // Empty. Live-refresh marks read `clock`'s monotonic time.
  explicit DisplayStore(std::shared_ptr<const support::Clock> clock = support::systemClock());
  ~DisplayStore();
  DisplayStore(const DisplayStore&) = delete;
  DisplayStore& operator=(const DisplayStore&) = delete;

  Token observe(Observers<Member>::Observer observer) { return observers_.add(std::move(observer)); }
  void unobserve(Token token) { observers_.remove(token); }

  // Message ids in display order. An id may stand here without an entry
  // (after `trim`): its row has nothing to draw until it is upserted again.
  const std::vector<std::string>& order() const { return order_; }
  std::size_t entryCount() const { return index_.size(); }
  // Calls `visit` with every entry, in no particular order.
  template <class F>
  void forEachEntry(F&& visit) const {
    for (const auto slot : index_) visit(*slots_[slot]);
  }
  // Raised by 1 each time an operation changes `order`.
  std::int64_t orderWrites() const { return orderWrites_; }

  std::shared_ptr<DisplayEntry> entry(const std::string& id) const;

  // Refreshes the message's entry, or creates it; a new id is appended to
  // the order.
  void upsert(const domain::ChatMessage& message, const RevealCutoffs& revealCutoffs);
  // Applies a permutation of the current order; anything else is ignored.
  void reorder(const std::vector<std::string>& ids);
  // Drops the entries and the order's elements of these ids.
  void remove(const std::set<std::string>& ids);
  // Mirrors exactly `messages`, each shown whole: reveals and live-refresh
  // marks of kept entries are cleared.
  void replace(const std::vector<domain::ChatMessage>& messages);
  // The same for messages its caller keeps elsewhere, listed in order.
  void replaceListed(const std::vector<const domain::ChatMessage*>& messages);
  // Puts `messages`, none of them ordered yet, ahead of the order, each shown
  // whole; the entries already held stay as they are (their reveals and
  // marks too). False, and nothing changed, when one of them is ordered
  // already or listed twice.
  bool prependListed(const std::vector<const domain::ChatMessage*>& messages);
  // Drops the entries outside `keeping`; the order stays.
  void trim(const std::set<std::string>& keeping);
  // Forwards to the entry's `setReveal`; nothing without an entry.
  void reveal(const std::string& messageID, std::int64_t partIndex, std::string text);
  // Clears the entry's reveals when it has any.
  void finalize(const std::string& messageID);

 private:
  struct EntryID {
    std::string_view operator()(const std::shared_ptr<DisplayEntry>& entry) const { return entry->id(); }
  };

  // Files the entry under its own id, in place of an entry of that id.
  void writeEntry(std::shared_ptr<DisplayEntry> entry);
  void eraseEntry(std::string_view id);
  std::size_t freeSlot();
  void writeOrder(std::vector<std::string> order);
  void tell();

  bool isOrdered(const std::string& id) const;

  std::vector<std::string> order_;
  // The ids of the order whose entries a trim dropped; every other id of the
  // order has its entry, and every entry stands in the order.
  std::unordered_set<std::string> trimmed_;
  // The entries in slots, found by id through an index of slot numbers that
  // reads each id from its entry (support/slot_index.h): a long
  // conversation's load files one entry per message, and its index stays a
  // few cached pages. A dropped entry's slot is reused by the next new one.
  std::vector<std::shared_ptr<DisplayEntry>> slots_;
  std::vector<std::size_t> freeSlots_;
  support::SlotIndex<std::shared_ptr<DisplayEntry>, EntryID> index_{slots_};
  std::int64_t orderWrites_ = 0;
  std::shared_ptr<const support::Clock> clock_;
  Observers<Member> observers_;
  std::vector<Member> pending_;  // told at the end of the operation
};

}  // namespace varn::renderer
