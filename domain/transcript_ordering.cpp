/*
 * Sorts messages inside runs that share a scope, and places new messages into the run that ends a
 * list. Sorting computes a permutation of indices first and then moves each message once. Both
 * insertion functions look only at the same-scope tail and rely on it already being in ascending
 * order; they do not sort it themselves.
 */
#include "domain/transcript_ordering.h"

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <utility>

namespace varn::domain::TranscriptOrdering {
namespace {

bool inScope(const ChatMessage& message, const std::string& scope) {
  return message.position && textEquals(message.position->scope, scope);
}

// The start of the longest run at the end of the list positioned in `scope`.
std::size_t tailStart(const std::vector<ChatMessage>& messages, const std::string& scope) {
  std::size_t start = messages.size();
  while (start > 0 && inScope(messages[start - 1], scope)) --start;
  return start;
}

// The message must have a position. Callers establish that first, through inScope or a direct
// check.
std::int64_t key(const ChatMessage& message) { return message.position->value; }

}  // namespace

std::vector<std::size_t> sortedIndices(const std::vector<const ChatMessage*>& messages) {
  std::vector<std::size_t> order(messages.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::size_t i = 0;
  while (i < messages.size()) {
    if (!messages[i]->position) {
      ++i;
      continue;
    }
    const std::string& scope = messages[i]->position->scope;
    std::size_t end = i + 1;
    while (end < messages.size() && inScope(*messages[end], scope)) ++end;
    if (end - i >= 2) {
      // This slice of order still holds its own indices, so the sort stays inside the run. Values
      // 5, 2, 2 at indices 0 to 2 become 1, 2, 0, with the equal pair in list order.
      std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(end),
                       [&](std::size_t a, std::size_t b) { return key(*messages[a]) < key(*messages[b]); });
    }
    i = end;
  }
  return order;
}

std::vector<ChatMessage> sorted(std::vector<ChatMessage> messages) {
  std::vector<const ChatMessage*> views;
  views.reserve(messages.size());
  for (const ChatMessage& message : messages) views.push_back(&message);
  // The order must be complete before any message is moved, because the views point into the same
  // vector.
  const std::vector<std::size_t> order = sortedIndices(views);
  std::vector<ChatMessage> result;
  result.reserve(messages.size());
  for (const std::size_t index : order) result.push_back(std::move(messages[index]));
  return result;
}

Insertion inserting(ChatMessage message, std::vector<ChatMessage> into) {
  if (!message.position) {
    const std::size_t at = into.size();
    into.push_back(std::move(message));
    return {std::move(into), at};
  }
  // If the list ends in another scope, low equals high, the search is skipped and the message is
  // appended.
  std::size_t low = tailStart(into, message.position->scope);
  std::size_t high = into.size();
  const std::int64_t value = key(message);
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    // Going right on equality puts the newcomer after its equals: 4 into a tail of 2, 4, 4, 7
    // lands before the 7.
    if (key(into[mid]) <= value) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  into.insert(into.begin() + static_cast<std::ptrdiff_t>(low), std::move(message));
  return {std::move(into), low};
}

std::vector<ChatMessage> insertingBatch(std::vector<ChatMessage> batch, std::vector<ChatMessage> into) {
  if (batch.empty()) return into;
  const bool anyUnpositioned =
      std::any_of(batch.begin(), batch.end(), [](const ChatMessage& m) { return !m.position.has_value(); });
  if (anyUnpositioned) {
    into.insert(into.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    return into;
  }
  const std::string scope = batch.front().position->scope;
  const bool oneScope =
      std::all_of(batch.begin(), batch.end(), [&](const ChatMessage& m) { return inScope(m, scope); });
  if (!oneScope) {
    // Each insertion works on the list left by the one before, so an earlier message of the batch
    // can change which scope forms the tail.
    for (auto& message : batch) into = inserting(std::move(message), std::move(into)).array;
    return into;
  }
  const std::size_t start = tailStart(into, scope);
  std::stable_sort(batch.begin(), batch.end(), [](const ChatMessage& a, const ChatMessage& b) { return key(a) < key(b); });

  // Merge from the back into the grown list, in place: the tail is moved at
  // most once and no second buffer is made. On equal keys the batch message is
  // placed after the one already held.
  static_assert(std::is_nothrow_move_constructible_v<ChatMessage> && std::is_nothrow_move_assignable_v<ChatMessage>);
  const std::size_t oldSize = into.size();
  // The new slots hold default messages until the merge fills them from the back.
  into.resize(oldSize + batch.size());
  std::size_t held = oldSize;        // one past the next held message to place
  std::size_t arriving = batch.size();  // one past the next batch message to place
  std::size_t slot = into.size();
  // slot equals held + arriving throughout, so no unplaced held message is overwritten. Once the
  // batch is used up, the remaining held messages already stand in place.
  while (arriving > 0) {
    // The held > start test comes first and keeps messages before the tail, which may have no
    // position, away from key. Tail 1, 5 with batch 3, 5 places the batch 5, the held 5, then 3,
    // giving 1, 3, 5, 5.
    if (held > start && key(into[held - 1]) > key(batch[arriving - 1])) {
      into[--slot] = std::move(into[--held]);
    } else {
      into[--slot] = std::move(batch[--arriving]);
    }
  }
  return into;
}

}  // namespace varn::domain::TranscriptOrdering
