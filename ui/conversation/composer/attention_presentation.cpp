/*
 * Keeps the ordered cards of the deck and the one shown while the set of qualifying conversations
 * changes around them. A reconcile replaces the qualifying set and then adjusts the order, and
 * selecting or leaving drops a card that was held only because it was current. Leaving hands out a
 * bookmark of the full order, which restoring uses to find the old place among the keys that
 * remain.
 */
#include "ui/conversation/composer/attention_presentation.h"

#include <algorithm>

namespace varn::ui::conversation {

namespace {

using Keys = std::vector<domain::ConversationKey>;

std::optional<std::size_t> position(const Keys& keys, const domain::ConversationKey& key) {
  const auto found = std::find(keys.begin(), keys.end(), key);
  if (found == keys.end()) return std::nullopt;
  return static_cast<std::size_t>(found - keys.begin());
}

bool contains(const Keys& keys, const domain::ConversationKey& key) { return position(keys, key).has_value(); }

}  // namespace

AttentionPresentation::AttentionPresentation(const Keys& qualifiedKeys) {
  // No key is current yet, so this just takes the given keys in order, without repeats. An empty
  // list leaves no current card.
  reconcile(qualifiedKeys);
  if (!keys.empty()) currentKey = keys.front();
}

void AttentionPresentation::reconcile(const Keys& qualifiedKeys) {
  // The set must be replaced before the erase, because `isQualified` reads it. With keys A, B, C,
  // B current and C, D now qualifying, the result is B, C, D.
  qualified = std::unordered_set<domain::ConversationKey>(qualifiedKeys.begin(), qualifiedKeys.end());
  std::erase_if(keys, [&](const domain::ConversationKey& key) { return key != currentKey && !isQualified(key); });
  for (const domain::ConversationKey& key : qualifiedKeys) {
    if (!contains(keys, key)) keys.push_back(key);
  }
}

bool AttentionPresentation::select(const domain::ConversationKey& target) {
  if (target == currentKey || !contains(keys, target) || !isQualified(target)) return false;
  const std::optional<domain::ConversationKey> previous = currentKey;
  currentKey = target;
  // The old page goes only after the new key has been copied into `currentKey`, so `target` may
  // refer to an element of `keys`.
  if (previous && !isQualified(*previous)) std::erase(keys, *previous);
  return true;
}

std::optional<AttentionPresentation::Bookmark> AttentionPresentation::leaveForFull() {
  if (!currentKey) return std::nullopt;
  // The order is copied before the erase below, so it still holds the current key even when that
  // key no longer qualifies.
  Bookmark bookmark{*currentKey, keys};
  currentKey.reset();
  std::erase_if(keys, [&](const domain::ConversationKey& key) { return !isQualified(key); });
  return bookmark;
}

void AttentionPresentation::restoreFromFull(const Bookmark& bookmark) {
  // Removing the key first keeps it from appearing twice if it stayed on offer or came back
  // meanwhile.
  std::erase(keys, bookmark.key);
  const std::size_t f = position(bookmark.order, bookmark.key).value_or(0);
  std::optional<std::size_t> at;
  // Looks for the nearest former predecessor still on offer and goes right after it. With order A,
  // B, C, D, bookmark C and keys now A, D, E, B is gone and A is found, giving A, C, D, E.
  for (std::size_t i = f; i-- > 0;) {
    if (const auto found = position(keys, bookmark.order[i])) {
      at = *found + 1;
      break;
    }
  }
  // Runs only when no predecessor is left, and takes the place just before the nearest former
  // successor. With none of those either, the page goes to the front.
  for (std::size_t i = f + 1; !at && i < bookmark.order.size(); ++i) {
    if (const auto found = position(keys, bookmark.order[i])) at = *found;
  }
  keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(at.value_or(0)), bookmark.key);
  currentKey = bookmark.key;
}

std::optional<std::size_t> AttentionPresentation::currentIndex() const {
  if (!currentKey) return std::nullopt;
  return position(keys, *currentKey);
}

std::optional<domain::ConversationKey> AttentionPresentation::neighbor(bool forward) const {
  const auto i = currentIndex();
  if (!i) return std::nullopt;
  if (forward) {
    if (*i + 1 >= keys.size()) return std::nullopt;
    return keys[*i + 1];
  }
  if (*i == 0) return std::nullopt;
  return keys[*i - 1];
}

std::pair<std::size_t, std::size_t> AttentionPresentation::pageWindow(long long maximum) const {
  const std::size_t v = std::min(keys.size(), static_cast<std::size_t>(std::max(maximum, 0LL)));
  const std::size_t half = v / 2;
  const std::size_t centre = currentIndex().value_or(0);
  // The second bound pulls the window back at the end: 10 keys, a maximum of 5 and current index 8
  // give 5 to 10 rather than 6 to 11. A maximum of zero or less gives an empty range.
  const std::size_t start = std::min(centre > half ? centre - half : 0, keys.size() - v);
  return {start, start + v};
}

}  // namespace varn::ui::conversation
