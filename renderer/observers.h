#pragma once
// The observers of one observable object: each is told which member changed.
// An observer may add or remove observers, itself included, while it is told;
// one added then is told from the next change on. Main thread only, like the
// objects that hold it.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace varn::renderer {

template <class Member>
class Observers {
 public:
  using Observer = std::function<void(Member)>;
  using Token = std::uint64_t;

  Token add(Observer observer) {
    const Token token = ++lastToken_;
    entries_.push_back(Entry{token, std::move(observer)});
    return token;
  }

  // Removing a token that is not (or no longer) registered does nothing.
  void remove(Token token) {
    for (auto& entry : entries_) {
      if (entry.token == token) entry.observer = nullptr;
    }
    if (depth_ == 0) compact();
  }

  void notify(Member member) {
    if (entries_.empty()) return;
    ++depth_;
    const std::size_t count = entries_.size();
    for (std::size_t i = 0; i < count; ++i) {
      // Copied, so that an observer may remove itself while it runs.
      if (Observer observer = entries_[i].observer) observer(member);
    }
    if (--depth_ == 0) compact();
  }

  bool empty() const { return entries_.empty(); }

 private:
  struct Entry {
    Token token;
    Observer observer;
  };

  void compact() {
    std::erase_if(entries_, [](const Entry& entry) { return !entry.observer; });
  }

  std::vector<Entry> entries_;
  Token lastToken_ = 0;
  int depth_ = 0;
};

}  // namespace varn::renderer
