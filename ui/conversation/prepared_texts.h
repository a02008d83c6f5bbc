#pragma once
// The views' memory of long texts already prepared for drawing (a bubble's
// segments cut and parsed, agent prose settled and parsed), so that a view
// made again for the same text (its row scrolled away and back, the list
// made anew) draws it at once instead of parsing it again. An entry is kept
// in a slot (a message part's identity and the view's form) and serves only
// the very text it was made of: the holder compares the text it keeps. At
// most kCountLimit entries of together at most kTextBytesLimit bytes of
// text; the least recently used go first. Main thread only.

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <utility>

namespace varn::ui {

class PreparedTexts {
 public:
  static constexpr std::size_t kCountLimit = 32;
  static constexpr std::size_t kTextBytesLimit = 4 * 1024 * 1024;

  // The entry of `slot`, if it holds a `Value`; it becomes the most recent.
  template <class Value>
  std::shared_ptr<Value> find(const std::string& slot) {
    const auto found = entries_.find(slot);
    // (As a pointer's type, so that a const value never comes back mutable.)
    if (found == entries_.end() || *found->second->type != typeid(Value*)) return nullptr;
    order_.splice(order_.end(), order_, found->second);
    return std::static_pointer_cast<Value>(std::const_pointer_cast<void>(found->second->value));
  }

  // Keeps `value`, prepared from a text of `bytes` bytes, in `slot` (in
  // place of what it held); a text beyond the whole bound is not kept.
  template <class Value>
  void remember(const std::string& slot, std::shared_ptr<Value> value, std::size_t bytes) {
    forget(slot);
    if (bytes > kTextBytesLimit) return;
    order_.push_back(Entry{slot, &typeid(Value*), std::shared_ptr<const void>(std::move(value)), bytes});
    entries_.emplace(slot, std::prev(order_.end()));
    bytes_ += bytes;
    while (entries_.size() > kCountLimit || bytes_ > kTextBytesLimit) {
      const std::string oldest = order_.front().slot;
      forget(oldest);
    }
  }

  void forget(const std::string& slot) {
    const auto found = entries_.find(slot);
    if (found == entries_.end()) return;
    bytes_ -= found->second->bytes;
    order_.erase(found->second);
    entries_.erase(found);
  }

  std::size_t size() const { return entries_.size(); }
  std::size_t textBytes() const { return bytes_; }

 private:
  struct Entry {
    std::string slot;
    const std::type_info* type;
    std::shared_ptr<const void> value;
    std::size_t bytes;
  };
  std::list<Entry> order_;  // oldest first
  std::unordered_map<std::string, std::list<Entry>::iterator> entries_;
  std::size_t bytes_ = 0;
};

}  // namespace varn::ui
