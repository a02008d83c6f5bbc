#include "renderer/display_store.h"

#include <utility>

#include "domain/chat_message.h"

namespace varn::renderer {

DisplayEntry::DisplayEntry(std::string id, DisplayMessage&& display, std::shared_ptr<const support::Clock> clock)
    : id_(std::move(id)), display_(std::move(display)), clock_(std::move(clock)) {}

DisplayEntry::~DisplayEntry() = default;

void DisplayEntry::updateDisplay(DisplayMessage display) {
  if (display == display_) return;
  display_ = std::move(display);
  ++displayWrites_;
  observers_.notify(Member::display);
  observers_.notify(Member::displayWrites);
}

void DisplayEntry::setReveal(std::int64_t partIndex, std::string text) {
  const auto found = reveals_.find(partIndex);
  if (found != reveals_.end() && found->second == text) return;
  reveals_[partIndex] = std::move(text);
  ++revealWrites_;
  observers_.notify(Member::reveals);
  observers_.notify(Member::revealWrites);
}

void DisplayEntry::clearReveals() {
  if (reveals_.empty()) return;
  reveals_.clear();
  observers_.notify(Member::reveals);
}

void DisplayEntry::markLiveRefresh() {
  const support::Instant now = clock_->monotonicNow();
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

std::shared_ptr<DisplayEntry> DisplayStore::entry(const std::string& id) const {
  const auto found = entries_.find(id);
  return found == entries_.end() ? nullptr : found->second;
}

void DisplayStore::writeEntry(std::shared_ptr<DisplayEntry> entry) {
  // The key must read the new entry's id: the entry it replaces, and the id
  // the old key reads, may go with it.
  entries_.erase(entry->id());
  const std::string_view key = entry->id();
  entries_.emplace(key, std::move(entry));
  pending_.push_back(Member::entries);
}

void DisplayStore::eraseEntry(const std::string& id) {
  entries_.erase(id);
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
  members.swap(pending_);
  for (const Member member : members) observers_.notify(member);
}

void DisplayStore::upsert(const domain::ChatMessage& message, const RevealCutoffs& revealCutoffs) {
  DisplayMessage display = DisplayMessage::make(message, revealCutoffs);
  if (const auto found = entries_.find(message.id); found != entries_.end()) {
    found->second->updateDisplay(std::move(display));
    return;
  }
  const bool ordered = trimmed_.erase(message.id) > 0;
  writeEntry(std::make_shared<DisplayEntry>(message.id, std::move(display), clock_));
  if (!ordered) {  // else kept in the order across a trim
    std::vector<std::string> order = std::move(order_);
    order.push_back(message.id);
    writeOrder(std::move(order));
  }
  tell();
}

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
  const bool fresh = entries_.empty();
  std::unordered_set<std::string_view> kept;
  if (!fresh) kept.reserve(messages.size());
  entries_.reserve(messages.size());
  for (const domain::ChatMessage* message : messages) {
    order.push_back(message->id);
    if (!fresh) kept.insert(message->id);
    DisplayMessage display = DisplayMessage::make(*message, whole);
    if (fresh) {
      // Nearly always new here: made first, so one probe files it.
      auto entry = std::make_shared<DisplayEntry>(message->id, std::move(display), clock_);
      const std::string_view key = entry->id();
      if (const auto [found, isNew] = entries_.try_emplace(key); isNew) {
        found->second = std::move(entry);
        pending_.push_back(Member::entries);
      } else {
        found->second->updateDisplay(std::move(entry->display_));  // an id listed twice
      }
    } else if (const auto found = entries_.find(message->id); found != entries_.end()) {
      DisplayEntry& entry = *found->second;
      entry.clearReveals();
      entry.takeLiveRefresh();  // the answer does not matter: the mark is cleared
      entry.updateDisplay(std::move(display));
    } else {
      writeEntry(std::make_shared<DisplayEntry>(message->id, std::move(display), clock_));
    }
  }
  std::vector<std::string> dropped;
  if (!fresh && entries_.size() > kept.size()) {
    for (const auto& [id, entry] : entries_) {
      if (!kept.contains(id)) dropped.emplace_back(id);
    }
  }
  for (const auto& id : dropped) eraseEntry(id);
  trimmed_.clear();  // every id of the new order has its entry
  if (order != order_) writeOrder(std::move(order));
  tell();
}

void DisplayStore::trim(const std::set<std::string>& keeping) {
  std::vector<std::string> dropped;
  for (const auto& [id, entry] : entries_) {
    if (!keeping.contains(std::string(id))) dropped.emplace_back(id);
  }
  for (const auto& id : dropped) {
    eraseEntry(id);
    trimmed_.insert(id);
  }
  tell();
}

bool DisplayStore::isOrdered(const std::string& id) const { return entries_.contains(id) || trimmed_.contains(id); }

void DisplayStore::reveal(const std::string& messageID, std::int64_t partIndex, std::string text) {
  if (const auto found = entries_.find(messageID); found != entries_.end()) {
    found->second->setReveal(partIndex, std::move(text));
  }
}

void DisplayStore::finalize(const std::string& messageID) {
  if (const auto found = entries_.find(messageID); found != entries_.end()) found->second->clearReveals();
}

}  // namespace varn::renderer
