/*
 * Keeps an entry per message id in numbered slots, found through an index that reads each id back
 * from its slot, beside the display order and a set of ids whose entries were trimmed. Store
 * operations change these parts first, queue the changed members in `pending_`, and end in `tell`,
 * which empties the queue to the observers. Entries notify their own observers directly, so a
 * refreshed display does not pass through the store's queue. Because the index reads ids from the
 * slots, a slot is filled before it is indexed and emptied only after it leaves the index.
 */
#include "renderer/display_store.h"

#include <iterator>
#include <utility>

#include "domain/chat_message.h"

namespace varn::renderer {

DisplayEntry::DisplayEntry(std::string id, DisplayMessage&& display, std::shared_ptr<const support::Clock> clock)
    : id_(std::move(id)), display_(std::move(display)), clock_(std::move(clock)) {}

DisplayEntry::DisplayEntry(const domain::ChatMessage& message, const RevealCutoffs& revealCutoffs,
                           std::shared_ptr<const support::Clock> clock)
    : id_(message.id), display_(DisplayMessage::make(message, revealCutoffs)), clock_(std::move(clock)) {}

DisplayEntry::~DisplayEntry() = default;

// Both fields are written before the first notification, so an observer told of `display` already
// reads the raised counter.
void DisplayEntry::updateDisplay(DisplayMessage display) {
  if (display == display_) return;
  display_ = std::move(display);
  ++displayWrites_;
  observers_.notify(Member::display);
  observers_.notify(Member::displayWrites);
}

void DisplayEntry::setReveal(std::int64_t partIndex, std::string text) {
  const auto found = reveals_.find(partIndex);
  // Only a part already stored can match, so a first reveal is stored and counted even when its
  // text is empty.
  if (found != reveals_.end() && found->second == text) return;
  reveals_[partIndex] = std::move(text);
  ++revealWrites_;
  observers_.notify(Member::reveals);
  observers_.notify(Member::revealWrites);
}

// Leaves `revealWrites_` alone: that counter counts stored texts, not clearings.
void DisplayEntry::clearReveals() {
  if (reveals_.empty()) return;
  reveals_.clear();
  observers_.notify(Member::reveals);
}

void DisplayEntry::markLiveRefresh() {
  const support::Instant now = clock_->monotonicNow();
  // An empty optional equals no instant, so a first mark gets through; a second one at the same
  // clock reading tells nobody.
  if (liveRefreshTime_ == now) return;
  liveRefreshTime_ = now;
  observers_.notify(Member::liveRefreshTime);
}

bool DisplayEntry::takeLiveRefresh() {
  if (!liveRefreshTime_) return false;
  const support::Instant marked = *liveRefreshTime_;
  liveRefreshTime_.reset();
  observers_.notify(Member::liveRefreshTime);
  return clock_->monotonicNow() - marked < kLiveRefreshWindow;
}

DisplayStore::DisplayStore(std::shared_ptr<const support::Clock> clock) : clock_(std::move(clock)) {}

DisplayStore::~DisplayStore() = default;

// The caller shares ownership, so an entry it holds outlives its removal from the store.
std::shared_ptr<DisplayEntry> DisplayStore::entry(const std::string& id) const {
  const auto* slot = index_.find(id);
  return slot ? slots_[*slot] : nullptr;
}

// Returns the number of an empty slot, which the caller must fill before indexing it. Growing
// `slots_` may move its elements, so slots are remembered by number and not by address.
std::size_t DisplayStore::freeSlot() {
  if (freeSlots_.empty()) {
    slots_.emplace_back();
    return slots_.size() - 1;
  }
  const std::size_t slot = freeSlots_.back();
  freeSlots_.pop_back();
  return slot;
}

void DisplayStore::writeEntry(std::shared_ptr<DisplayEntry> entry) {
  if (const auto* slot = index_.find(entry->id())) {
    slots_[*slot] = std::move(entry);  // the same id: the index still reads it
  } else {
    const std::size_t free = freeSlot();
    slots_[free] = std::move(entry);  // in its slot first: the index reads the id there
    index_.insert(free);
  }
  pending_.push_back(Member::entries);
}

void DisplayStore::eraseEntry(std::string_view id) {
  // The index goes first, while the slot still holds the entry whose id it reads. An unknown id
  // frees no slot, yet `entries` is still queued below.
  if (const auto slot = index_.erase(id)) {
    slots_[*slot].reset();
    freeSlots_.push_back(*slot);
  }
  pending_.push_back(Member::entries);
}

void DisplayStore::writeOrder(std::vector<std::string> order) {
  order_ = std::move(order);
  ++orderWrites_;
  pending_.push_back(Member::order);
  pending_.push_back(Member::orderWrites);
}

void DisplayStore::tell() {
  // Observers are told once the operation is complete, so that each of them
  // sees the order and the entries agree.
  std::vector<Member> members;
  // The queue is emptied before anyone is called, so an observer that starts another store
  // operation queues and tells that operation's changes alone.
  members.swap(pending_);
  for (const Member member : members) observers_.notify(member);
}

// For an id that has an entry, only that entry may change and the store's observers hear nothing.
void DisplayStore::upsert(const domain::ChatMessage& message, const RevealCutoffs& revealCutoffs) {
  if (const auto* slot = index_.find(message.id)) {
    slots_[*slot]->updateDisplay(DisplayMessage::make(message, revealCutoffs));
    return;
  }
  // A trimmed id still stands in the order, so erasing it here means only its entry is missing.
  // With order [a, b] and b trimmed, upserting b creates its entry and leaves [a, b] as it is.
  const bool ordered = trimmed_.erase(message.id) > 0;
  writeEntry(std::make_shared<DisplayEntry>(message, revealCutoffs, clock_));
  if (!ordered) {  // else kept in the order across a trim
    // Moved out to append without copying the ids; `order_` is unusable until `writeOrder` puts it
    // back, and no observer runs in between.
    std::vector<std::string> order = std::move(order_);
    order.push_back(message.id);
    writeOrder(std::move(order));
  }
  tell();
}

// Equal length, known ids and no repeats together prove a permutation. For order [a, b, c], the
// list [a, a, b] has the right length but stops at the second a.
void DisplayStore::reorder(const std::vector<std::string>& ids) {
  if (ids.size() != order_.size() || ids == order_) return;
  std::unordered_set<std::string> seen;
  seen.reserve(ids.size());
  for (const auto& id : ids) {
    if (!isOrdered(id) || !seen.insert(id).second) return;
  }
  writeOrder(ids);
  tell();
}

void DisplayStore::remove(const std::set<std::string>& ids) {
  bool ordered = false;
  for (const auto& id : ids) {
    // Asked before the two erasures, since `isOrdered` reads the very containers they change. Ids
    // that were not ordered leave the order unwritten.
    ordered = ordered || isOrdered(id);
    eraseEntry(id);
    trimmed_.erase(id);
  }
  if (ordered) {
    std::vector<std::string> order = std::move(order_);
    std::erase_if(order, [&](const std::string& id) { return ids.contains(id); });
    writeOrder(std::move(order));
  }
  tell();
}

void DisplayStore::replace(const std::vector<domain::ChatMessage>& messages) {
  std::vector<const domain::ChatMessage*> listed;
  listed.reserve(messages.size());
  // The pointers lead into the caller's vector and are used only during the call.
  for (const auto& message : messages) listed.push_back(&message);
  replaceListed(listed);
}

void DisplayStore::replaceListed(const std::vector<const domain::ChatMessage*>& messages) {
  static const RevealCutoffs whole;
  std::vector<std::string> order;
  order.reserve(messages.size());
  // Into an empty store no entry can be left over, so the ids kept need no
  // set of their own: the first load of a long conversation pays for its
  // entries only.
  const bool fresh = index_.empty();
  std::unordered_set<std::string_view> kept;
  if (fresh) {
    // Both are cleared together: a free number left over would point outside the emptied `slots_`.
    // Starting from zero also makes slot i belong to message i, which the filing pass relies on.
    slots_.clear();
    freeSlots_.clear();
    slots_.reserve(messages.size());
  } else {
    kept.reserve(messages.size());
  }
  index_.reserve(messages.size());
  std::vector<std::size_t> hashes;  // of a fresh load's ids, by slot
  if (fresh) hashes.reserve(messages.size());
  for (const domain::ChatMessage* message : messages) {
    order.push_back(message->id);
    if (fresh) {
      slots_.push_back(std::make_shared<DisplayEntry>(*message, whole, clock_));
      hashes.push_back(index_.hash(message->id));
      continue;
    }
    // A view of the caller's id, which stays in place for the whole call.
    kept.insert(message->id);
    if (const auto* slot = index_.find(message->id)) {
      DisplayEntry& entry = *slots_[*slot];
      entry.clearReveals();
      entry.takeLiveRefresh();  // the answer does not matter: the mark is cleared
      entry.updateDisplay(DisplayMessage::make(*message, whole));
    } else {
      writeEntry(std::make_shared<DisplayEntry>(*message, whole, clock_));
    }
  }
  // A fresh load's entries are filed once they are made, in a pass over the
  // index alone: filed as they were made, the index would be fetched again
  // for each, from beyond the displays made since.
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    // For ids [a, b, a], the insert at i = 2 finds a already filed in slot 0; the later display
    // moves there and slot 2 becomes free.
    if (const auto [slot, isNew] = index_.insert(i, hashes[i]); isNew) {
      pending_.push_back(Member::entries);
    } else {
      slots_[slot]->updateDisplay(std::move(slots_[i]->display_));  // an id listed twice
      slots_[i].reset();
      freeSlots_.push_back(i);
    }
  }
  std::vector<std::string> dropped;
  // Each kept id has an entry by now, so a larger index means leftovers: entries a, b, c against
  // messages a, b give 3 > 2, and c is dropped. The ids are copied out first, because erasing
  // would change the index under the loop and destroy the entry that owns the id.
  if (!fresh && index_.size() > kept.size()) {
    forEachEntry([&](const DisplayEntry& entry) {
      if (!kept.contains(entry.id())) dropped.push_back(entry.id());
    });
  }
  for (const auto& id : dropped) eraseEntry(id);
  trimmed_.clear();  // every id of the new order has its entry
  if (order != order_) writeOrder(std::move(order));
  tell();
}

// The whole list is checked before the first write, which is what lets a false result leave the
// store untouched. With order [c, d], the messages [a, b] give [a, b, c, d].
bool DisplayStore::prependListed(const std::vector<const domain::ChatMessage*>& messages) {
  static const RevealCutoffs whole;
  if (messages.empty()) return true;
  std::unordered_set<std::string_view> listed;
  listed.reserve(messages.size());
  for (const domain::ChatMessage* message : messages) {
    if (isOrdered(message->id) || !listed.insert(message->id).second) return false;
  }
  std::vector<std::string> order;
  order.reserve(messages.size() + order_.size());
  for (const domain::ChatMessage* message : messages) {
    order.push_back(message->id);
    writeEntry(std::make_shared<DisplayEntry>(*message, whole, clock_));
  }
  std::move(order_.begin(), order_.end(), std::back_inserter(order));
  writeOrder(std::move(order));
  tell();
  return true;
}

// Moves each dropped id into `trimmed_`, so that `isOrdered` still knows it and a later `upsert`
// does not append it again.
void DisplayStore::trim(const std::set<std::string>& keeping) {
  std::vector<std::string> dropped;
  forEachEntry([&](const DisplayEntry& entry) {
    if (!keeping.contains(entry.id())) dropped.push_back(entry.id());
  });
  for (const auto& id : dropped) {
    eraseEntry(id);
    trimmed_.insert(id);
  }
  tell();
}

// Indexed and trimmed ids together make up the order, so two lookups replace a scan of `order_`.
bool DisplayStore::isOrdered(const std::string& id) const { return index_.contains(id) || trimmed_.contains(id); }

void DisplayStore::reveal(const std::string& messageID, std::int64_t partIndex, std::string text) {
  if (const auto* slot = index_.find(messageID)) slots_[*slot]->setReveal(partIndex, std::move(text));
}

void DisplayStore::finalize(const std::string& messageID) {
  if (const auto* slot = index_.find(messageID)) slots_[*slot]->clearReveals();
}

}  // namespace varn::renderer
